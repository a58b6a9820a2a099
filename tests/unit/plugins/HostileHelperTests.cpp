// The program against a helper that answers with hostile fields (tests/plugins/hostile/HostileHelper.cpp)
// and against test plug-ins that try things from inside the real helper: nothing the helper says
// is taken on trust, the load fails with a message or reads the right picture, and the program
// goes on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ScopeExit.h"
#include "platform/Graphics.h"
#include "plugins/PluginHelper.h"
#include "plugins/SPIBmp.h"
#include "plugins/SPIs.h"
#include "support/Emulation.h"
#include "support/TempFolder.h"
#include "support/PluginHostSetUp.h"
#include "support/TestMain.h"
#include "support/TestPicture.h"
#include "support/TestPlugins.h"

using namespace platform;

namespace {

std::string Utf8(const std::wstring& s) { return WideToUtf8(s); }

#ifdef _WIN64
constexpr plugins::PluginArch kArch = plugins::PluginArch::x64;
#else
constexpr plugins::PluginArch kArch = plugins::PluginArch::x86;
#endif

// The hostile helper in place of the real one for the test's length.
class HostileHelperTest : public testing::Test {
protected:
    void SetUp() override {
        TPicture::ResetFileFormatsForTesting();
        InitializeSPIBmp();
        plugins::PluginHelper::For(kArch).End();
        plugins::SetHelperFolder(zootest::PluginFolder() + L"..\\hostile\\");
        spis = std::make_unique<TSPIs>(nullptr);
    }
    void TearDown() override {
        spis.reset();
        SetEnvironmentVariableW(L"QUORVEL_HOSTILE_VERSION", nullptr);
        plugins::PluginHelper::For(kArch).End();
        plugins::SetHelperFolder(testsupport::BuildProgramFolder());
        TPicture::ResetFileFormatsForTesting();
    }
    // A plug-in file whose name tells the hostile helper what to do wrong.
    std::wstring PluginNamed(const std::wstring& mode) {
        return zootest::CopyPlugin("qtp", folder, mode + zootest::kPluginSuffix);
    }
    TInSPI* Add(const std::wstring& mode) {
        std::unique_ptr<TSPI> spi = LoadSPI(PluginNamed(mode));
        EXPECT_TRUE(spi) << Utf8(mode);
        auto* in = dynamic_cast<TInSPI*>(spi.get());
        if (spi) spis->Add(std::move(spi));
        return in;
    }
    // The error of loading a picture file ("" when it loaded), and the picture when it did.
    std::wstring LoadError(std::unique_ptr<TSPIBitmap>& bitmap) {
        bitmap = std::make_unique<TSPIBitmap>();
        try {
            bitmap->LoadFromFile(folder.Write(L"p.qtp", std::vector<std::uint8_t>(64, 0)));
        } catch (const Exception& e) {
            return e.Message();
        }
        return L"";
    }

    std::unique_ptr<TSPIs> spis;
    testsupport::TempFolder folder{L"hostile"};
};

}  // namespace

TEST_F(HostileHelperTest, AnHonestAnswerGivesThePicture) {
    Add(L"honest");
    std::unique_ptr<TSPIBitmap> bitmap;
    ASSERT_EQ(LoadError(bitmap), L"");
    EXPECT_EQ(bitmap->Width(), 2);
    EXPECT_EQ(bitmap->Height(), 2);
}

// Each field of the picture's answer that does not fit the block the program made: the load
// fails with a message, no plug-in is marked, and the same helper goes on serving.
TEST_F(HostileHelperTest, PictureFieldsThatDoNotFitTheProgramsBlockAreRefused) {
    TInSPI* honest = Add(L"honest");
    for (const wchar_t* mode : {L"own_handle", L"past_4gib", L"wrong_size", L"wrapping_offset"}) {
        SCOPED_TRACE(Utf8(mode));
        std::unique_ptr<TSPI> loaded = LoadSPI(PluginNamed(mode));
        ASSERT_TRUE(loaded);
        auto* hostile = static_cast<TInSPI*>(loaded.get());
        spis->Add(std::move(loaded));  // same mask, later: asked first
        const std::uint64_t generation = plugins::PluginHelper::For(kArch).Generation();
        std::unique_ptr<TSPIBitmap> bitmap;
        // The hostile one is asked first; the honest one then reads the picture.
        EXPECT_EQ(LoadError(bitmap), L"");
        EXPECT_EQ(bitmap->Width(), 2);
        EXPECT_FALSE(hostile->Faulted());
        EXPECT_FALSE(honest->Faulted());
        EXPECT_EQ(plugins::PluginHelper::For(kArch).Generation(), generation) << "the helper was not lost";
        // Alone, the hostile one fails the load with the usual message.
        spis->Delete(0);
        EXPECT_EQ(LoadError(bitmap), L"認識できない画像形式です");
        spis->Delete(0);
        honest = Add(L"honest");
    }
}

TEST_F(HostileHelperTest, AnswersLongerThanTheCallersBufferOrWithWrappingCountsAreHeldToWhatFits) {
    TInSPI* honest = Add(L"honest");
    ASSERT_TRUE(honest);
    char buffer[32];
    std::memset(buffer, '-', sizeof buffer);
    EXPECT_EQ(honest->GetPluginInfo(1, buffer, 16), 1);
    EXPECT_EQ(std::string(buffer, 16), std::string(16, 'X'));
    EXPECT_EQ(std::string(buffer + 16, 16), std::string(16, '-')) << "nothing past the length given";
    // A load answer whose path claims 0x80000001 characters is no answer: no plug-in, no error.
    std::unique_ptr<TSPI> wrapped;
    EXPECT_NO_THROW(wrapped = LoadSPI(PluginNamed(L"wrapping_count")));
    EXPECT_FALSE(wrapped);
}

TEST_F(HostileHelperTest, AHelperOfAnotherProtocolVersionIsRefusedNamingBoth) {
    SetEnvironmentVariableW(L"QUORVEL_HOSTILE_VERSION", L"2");
    try {
        plugins::PluginHelper::For(kArch).Start();
        ADD_FAILURE() << "started";
    } catch (const plugins::EHelperUnavailable& e) {
        const std::wstring ours = std::to_wstring(plugins::helper::kProtocolVersion);
        EXPECT_NE(e.Message().find(L"版は 2 ですが"), std::wstring::npos) << Utf8(e.Message());
        EXPECT_NE(e.Message().find(L"版は " + ours + L" です"), std::wstring::npos) << Utf8(e.Message());
    }
}
