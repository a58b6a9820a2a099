// Tests of the BMP image made from a plug-in's two blocks: its layout, the checks against the
// blocks' sizes, and that the platform reader reads it back.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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
    Bytes info, bits;
};

Dib DibOf(const BmpRecipe& recipe) {
    const Bytes file = bmptest::BuildBmp(recipe);
    const std::size_t offBits = file[10] | (file[11] << 8) | (file[12] << 16);
    return Dib{Bytes(file.begin() + 14, file.begin() + static_cast<std::ptrdiff_t>(offBits)),
               Bytes(file.begin() + static_cast<std::ptrdiff_t>(offBits), file.end())};
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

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
        std::uint32_t clrUsed;  // written into the header
        std::size_t colors, infoBytes, imageBytes;
    };
    BmpRecipe bitFields = Picture(2, 2, 16);
    bitFields.compression = bmptest::kBiBitFields;
    bitFields.redMask = 0xF800, bitFields.greenMask = 0x07E0, bitFields.blueMask = 0x001F;
    BmpRecipe v5 = Picture(2, 2, 32);
    v5.header = DibHeader::V5;
    v5.compression = bmptest::kBiBitFields;
    v5.redMask = 0xFF0000, v5.greenMask = 0xFF00, v5.blueMask = 0xFF;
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
        EXPECT_EQ(Le32(dib.info, 32), c.clrUsed);
        DibImagePlan plan;
        ASSERT_EQ(core::PlanDibImage(dib.info.data(), dib.info.size(), dib.bits.size(), plan), DibImageResult::Ok);
        EXPECT_EQ(plan.colorCount, c.colors);
        EXPECT_EQ(plan.infoBytes, c.infoBytes);
        EXPECT_EQ(plan.imageBytes, c.imageBytes);

        Bytes image(plan.FileSize());
        core::WriteDibImage(plan, dib.info.data(), dib.bits.data(), image.data());
        EXPECT_EQ(image[0], 'B');
        EXPECT_EQ(image[1], 'M');
        EXPECT_EQ(Le32(image, 2), 14 + c.infoBytes + c.imageBytes);
        EXPECT_EQ(Le32(image, 6), 0u);
        EXPECT_EQ(Le32(image, 10), 14 + c.infoBytes);
        EXPECT_EQ(Bytes(image.begin() + 14, image.begin() + 14 + static_cast<std::ptrdiff_t>(c.infoBytes)),
                  Bytes(dib.info.begin(), dib.info.begin() + static_cast<std::ptrdiff_t>(c.infoBytes)));
        EXPECT_EQ(static_cast<std::int32_t>(Le32(image, 22)), c.recipe.height) << "height copied with its sign";
        // The reader takes it as it is, whole or as its head and the plug-in's own pixel block.
        const core::BmpInfo read = core::ReadBmpHeader(image.data(), image.size());
        EXPECT_EQ(read.layout.width, c.recipe.width);
        EXPECT_EQ(read.topDown, c.recipe.height < 0);
        Bytes head(plan.HeadSize());
        core::WriteDibImageHead(plan, dib.info.data(), head.data());
        EXPECT_EQ(head, Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(plan.HeadSize())));
        const core::BmpInfo parts = core::ReadBmpHeader(head.data(), head.size(), plan.imageBytes);
        Bytes whole(read.layout.ImageSize(), 0xA5), split(parts.layout.ImageSize(), 0x5A);
        core::DecodeBmpPixels(image.data(), image.size(), read, whole.data());
        core::DecodeBmpPixelData(dib.bits.data(), plan.imageBytes, parts, split.data());
        EXPECT_EQ(whole, split);
    }
}

TEST(DibImage, ThreeByTwoAt24Bits) {
    Dib dib = DibOf(Picture(3, 2, 24));
    DibImagePlan plan;
    ASSERT_EQ(core::PlanDibImage(dib.info.data(), dib.info.size(), dib.bits.size(), plan), DibImageResult::Ok);
    EXPECT_EQ(plan.FileSize(), 78u);
    Bytes image(plan.FileSize());
    core::WriteDibImage(plan, dib.info.data(), dib.bits.data(), image.data());
    EXPECT_EQ(Le32(image, 10), 54u);
}

TEST(DibImage, RunLengthDataIsCopiedBySizeImage) {
    BmpRecipe rle = Picture(4, 2, 8, 256);
    rle.compression = bmptest::kBiRle8;
    rle.rows.clear();
    rle.rawPixels = Bytes{4, 1, 0, 0, 4, 2, 0, 1};
    Dib dib = DibOf(rle);
    dib.bits.resize(64, 0xEE);  // the plug-in's block is larger than the data
    DibImagePlan plan;
    ASSERT_EQ(core::PlanDibImage(dib.info.data(), dib.info.size(), dib.bits.size(), plan), DibImageResult::Ok);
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
        std::ptrdiff_t infoDelta, bitsDelta;  // added to the blocks' true sizes
        DibImageResult expected;
    };
    auto withHeight = [](std::int32_t h) {
        BmpRecipe r = Picture(2, 1, 24);
        r.height = h;
        r.rows.clear();
        return r;
    };
    auto withWidth = [](std::int32_t w, std::uint16_t bits) {
        BmpRecipe r = Picture(1, 1, bits);
        r.width = w;
        r.rows.clear();
        return r;
    };
    BmpRecipe badBits = Picture(2, 1, 24);
    badBits.bitCount = 3;
    BmpRecipe manyColors = Picture(2, 1, 8, 256);
    manyColors.clrUsedField = 70000;
    BmpRecipe v5 = Picture(2, 2, 24);
    v5.header = DibHeader::V5;
    const Case cases[] = {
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
        const std::size_t infoSize = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dib.info.size()) + c.infoDelta);
        const std::size_t bitsSize = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dib.bits.size()) + c.bitsDelta);
        EXPECT_EQ(core::PlanDibImage(dib.info.data(), infoSize, bitsSize, plan), c.expected);
    }
}

TEST(DibImage, AHeadMustEndWhereItsPixelsBegin) {
    Dib dib = DibOf(Picture(2, 2, 8, 256));
    DibImagePlan plan;
    ASSERT_EQ(core::PlanDibImage(dib.info.data(), dib.info.size(), dib.bits.size(), plan), DibImageResult::Ok);
    Bytes head(plan.HeadSize());
    core::WriteDibImageHead(plan, dib.info.data(), head.data());
    auto errorOf = [&](const Bytes& h) -> std::optional<core::BmpErrorCode> {
        try {
            core::ReadBmpHeader(h.data(), h.size(), plan.imageBytes);
        } catch (const core::BmpError& e) {
            return e.code;
        }
        return std::nullopt;
    };
    EXPECT_EQ(errorOf(head), std::nullopt);
    Bytes offset = head;
    offset[10] = static_cast<std::uint8_t>(offset[10] - 4);  // pixels said to start inside the table
    EXPECT_EQ(errorOf(offset), core::BmpErrorCode::BadOffset);
    // A head cut inside its colour table is refused, not read past.
    Bytes cut(head.begin(), head.end() - 8);
    EXPECT_EQ(errorOf(cut), core::BmpErrorCode::Truncated);
}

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
