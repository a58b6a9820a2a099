// Counting colours without sorting: the bit table and the most frequent colours.
#include "core/ColorTable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <queue>

#include "core/ColorCount.h"
#include "core/ColorSort.h"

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

std::vector<ColorFrequency> TopColors(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width,
                                      std::int32_t rows, std::size_t n) {
    if (width <= 0 || rows <= 0 || n == 0) return {};
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
    if (pixels > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw std::bad_alloc();
    std::vector<std::uint32_t> values;
    values.reserve(pixels);
    AppendColors(values, bits, stride, width, rows);
    return MostFrequentColors(values, n);
}

void AppendColors(std::vector<std::uint32_t>& colours, const std::uint8_t* bits, std::ptrdiff_t stride,
                  std::int32_t width, std::int32_t rows) {
    if (width <= 0 || rows <= 0) return;
    const std::size_t rowWords = static_cast<std::size_t>(width);
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::size_t at = colours.size();
        colours.resize(at + rowWords);
        std::memcpy(colours.data() + at, bits + static_cast<std::ptrdiff_t>(y) * stride, rowWords * 4);
        for (std::size_t x = at; x < colours.size(); ++x) colours[x] &= kColorMask;
    }
}

std::vector<ColorFrequency> MostFrequentColors(std::vector<std::uint32_t>& colours, std::size_t n) {
    std::vector<ColorFrequency> top;
    const std::size_t pixels = colours.size();
    if (pixels == 0 || n == 0) return top;
    // The radix sort addresses positions with 32-bit signed integers.
    if (pixels > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw std::bad_alloc();
    {
        std::vector<ColorValue> scratch(pixels);
        RadixSortColors(colours.data(), scratch.data(), 0, static_cast<std::int32_t>(pixels - 1));
    }

    // "Better" puts the more frequent colour first, and of equal counts the lower value.
    const auto better = [](const ColorFrequency& a, const ColorFrequency& b) {
        return a.count != b.count ? a.count > b.count : a.color < b.color;
    };
    // A heap of the best n so far whose top is the worst of them: memory stays at n entries
    // whatever the number of colours.
    std::priority_queue<ColorFrequency, std::vector<ColorFrequency>, decltype(better)> best(better);
    for (std::size_t i = 0; i < pixels;) {
        std::size_t end = i + 1;
        while (end < pixels && colours[end] == colours[i]) ++end;
        const ColorFrequency run{colours[i], end - i};
        if (best.size() < n) {
            best.push(run);
        } else if (better(run, best.top())) {
            best.pop();
            best.push(run);
        }
        i = end;
    }
    top.reserve(best.size());
    for (; !best.empty(); best.pop()) top.push_back(best.top());
    std::reverse(top.begin(), top.end());
    return top;
}

}  // namespace core
