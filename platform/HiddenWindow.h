// A hidden window whose messages go to a method of an object: for components that need a window
// of their own (a timer, posted messages) but show nothing.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/Base.h"

namespace platform {

// One window message and the answer its handler gives.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage& Message)>;

// Owns a message-only window made on the calling thread; that thread's message loop delivers its
// messages to Method. Messages sent while the window is being made or destroyed get the default
// window procedure, so Method never runs before the constructor has returned nor once the
// destructor has begun. An exception from Method goes to the application's handler with Sender.
class HiddenWindow {
public:
    // Raises EOSError when the system makes no window.
    explicit HiddenWindow(TWndMethod Method, TObject* Sender = nullptr);
    ~HiddenWindow();
    // The window knows our address: neither copied nor moved.
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;

    // Borrowed; null once the window has gone (destroyed by someone else).
    HWND Handle() const noexcept { return FHandle; }
    // The default window procedure's answer, for the messages Method does not handle itself.
    LRESULT DefaultHandler(const TMessage& Message) const;

private:
    static LRESULT CALLBACK StaticWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

    TWndMethod FMethod;
    TObject* FSender;
    HWND FHandle = nullptr;
};

}  // namespace platform
