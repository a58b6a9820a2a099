// HelpCompo_1.cpp: the timer-driven animation base and the caption animation.
#include "components/HelpCompo_1.h"

using platform::TComponent;

namespace {

constexpr UINT_PTR kTimerId = 1;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCustomAnimetion

TCustomAnimetion::TCustomAnimetion(TComponent* AOwner)
    : TComponent(AOwner), FWindowHandle([this](platform::TMessage& Message) { WndProc(Message); }, this) {}

// CanAnimate cannot be asked here (the descendant is gone), and need not be: an inactive
// component never animates, so the timer only has to stop.
TCustomAnimetion::~TCustomAnimetion() {
    FActive = false;
    if (FWindowHandle.Handle()) KillTimer(FWindowHandle.Handle(), kTimerId);
}

void TCustomAnimetion::Loaded() {
    TComponent::Loaded();
    UpdateTimer();
}

void TCustomAnimetion::SetActive(bool Value) {
    if (Value == FActive) return;
    FActive = Value;
    UpdateTimer();
}

void TCustomAnimetion::SetInterval(std::uint32_t Value) {
    if (Value == FInterval) return;
    FInterval = Value;
    UpdateTimer();
}

void TCustomAnimetion::SetPosition(std::uint32_t Value) {
    const std::uint32_t count = GetCount();
    if (Value >= count) Value = count - 1;  // wraps to 4294967295 when there are no positions
    if (Value == FPosition) return;
    FPosition = Value;
    if (FActive) Step();
}

void TCustomAnimetion::Play(std::uint32_t APosition, std::uint32_t ARepetitions) {
    if (!CanAnimate()) return;
    const std::uint32_t count = GetCount();
    if (APosition >= count) APosition = count - 1;
    FPosition = APosition;
    FRepetitions = ARepetitions;
    FLoopCount = 0;
}

void TCustomAnimetion::Step() {
    if (OnChange) OnChange(this);
}

void TCustomAnimetion::DoFinish() {
    if (OnFinish) OnFinish(this);
}

void TCustomAnimetion::DoLoop() {
    if (OnLoop) OnLoop(this);
}

void TCustomAnimetion::UpdateTimer() {
    HWND wnd = FWindowHandle.Handle();
    if (wnd) KillTimer(wnd, kTimerId);  // not running is no error
    if (!CanAnimate()) return;
    // Without a window the system would make a thread timer that never reaches us.
    if (!wnd || !SetTimer(wnd, kTimerId, FInterval, nullptr))
        throw platform::EOutOfResources(L"タイマーを取得できません");
}

void TCustomAnimetion::WndProc(platform::TMessage& Message) {
    if (Message.Msg != WM_TIMER) {
        Message.Result = FWindowHandle.DefaultHandler(Message);
        return;
    }
    // A failed step is reported and the timer keeps running: the next tick tries again from
    // wherever this one stopped.
    platform::GuardedCall([this] { Step(); }, this);
    Message.Result = 0;
}

// ---------------------------------------------------------------------------------------------
// TCaptionAnimetion

TCaptionAnimetion::TCaptionAnimetion(TComponent* AOwner) : TCustomAnimetion(AOwner) {}

void TCaptionAnimetion::SetStrings(const platform::TStringList& Value) {
    if (&Value == &FStrings) return;
    FStrings.Clear();
    for (int i = 0; i < Value.Count(); ++i) FStrings.Add(Value.Strings(i));
}

void TCaptionAnimetion::SetTargetControl(platform::TControl* Value) {
    if (Value == FTargetControl) return;
    if (FTargetControl) FTargetControl->RemoveFreeNotification(this);
    FTargetControl = nullptr;
    if (Value) Value->FreeNotification(this);
    FTargetControl = Value;
}

void TCaptionAnimetion::Notification(TComponent* AComponent, platform::TOperation Operation) noexcept {
    TCustomAnimetion::Notification(AComponent, Operation);
    if (Operation == platform::TOperation::opRemove && AComponent == FTargetControl) FTargetControl = nullptr;
}

std::uint32_t TCaptionAnimetion::GetCount() const { return static_cast<std::uint32_t>(FStrings.Count()); }

bool TCaptionAnimetion::CanAnimate() const {
    if (!FActive) return false;
    if (FStrings.Count() <= 0) return false;
    switch (FTarget) {
    case TCaptionAnimeTarget::catTask: return true;
    case TCaptionAnimeTarget::catForm: return dynamic_cast<platform::TForm*>(Owner()) != nullptr;
    case TCaptionAnimeTarget::catControl: return FTargetControl != nullptr;
    }
    return false;
}

void TCaptionAnimetion::Step() {
    if (!CanAnimate()) return;
    bool looped = false;
    if (FPosition >= GetCount()) {  // the pass is complete
        FPosition = 0;
        if (FRepetitions != 0) {
            ++FLoopCount;
            if (FLoopCount >= FRepetitions) {
                // An OnFinish that raises skips the rest: the animation goes on, and finishes
                // again at the end of the next pass.
                DoFinish();
                Stop();
                FLoopCount = 0;
                return;
            }
        }
        looped = true;
    }
    Show(FStrings.Strings(static_cast<int>(FPosition)));
    ++FPosition;
    TCustomAnimetion::Step();
    if (looped) DoLoop();
}

// CanAnimate has made sure the target exists.
void TCaptionAnimetion::Show(const std::wstring& Text) {
    switch (FTarget) {
    case TCaptionAnimeTarget::catTask:
        if (!platform::Application) return;
        platform::Application->SetTitle(Text);
        // The layer's application has no window of its own: the taskbar button belongs to the
        // main form's window and shows its caption, so that is where the title has to go.
        if (platform::TForm* main = platform::Application->MainForm()) main->SetCaption(Text);
        return;
    case TCaptionAnimeTarget::catForm:
        static_cast<platform::TForm*>(Owner())->SetCaption(Text);
        return;
    case TCaptionAnimeTarget::catControl:
        FTargetControl->SetCaption(Text);
        return;
    }
}
