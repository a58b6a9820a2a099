// Counting colours without sorting: the bit table.
#include "core/ColorTable.h"

#include <bit>
#include <cstring>
#include <new>

#include "core/ColorCount.h"

namespace core {

ColorBitTable::ColorBitTable()
    : FWords(static_cast<std::uint64_t*>(AllocateLargeBlock(kWords * sizeof(std::uint64_t)))) {
    if (!FWords) throw std::bad_alloc();
}

std::uint32_t ColorBitTable::CountDistinct(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width,
                                           std::int32_t rows) {
    Clear();
    Add(bits, stride, width, rows);
    return Count();
}

void ColorBitTable::Clear() { std::memset(FWords.get(), 0, kWords * sizeof(std::uint64_t)); }

void ColorBitTable::Add(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows) {
    if (width <= 0 || rows <= 0) return;
    std::uint64_t* const words = FWords.get();
    // Only bits are set in the pass, and counted once at the end (256 Ki words, well under a
    // millisecond): testing each bit before setting it made every pixel wait for its word, and
    // skipping a repeated neighbour cost more in mispredicted branches than it saved. Asking for
    // words ahead of time only pays for scattered pictures and slows the common ones.
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, sizeof pixel);
            const std::uint32_t color = pixel & kColorMask;
            words[color >> 6] |= std::uint64_t{1} << (color & 63);
        }
    }
}

std::uint32_t ColorBitTable::Count() const {
    const std::uint64_t* const words = FWords.get();
    std::uint32_t distinct = 0;
    for (std::size_t i = 0; i < kWords; ++i) distinct += static_cast<std::uint32_t>(std::popcount(words[i]));
    return distinct;
}

}  // namespace core
