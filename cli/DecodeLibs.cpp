// The decoders of the Linux build, on Debian's libraries: PNG (libspng; 8-bit RGB and RGBA on
// libdeflate), JPEG (libjpeg-turbo), GIF (giflib), WebP (libwebp) and TIFF (libtiff). Each reads a
// whole file from memory and gives 32-bit pixels; palette and grey pictures come out as their
// colours, values as stored (no gamma, no colour profile).
#include <algorithm>
#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gif_lib.h>
#include <libdeflate.h>
#include <jpeglib.h>
#include <jerror.h>
#include <spng.h>
#include <tiffio.h>
#include <webp/decode.h>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "cli/Decode.h"
#include "core/LargeBlock.h"

namespace cli::detail {

namespace {

const std::uint8_t* AsBytes(const std::uint32_t* words) { return reinterpret_cast<const std::uint8_t*>(words); }

Pixels Allocate(std::uint64_t width, std::uint64_t height, const char* what, std::uint64_t maxPixels) {
    CheckDimensions(width, height, what, maxPixels);
    Pixels pixels;
    pixels.width = static_cast<std::int32_t>(width);
    pixels.height = static_cast<std::int32_t>(height);
    pixels.words.resize(static_cast<std::size_t>(width * height));
    return pixels;
}

}  // namespace

// --- PNG -------------------------------------------------------------------------------------

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The zlib stream of a PNG's data chunks, each chunk's CRC checked: in place when there is one
// chunk, joined into `joined` otherwise. Checks what the general decoder checks of the chunks
// before and around the data: critical chunks' CRCs, no unknown critical chunk, one run of data
// chunks. Chunks after the data are not needed; the file may end after the data or at IEND.
std::pair<const std::uint8_t*, std::size_t> PngStream(const std::uint8_t* data, std::size_t size,
                                                      std::vector<std::uint8_t>& joined) {
    const auto broken = [](const char* why) { return DecodeError(std::string("broken PNG: ") + why); };
    std::vector<std::pair<const std::uint8_t*, std::size_t>> parts;
    std::size_t total = 0;
    for (std::size_t at = 8;;) {
        if (at == size && !parts.empty()) break;
        if (size - at < 12) throw broken("the file ends inside a chunk");
        const std::uint32_t length = BigEndian32(data + at);
        if (length > 0x7FFFFFFFu || length > size - at - 12) throw broken("the file ends inside a chunk");
        const std::uint8_t* type = data + at + 4;
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        const bool critical = (type[0] & 0x20) == 0;
        const bool crcOk = libdeflate_crc32(0, type, std::size_t{length} + 4) == BigEndian32(type + 4 + length);
        if (idat) {
            if (!crcOk) throw broken("CRC error in a data chunk");
            if (!parts.empty() && parts.back().first + parts.back().second + 12 != type + 4)
                throw broken("data chunks are not together");
            parts.emplace_back(type + 4, length);
            total += length;
        } else if (!parts.empty()) {
            if (std::memcmp(type, "IEND", 4) == 0) break;
        } else if (critical) {
            if (!crcOk) throw broken("CRC error in a critical chunk");
            const bool known = std::memcmp(type, "IHDR", 4) == 0 ? at == 8 : std::memcmp(type, "PLTE", 4) == 0;
            if (!known) throw broken(std::memcmp(type, "IEND", 4) == 0 ? "no image data" : "unknown critical chunk");
        }
        // An ancillary chunk with a bad CRC is skipped, as the general decoder does.
        at += 12 + std::size_t{length};
    }
    if (parts.size() == 1) return parts.front();
    joined.reserve(total);
    for (const auto& [part, length] : parts) joined.insert(joined.end(), part, part + length);
    return {joined.data(), joined.size()};
}

// Undoes the Paeth filter over pixels [from, to) of a row in place, those before `from` being
// undone already; `previous` is the row above, unfiltered (zeros for the top). Each byte waits for
// the one to its left, so the left and upper-left bytes stay in registers (not read back from the
// row just written), the channels of a pixel go side by side, and the predictor is chosen without
// branches (the data makes them unpredictable), in a form equal to the textbook one with a shorter
// chain: 0.75 x its time. Left of the first pixel, both neighbours are zero.
template <int kBytesPerPixel>
void UnpaethPixels(std::uint8_t* row, const std::uint8_t* previous, std::size_t from, std::size_t to) {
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
void Unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t n) {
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

#if defined(__SSE2__) && defined(__x86_64__)
// Rows undone together by UnpaethRows (SSE2 with 64-bit moves out of a register: x86-64; other
// processors take one row at a time). A 4096 x 4096 RGB picture took 42 ms of CPU with 4 rows,
// 35 with 8, 37 with 10 and 42 with 12 (registers run out).
constexpr int kPaethRows = 8;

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
void UnpaethRows(std::uint8_t* const rows[kPaethRows], const std::uint8_t* above, std::size_t width) {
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
#endif

// R, G, B (and A) bytes into words 0x00RRGGBB.
template <int kBytesPerPixel>
void PixelsToWordsPortable(const std::uint8_t* pixels, std::uint32_t* words, std::size_t from, std::size_t n) {
    for (std::size_t x = from; x < n; ++x) {
        const std::uint8_t* p = pixels + x * kBytesPerPixel;
        words[x] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step with one byte shuffle instead of byte by byte: a 16-megapixel RGB picture took
// 51 ms of CPU, now 45. SSSE3 is not in every x86-64 processor; asked for at run time.
template <int kBytesPerPixel>
__attribute__((target("ssse3"))) void PixelsToWordsSsse3(const std::uint8_t* pixels, std::uint32_t* words, std::size_t n) {
    constexpr int bpp = kBytesPerPixel;
    // Each word's bytes from the lowest: B, G, R, and a zero (-1 selects none).
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, bpp + 2, bpp + 1, bpp, -1, 2 * bpp + 2, 2 * bpp + 1, 2 * bpp, -1,
                                        3 * bpp + 2, 3 * bpp + 1, 3 * bpp, -1);
    std::size_t x = 0;
    // 16 bytes are read for 4 pixels: for 3-byte ones, while they lie within the row.
    for (; (x + 4) * bpp + (16 - 4 * bpp) <= n * bpp; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x * bpp));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + x), _mm_shuffle_epi8(in, order));
    }
    PixelsToWordsPortable<kBytesPerPixel>(pixels, words, x, n);
}
#endif

template <int kBytesPerPixel>
void PixelsToWords(const std::uint8_t* pixels, std::uint32_t* words, std::size_t n) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) return PixelsToWordsSsse3<kBytesPerPixel>(pixels, words, n);
#endif
    PixelsToWordsPortable<kBytesPerPixel>(pixels, words, 0, n);
}

// The library's RGBA bytes into words, where they lie: each step reads its pixels before it
// writes their words over them.
void RgbaToWordsInPlace(std::uint32_t* words, std::size_t n) { PixelsToWords<4>(AsBytes(words), words, n); }

// 8-bit RGB (3 bytes a pixel) or RGBA (4), not interlaced: the common pictures, and those whose
// inflating and unfiltering are most of the time. libdeflate inflates the whole stream several
// times faster than zlib and accepts it only complete with its Adler-32 right and exactly as long
// as the picture needs.
template <int kBytesPerPixel>
void DecodePngDirect(const std::uint8_t* data, std::size_t size, std::int32_t width, std::int32_t height,
                     RowSink& sink) {
    std::vector<std::uint8_t> joined;
    const auto [stream, streamSize] = PngStream(data, size, joined);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    const std::size_t inflatedSize = (rowBytes + 1) * static_cast<std::size_t>(height);
    // Room after the last row for the 4-byte loads of the last 3-byte pixel.
    constexpr std::size_t kSlack = 4;
    // Not zero-filled: every byte is written by the inflater or the call fails.
    std::unique_ptr<std::uint8_t[], core::FreeLargeBlock> inflated(
        static_cast<std::uint8_t*>(core::AllocateLargeBlock(inflatedSize + kSlack)));
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflated || !inflater) throw std::bad_alloc();
    std::memset(inflated.get() + inflatedSize, 0, kSlack);
    switch (libdeflate_zlib_decompress(inflater.get(), stream, streamSize, inflated.get(), inflatedSize, nullptr)) {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_SHORT_OUTPUT: throw DecodeError("broken PNG: the image data ends before the picture does");
    case LIBDEFLATE_INSUFFICIENT_SPACE: throw DecodeError("broken PNG: more image data than the picture holds");
    default: throw DecodeError("broken PNG: damaged image data (zlib stream or its Adler-32)");
    }
    sink.Begin(width, height);
    const std::vector<std::uint8_t> zeros(rowBytes + kSlack, 0);
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width));
    const auto line = [&](std::int32_t y) { return inflated.get() + static_cast<std::size_t>(y) * (rowBytes + 1); };
    const auto give = [&](std::int32_t y) {
        PixelsToWords<kBytesPerPixel>(line(y) + 1, words.data(), words.size());
        sink.Rows(y, AsBytes(words.data()), 0, 1);
    };
    const std::uint8_t* previous = zeros.data();
    for (std::int32_t y = 0; y < height;) {
#if defined(__SSE2__) && defined(__x86_64__)
        if (width > kPaethRows && height - y >= kPaethRows) {
            std::uint8_t* rows[kPaethRows];
            bool allPaeth = true;
            for (int r = 0; r < kPaethRows; ++r) {
                rows[r] = line(y + r) + 1;
                allPaeth = allPaeth && rows[r][-1] == 4;
            }
            if (allPaeth) {
                UnpaethRows<kBytesPerPixel>(rows, previous, static_cast<std::size_t>(width));
                for (int r = 0; r < kPaethRows; ++r) give(y + r);
                previous = rows[kPaethRows - 1];
                y += kPaethRows;
                continue;
            }
        }
#endif
        std::uint8_t* row = line(y) + 1;
        Unfilter<kBytesPerPixel>(row[-1], row, previous, rowBytes);
        give(y);
        previous = row;
        ++y;
    }
}

}  // namespace

void DecodePng(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels, RowSink& sink) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), &spng_ctx_free);
    if (!ctx) throw std::bad_alloc();
    const auto check = [](int result) {
        if (result != 0) throw DecodeError(std::string("broken PNG: ") + spng_strerror(result));
    };
    // Text and other ancillary chunks are kept by the library; bound what a file can make it hold.
    check(spng_set_chunk_limits(ctx.get(), std::uint32_t{1} << 24, std::uint32_t{1} << 26));
    check(spng_set_png_buffer(ctx.get(), data, size));
    spng_ihdr ihdr{};
    check(spng_get_ihdr(ctx.get(), &ihdr));
    CheckDimensions(ihdr.width, ihdr.height, "PNG", maxPixels);
    const auto width = static_cast<std::int32_t>(ihdr.width), height = static_cast<std::int32_t>(ihdr.height);
    std::size_t needed = 0;
    check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &needed));
    if (needed != std::uint64_t{ihdr.width} * ihdr.height * 4) throw DecodeError("broken PNG: unexpected decoded size");
    if (ihdr.interlace_method == SPNG_INTERLACE_NONE && ihdr.bit_depth == 8) {
        if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR) return DecodePngDirect<3>(data, size, width, height, sink);
        if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) return DecodePngDirect<4>(data, size, width, height, sink);
    }
    // RGBA8 expands palette and grey and brings 16-bit samples to 8 bits; without the gamma and
    // transparency flags the stored values are kept.
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        // The library gives the rows of an interlaced picture pass by pass, each only partly.
        Pixels pixels = Allocate(ihdr.width, ihdr.height, "PNG", maxPixels);
        check(spng_decode_image(ctx.get(), pixels.words.data(), needed, SPNG_FMT_RGBA8, 0));
        RgbaToWordsInPlace(pixels.words.data(), pixels.words.size());
        GivePicture(pixels, sink);
        return;
    }
    // Row by row the library checks the same as for a whole picture: every chunk's CRC, the
    // zlib stream's Adler-32 at its end, and data that ends before the last row.
    check(spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE));
    sink.Begin(width, height);
    std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
    for (std::int32_t y = 0; y < height; ++y) {
        const int result = spng_decode_row(ctx.get(), row.data(), row.size() * 4);
        // The last row ends the image.
        if (result != 0 && (result != SPNG_EOI || y != height - 1)) check(result);
        if (result == 0 && y == height - 1) throw DecodeError("broken PNG: the picture does not end after its last row");
        RgbaToWordsInPlace(row.data(), row.size());
        sink.Rows(y, AsBytes(row.data()), 0, 1);
    }
}

// --- JPEG ------------------------------------------------------------------------------------

namespace {

// More scans than any encoder writes; a crafted progressive file can otherwise ask for thousands,
// each a pass over the whole picture.
constexpr int kMaxJpegScans = 500;

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

[[noreturn]] void JpegFail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void JpegMessage(j_common_ptr info, int level) {
    // Warnings are level -1. The library stands in grey for missing data and goes on; a count
    // of a picture partly made up is no count, so that one becomes an error.
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) errors->truncated = true;
}

void JpegProgress(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->progressive_mode && d->input_scan_number > kMaxJpegScans) {
        auto* errors = reinterpret_cast<JpegErrors*>(info->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxJpegScans);
        std::longjmp(errors->jump, 1);
    }
}

// Rows asked of the library at a time. It makes two or more rows at once for pictures with
// subsampled colour and copies them out one by one to a caller asking for one, and each call
// costs its own set-up: a 20-megapixel photo took 56 ms of CPU a row at a time, 48 ms so. 16 rows
// of the widest JPEG (65,535 pixels) are 4 MiB.
constexpr int kJpegRows = 16;

// Everything between setjmp and a longjmp is plain C data: a jump skips no destructor. Returns
// false with errors->message set on failure (or limitError for a picture over the limits); `row`
// is the caller's, sized for kJpegRows rows once the header is known. What the sink throws is
// thrown on once the library's state is freed.
bool JpegDecodeInto(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels, RowSink& sink,
                    PixelBuffer& row, JpegErrors& errors, std::string& limitError) {
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegFail;
    errors.manager.emit_message = JpegMessage;
    errors.truncated = false;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = JpegProgress;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // The library's defaults are its accurate integer transform and smooth chroma upsampling;
    // only the output layout is chosen: B, G, R, padding, i.e. little-endian 0x??RRGGBB words.
    info.out_color_space = JCS_EXT_BGRX;
    try {
        CheckDimensions(info.image_width, info.image_height, "JPEG", maxPixels);
        row.resize(std::size_t{info.image_width} * kJpegRows);
    } catch (const DecodeError& e) {
        limitError = e.what();
        jpeg_destroy_decompress(&info);
        return false;
    } catch (...) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    jpeg_start_decompress(&info);
    if (info.output_width != info.image_width || info.output_height != info.image_height ||
        info.output_components != 4) {
        std::snprintf(errors.message, sizeof errors.message, "unexpected output layout");
        jpeg_destroy_decompress(&info);
        return false;
    }
    try {
        sink.Begin(static_cast<std::int32_t>(info.output_width), static_cast<std::int32_t>(info.output_height));
        const std::ptrdiff_t stride = std::ptrdiff_t{4} * info.output_width;
        JSAMPROW rows[kJpegRows];
        for (int i = 0; i < kJpegRows; ++i) rows[i] = reinterpret_cast<JSAMPROW>(row.data()) + i * stride;
        while (info.output_scanline < info.output_height) {
            const auto y = static_cast<std::int32_t>(info.output_scanline);
            // The memory source never suspends: at the end of the data it makes up the rest
            // (and warns, which JpegMessage keeps).
            const JDIMENSION got = jpeg_read_scanlines(&info, rows, kJpegRows);
            if (got == 0) {
                std::snprintf(errors.message, sizeof errors.message, "no row where one was expected");
                jpeg_destroy_decompress(&info);
                return false;
            }
            sink.Rows(y, AsBytes(row.data()), stride, static_cast<std::int32_t>(got));
        }
    } catch (...) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

void DecodeJpeg(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels, RowSink& sink) {
    PixelBuffer row;
    JpegErrors errors{};
    std::string limitError;
    if (!JpegDecodeInto(data, size, maxPixels, sink, row, errors, limitError)) {
        if (!limitError.empty()) throw DecodeError(limitError);
        throw DecodeError(std::string("broken JPEG: ") + errors.message);
    }
    // Rows made up for missing data were given to the sink; the error tells it to drop them.
    if (errors.truncated) throw DecodeError("truncated JPEG: the data ends before the picture does");
}

// --- GIF -------------------------------------------------------------------------------------

namespace {

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size, position;
};

int GifRead(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const std::size_t left = reader->size - reader->position;
    const std::size_t n = length < 0 ? 0 : std::min(left, static_cast<std::size_t>(length));
    std::memcpy(out, reader->data + reader->position, n);
    reader->position += n;
    return static_cast<int>(n);
}

std::string GifProblem(int code) {
    const char* text = GifErrorString(code);
    return std::string("broken GIF: ") + (text ? text : "unknown error");
}

}  // namespace

// The first frame on the logical screen; what the frame does not cover is the background colour.
void DecodeGif(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels, RowSink& sink) {
    MemoryReader reader{data, size, 0};
    int error = 0;
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&reader, GifRead, &error), [](GifFileType* g) {
        int ignored;
        DGifCloseFile(g, &ignored);
    });
    if (!gif) throw DecodeError(GifProblem(error));
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) throw DecodeError(GifProblem(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) throw DecodeError("GIF without a picture");
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif.get(), &code, &extension) == GIF_ERROR) throw DecodeError(GifProblem(gif->Error));
            while (extension)
                if (DGifGetExtensionNext(gif.get(), &extension) == GIF_ERROR) throw DecodeError(GifProblem(gif->Error));
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) throw DecodeError(GifProblem(gif->Error));
        const GifImageDesc& frame = gif->Image;
        const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!map) throw DecodeError("GIF without a colour table");
        const std::uint64_t left = static_cast<std::uint64_t>(std::max(frame.Left, 0));
        const std::uint64_t top = static_cast<std::uint64_t>(std::max(frame.Top, 0));
        const std::uint64_t frameWidth = static_cast<std::uint64_t>(std::max(frame.Width, 0));
        const std::uint64_t frameHeight = static_cast<std::uint64_t>(std::max(frame.Height, 0));
        CheckDimensions(frameWidth, frameHeight, "GIF", maxPixels);
        // A frame reaching past the screen widens the picture rather than being cut.
        const std::uint64_t width = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)), left + frameWidth);
        const std::uint64_t height = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(gif->SHeight, 0)), top + frameHeight);
        CheckDimensions(width, height, "GIF", maxPixels);
        const auto colour = [](const ColorMapObject* m, int index) -> std::uint32_t {
            if (!m || index < 0 || index >= m->ColorCount) return 0;  // outside the table: black
            const GifColorType& c = m->Colors[index];
            return (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
        };
        // One row of background: given as it is above and below the frame, and with the frame's
        // pixels written over its middle for the frame's rows.
        std::vector<std::uint32_t> row(width, colour(gif->SColorMap, gif->SBackGroundColor));
        const auto* rowBytes = AsBytes(row.data());
        std::vector<GifPixelType> line(frameWidth);
        // Every index a pixel can hold (GifPixelType is a byte), looked up without a test.
        std::uint32_t colours[256];
        for (int i = 0; i < 256; ++i) colours[i] = colour(map, i);
        sink.Begin(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
        if (top > 0) sink.Rows(0, rowBytes, 0, static_cast<std::int32_t>(top));
        if (top + frameHeight < height)
            sink.Rows(static_cast<std::int32_t>(top + frameHeight), rowBytes, 0,
                      static_cast<std::int32_t>(height - top - frameHeight));
        const auto readRow = [&](std::uint64_t y) {
            if (DGifGetLine(gif.get(), line.data(), static_cast<int>(frameWidth)) == GIF_ERROR)
                throw DecodeError(GifProblem(gif->Error));
            for (std::uint64_t x = 0; x < frameWidth; ++x) row[left + x] = colours[line[x]];
            sink.Rows(static_cast<std::int32_t>(top + y), rowBytes, 0, 1);
        };
        if (frame.Interlace) {
            static constexpr std::uint64_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (std::uint64_t y = kStart[pass]; y < frameHeight; y += kStep[pass]) readRow(y);
        } else {
            for (std::uint64_t y = 0; y < frameHeight; ++y) readRow(y);
        }
        return;
    }
}

// --- WebP ------------------------------------------------------------------------------------

Pixels DecodeWebp(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK) {
        if (status == VP8_STATUS_NOT_ENOUGH_DATA) throw DecodeError("truncated WebP");
        throw DecodeError("broken WebP (status " + std::to_string(static_cast<int>(status)) + ")");
    }
    if (features.has_animation) throw DecodeError("animated WebP is not supported");
    Pixels pixels = Allocate(static_cast<std::uint64_t>(std::max(features.width, 0)),
                             static_cast<std::uint64_t>(std::max(features.height, 0)), "WebP", maxPixels);
    // B, G, R, A in memory: little-endian 0xAARRGGBB words, alpha not applied to the colours.
    if (!WebPDecodeBGRAInto(data, size, reinterpret_cast<std::uint8_t*>(pixels.words.data()),
                            pixels.words.size() * 4, pixels.width * 4))
        throw DecodeError("broken or truncated WebP");
    return pixels;
}

// --- TIFF ------------------------------------------------------------------------------------

namespace {

struct TiffSource {
    const std::uint8_t* data;
    toff_t size, position;
    std::string error;
};

tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t length) {
    auto* source = static_cast<TiffSource*>(handle);
    if (length <= 0 || source->position >= source->size) return 0;
    const toff_t n = std::min<toff_t>(source->size - source->position, static_cast<toff_t>(length));
    std::memcpy(out, source->data + source->position, static_cast<std::size_t>(n));
    source->position += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    // The offset is a signed distance passed as unsigned; anything before the start or past the
    // end is refused.
    const auto base = static_cast<std::int64_t>(whence == SEEK_CUR ? source->position : whence == SEEK_END ? source->size : 0);
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, static_cast<std::int64_t>(offset), &target) || target < 0 ||
        static_cast<toff_t>(target) > source->size)
        return static_cast<toff_t>(-1);
    source->position = static_cast<toff_t>(target);
    return source->position;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
int TiffMap(thandle_t handle, void** base, toff_t* size) {
    auto* source = static_cast<TiffSource*>(handle);
    *base = const_cast<std::uint8_t*>(source->data);  // read only: the file is opened for reading
    *size = source->size;
    return 1;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* source = static_cast<TiffSource*>(user);
    if (source->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        source->error = text;
    }
    return 1;  // handled: nothing on standard error
}
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Messages that the library gives without a file (before a handle exists) go nowhere.
const bool kTiffQuiet = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
}();

}  // namespace

// The first page, through the library's RGBA reader (which expands palette, grey, YCbCr, CMYK and
// 16-bit samples).
Pixels DecodeTiff(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels) {
    (void)kTiffQuiet;
    TiffSource source{data, size, 0, {}};
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    if (!options) throw std::bad_alloc();
    // Strip and tile buffers of a crafted file stay within what a picture at the limit needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxPixels * 8));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, &source);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(
        TIFFClientOpenExt("memory", "r", &source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                          TiffUnmap, options.get()),
        &TIFFClose);
    const auto fail = [&](const char* fallback) -> DecodeError {
        return DecodeError("broken TIFF: " + (source.error.empty() ? std::string(fallback) : source.error));
    };
    if (!tiff) throw fail("cannot read the header");
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        throw fail("no dimensions");
    Pixels pixels = Allocate(width, height, "TIFF", maxPixels);
    // The RGBA reader multiplies colours by an unassociated alpha; alpha is not part of a colour
    // here, so the samples are declared associated (already multiplied), which the reader copies.
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0) {
        std::vector<std::uint16_t> kinds(extra, extra + extraCount);
        bool changed = false;
        for (auto& kind : kinds)
            if (kind == EXTRASAMPLE_UNASSALPHA) kind = EXTRASAMPLE_ASSOCALPHA, changed = true;
        if (changed) TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, extraCount, kinds.data());
    }
    char why[1024] = "";
    if (!TIFFRGBAImageOK(tiff.get(), why)) throw DecodeError(std::string("unsupported TIFF: ") + why);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, pixels.words.data(), ORIENTATION_TOPLEFT, 1))
        throw fail("cannot decode the pixels");
    if (!source.error.empty()) throw fail("");
    // The reader packs R in the lowest byte: 0xAABBGGRR.
    for (auto& word : pixels.words)
        word = ((word & 0xFFu) << 16) | (word & 0xFF00u) | ((word >> 16) & 0xFFu);
    return pixels;
}

}  // namespace cli::detail
