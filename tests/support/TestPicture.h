// Builds pictures in the QTP test format (tests/plugins/QtpFormat.h): the exact BITMAPINFO and
// pixel blocks a test plug-in is to return, the sizes it allocates for them, an info text,
// progress reports and behaviour flags.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/QtpFormat.h"
#include "support/BmpBuilder.h"

namespace qtptest {

struct ProgressReport {
    std::int32_t num = 0;
    std::int32_t denom = 0;
    bool operator==(const ProgressReport&) const = default;
};

struct QtpRecipe {
    std::vector<std::uint8_t> info;  // BITMAPINFO content: a header of any size, masks, colour table
    std::vector<std::uint8_t> bits;  // pixel content
    // Sizes of the blocks GetPicture allocates; the content's own size when not given. A smaller
    // size makes the plug-in return a block shorter than its header claims (it copies what fits);
    // a larger one pads with zeros.
    std::optional<std::uint32_t> infoAlloc, bitsAlloc;
    std::uint32_t flags = 0;  // QTP_*
    std::string text;         // what GetPictureInfo returns with QTP_INFO_TEXT or QTP_INFO_TEXT_NO_NUL
    std::vector<ProgressReport> progress;
};

// The blocks of the BMP file a BMP recipe describes: everything between its 14-byte file header and
// its pixels (header, masks, colour table, any gap) as the BITMAPINFO content, then the pixels.
inline QtpRecipe QtpFromBmp(const bmptest::BmpRecipe& bmp) {
    const std::vector<std::uint8_t> file = bmptest::BuildBmp(bmp);
    const std::size_t pixels = bmp.rawPixels ? bmp.rawPixels->size() : bmptest::PackBmpRows(bmp).size();
    const std::size_t pixelsAt = file.size() - pixels;
    QtpRecipe recipe;
    recipe.info.assign(file.begin() + 14, file.begin() + static_cast<std::ptrdiff_t>(pixelsAt));
    recipe.bits.assign(file.begin() + static_cast<std::ptrdiff_t>(pixelsAt), file.end());
    return recipe;
}

inline std::vector<std::uint8_t> BuildQtp(const QtpRecipe& recipe) {
    std::vector<std::uint8_t> out(QTP_HEADER_SIZE, 0);
    std::copy_n(QTP_MAGIC, QTP_MAGIC_SIZE, out.begin());
    const auto size = [](const auto& v) { return static_cast<std::uint32_t>(v.size()); };
    bmptest::Poke32(out, QTP_OFFSET_FLAGS, recipe.flags);
    bmptest::Poke32(out, QTP_OFFSET_INFO_LENGTH, size(recipe.info));
    bmptest::Poke32(out, QTP_OFFSET_INFO_ALLOC, recipe.infoAlloc.value_or(size(recipe.info)));
    bmptest::Poke32(out, QTP_OFFSET_BITS_LENGTH, size(recipe.bits));
    bmptest::Poke32(out, QTP_OFFSET_BITS_ALLOC, recipe.bitsAlloc.value_or(size(recipe.bits)));
    bmptest::Poke32(out, QTP_OFFSET_TEXT_LENGTH, size(recipe.text));
    bmptest::Poke32(out, QTP_OFFSET_PROGRESS_COUNT, size(recipe.progress));
    out.insert(out.end(), recipe.info.begin(), recipe.info.end());
    out.insert(out.end(), recipe.bits.begin(), recipe.bits.end());
    out.insert(out.end(), recipe.text.begin(), recipe.text.end());
    for (const ProgressReport& report : recipe.progress) {
        out.resize(out.size() + QTP_PROGRESS_REPORT_SIZE);
        bmptest::Poke32(out, out.size() - 8, static_cast<std::uint32_t>(report.num));
        bmptest::Poke32(out, out.size() - 4, static_cast<std::uint32_t>(report.denom));
    }
    return out;
}

}  // namespace qtptest
