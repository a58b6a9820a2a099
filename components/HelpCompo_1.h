// The caption animation: a component that steps through positions on a timer of its own, and its
// descendant that shows one text per step as the application's title, a form's caption or a
// control's text.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/Base.h"
#include "platform/Classes.h"
#include "platform/Controls.h"
#include "platform/HiddenWindow.h"

// Steps through GetCount positions, one per Interval milliseconds, while CanAnimate allows it;
// after Repetitions complete passes (0: never) it raises OnFinish and stops. The timer is checked
// only when Active or Interval really changes: see UpdateTimer.
class TCustomAnimetion : public platform::TComponent {
public:
    // Active, 1000 ms, endless; the hidden window is made but no timer is armed yet.
    explicit TCustomAnimetion(platform::TComponent* AOwner);
    // Stops the timer and destroys the hidden window; raises no event.
    ~TCustomAnimetion() override;

    void Loaded() override;

    bool Active() const noexcept { return FActive; }
    void SetActive(bool Value);
    // Index of the position the next step shows. Writing clamps to the last position (with none,
    // 4294967295) and, when the value changes on an active component, steps at once.
    std::uint32_t Position() const noexcept { return FPosition; }
    void SetPosition(std::uint32_t Value);
    std::uint32_t Interval() const noexcept { return FInterval; }
    void SetInterval(std::uint32_t Value);
    // Takes effect at the end of the running pass: the loop counter is kept.
    std::uint32_t Repetitions() const noexcept { return FRepetitions; }
    void SetRepetitions(std::uint32_t Value) { FRepetitions = Value; }

    virtual std::uint32_t GetCount() const = 0;
    // Whether a step may show anything now.
    virtual bool CanAnimate() const = 0;
    // Restarts the counting at APosition with ARepetitions passes; the next tick shows APosition.
    // Does nothing unless CanAnimate: it never starts an inactive or finished animation.
    virtual void Play(std::uint32_t APosition, std::uint32_t ARepetitions);
    void Stop() { SetActive(false); }

    // Borrowed: the hidden window that receives the timer's messages.
    HWND WindowHandle() const noexcept { return FWindowHandle.Handle(); }

protected:
    // Raises OnChange.
    virtual void Step();
    virtual void DoFinish();
    virtual void DoLoop();
    // Stops timer 1 and, when CanAnimate, arms it again with Interval. Raises EOutOfResources
    // when no timer is to be had; the properties keep the values that led here.
    void UpdateTimer();
    void WndProc(platform::TMessage& Message);

    platform::HiddenWindow FWindowHandle;
    bool FActive = true;
    std::uint32_t FInterval = 1000;
    std::uint32_t FRepetitions = 0;
    // Published by descendants; storing a handler does nothing else. Sender is the component.
    platform::TNotifyEvent OnFinish;  // after the last pass, while still active
    platform::TNotifyEvent OnChange;  // after every step that showed something
    platform::TNotifyEvent OnLoop;    // after OnChange, on a step that began a new pass
    std::uint32_t FLoopCount = 0;     // passes completed since the last finish or Play
    std::uint32_t FPosition = 0;
};

enum class TCaptionAnimeTarget {
    catTask,     // the application's title, which its taskbar button shows
    catForm,     // the caption of the form that owns the component
    catControl,  // the text of TargetControl
};

// Shows Strings one by one on its Target. The main window uses one to alternate its caption.
class TCaptionAnimetion : public TCustomAnimetion {
public:
    explicit TCaptionAnimetion(platform::TComponent* AOwner);

    // Adding or removing texts neither starts nor stops the timer.
    platform::TStringList& Strings() noexcept { return FStrings; }
    const platform::TStringList& Strings() const noexcept { return FStrings; }
    // Copies the texts of Value; the list stays the same object.
    void SetStrings(const platform::TStringList& Value);
    TCaptionAnimeTarget Target() const noexcept { return FTarget; }
    void SetTarget(TCaptionAnimeTarget Value) { FTarget = Value; }
    // Not owned. Cleared when that control is destroyed, so a gone control is never written to.
    platform::TControl* TargetControl() const noexcept { return FTargetControl; }
    void SetTargetControl(platform::TControl* Value);

    std::uint32_t GetCount() const override;
    bool CanAnimate() const override;

    using TCustomAnimetion::OnChange;
    using TCustomAnimetion::OnFinish;
    using TCustomAnimetion::OnLoop;

protected:
    void Step() override;
    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) noexcept override;

private:
    void Show(const std::wstring& Text);

    TCaptionAnimeTarget FTarget = TCaptionAnimeTarget::catTask;
    platform::TControl* FTargetControl = nullptr;
    platform::TStringList FStrings;
};
