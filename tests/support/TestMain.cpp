// The one entry point of the Windows test programs; what it prepares is described in TestMain.h.
#include "support/TestMain.h"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "helperprotocol/PluginCall.h"
#include "plugins/PluginHelper.h"
#include "support/Emulation.h"
#include "support/FaultReport.h"
#include "support/TestPlugins.h"

namespace testsupport {
namespace {

void (*&ProgramPreparation())() {
    static void (*prepare)() = nullptr;
    return prepare;
}

}  // namespace

// Found from the test program's folder upwards.
std::wstring BuildProgramFolder() {
    const std::wstring helper = plugins::HelperFileName(sizeof(void*) == 8 ? plugins::PluginArch::x64 : plugins::PluginArch::x86);
    for (std::wstring dir = platform::ProgramFolder(); dir.size() > 1;) {
        if (zootest::FileExists(dir + helper)) return dir;
        if (zootest::FileExists(dir + L"app\\" + helper)) return dir + L"app\\";
        const std::size_t up = dir.find_last_of(L'\\', dir.size() - 2);
        if (up == std::wstring::npos) break;
        dir.resize(up + 1);
    }
    return {};
}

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
    // There a guard page on the stack ends the process as soon as the stack grows into it, and
    // every process start and first call take about a minute.
    if (testsupport::UnderCpuEmulator()) {
        plugins::SetStackGuardPages(false);
        plugins::SetHelperStartTimeout(15 * 60 * 1000);
        plugins::SetHelperReplyTimeout(10 * 60 * 1000);
    }
    // The plug-in helpers of the build, and the log of the test plug-ins, which the helpers
    // inherit when they start.
    plugins::SetHelperFolder(testsupport::BuildProgramFolder());
    SetEnvironmentVariableW(zootest::Widen(QTP_LOG_VARIABLE).c_str(), zootest::PluginLogPath().c_str());
    if (testsupport::ProgramPreparation() != nullptr) testsupport::ProgramPreparation()();
    const int result = RUN_ALL_TESTS();
    if (SUCCEEDED(ole)) OleUninitialize();
    return result;
}
