// What the plug-in helper is allowed: it runs in a job of its own, at low integrity, with the
// null device as its standard handles (the last is shown through the console tool's output).
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/Handles.h"
#include "plugins/PluginHelper.h"
#include "support/Emulation.h"

namespace {

#ifdef _WIN64
constexpr plugins::PluginArch kArch = plugins::PluginArch::x64;
#else
constexpr plugins::PluginArch kArch = plugins::PluginArch::x86;
#endif

}  // namespace

TEST(HelperRights, TheHelperRunsInAJobAtLowIntegrity) {
    plugins::PluginHelper& helper = plugins::PluginHelper::For(kArch);
    helper.Start();
    platform::UniqueKernel process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, helper.ProcessId()));
    ASSERT_TRUE(process) << helper.ProcessId() << " error " << GetLastError();
    BOOL inJob = FALSE;
    ASSERT_TRUE(IsProcessInJob(process.Get(), nullptr, &inJob));
    EXPECT_TRUE(inJob);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(process.Get(), TOKEN_QUERY, &token));
    platform::UniqueKernel tokenOwner(token);
    alignas(8) unsigned char buffer[256] = {};
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size));
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer);
    const DWORD rid = *GetSidSubAuthority(label->Label.Sid, *GetSidSubAuthorityCount(label->Label.Sid) - 1);
    if (testsupport::UnderWine() && rid != SECURITY_MANDATORY_LOW_RID)
        GTEST_SKIP() << "Wine gives every process the same integrity level";
    EXPECT_EQ(rid, static_cast<DWORD>(SECURITY_MANDATORY_LOW_RID));
}
