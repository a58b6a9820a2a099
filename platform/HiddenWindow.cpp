// HiddenWindow.cpp: the hidden window's class, its window procedure and its lifetime.
#include "platform/HiddenWindow.h"

#include <utility>

#include "platform/Controls.h"

namespace platform {

namespace {

// Not "Quorvel.": that prefix marks windows whose user data is a TControl.
const wchar_t kClassName[] = L"QuorvelHiddenWindow";

const wchar_t* HiddenWindowClass(WNDPROC proc) {
    static const bool registered = [proc] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            RaiseLastOSError(L"ウィンドウ クラスを登録できません。");
        return true;
    }();
    (void)registered;
    return kClassName;
}

}  // namespace

HiddenWindow::HiddenWindow(TWndMethod Method, TObject* Sender) : FMethod(std::move(Method)), FSender(Sender) {
    HWND wnd = CreateWindowExW(0, HiddenWindowClass(StaticWndProc), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!wnd) RaiseLastOSError(L"ウィンドウを作成できません。");
    FHandle = wnd;
    SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

HiddenWindow::~HiddenWindow() {
    if (!FHandle) return;
    // Unbound first: the owner of Method is usually half destroyed by now.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
}

LRESULT HiddenWindow::DefaultHandler(const TMessage& Message) const {
    return DefWindowProcW(FHandle, Message.Msg, Message.WParam, Message.LParam);
}

LRESULT CALLBACK HiddenWindow::StaticWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<HiddenWindow*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(wnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        // Destroyed behind our back: forget the handle, so nothing is done to a dead window.
        SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
        self->FHandle = nullptr;
        return DefWindowProcW(wnd, msg, wParam, lParam);
    }
    TMessage message{msg, wParam, lParam, 0};
    try {
        self->FMethod(message);
        return message.Result;
    } catch (...) {
        HandleCurrentException(self->FSender);
        return 0;
    }
}

}  // namespace platform
