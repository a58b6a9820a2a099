// One fuzzing step for the image header reader, shared by the fuzz target and the replay of saved
// inputs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ImageHeaders.h"

namespace headerfuzz {

// A promise of the reader that an input broke.
class InvariantBroken : public std::logic_error {
public:
    explicit InvariantBroken(const char* what)
        : std::logic_error(std::string("image header reader invariant broken: ") + what) {}
};

inline void Check(bool ok, const char* what) {
    if (!ok) throw InvariantBroken(what);
}

inline bool Starts(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t n) {
    return size >= n && std::memcmp(data, magic, n) == 0;
}

inline bool Same(const core::ImageHeader& a, const core::ImageHeader& b) {
    return a.container == b.container && a.width == b.width && a.height == b.height && a.alpha == b.alpha &&
           a.dpiX == b.dpiX && a.dpiY == b.dpiY;
}

inline void FuzzImageHeaderOne(const std::uint8_t* data, std::size_t size) {
    const std::optional<core::ImageHeader> info = core::ReadImageHeader(data, size);
    if (!info) return;
    Check(info->width >= 1 && info->width <= 0x7FFFFFFF && info->height >= 1 && info->height <= 0x7FFFFFFF,
          "dimensions 1 .. 0x7FFFFFFF");
    Check(std::isfinite(info->dpiX) && std::isfinite(info->dpiY) && info->dpiX >= 0 && info->dpiY >= 0,
          "resolution finite and not negative");
    switch (info->container) {
    case core::ImageContainer::Png: Check(Starts(data, size, "\x89PNG\r\n\x1A\n", 8), "PNG answer for a PNG"); break;
    case core::ImageContainer::Jpeg: Check(Starts(data, size, "\xFF\xD8", 2), "JPEG answer for a JPEG"); break;
    case core::ImageContainer::Gif: Check(Starts(data, size, "GIF8", 4), "GIF answer for a GIF"); break;
    case core::ImageContainer::Tiff:
        Check(Starts(data, size, "II", 2) || Starts(data, size, "MM", 2), "TIFF answer for a TIFF");
        break;
    }
    // An answer rests only on bytes the reader has seen: whatever follows them changes nothing.
    std::vector<std::uint8_t> longer(data, data + size);
    longer.insert(longer.end(), 64, 0xFF);
    const std::optional<core::ImageHeader> again = core::ReadImageHeader(longer.data(), longer.size());
    Check(again && Same(*info, *again), "more bytes after the data keep the answer");
}

}  // namespace headerfuzz
