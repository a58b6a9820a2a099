// Finding the next or previous pixel of some colours in a picture, row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace core {

// The colours searched for (0x00RRGGBB): a few are compared one by one, many are looked up in a
// table of one bit a colour.
class ColorSet {
public:
    explicit ColorSet(std::span<const std::uint32_t> colors);
    bool Empty() const noexcept { return FFew.empty() && !FBits; }
    bool Contains(std::uint32_t color) const noexcept {
        color &= 0xFFFFFFu;
        if (FBits) return (FBits[color >> 6] >> (color & 63)) & 1u;
        for (const std::uint32_t c : FFew)
            if (c == color) return true;
        return false;
    }
    std::span<const std::uint32_t> Few() const noexcept { return FFew; }

private:
    std::vector<std::uint32_t> FFew;  // used when there are at most a few colours
    std::unique_ptr<std::uint64_t[]> FBits;
};

struct PixelPosition {
    std::int64_t x = 0, y = 0;
    bool operator==(const PixelPosition&) const = default;
};

struct PixelFound {
    PixelPosition at;
    bool wrapped = false;  // the search passed the picture's end (or start) and went on from the other
};

// The first pixel after `from` (before it, backwards) in reading order, left to right and top
// to bottom, whose colour (the word's low 24 bits) is in `colors`; `from` itself is looked at
// last. Without `from` the search starts at the picture's first pixel (last, backwards). Row y
// of the picture starts at top + y * stride bytes. Nothing when no pixel has those colours.
std::optional<PixelFound> FindColorPixel(const std::uint8_t* top, std::ptrdiff_t stride, std::int32_t width,
                                         std::int32_t height, const ColorSet& colors,
                                         std::optional<PixelPosition> from, bool forward);

}  // namespace core
