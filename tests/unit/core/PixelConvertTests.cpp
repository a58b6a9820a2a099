// Tests of channel widening and of the conversion of each storage layout to 32-bit pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/PixelConvert.h"

using core::DibLayout;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixels = std::vector<std::uint32_t>;

DibLayout Layout(std::int32_t w, std::int32_t h, std::uint16_t bits) {
    DibLayout l;
    l.width = w;
    l.height = h;
    l.bitCount = bits;
    return l;
}

Pixels Convert(const DibLayout& l, const Bytes& bits) {
    EXPECT_EQ(bits.size(), l.ImageSize());
    Pixels out(static_cast<std::size_t>(l.width) * l.height, 0xDEADBEEF);
    core::ConvertRowsTo32(l, bits.data(), out.data());
    return out;
}

TEST(PixelConvert, WidenChannelReplicatesBits) {
    struct Case {
        std::uint32_t value;
        unsigned bits;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {0, 5, 0x00},  {31, 5, 0xFF},  {16, 5, 0x84},  {1, 5, 0x08},   // (v<<3)|(v>>2)
        {0, 1, 0x00},  {1, 1, 0xFF},   {2, 2, 0xAA},   {5, 3, 0xB6},   // 101 -> 10110110
        {63, 6, 0xFF}, {32, 6, 0x82},  {0xA, 4, 0xAA}, {0x7F, 7, 0xFF}, {0x40, 7, 0x81},
        {0xC3, 8, 0xC3}, {0x3FF, 10, 0xFF}, {0x200, 10, 0x80}, {0x1234, 0, 0x00},
        {0x21, 5, 0x08},  // bits above the channel width are ignored
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::WidenChannel(c.value, c.bits), c.expected) << c.value << " in " << c.bits << " bits";
}

TEST(PixelConvert, MaskUnpackerExtractsAndWidens) {
    const core::MaskUnpacker rgb565(0xF800, 0x07E0, 0x001F);
    EXPECT_EQ(rgb565(0xFFFF), 0xFFFFFFu);
    EXPECT_EQ(rgb565(0xF800), 0xFF0000u);
    EXPECT_EQ(rgb565(0x0020), 0x000400u);  // green 1 of 63
    EXPECT_EQ(rgb565(0xFFFF0000), 0u);     // bits outside the masks are ignored

    const core::MaskUnpacker noGreen(0x00FF0000, 0, 0x000000FF);
    EXPECT_EQ(noGreen(0xFFFFFFFF), 0xFF00FFu);

    const core::MaskUnpacker wide(0xFFF00000, 0x000FFC00, 0x000003FF);  // 12-10-10: top 8 bits
    EXPECT_EQ(wide(0xABC00000 | (0x155u << 10) | 0x3FF), 0xAB55FFu);
}

TEST(PixelConvert, IndexedLayoutsLookUpThePalette) {
    // Two rows, row order kept; the padding bytes hold garbage that must not show.
    DibLayout l1 = Layout(10, 2, 1);
    l1.palette = {0x102030, 0xA0B0C0};
    const Bytes bits1 = {0b10110000, 0b01000000, 0xEE, 0xEE, 0b01001111, 0b11000000, 0xEE, 0xEE};
    const std::uint32_t a = 0x102030, b = 0xA0B0C0;
    EXPECT_EQ(Convert(l1, bits1), (Pixels{b, a, b, b, a, a, a, a, a, b, a, b, a, a, b, b, b, b, b, b}));

    DibLayout l4 = Layout(3, 2, 4);
    l4.palette.assign(16, 0);
    l4.palette[1] = 0x010101;
    l4.palette[15] = 0xFFFFFF;
    l4.palette[7] = 0x777777;
    const Bytes bits4 = {0x1F, 0x7E, 0xEE, 0xEE, 0xF1, 0x10, 0xEE, 0xEE};
    EXPECT_EQ(Convert(l4, bits4), (Pixels{0x010101, 0xFFFFFF, 0x777777, 0xFFFFFF, 0x010101, 0x010101}));

    // A palette shorter than the bits can index: the rest is black, never read past the end.
    DibLayout l8 = Layout(3, 1, 8);
    l8.palette = {0x112233, 0x445566};
    EXPECT_EQ(Convert(l8, {1, 0, 200, 0xEE}), (Pixels{0x445566, 0x112233, 0}));
}

TEST(PixelConvert, DirectLayouts) {
    // 16 bits without masks: 5-5-5, top bit ignored.
    EXPECT_EQ(Convert(Layout(2, 1, 16), {0x00, 0x7C, 0xFF, 0xFF}), (Pixels{0xFF0000, 0xFFFFFF}));

    DibLayout l565 = Layout(2, 2, 16);
    l565.bitFields = true;
    l565.redMask = 0xF800;
    l565.greenMask = 0x07E0;
    l565.blueMask = 0x001F;
    EXPECT_EQ(Convert(l565, {0xE0, 0x07, 0x1F, 0x00, 0x00, 0xF8, 0x00, 0x00}), (Pixels{0x00FF00, 0x0000FF, 0xFF0000, 0}));

    // 24 bits: blue, green, red in memory; rows padded to 4.
    EXPECT_EQ(Convert(Layout(1, 2, 24), {0x33, 0x22, 0x11, 0xEE, 0x66, 0x55, 0x44, 0xEE}), (Pixels{0x112233, 0x445566}));

    // 32 bits: copied unchanged, top byte included.
    EXPECT_EQ(Convert(Layout(2, 1, 32), {0x33, 0x22, 0x11, 0x80, 0x01, 0x02, 0x03, 0x00}), (Pixels{0x80112233, 0x00030201}));
}

TEST(PixelConvert, StrideAndImageSize) {
    struct Case {
        std::int32_t width;
        std::uint16_t bits;
        std::size_t stride;
    };
    for (const Case& c : {Case{1, 1, 4}, Case{32, 1, 4}, Case{33, 1, 8}, Case{9, 4, 8}, Case{3, 8, 4}, Case{5, 8, 8}, Case{3, 16, 8},
                          Case{1, 24, 4}, Case{3, 24, 12}, Case{5, 24, 16}, Case{7, 32, 28}, Case{0, 24, 0}, Case{-4, 8, 0}}) {
        DibLayout l = Layout(c.width, 3, c.bits);
        EXPECT_EQ(l.Stride(), c.stride) << c.width << "x" << c.bits;
        EXPECT_EQ(l.ImageSize(), c.stride * 3);
    }
    EXPECT_EQ(Layout(4, 0, 8).ImageSize(), 0u);
}

}  // namespace
