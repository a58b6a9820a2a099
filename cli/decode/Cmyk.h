// CMYK samples as RGB: the one conversion of CMYK JPEG and TIFF pictures, the one the Python
// imaging library (Pillow) makes: each of red, green and blue is what its ink leaves of the
// light times what the black ink leaves, rounded, with no colour profile.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cli::detail {

// a * b / 255 rounded to the nearest whole number, exactly, for a and b in 0..255.
inline std::uint32_t MulDiv255(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t t = a * b + 128;
    return ((t >> 8) + t) >> 8;
}

// One pixel of "ink-free" samples (255 minus the amount of ink, as Adobe's CMYK JPEGs store
// them) as a word 0xFFRRGGBB.
inline std::uint32_t InkFreeCmykToWord(std::uint32_t c, std::uint32_t m, std::uint32_t y, std::uint32_t k) {
    return 0xFF000000u | MulDiv255(c, k) << 16 | MulDiv255(m, k) << 8 | MulDiv255(y, k);
}

// n pixels of 4 bytes C, M, Y, K into words, in place (each word over its own 4 bytes); `inks`
// when the samples are amounts of ink (TIFF) rather than ink-free (JPEG).
inline void CmykToWordsInPlace(std::uint8_t* pixels, std::size_t n, bool inks) {
    const std::uint32_t flip = inks ? 255 : 0;
    for (std::size_t x = 0; x < n; ++x) {
        std::uint8_t* p = pixels + 4 * x;
        const std::uint32_t word = InkFreeCmykToWord(p[0] ^ flip, p[1] ^ flip, p[2] ^ flip, p[3] ^ flip);
        p[0] = static_cast<std::uint8_t>(word);
        p[1] = static_cast<std::uint8_t>(word >> 8);
        p[2] = static_cast<std::uint8_t>(word >> 16);
        p[3] = static_cast<std::uint8_t>(word >> 24);
    }
}

}  // namespace cli::detail
