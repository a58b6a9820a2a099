// The first frame's size, transparency and resolution read from the container headers of PNG,
// JPEG, GIF and TIFF files alone, without decoding a pixel. The bytes are untrusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace core {

enum class ImageContainer { Png, Jpeg, Gif, Tiff };

struct ImageHeader {
    ImageContainer container = ImageContainer::Png;
    std::uint32_t width = 0, height = 0;  // each 1 .. 0x7FFFFFFF
    // Whether the decoded frame carries transparency: an alpha channel in its pixel format, or an
    // entry with alpha below 255 in the palette of an indexed frame.
    bool alpha = false;
    double dpiX = 0, dpiY = 0;  // 0 when the file gives no resolution in absolute units
};

// What the headers settle beyond doubt. Nothing when the data is of another format, cut short,
// inconsistent, or of a kind whose decoded pixel format differs between decoders or depends on
// more than the header says: the caller then asks the decoder itself. Never reads outside
// data[0..size).
std::optional<ImageHeader> ReadImageHeader(const std::uint8_t* data, std::size_t size);

}  // namespace core
