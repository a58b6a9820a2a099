// Counting colours without sorting: the bit table.
#include "core/ColorTable.h"

#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first pixel from x on whose colour is not `colour` (width when there is none), or one
// shortly before it: four at a time where the processor compares four at once, else two.
std::int32_t SkipRun(const std::uint8_t* row, std::int32_t x, std::int32_t width, std::uint32_t colour) {
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(static_cast<int>(kColorMask)), same = _mm_set1_epi32(static_cast<int>(colour));
    const auto sameFour = [&](std::int32_t at) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + static_cast<std::size_t>(at) * 4));
        return _mm_cmpeq_epi32(_mm_and_si128(four, mask), same);
    };
    for (; x + 4 <= width; x += 4)
        if (_mm_movemask_epi8(sameFour(x)) != 0xFFFF) break;
#endif
    constexpr std::uint64_t kPairMask = std::uint64_t{kColorMask} << 32 | kColorMask;
    for (; x + 2 <= width; x += 2) {
        std::uint64_t pair;
        std::memcpy(&pair, row + static_cast<std::size_t>(x) * 4, sizeof pair);
        if ((pair & kPairMask) != (std::uint64_t{colour} << 32 | colour)) break;
    }
    return x;
}

// Small pictures are mostly icons and sprites, whose runs of one colour are skipped a few pixels
// at a time: a pixel of the colour counted last is in the table already, whatever its alpha.
template <PixelFilter kFilter>
void SetAndCountBits(std::uint64_t* words, std::vector<std::uint32_t>& touched, std::uint32_t& counted,
                     const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows) {
    std::uint32_t last = 0xFFFFFFFFu;  // no colour yet
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
        for (std::int32_t x = 0; x < width;) {
            std::uint32_t pixel;
            std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, sizeof pixel);
            const std::uint32_t color = pixel & kColorMask;
            // A run begins: the rest of it goes by several pixels at a time. Looking for runs
            // only where one begins keeps pictures of short ones (antialiased icons) at a test a
            // pixel.
            if (color == last) {
                x = SkipRun(row, x + 1, width, last);
                continue;
            }
            ++x;
            if (!Taken<kFilter>(pixel)) continue;
            last = color;
            std::uint64_t& word = words[color >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (color & 63);
            if (word & bit) continue;
            if (word == 0) touched.push_back(color >> 6);
            word |= bit;
            ++counted;
        }
    }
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

}  // namespace core
