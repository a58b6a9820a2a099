// Helpers for the in-process tests of the main window: a fixture that makes the real window,
// files written by the test, drops, status texts and message pumping.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/MainUnit1.h"
#include "support/BmpBuilder.h"
#include "support/DialogScript.h"
#include "support/TempFolder.h"

namespace guitest {

// Errors the application's handler received (instead of message boxes).
std::vector<std::wstring>& Errors();

// Dispatches messages until `done` holds or the time is up; true when it held. The limit only keeps
// a test from hanging: a busy machine can take seconds to show a drop-down list or a tip.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
void Pump();

std::wstring WindowText(HWND wnd);
std::wstring StatusText(platform::TStatusBar* bar, int part);
std::string Utf8(const std::wstring& s);

// A key pressed on the focused control and let go, as the keyboard sends it through the message
// loop; the modifier keys (VK_CONTROL, VK_MENU, ...) are held in the thread's key state meanwhile.
void Press(WORD key, std::initializer_list<int> modifiers = {});

// An HDROP as the shell makes it, for WM_DROPFILES; the receiver frees it with DragFinish.
HDROP MakeDrop(const std::vector<std::wstring>& names);

// A BMP of the given pixels (0xRRGGBB, top row first) at 24 bits per pixel.
std::vector<std::uint8_t> Bmp24(const std::vector<std::vector<std::uint32_t>>& rows);

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the window with these command-line arguments (after the program name) and shows it.
    TColorCountMain* Create(std::vector<std::wstring> args = {});
    // Writes a file into this test's own folder and returns its full path.
    std::wstring WriteFile(const std::wstring& name, const std::vector<std::uint8_t>& bytes) {
        return FFolder.Write(name, bytes);
    }
    void Drop(const std::vector<std::wstring>& names);
    // The full name of a file in this test's folder that the program is to write; removed at the end.
    std::wstring TestFile(const std::wstring& name) { return FFolder.File(name); }

    TColorCountMain* form = nullptr;

private:
    testsupport::TempFolder FFolder{L"gui"};
};

}  // namespace guitest
