// The check box and the edit box.
#include "platform/Inputs.h"

namespace platform {

TCheckBox::TCheckBox(TComponent* AOwner) : TControl(AOwner) { SetTabStop(true); }

void TCheckBox::FillCreateParams(CreateParams& params) {
    params.className = Superclass(L"BUTTON");
    // BS_AUTOCHECKBOX makes the button flip its own mark on a click, so CommandNotify reads the
    // state and does not toggle it.
    params.style = WS_CHILD | WS_CLIPSIBLINGS | BS_AUTOCHECKBOX;
}

// Passes on a state that was set before the window existed.
void TCheckBox::HandleCreated() { SendMessageW(Handle(), BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED, 0); }

bool TCheckBox::Checked() const {
    return Handle() ? SendMessageW(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED : FChecked;
}

void TCheckBox::SetChecked(bool v) {
    FChecked = v;
    // BM_SETCHECK sends no BN_CLICKED, so a change made from code does not reach Click().
    if (Handle()) SendMessageW(Handle(), BM_SETCHECK, v ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TCheckBox::CommandNotify(WORD code) {
    if (code != BN_CLICKED) return;
    // Refreshed before Click(), so FChecked already holds the new state when Click() runs.
    FChecked = Checked();
    Click();
}

TEdit::TEdit(TComponent* AOwner) : TControl(AOwner) { SetTabStop(true); }

void TEdit::FillCreateParams(CreateParams& params) {
    params.className = Superclass(L"EDIT");
    params.style = WS_CHILD | WS_CLIPSIBLINGS | ES_AUTOHSCROLL;
    params.exStyle = WS_EX_CLIENTEDGE;
}

void TEdit::CommandNotify(WORD code) {
    if (code == EN_CHANGE && OnChange) OnChange(this);
}

}  // namespace platform
