// Undoing a PNG's row filters and turning its pixels into words: the portable forms here, the
// faster forms of the processor (PngFiltersX86.cpp) chosen once at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/Decode.h"

namespace cli::detail::png {

// Undoes the Paeth filter over pixels [from, to) of a row in place, those before `from` being
// undone already; `previous` is the row above, unfiltered (zeros for the top). Each byte waits for
// the one to its left, so the left and upper-left bytes stay in registers (not read back from the
// row just written), the channels of a pixel go side by side, and the predictor is chosen without
// branches (the data makes them unpredictable), in a form equal to the textbook one with a shorter
// chain: 0.75 x its time. Left of the first pixel, both neighbours are zero.
template <int kBytesPerPixel>
inline void UnpaethPixels(std::uint8_t* row, const std::uint8_t* previous, std::size_t from, std::size_t to) {
    constexpr std::size_t bpp = kBytesPerPixel;
    int left[bpp], upperLeft[bpp];
    for (std::size_t k = 0; k < bpp; ++k) {
        left[k] = from > 0 ? row[(from - 1) * bpp + k] : 0;
        upperLeft[k] = from > 0 ? previous[(from - 1) * bpp + k] : 0;
    }
    for (std::size_t i = from * bpp; i < to * bpp; i += bpp)
        for (std::size_t k = 0; k < bpp; ++k) {
            const int a = left[k], b = previous[i + k], c = upperLeft[k];
            const int threshold = 3 * c - (a + b);
            const int low = a < b ? a : b, high = a < b ? b : a;
            const int nearer = high <= threshold ? low : c;
            const int predicted = threshold <= low ? high : nearer;
            left[k] = (row[i + k] + predicted) & 0xFF;
            row[i + k] = static_cast<std::uint8_t>(left[k]);
            upperLeft[k] = b;
        }
}

// Undoes one row's filter in place; `previous` is the row above, unfiltered (zeros for the top).
template <int kBytesPerPixel>
inline void Unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t n) {
    constexpr std::size_t bpp = kBytesPerPixel;
    switch (filter) {
    case 0: return;
    case 1:
        for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
        return;
    case 2:
        for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
        return;
    case 3:
        for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (previous[i] >> 1));
        for (std::size_t i = bpp; i < n; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + ((unsigned{row[i - bpp]} + previous[i]) >> 1));
        return;
    case 4: return UnpaethPixels<kBytesPerPixel>(row, previous, 0, n / bpp);
    }
    throw DecodeError("broken PNG: unknown row filter");
}

// R, G, B bytes into words 0x00RRGGBB; R, G, B, A bytes into words 0xAARRGGBB.
template <int kBytesPerPixel>
inline void PixelsToWordsPortable(const std::uint8_t* pixels, std::uint32_t* words, std::size_t from, std::size_t n) {
    for (std::size_t x = from; x < n; ++x) {
        const std::uint8_t* p = pixels + x * kBytesPerPixel;
        const std::uint32_t alpha = kBytesPerPixel == 4 ? std::uint32_t{p[kBytesPerPixel - 1]} << 24 : 0;
        words[x] = alpha | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
}

// Rows undone together by a PixelKernels::unpaethRows (SSE2 with 64-bit moves out of a register:
// x86-64). A 4096 x 4096 RGB picture took 42 ms of CPU with 4 rows, 35 with 8, 37 with 10 and 42
// with 12 (registers run out).
inline constexpr int kPaethRows = 8;

// What a processor does faster than the portable code, for one size of pixel.
struct PixelKernels {
    // Undoes the Paeth filter of kPaethRows rows in place (rows[0] under `above`, each of the
    // others under the one before), `width` > kPaethRows pixels each; 4-byte loads and stores
    // reach one byte past a row of 3-byte pixels, for which the caller leaves room. Null where
    // the processor has no such path: rows are then undone one by one.
    void (*unpaethRows)(std::uint8_t* const rows[kPaethRows], const std::uint8_t* above, std::size_t width) = nullptr;
    // The pixels of n pixels into words, as PixelsToWordsPortable makes them.
    void (*toWords)(const std::uint8_t* pixels, std::uint32_t* words, std::size_t n) = nullptr;
};

// For 3- or 4-byte pixels, chosen for the processor the program runs on at the first call.
template <int kBytesPerPixel>
const PixelKernels& Kernels();

// Puts into `kernels` what this processor does faster (the build's processor file defines it).
void ChooseFasterKernels(int bytesPerPixel, PixelKernels& kernels);

// The library's RGBA bytes into words, where they lie: each step reads its pixels before it
// writes their words over them.
inline void RgbaToWordsInPlace(std::uint32_t* words, std::size_t n) {
    Kernels<4>().toWords(reinterpret_cast<const std::uint8_t*>(words), words, n);
}

}  // namespace cli::detail::png
