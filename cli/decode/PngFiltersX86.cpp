// The x86-64 forms of the PNG pixel kernels: the Paeth filter of several rows at once in SSE2,
// and pixels to words with one SSSE3 shuffle, each taken only where the processor has it.
#include <cstring>

#include <emmintrin.h>
#include <tmmintrin.h>

#include "cli/decode/PngFilters.h"

namespace cli::detail::png {

namespace {

// The Paeth predictor of 16-bit lanes holding bytes, as in UnpaethPixels.
inline __m128i PaethPredict(__m128i a, __m128i b, __m128i c) {
    const __m128i threshold = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(c, c), c), _mm_add_epi16(a, b));
    const __m128i low = _mm_min_epi16(a, b), high = _mm_max_epi16(a, b);
    const __m128i cNearer = _mm_cmpgt_epi16(high, threshold);
    const __m128i nearer = _mm_or_si128(_mm_and_si128(cNearer, c), _mm_andnot_si128(cNearer, low));
    const __m128i notHigh = _mm_cmpgt_epi16(threshold, low);
    return _mm_or_si128(_mm_and_si128(notHigh, nearer), _mm_andnot_si128(notHigh, high));
}

// Two pixels' 4 bytes (a 3-byte pixel with the next byte, which is not used) as 16-bit lanes.
inline __m128i LoadPixelPair(const std::uint8_t* first, const std::uint8_t* second) {
    std::uint32_t p, q;
    std::memcpy(&p, first, 4);
    std::memcpy(&q, second, 4);
    const __m128i both = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p)), _mm_cvtsi32_si128(static_cast<int>(q)));
    return _mm_unpacklo_epi8(both, _mm_setzero_si128());
}

// Undoes the Paeth filter of kPaethRows rows in place (rows[0] under `above`, each of the others
// under the one before), `width` > kPaethRows pixels each. Within a row every pixel waits for the
// one to its left, so a single row is one long chain of dependent steps; here each row runs a
// pixel behind the one above it, whose pixels it needs, and the rows' chains go side by side in
// registers of two pixels each: under a third of the time of one row after another. Every
// load and store moves 4 bytes, for 3-byte pixels one past the last pixel: the caller leaves room
// there.
template <int kBytesPerPixel>
__attribute__((target("sse2"))) void UnpaethRows(std::uint8_t* const rows[kPaethRows], const std::uint8_t* above, std::size_t width) {
    constexpr std::size_t bpp = kBytesPerPixel;
    const auto rowAbove = [&](int r) -> const std::uint8_t* { return r > 0 ? rows[r - 1] : above; };
    // The corner above the diagonal: row r up to pixel kPaethRows - r.
    for (int r = 0; r < kPaethRows; ++r) UnpaethPixels<kBytesPerPixel>(rows[r], rowAbove(r), 0, kPaethRows - r);
    // In the step for pixel t, row r undoes its pixel t - r: its left neighbour (a) was made in the
    // step before, its upper one (b) too by row r - 1 (or is in `above`), and its upper-left one
    // (c) is the upper one of the step before.
    constexpr std::size_t t0 = kPaethRows;
    const auto at = [&](int r, std::size_t pixel) { return rows[r] + pixel * bpp; };
    const auto aboveAt = [&](int r, std::size_t pixel) { return rowAbove(r) + pixel * bpp; };
    static_assert(kPaethRows % 2 == 0, "two rows a register");
    constexpr int kRegisters = kPaethRows / 2;
    // Register j holds rows 2j and 2j + 1.
    const auto pair = [&](const auto& where, int j, std::size_t t) {
        return LoadPixelPair(where(2 * j, t - 2 * static_cast<std::size_t>(j)), where(2 * j + 1, t - 2 * static_cast<std::size_t>(j) - 1));
    };
    __m128i a[kRegisters], c[kRegisters], raw[kRegisters];
    for (int j = 0; j < kRegisters; ++j) {
        a[j] = pair(at, j, t0 - 1);
        c[j] = pair(aboveAt, j, t0 - 1);
        raw[j] = pair(at, j, t0);
    }
    // A 3-byte pixel is stored with the fourth byte as it was read, the next pixel's still
    // filtered first byte. That pixel is read a step ahead, before this store: read after it, it
    // would wait for the store to reach the cache (a load that overlaps a store only in part
    // cannot take its bytes from it), and every step with it.
    const __m128i own = bpp == 4 ? _mm_set1_epi16(-1) : _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i bytes = _mm_set1_epi16(0xFF);
    for (std::size_t t = t0; t < width; ++t) {
        std::uint32_t top;
        std::memcpy(&top, above + t * bpp, 4);
        __m128i b[kRegisters];
        b[0] = _mm_unpacklo_epi64(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(top)), _mm_setzero_si128()), a[0]);
        for (int j = 1; j < kRegisters; ++j) b[j] = _mm_unpacklo_epi64(_mm_unpackhi_epi64(a[j - 1], a[j - 1]), a[j]);
        std::uint64_t out[kRegisters];
        for (int j = 0; j < kRegisters; ++j) {
            a[j] = _mm_and_si128(_mm_add_epi16(raw[j], PaethPredict(a[j], b[j], c[j])), bytes);
            c[j] = b[j];
            const __m128i kept = _mm_or_si128(_mm_and_si128(own, a[j]), _mm_andnot_si128(own, raw[j]));
            out[j] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(kept, kept)));
        }
        // The next step's pixels (at the last step, the 4 bytes at a row's end: its last pixel).
        const std::size_t next = t + 1 < width ? t + 1 : t;
        for (int j = 0; j < kRegisters; ++j) raw[j] = pair(at, j, next);
        for (int j = 0; j < kRegisters; ++j) {
            const std::uint32_t upper = static_cast<std::uint32_t>(out[j]), lower = static_cast<std::uint32_t>(out[j] >> 32);
            std::memcpy(at(2 * j, t - 2 * static_cast<std::size_t>(j)), &upper, 4);
            std::memcpy(at(2 * j + 1, t - 2 * static_cast<std::size_t>(j) - 1), &lower, 4);
        }
    }
    // The corner below the diagonal: row r from pixel width - r on, row by row.
    for (int r = 1; r < kPaethRows; ++r) UnpaethPixels<kBytesPerPixel>(rows[r], rowAbove(r), width - static_cast<std::size_t>(r), width);
}

// Four pixels a step with one byte shuffle instead of byte by byte: about an eighth less time on a
// 16-megapixel RGB picture. SSSE3 is not in every x86-64 processor; asked for at run time.
template <int kBytesPerPixel>
__attribute__((target("ssse3"))) void PixelsToWordsSsse3(const std::uint8_t* pixels, std::uint32_t* words, std::size_t n) {
    constexpr int bpp = kBytesPerPixel;
    // Each word's bytes from the lowest: B, G, R, and alpha or a zero (-1 selects none).
    const __m128i order = bpp == 4 ? _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15)
                                   : _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    std::size_t x = 0;
    // 16 bytes are read for 4 pixels: for 3-byte ones, while they lie within the row.
    for (; (x + 4) * bpp + (16 - 4 * bpp) <= n * bpp; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x * bpp));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + x), _mm_shuffle_epi8(in, order));
    }
    PixelsToWordsPortable<kBytesPerPixel>(pixels, words, x, n);
}

}  // namespace

void ChooseFasterKernels(int bytesPerPixel, PixelKernels& kernels) {
    const bool three = bytesPerPixel == 3;
    if (__builtin_cpu_supports("sse2")) kernels.unpaethRows = three ? UnpaethRows<3> : UnpaethRows<4>;
    if (__builtin_cpu_supports("ssse3")) kernels.toWords = three ? PixelsToWordsSsse3<3> : PixelsToWordsSsse3<4>;
}

}  // namespace cli::detail::png
