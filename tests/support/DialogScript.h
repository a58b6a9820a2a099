// Drives a modal file dialog from inside its own message loop: a thread timer runs the steps of
// a script, each given the dialog window.
#pragma once

#include <windows.h>
#include <dlgs.h>

#include <cwchar>
#include <functional>
#include <vector>

namespace testsupport {

// Each step answers whether it is done; the last one must close the dialog.
struct DialogScript {
    std::vector<std::function<bool(HWND)>> steps;
    std::size_t next = 0;
    int ticks = 0;
};

namespace detail {

inline DialogScript*& CurrentScript() {
    static DialogScript* script = nullptr;
    return script;
}

inline BOOL CALLBACK FindFileDialog(HWND wnd, LPARAM found) {
    wchar_t cls[16] = {};
    GetClassNameW(wnd, cls, 16);
    if (std::wcscmp(cls, L"#32770") == 0 && IsWindowVisible(wnd)) {
        *reinterpret_cast<HWND*>(found) = wnd;
        return FALSE;
    }
    return TRUE;
}

inline void CALLBACK RunScriptStep(HWND, UINT, UINT_PTR id, DWORD) {
    DialogScript& s = *CurrentScript();
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindFileDialog, reinterpret_cast<LPARAM>(&dialog));
    // A watchdog: whatever happened, the test must not hang in the dialog.
    if (++s.ticks > 200) {
        if (dialog) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        KillTimer(nullptr, id);
        return;
    }
    if (!dialog || s.next >= s.steps.size()) return;
    if (s.steps[s.next](dialog)) ++s.next;
    if (s.next >= s.steps.size()) KillTimer(nullptr, id);
}

}  // namespace detail

// Runs `showDialog` (which opens the dialog modally) with the script answering the dialog.
inline void RunWithDialogScript(DialogScript& script, const std::function<void()>& showDialog) {
    detail::CurrentScript() = &script;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, detail::RunScriptStep);
    struct Stop {
        UINT_PTR timer;
        ~Stop() {
            KillTimer(nullptr, timer);
            detail::CurrentScript() = nullptr;
        }
    } stop{timer};
    showDialog();
}

inline bool TypeFileName(HWND dialog, const wchar_t* name) {
    HWND edit = GetDlgItem(dialog, cmb13);
    if (!edit) edit = GetDlgItem(dialog, edt1);
    if (!edit) return false;
    SetWindowTextW(edit, name);
    return true;
}

inline bool Press(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    return true;
}

}  // namespace testsupport
