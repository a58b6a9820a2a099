// The plug-in host's set-up for the test programs that use it; see PluginHostSetUp.h.
#include "support/PluginHostSetUp.h"

#include "helperprotocol/PluginCall.h"
#include "plugins/PluginHelper.h"
#include "platform/ModulePath.h"
#include "support/Emulation.h"
#include "support/TestMain.h"
#include "support/TestPlugins.h"

namespace testsupport {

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

}  // namespace testsupport

static const testsupport::PluginHostSetUp setUp([] {
    // There a guard page on the stack ends the process as soon as the stack grows into it, and
    // every process start and first call take about a minute.
    if (testsupport::UnderCpuEmulator()) {
        plugins::SetStackGuardPages(false);
        plugins::SetHelperStartTimeout(15 * 60 * 1000);
        plugins::SetHelperReplyTimeout(10 * 60 * 1000);
    }
    plugins::SetHelperFolder(testsupport::BuildProgramFolder());
});
