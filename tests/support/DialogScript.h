// Drives a modal file dialog from inside its own message loop: a thread timer runs the steps of
// a script, each given the dialog window.
#pragma once

#include <windows.h>
#include <dlgs.h>

#include <cwchar>
#include <functional>
#include <vector>

#include "core/ScopeExit.h"

namespace testsupport {

// Each step answers whether it is done; the last one must close the dialog. Steps must bear being
// run again: a dialog that is still open a while after its last step (one that was not ready for
// a click, as happens under the 32-bit emulator) gets the script once more.
struct DialogScript {
    std::vector<std::function<bool(HWND)>> steps;
    std::size_t next = 0;
    DWORD started = 0;
    DWORD finished = 0;  // when the last step ran
};

// A watchdog: whatever happens, a test must not hang in the dialog. The limits are generous since
// under the 32-bit emulator the explorer-style dialog takes many seconds to come up.
constexpr DWORD kDialogScriptLimitMs = 120000;
constexpr DWORD kDialogRetryAfterMs = 20000;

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

// The timer stays until the dialog has closed (RunWithDialogScript kills it then), so that the
// watchdog also covers a dialog that outlives its script.
inline void CALLBACK RunScriptStep(HWND, UINT, UINT_PTR, DWORD) {
    DialogScript& s = *CurrentScript();
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindFileDialog, reinterpret_cast<LPARAM>(&dialog));
    if (!dialog) return;
    const DWORD now = GetTickCount();
    if (now - s.started > kDialogScriptLimitMs) {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    if (s.next >= s.steps.size()) {
        if (now - s.finished < kDialogRetryAfterMs) return;
        s.next = 0;
    }
    if (s.steps[s.next](dialog)) ++s.next;
    if (s.next >= s.steps.size()) s.finished = now;
}

}  // namespace detail

// Runs `showDialog` (which opens the dialog modally) with the script answering the dialog.
inline void RunWithDialogScript(DialogScript& script, const std::function<void()>& showDialog) {
    detail::CurrentScript() = &script;
    script.next = 0;
    script.started = GetTickCount();
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, detail::RunScriptStep);
    core::ScopeExit stop([timer] {
        KillTimer(nullptr, timer);
        detail::CurrentScript() = nullptr;
    });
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
