// Helpers for the in-process tests of the main window, and the test program's set-up.
#include "gui/GuiTest.h"

#include <algorithm>
#include <cstring>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>


#include "platform/Base.h"
#include "plugins/SPIBmp.h"
#include "support/TestMain.h"

using namespace platform;

namespace guitest {

std::vector<std::wstring>& Errors() {
    // Built on the first call, so the handler installed by the set-up object below and the tests
    // share one list whatever the order of static construction.
    static std::vector<std::wstring> errors;
    return errors;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The time is checked only after `done` has failed, so a condition that already holds
        // succeeds even with a zero limit.
        if (std::chrono::steady_clock::now() > end) return false;
        Application->ProcessMessages();
        Sleep(1);
    }
    return true;
}

void Pump() { Application->ProcessMessages(); }

std::wstring WindowText(HWND wnd) {
    wchar_t buffer[1024] = {};
    SendMessageW(wnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

std::wstring StatusText(TStatusBar* bar, int part) {
    wchar_t buffer[1024] = {};
    // SB_GETTEXTW takes no buffer size, so the length is asked for first. It is in the low word;
    // 1023 characters and the null just fit.
    LRESULT length = SendMessageW(bar->Handle(), SB_GETTEXTLENGTHW, static_cast<WPARAM>(part), 0);
    if (LOWORD(length) >= 1024) return L"(too long)";
    SendMessageW(bar->Handle(), SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

std::string Utf8(const std::wstring& s) { return WideToUtf8(s); }

void Press(WORD key, std::initializer_list<int> modifiers) {
    BYTE state[256] = {};
    GetKeyboardState(state);
    BYTE held[256];
    std::memcpy(held, state, sizeof held);
    // 0x80 marks a key as down. The state must stay set while Pump dispatches the messages; the
    // saved copy goes back at the end.
    for (int m : modifiers) held[m] = 0x80;
    SetKeyboardState(held);
    const bool alt = std::find(modifiers.begin(), modifiers.end(), VK_MENU) != modifiers.end();
    const LPARAM context = alt ? (LPARAM{1} << 29) : 0;
    PostMessageW(GetFocus(), alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, context | 1);
    Pump();
    // Bits 30 and 31 mark a key going up; bit 29, in `context`, stands for Alt. The focus is read
    // again because the key-down may have moved it.
    PostMessageW(GetFocus(), alt ? WM_SYSKEYUP : WM_KEYUP, key, context | (LPARAM{3} << 30) | 1);
    Pump();
    SetKeyboardState(state);
}

HDROP MakeDrop(const std::vector<std::wstring>& names) {
    // One extra character for the null that ends the list: "a" and "bc" take 1 + 2 + 3 = 6. The
    // zeroed memory supplies the nulls.
    size_t chars = 1;
    for (const auto& n : names) chars += n.size() + 1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* p = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES));
    for (const auto& n : names) {
        std::copy(n.begin(), n.end(), p);
        p += n.size() + 1;
    }
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

std::vector<std::uint8_t> Bmp24(const std::vector<std::vector<std::uint32_t>>& rows) {
    bmptest::BmpRecipe recipe;
    recipe.width = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
    recipe.height = static_cast<std::int32_t>(rows.size());
    recipe.bitCount = 24;
    recipe.rows = rows;
    return bmptest::BuildBmp(recipe);
}

void MainWindowTest::SetUp() {
    TPicture::ResetFileFormatsForTesting();
    Errors().clear();
}

void MainWindowTest::TearDown() {
    // Null when a test has already deleted the form, which makes this a no-op.
    delete form;
    form = nullptr;
    Screen->SetCursor(crDefault);
}

TColorCountMain* MainWindowTest::Create(std::vector<std::wstring> args) {
    args.insert(args.begin(), L"quorvel.exe");
    // Set before the form is made, because the form loads its first argument while Create runs.
    SetParamsForTesting(args);
    // As the program makes it: the main form, whose keys the message loop routes.
    form = Application->CreateForm<TColorCountMain>();
    form->Show();
    Pump();
    return form;
}

void MainWindowTest::Drop(const std::vector<std::wstring>& names) {
    // Sent, not posted: the drop has been handled when this returns, so a test can check the
    // result at once.
    SendMessageW(form->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(names)), 0);
}

}  // namespace guitest

// The window needs the application object, with the program's title and BMP reader, and its
// errors are collected for the tests to check instead of shown in message boxes.
static const testsupport::ProgramSetUp setUp([] {
    InitializeSPIBmp();
    InitializeApplication();
    Application->Initialize();
    Application->SetTitle(L"画像の色数計算");
    Application->OnException = [](TObject*, const std::exception& e) {
        guitest::Errors().push_back(DescribeException(e));
    };
});
