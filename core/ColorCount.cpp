// Counting colours in pixel data: the non-template pieces.
#include "core/ColorCount.h"

namespace core {

std::int32_t CopyColorRuns(const std::uint32_t* pixels, std::size_t n, ColorValue* dest) {
    // Written without a branch: in photographs runs of equal neighbours come and go
    // unpredictably. Every value is stored and the output position only advances when the value
    // differs, which stays in bounds because the position never passes the input index.
    // The initial "previous" has bits outside the mask, so it never equals a masked pixel.
    std::uint32_t previous = 0xFFFFFFFFu;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t value = pixels[i] & kColorMask;
        dest[kept] = value;
        kept += value != previous ? 1 : 0;
        previous = value;
    }
    return static_cast<std::int32_t>(kept);
}

std::uint32_t ColorRefToPixel(std::uint32_t color) {
    return (color & 0xFF00FF00u) | ((color & 0x000000FFu) << 16) | ((color >> 16) & 0x000000FFu);
}

}  // namespace core
