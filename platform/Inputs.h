// Controls the user types or ticks into: the check box and the one-line edit box.
#pragma once

#include <windows.h>

#include "platform/Controls.h"

namespace platform {

// A box that each click ticks or clears; OnClick follows the change.
class TCheckBox : public TControl {
public:
    explicit TCheckBox(TComponent* AOwner);
    bool Checked() const;
    // Changes the tick without OnClick.
    void SetChecked(bool v);

protected:
    void FillCreateParams(CreateParams& params) override;
    void HandleCreated() override;
    void CommandNotify(WORD code) override;

private:
    bool FChecked = false;
};

// One line of text; OnChange follows every change the user or the program makes.
class TEdit : public TControl {
public:
    explicit TEdit(TComponent* AOwner);
    std::wstring Text() const { return Caption(); }
    void SetText(const std::wstring& text) { SetCaption(text); }
    TNotifyEvent OnChange;

protected:
    void FillCreateParams(CreateParams& params) override;
    void CommandNotify(WORD code) override;
};

}  // namespace platform
