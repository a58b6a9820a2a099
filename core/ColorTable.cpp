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

void ColorBitTable::Clear() {
    std::memset(FWords.get(), 0, kWords * sizeof(std::uint64_t));
    FTouched.clear();
    FWholeDirty = false;
    FSmall = false;
    FCounted = 0;
}

void ColorBitTable::Start(std::uint64_t pixels) {
    if (FWholeDirty) {
        std::memset(FWords.get(), 0, kWords * sizeof(std::uint64_t));
    } else {
        for (const std::uint32_t word : FTouched) FWords[word] = 0;
    }
    FTouched.clear();
    FWholeDirty = false;
    FSmall = pixels <= kSmallPicture;
    FCounted = 0;
    // At most one entry a pixel; held for the next small picture.
    if (FSmall) FTouched.reserve(static_cast<std::size_t>(pixels));
}

namespace {

template <PixelFilter kFilter>
bool Taken(std::uint32_t pixel) {
    if constexpr (kFilter == PixelFilter::SkipTransparent) return (pixel >> 24) != 0;
    if constexpr (kFilter == PixelFilter::OpaqueOnly) return (pixel >> 24) == 0xFF;
    return true;
}

// Calls visit(colour) for each pixel taken, row by row.
template <PixelFilter kFilter, class Visit>
void ForEachColor(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows, Visit visit) {
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, sizeof pixel);
            if (Taken<kFilter>(pixel)) visit(pixel & kColorMask);
        }
    }
}

// Only bits are set in the pass, and counted once at the end: testing each bit before setting it
// made every pixel wait for its word, and skipping a repeated neighbour cost more in mispredicted
// branches than it saved. Asking for words ahead of time only pays for scattered pictures and
// slows the common ones.
template <PixelFilter kFilter>
void SetBits(std::uint64_t* words, const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows) {
    ForEachColor<kFilter>(bits, stride, width, rows,
                          [words](std::uint32_t color) { words[color >> 6] |= std::uint64_t{1} << (color & 63); });
}

template <PixelFilter kFilter>
void SetAndCountBits(std::uint64_t* words, std::vector<std::uint32_t>& touched, std::uint32_t& counted,
                     const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows) {
    ForEachColor<kFilter>(bits, stride, width, rows, [&](std::uint32_t color) {
        std::uint64_t& word = words[color >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (color & 63);
        if (word & bit) return;
        if (word == 0) touched.push_back(color >> 6);
        word |= bit;
        ++counted;
    });
}

}  // namespace

void ColorBitTable::Add(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows,
                        PixelFilter filter) {
    if (width <= 0 || rows <= 0) return;
    std::uint64_t* const words = FWords.get();
    if (FSmall) {
        switch (filter) {
        case PixelFilter::All: return SetAndCountBits<PixelFilter::All>(words, FTouched, FCounted, bits, stride, width, rows);
        case PixelFilter::SkipTransparent:
            return SetAndCountBits<PixelFilter::SkipTransparent>(words, FTouched, FCounted, bits, stride, width, rows);
        case PixelFilter::OpaqueOnly:
            return SetAndCountBits<PixelFilter::OpaqueOnly>(words, FTouched, FCounted, bits, stride, width, rows);
        }
        return;
    }
    FWholeDirty = true;
    switch (filter) {
    case PixelFilter::All: return SetBits<PixelFilter::All>(words, bits, stride, width, rows);
    case PixelFilter::SkipTransparent: return SetBits<PixelFilter::SkipTransparent>(words, bits, stride, width, rows);
    case PixelFilter::OpaqueOnly: return SetBits<PixelFilter::OpaqueOnly>(words, bits, stride, width, rows);
    }
}

std::uint32_t ColorBitTable::Count() const {
    if (FSmall) return FCounted;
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
