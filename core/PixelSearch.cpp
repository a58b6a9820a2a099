// Finding the next or previous pixel of some colours.
#include "core/PixelSearch.h"

#include <algorithm>
#include <cstring>

namespace core {

namespace {
constexpr std::size_t kFew = 8;
constexpr std::size_t kBitWords = (std::size_t{1} << 24) / 64;

inline std::uint32_t ColorAt(const std::uint8_t* row, std::int64_t x) {
    std::uint32_t word;
    std::memcpy(&word, row + x * 4, 4);
    return word & 0xFFFFFFu;
}

// The first x in [from, to) of the row with a colour of the set, forwards; the last, backwards.
// One colour is compared directly, which compilers turn into a few instructions a pixel.
std::optional<std::int64_t> ScanRow(const std::uint8_t* row, std::int64_t from, std::int64_t to, const ColorSet& set,
                                    bool forward) {
    const auto few = set.Few();
    if (few.size() == 1) {
        const std::uint32_t c = few[0];
        if (forward) {
            for (std::int64_t x = from; x < to; ++x)
                if (ColorAt(row, x) == c) return x;
        } else {
            for (std::int64_t x = to - 1; x >= from; --x)
                if (ColorAt(row, x) == c) return x;
        }
        return std::nullopt;
    }
    if (forward) {
        for (std::int64_t x = from; x < to; ++x)
            if (set.Contains(ColorAt(row, x))) return x;
    } else {
        for (std::int64_t x = to - 1; x >= from; --x)
            if (set.Contains(ColorAt(row, x))) return x;
    }
    return std::nullopt;
}

}  // namespace

ColorSet::ColorSet(std::span<const std::uint32_t> colors) {
    if (colors.size() <= kFew) {
        for (const std::uint32_t c : colors)
            if (std::find(FFew.begin(), FFew.end(), c & 0xFFFFFFu) == FFew.end()) FFew.push_back(c & 0xFFFFFFu);
        return;
    }
    FBits = std::make_unique<std::uint64_t[]>(kBitWords);
    for (const std::uint32_t c : colors) FBits[(c & 0xFFFFFFu) >> 6] |= std::uint64_t{1} << (c & 63);
}

std::optional<PixelFound> FindColorPixel(const std::uint8_t* top, std::ptrdiff_t stride, std::int32_t width,
                                         std::int32_t height, const ColorSet& colors,
                                         std::optional<PixelPosition> from, bool forward) {
    if (width <= 0 || height <= 0 || colors.Empty()) return std::nullopt;
    // A mark outside the picture (it was another picture's) counts as no mark.
    if (from && (from->x < 0 || from->y < 0 || from->x >= width || from->y >= height)) from.reset();
    const auto row = [&](std::int64_t y) { return top + y * stride; };
    if (!from) {
        // Everything, from the first pixel (last, backwards) on: the mark "before" it.
        for (std::int64_t i = 0; i < height; ++i) {
            const std::int64_t y = forward ? i : height - 1 - i;
            if (const auto x = ScanRow(row(y), 0, width, colors, forward)) return PixelFound{{*x, y}, false};
        }
        return std::nullopt;
    }
    const std::int64_t fx = from->x, fy = from->y;
    // The rest of the mark's row, the rows after it to the end, the rows from the start before
    // it, and the first part of its row up to and with the mark itself.
    if (forward) {
        if (const auto x = ScanRow(row(fy), fx + 1, width, colors, true)) return PixelFound{{*x, fy}, false};
        for (std::int64_t y = fy + 1; y < height; ++y)
            if (const auto x = ScanRow(row(y), 0, width, colors, true)) return PixelFound{{*x, y}, false};
        for (std::int64_t y = 0; y < fy; ++y)
            if (const auto x = ScanRow(row(y), 0, width, colors, true)) return PixelFound{{*x, y}, true};
        if (const auto x = ScanRow(row(fy), 0, fx + 1, colors, true)) return PixelFound{{*x, fy}, true};
    } else {
        if (const auto x = ScanRow(row(fy), 0, fx, colors, false)) return PixelFound{{*x, fy}, false};
        for (std::int64_t y = fy - 1; y >= 0; --y)
            if (const auto x = ScanRow(row(y), 0, width, colors, false)) return PixelFound{{*x, y}, false};
        for (std::int64_t y = height - 1; y > fy; --y)
            if (const auto x = ScanRow(row(y), 0, width, colors, false)) return PixelFound{{*x, y}, true};
        if (const auto x = ScanRow(row(fy), fx, width, colors, false)) return PixelFound{{*x, fy}, true};
    }
    return std::nullopt;
}

}  // namespace core
