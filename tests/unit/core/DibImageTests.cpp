// Tests of the bitmap planned from a plug-in's two blocks: its layout, the checks against the
// blocks' sizes, what no bitmap can take, and that it decodes as the same picture in a file does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Bmp.h"
#include "core/DibImage.h"
#include "support/BmpBuilder.h"

using bmptest::BmpRecipe;
using bmptest::DibHeader;
using core::DibImagePlan;
using core::DibImageResult;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a plug-in hands over: a BMP file without its 14-byte file header, split at the pixels.
struct Dib {
    // info holds the header with any masks and colour table after it; bits holds the pixel data
    // alone.
    Bytes info, bits;
};

Dib DibOf(const BmpRecipe& recipe) {
    const Bytes file = bmptest::BuildBmp(recipe);
    // The pixel offset is stored little-endian at byte 10 of the file. Only its low three bytes
    // are read, which is enough for offsets below 16 MiB.
    const std::size_t offBits = file[10] | (file[11] << 8) | (file[12] << 16);
    return Dib{Bytes(file.begin() + 14, file.begin() + static_cast<std::ptrdiff_t>(offBits)),
               Bytes(file.begin() + static_cast<std::ptrdiff_t>(offBits), file.end())};
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
    // The top byte is widened to unsigned before the shift, because a promoted int could not hold
    // a value of 128 or more shifted by 24. The caller must make sure that four bytes exist from
    // at onwards.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A negative height means a top-down picture, and the row count uses its absolute value. INT32_MIN
// has no positive counterpart, so it must not be passed here. Each pixel has the value 1, which is
// a valid index even in a two-colour table.
BmpRecipe Picture(std::int32_t width, std::int32_t height, std::uint16_t bits, std::size_t paletteSize = 0) {
    BmpRecipe r;
    r.width = width;
    r.height = height;
    r.bitCount = bits;
    r.palette.assign(paletteSize, 0x102030);
    r.rows.assign(static_cast<std::size_t>(height < 0 ? -height : height), std::vector<std::uint32_t>(width, 1));
    return r;
}

TEST(DibImage, LayoutOfTheImage) {
    struct Case {
        const char* what;
        BmpRecipe recipe;
        // Checked against the built header, so that the cases with 0 really test a colour count
        // derived from the bit depth.
        std::uint32_t clrUsed;  // written into the header
        // infoBytes is the header plus any separate masks plus 4 bytes per colour; imageBytes is
        // the row size, rounded up to a multiple of 4, times the number of rows.
        std::size_t colors, infoBytes, imageBytes;
    };
    // Three 4-byte masks follow the 40-byte header, which makes 52 bytes of info.
    BmpRecipe bitFields = Picture(2, 2, 16);
    bitFields.compression = bmptest::kBiBitFields;
    bitFields.redMask = 0xF800, bitFields.greenMask = 0x07E0, bitFields.blueMask = 0x001F;
    // A V5 header has the mask fields inside its 124 bytes, so nothing is added for them even
    // though the compression is bit fields.
    BmpRecipe v5 = Picture(2, 2, 32);
    v5.header = DibHeader::V5;
    v5.compression = bmptest::kBiBitFields;
    v5.redMask = 0xFF0000, v5.greenMask = 0xFF00, v5.blueMask = 0xFF;
    // Row sizes worked out: 3 pixels at 24 bits are 9 bytes, padded to 12, and two rows give 24.
    // 33 pixels at 1 bit need 5 bytes, padded to 8, and three rows give 24. The top-down case must
    // count 10 rows, not -10.
    const Case cases[] = {
        {"24-bit 3 x 2", Picture(3, 2, 24), 0, 0, 40, 24},
        {"8-bit, no colour count", Picture(2, 2, 8, 256), 0, 256, 40 + 1024, 8},
        {"8-bit, 20 colours", Picture(2, 2, 8, 20), 20, 20, 40 + 80, 8},
        {"4-bit, no colour count", Picture(3, 1, 4, 16), 0, 16, 40 + 64, 4},
        {"1-bit 33 wide: rows of 8 bytes", Picture(33, 3, 1, 2), 0, 2, 48, 24},
        {"top-down, 10 rows", Picture(1, -10, 24), 0, 0, 40, 40},
        {"bit fields after a 40-byte header", bitFields, 0, 0, 52, 8},
        {"V5 header carries its masks", v5, 0, 0, 124, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dib dib = DibOf(c.recipe);
        // Offset 32 is the colours-used field of the header.
        EXPECT_EQ(Le32(dib.info, 32), c.clrUsed);
        DibImagePlan plan;
        // Fatal on failure, since the checks and the decoding below rely on a filled plan.
        ASSERT_EQ(core::PlanDibImage(dib.info.data(), dib.info.size(), dib.bits.size(), plan), DibImageResult::Ok);
        EXPECT_EQ(plan.colorCount, c.colors);
        EXPECT_EQ(plan.infoBytes, c.infoBytes);
        EXPECT_EQ(plan.imageBytes, c.imageBytes);

        // Planned from the two blocks, the picture is what the reader makes of the same picture
        // in a file.
        const Bytes file = bmptest::BuildBmp(c.recipe);
        const core::BmpInfo read = core::ReadBmpHeader(file.data(), file.size());
        EXPECT_EQ(plan.bmp.layout.width, read.layout.width);
        EXPECT_EQ(plan.bmp.layout.height, read.layout.height);
        EXPECT_EQ(plan.bmp.layout.bitCount, read.layout.bitCount);
        EXPECT_EQ(plan.bmp.layout.palette, read.layout.palette);
        EXPECT_EQ(plan.bmp.format, read.format);
        EXPECT_EQ(plan.bmp.topDown, c.recipe.height < 0);
        EXPECT_EQ(plan.bmp.pixelBytes, c.imageBytes);
        // The two buffers start with different fill bytes, so a byte that neither decoder writes
        // shows up as a difference instead of passing as equal.
        Bytes whole(read.layout.ImageSize(), 0xA5), planned(plan.bmp.layout.ImageSize(), 0x5A);
        core::DecodeBmpPixels(file.data(), file.size(), read, whole.data());
        core::DecodeBmpPixelData(dib.bits.data(), plan.imageBytes, plan.bmp, planned.data());
        EXPECT_EQ(whole, planned);
    }
}

TEST(DibImage, RunLengthDataIsCopiedBySizeImage) {
    BmpRecipe rle = Picture(4, 2, 8, 256);
    rle.compression = bmptest::kBiRle8;
    rle.rows.clear();
    // Two runs of four pixels, with values 1 and 2; the pair 0, 0 ends the first line and 0, 1
    // ends the bitmap. That makes 8 bytes of data.
    rle.rawPixels = Bytes{4, 1, 0, 0, 4, 2, 0, 1};
    Dib dib = DibOf(rle);
    dib.bits.resize(64, 0xEE);  // the plug-in's block is larger than the data
    DibImagePlan plan;
    ASSERT_EQ(core::PlanDibImage(dib.info.data(), dib.info.size(), dib.bits.size(), plan), DibImageResult::Ok);
    // The 8 bytes come from the header's image size, not from the 64 bytes of the block.
    EXPECT_EQ(plan.imageBytes, 8u);

    // A size of 0 takes the whole block: end-of-bitmap codes say where the data ends.
    dib.info[20] = dib.info[21] = dib.info[22] = dib.info[23] = 0;
    ASSERT_EQ(core::PlanDibImage(dib.info.data(), dib.info.size(), dib.bits.size(), plan), DibImageResult::Ok);
    EXPECT_EQ(plan.imageBytes, 64u);
}

TEST(DibImage, WhatDoesNotFitOrFallsShort) {
    struct Case {
        const char* what;
        BmpRecipe recipe;
        // Only the sizes passed to the planner change; the blocks stay whole. A negative delta
        // therefore claims less memory than there is.
        std::ptrdiff_t infoDelta, bitsDelta;  // added to the blocks' true sizes
        DibImageResult expected;
    };
    // The height is set after Picture has run and the rows are dropped, so 0 and INT32_MIN never
    // reach its row arithmetic.
    auto withHeight = [](std::int32_t h) {
        BmpRecipe r = Picture(2, 1, 24);
        r.height = h;
        r.rows.clear();
        return r;
    };
    // Starting from one pixel and changing only the field keeps a width of 0x7FFFFFFF from
    // allocating rows of that length.
    auto withWidth = [](std::int32_t w, std::uint16_t bits) {
        BmpRecipe r = Picture(1, 1, bits);
        r.width = w;
        r.rows.clear();
        return r;
    };
    BmpRecipe badBits = Picture(2, 1, 24);
    badBits.bitCount = 3;
    // The table itself still has 256 entries. The expected result is Unfit and not InfoBlockShort,
    // so an impossible colour count has to be refused before the table is measured against the
    // block.
    BmpRecipe manyColors = Picture(2, 1, 8, 256);
    manyColors.clrUsedField = 70000;
    BmpRecipe v5 = Picture(2, 2, 24);
    v5.header = DibHeader::V5;
    // Compressions without rows: a block of any size is whole, never short.
    auto compressed = [](std::uint32_t compression) {
        BmpRecipe r = Picture(64, 64, 24);
        r.compression = compression;
        r.rows.clear();
        r.rawPixels = Bytes(100, 0xFF);
        return r;
    };
    // Only the size field changes; the header that is written keeps its usual length.
    auto withHeaderSize = [](std::uint32_t size) {
        BmpRecipe r = Picture(2, 2, 24);
        r.headerSizeField = size;
        return r;
    };
    // Green 0xFC00 covers all five bits of red 0xF800, so the two channels cannot be told apart.
    BmpRecipe overlappingMasks = Picture(2, 2, 16);
    overlappingMasks.compression = bmptest::kBiBitFields;
    overlappingMasks.redMask = 0xF800, overlappingMasks.greenMask = 0xFC00, overlappingMasks.blueMask = 0x001F;
    BmpRecipe rle8At4Bits = Picture(2, 2, 4, 16);
    rle8At4Bits.compression = bmptest::kBiRle8;
    // The short blocks miss by little: 39 bytes for a 40-byte header, one 4-byte colour too few,
    // 23 bytes of pixels where 24 are needed. The cut V5 header keeps 84 bytes, enough for a
    // 40-byte header, so the check must use the size that the header states.
    const Case cases[] = {
        {"JPEG data", compressed(bmptest::kBiJpeg), 0, 0, DibImageResult::Unfit},
        {"PNG data", compressed(bmptest::kBiPng), 0, 0, DibImageResult::Unfit},
        {"alpha bit fields", compressed(6), 0, 0, DibImageResult::Unfit},
        {"unknown compression", compressed(99), 0, 0, DibImageResult::Unfit},
        {"header size 64", withHeaderSize(64), 0, 0, DibImageResult::Unfit},
        {"header size 12 in a 40-byte header", withHeaderSize(12), 0, 0, DibImageResult::Unfit},
        {"overlapping masks", overlappingMasks, 0, 0, DibImageResult::Unfit},
        {"RLE8 at 4 bits", rle8At4Bits, 0, 0, DibImageResult::Unfit},
        {"width 0", withWidth(0, 24), 0, 0, DibImageResult::Unfit},
        {"negative width", withWidth(-5, 24), 0, 0, DibImageResult::Unfit},
        {"height 0", withHeight(0), 0, 0, DibImageResult::Unfit},
        {"lowest height", withHeight(INT32_MIN), 0, 0, DibImageResult::Unfit},
        {"rows past 2 GiB", withWidth(0x7FFFFFFF, 32), 0, 0, DibImageResult::Unfit},
        {"bit count 3", badBits, 0, 0, DibImageResult::Unfit},
        {"70,000 colours", manyColors, 0, 0, DibImageResult::Unfit},
        {"info block shorter than a header", Picture(2, 2, 24), -1, 0, DibImageResult::InfoBlockShort},
        {"colour table cut", Picture(2, 2, 8, 256), -4, 0, DibImageResult::InfoBlockShort},
        {"V5 header cut", v5, -40, 0, DibImageResult::InfoBlockShort},
        {"last row cut", Picture(3, 2, 24), 0, -1, DibImageResult::PixelBlockShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Dib dib = DibOf(c.recipe);
        DibImagePlan plan;
        // The delta is added in signed arithmetic because it can be negative, then converted back
        // for the call.
        const std::size_t infoSize = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dib.info.size()) + c.infoDelta);
        const std::size_t bitsSize = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dib.bits.size()) + c.bitsDelta);
        EXPECT_EQ(core::PlanDibImage(dib.info.data(), infoSize, bitsSize, plan), c.expected);
    }
}

// The text ends at the first NUL or at the given length, whichever comes first. withoutNul has no
// terminator, so the length alone must stop the reading. A length of zero or less and a null
// pointer both give an empty string.
TEST(DibImage, BufferToString) {
    const char withNul[] = {'a', 'b', 0, 'c'};
    const char withoutNul[] = {'a', 'b', 'c'};
    EXPECT_EQ(core::BufferToString(withNul, 4), "ab");
    EXPECT_EQ(core::BufferToString(withoutNul, 3), "abc");
    EXPECT_EQ(core::BufferToString(withoutNul, 2), "ab");
    EXPECT_EQ(core::BufferToString(withoutNul, 0), "");
    EXPECT_EQ(core::BufferToString(withoutNul, -1), "");
    EXPECT_EQ(core::BufferToString(nullptr, 5), "");
}

}  // namespace
