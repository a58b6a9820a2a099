// Turning stored bitmap rows of any supported layout into 32-bit 0x00RRGGBB pixels.
#include "core/PixelConvert.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace core {

std::uint8_t WidenChannel(std::uint32_t value, unsigned bits) {
    if (bits == 0) return 0;
    if (bits >= 8) return static_cast<std::uint8_t>((value >> (bits - 8)) & 0xFF);
    value &= (1u << bits) - 1;
    // Put the value in the top bits, then copy it downwards, doubling the filled width each
    // step, so the low bits repeat the high ones: full scale maps to 255 and zero to 0.
    std::uint32_t out = value << (8 - bits);
    for (unsigned filled = bits; filled < 8; filled *= 2) out |= out >> filled;
    return static_cast<std::uint8_t>(out & 0xFF);
}

MaskUnpacker::Channel::Channel(std::uint32_t bitMask) {
    if (bitMask == 0) return;  // absent channel: always 0
    const unsigned low = static_cast<unsigned>(std::countr_zero(bitMask));
    const unsigned width = static_cast<unsigned>(std::popcount(bitMask));
    const unsigned kept = std::min(width, 8u);
    shift = low + (width - kept);
    mask = (1u << kept) - 1;
    for (std::uint32_t v = 0; v <= mask; ++v) widen[v] = WidenChannel(v, kept);
}

MaskUnpacker::MaskUnpacker(std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask)
    : red_(redMask), green_(greenMask), blue_(blueMask) {}

MaskUnpacker SixteenBitUnpacker(const DibLayout& layout) {
    // Without masks a 16-bit section is 5-5-5 with the top bit unused.
    return layout.bitFields ? MaskUnpacker(layout.redMask, layout.greenMask, layout.blueMask)
                            : MaskUnpacker(0x7C00, 0x03E0, 0x001F);
}

namespace {

void ConvertIndexed(const DibLayout& src, const std::uint8_t* srcBits, std::uint32_t* dest) {
    // A full-size table so any index the bits can hold is valid; short palettes pad with black.
    std::array<std::uint32_t, 256> palette{};
    const std::size_t entries = std::min<std::size_t>(src.palette.size(), palette.size());
    for (std::size_t i = 0; i < entries; ++i) palette[i] = src.palette[i] & 0x00FFFFFF;

    const std::size_t width = static_cast<std::size_t>(src.width);
    const std::size_t stride = src.Stride();
    for (std::int32_t y = 0; y < src.height; ++y) {
        const std::uint8_t* row = srcBits + static_cast<std::size_t>(y) * stride;
        std::uint32_t* out = dest + static_cast<std::size_t>(y) * width;
        switch (src.bitCount) {
        case 1:
            for (std::size_t x = 0; x < width; ++x) out[x] = palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (std::size_t x = 0; x < width; ++x) out[x] = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
            break;
        default:
            for (std::size_t x = 0; x < width; ++x) out[x] = palette[row[x]];
            break;
        }
    }
}

}  // namespace

void ConvertRowsTo32(const DibLayout& src, const std::uint8_t* srcBits, std::uint32_t* dest) {
    if (src.width <= 0 || src.height <= 0) return;
    const std::size_t width = static_cast<std::size_t>(src.width);
    const std::size_t stride = src.Stride();
    switch (src.bitCount) {
    case 1:
    case 4:
    case 8:
        ConvertIndexed(src, srcBits, dest);
        return;
    case 16: {
        const MaskUnpacker unpack = SixteenBitUnpacker(src);
        for (std::int32_t y = 0; y < src.height; ++y) {
            const std::uint8_t* row = srcBits + static_cast<std::size_t>(y) * stride;
            std::uint32_t* out = dest + static_cast<std::size_t>(y) * width;
            for (std::size_t x = 0; x < width; ++x)
                out[x] = unpack(static_cast<std::uint32_t>(row[2 * x]) | (static_cast<std::uint32_t>(row[2 * x + 1]) << 8));
        }
        return;
    }
    case 24:
        for (std::int32_t y = 0; y < src.height; ++y) {
            const std::uint8_t* row = srcBits + static_cast<std::size_t>(y) * stride;
            std::uint32_t* out = dest + static_cast<std::size_t>(y) * width;
            for (std::size_t x = 0; x < width; ++x, row += 3)
                out[x] = static_cast<std::uint32_t>(row[0]) | (static_cast<std::uint32_t>(row[1]) << 8) |
                         (static_cast<std::uint32_t>(row[2]) << 16);
        }
        return;
    case 32:
        // A 32-bit row has no padding, so the whole picture is one block; on little-endian
        // machines (every Windows target) its bytes already are the words we want.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(dest, srcBits, width * static_cast<std::size_t>(src.height) * 4);
        } else {
            for (std::size_t i = 0; i < width * static_cast<std::size_t>(src.height); ++i) {
                const std::uint8_t* p = srcBits + 4 * i;
                dest[i] = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
            }
        }
        return;
    default:
        // Not a layout the reader produces; leave the caller a defined (black) picture.
        std::fill_n(dest, width * static_cast<std::size_t>(src.height), 0u);
        return;
    }
}

}  // namespace core
