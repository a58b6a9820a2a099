// Counting colours in pixel data: distinct colours of a picture and occurrences of one colour.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ColorSort.h"

namespace core {

// Pixels are 32-bit words 0x??RRGGBB; the top byte is padding or alpha and never part of the colour.
inline constexpr std::uint32_t kColorMask = 0x00FFFFFFu;

// Copies pixels[0..n) masked with kColorMask into dest (room for n values), dropping every value
// equal to the previous kept one; the first pixel is always kept. Returns the kept count.
// Neighbouring pixels are often equal, so this shrinks the array before it is sorted. n must not
// exceed INT32_MAX.
std::int32_t CopyColorRuns(const std::uint32_t* pixels, std::size_t n, ColorValue* dest);

// Counts the distinct values of a sorted array a[0..count), count >= 1 (0 is returned otherwise).
// When count >= 10 it reports progress as a truncated percentage at every multiple i of count / 10
// below count; 100 is never reported (the caller finishes the display itself).
template <class Report>
std::int32_t CountDistinctSorted(const ColorValue* a, std::int32_t count, Report&& report) {
    if (count < 1) return 0;
    std::int32_t distinct = 1;
    const std::int32_t step = count / 10;
    // The next position at which to report; count means "never". 64-bit because adding step to
    // a position near INT32_MAX would overflow.
    std::int64_t nextReport = step >= 1 ? step : count;
    std::int32_t i = 1;
    for (;;) {
        // Plain counting up to the next report point: no division or call per element.
        const std::int32_t end = static_cast<std::int32_t>(nextReport < count ? nextReport : count);
        for (; i < end; ++i) distinct += a[i] != a[i - 1] ? 1 : 0;
        if (i >= count) break;
        report(static_cast<std::int32_t>(std::trunc(static_cast<double>(i) / count * 100)));
        nextReport += step;
    }
    return distinct;
}

// Counts the pixels whose colour (masked with kColorMask) equals target, over `rows` rows of
// `width` words; row r starts at bits + r * stride bytes (stride may be negative for bottom-up
// pictures, and may exceed width * 4 when rows are padded). A target with its top byte set never
// matches. With more than one row, after each row Y it reports t = trunc(Y / (rows - 1) * 100)
// whenever t is a multiple of 10 (so 0 and 100 are reported, some values more than once).
template <class Report>
std::int32_t CountColorInRows(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width,
                              std::int32_t rows, std::uint32_t target, Report&& report) {
    if (width <= 0 || rows <= 0) return 0;
    std::size_t found = 0;
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint32_t inRow = 0;  // 32 bits: lets the compiler count four pixels per instruction
        for (std::int32_t x = 0; x < width; ++x) {
            // memcpy: the rows are raw bytes and need not be word-aligned; compilers turn this
            // into a plain load.
            std::uint32_t pixel;
            std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, sizeof pixel);
            inRow += (pixel & kColorMask) == target ? 1 : 0;
        }
        found += inRow;
        if (rows > 1) {
            const auto t = static_cast<std::int32_t>(std::trunc(static_cast<double>(y) / (rows - 1) * 100));
            if (t % 10 == 0) report(t);
        }
    }
    return static_cast<std::int32_t>(found);
}

// Turns a Windows colour value 0x00BBGGRR into the pixel layout 0x00RRGGBB by swapping the lowest
// and third bytes; the top byte is carried over unchanged.
std::uint32_t ColorRefToPixel(std::uint32_t color);

}  // namespace core
