// IsSupported: the answer comes from the first 2,048 bytes and the decoders' signatures alone.
#include <gtest/gtest.h>

#include "Fixtures.h"

using namespace wictest;

TEST(WicRecognition, KnowsEachFormatByItsSignatureWhateverTheName) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    std::vector<Sample> samples = LosslessSamples();
    samples.push_back({"JPEG", JpegFile(16, 8), {}, 24});
    for (const Sample& s : samples) {
        const Bytes padded = PaddedHeader(s.bytes);
        const auto word = reinterpret_cast<SusieDataWord>(padded.data());
        EXPECT_NE(plugin.IsSupported("", word), 0) << s.name;
        // A name of a file that does not exist: nothing is opened, the bytes decide.
        EXPECT_NE(plugin.IsSupported("Z:\\no such folder\\picture.dat", word), 0) << s.name;
    }
}

TEST(WicRecognition, RefusesBytesNoListedDecoderClaims) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    const std::string text = "This is a text file, not a picture.";
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"text", Bytes(text.begin(), text.end())},
        {"0 bytes", {}},
        {"10 zero bytes", Bytes(10, 0)},
        {"BMP, which the program reads itself", Encode(GUID_ContainerFormatBmp, {TrueColorFrame(OpaqueRows(), false)})},
    };
    for (const auto& c : cases) EXPECT_FALSE(Supported(plugin, c.bytes)) << c.name;
    const Bytes junk(2048, 0x55);
    EXPECT_EQ(plugin.IsSupported("junk.png", reinterpret_cast<SusieDataWord>(junk.data())), 0);
    // A data word that cannot be an address (older hosts passed a file handle) is not read.
    EXPECT_EQ(plugin.IsSupported("picture.png", 0), 0);
    EXPECT_EQ(plugin.IsSupported("picture.png", 0x1234), 0);
}
