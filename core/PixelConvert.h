// Turning stored bitmap rows of any supported layout into 32-bit 0x00RRGGBB pixels.
#pragma once

#include <array>
#include <cstdint>

#include "core/Bmp.h"

namespace core {

// Converts every row of a bitmap in `src` layout to 32-bit words 0x00RRGGBB (blue lowest), row
// order kept, dest rows width*4 bytes apart (no padding). 32-bit sources are copied unchanged.
// Palette indices past the end of src.palette give black.
void ConvertRowsTo32(const DibLayout& src, const std::uint8_t* srcBits, std::uint32_t* dest);

// One channel of n bits (1..8) widened to 8 bits by bit replication, (v<<3)|(v>>2) for 5 bits.
// Wider channels keep their top 8 bits; 0 bits gives 0.
std::uint8_t WidenChannel(std::uint32_t value, unsigned bits);

// Extracts red, green and blue from a pixel word by three bit masks and widens each to 8 bits.
// Built once per bitmap; the per-pixel work is shifts and table look-ups.
class MaskUnpacker {
public:
    MaskUnpacker(std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask);

    std::uint32_t operator()(std::uint32_t pixel) const {
        return (std::uint32_t{red_.widen[(pixel >> red_.shift) & red_.mask]} << 16) |
               (std::uint32_t{green_.widen[(pixel >> green_.shift) & green_.mask]} << 8) |
               std::uint32_t{blue_.widen[(pixel >> blue_.shift) & blue_.mask]};
    }

private:
    struct Channel {
        unsigned shift = 0;                    // moves the kept (top <= 8) bits down to bit 0
        std::uint32_t mask = 0;                // the kept bits after the shift
        std::array<std::uint8_t, 256> widen{}; // kept value -> 8-bit value
        explicit Channel(std::uint32_t bitMask);
    };
    Channel red_, green_, blue_;
};

// The unpacker of a 16-bit layout: its masks, or 5-5-5 when it has none. Converting a picture and
// reading one of its pixels use this one, so both see the same colour.
MaskUnpacker SixteenBitUnpacker(const DibLayout& layout);

}  // namespace core
