// The one entry point of the Windows test programs; what it prepares is described in TestMain.h.
#include "support/TestMain.h"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/Emulation.h"
#include "support/FaultReport.h"
#include "support/TestPlugins.h"

namespace testsupport {
namespace {

using Preparation = void (*)();

// Each kind is registered once: two would run in an order no one chose.
void Register(Preparation& slot, Preparation prepare) {
    if (slot != nullptr) {
        std::fputs("a test program registers the same kind of set-up twice\n", stderr);
        std::abort();
    }
    slot = prepare;
}

Preparation& PluginHostPreparation() {
    static Preparation prepare = nullptr;
    return prepare;
}

Preparation& ProgramPreparation() {
    static Preparation prepare = nullptr;
    return prepare;
}

}  // namespace

PluginHostSetUp::PluginHostSetUp(void (*prepare)()) { Register(PluginHostPreparation(), prepare); }

ProgramSetUp::ProgramSetUp(void (*prepare)()) { Register(ProgramPreparation(), prepare); }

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
    // The log of the test plug-ins, which the plug-in helpers inherit when they start.
    SetEnvironmentVariableW(zootest::Widen(QTP_LOG_VARIABLE).c_str(), zootest::PluginLogPath().c_str());
    for (testsupport::Preparation prepare : {testsupport::PluginHostPreparation(), testsupport::ProgramPreparation()})
        if (prepare != nullptr) prepare();
    const int result = RUN_ALL_TESTS();
    if (SUCCEEDED(ole)) OleUninitialize();
    return result;
}
