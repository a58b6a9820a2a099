// Entry point of the Windows-side test program: prepares what windows and dialogs need, then
// runs every test.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include "support/FaultReport.h"

int main(int argc, char** argv) {
    testsupport::ReportUnhandledFaults();
    // Messages are UTF-8 (Exception::what); let the console show the Japanese ones.
    SetConsoleOutputCP(CP_UTF8);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The file dialogs browse with the shell, which wants a single-threaded apartment.
    const HRESULT ole = OleInitialize(nullptr);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (SUCCEEDED(ole)) OleUninitialize();
    return result;
}
