// The one entry point of the Windows test programs; what it prepares is described in TestMain.h.
#include "support/TestMain.h"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "plugins/PluginCall.h"
#include "support/Emulation.h"
#include "support/FaultReport.h"

namespace testsupport {
namespace {

void (*&ProgramPreparation())() {
    static void (*prepare)() = nullptr;
    return prepare;
}

}  // namespace

ProgramSetUp::ProgramSetUp(void (*prepare)()) {
    // Two would run in an order no one chose.
    if (ProgramPreparation() != nullptr) {
        std::fputs("a test program registers its own set-up twice\n", stderr);
        std::abort();
    }
    ProgramPreparation() = prepare;
}

}  // namespace testsupport

int main(int argc, char** argv) {
    testsupport::ReportUnhandledFaults();
    SetConsoleOutputCP(CP_UTF8);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The file dialogs browse with the shell, which wants a single-threaded apartment; the threads
    // the COM tests start then begin with no apartment at all, as they do in the program.
    const HRESULT ole = OleInitialize(nullptr);
    testing::InitGoogleTest(&argc, argv);
    testsupport::LeaveOutWhatTheEmulatorCannotRun();
    // There a guard page on the stack ends the process as soon as the stack grows into it.
    if (testsupport::UnderCpuEmulator()) plugins::SetStackGuardPages(false);
    if (testsupport::ProgramPreparation() != nullptr) testsupport::ProgramPreparation()();
    const int result = RUN_ALL_TESTS();
    if (SUCCEEDED(ole)) OleUninitialize();
    return result;
}
