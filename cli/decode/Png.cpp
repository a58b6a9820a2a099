// PNG: 8-bit RGB and RGBA that is not interlaced on the program's own path (the chunks walked
// here, the stream inflated by libdeflate, the rows unfiltered by PngFilters), every other kind
// through libspng.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <spng.h>

#include "cli/decode/Decoders.h"
#include "cli/decode/PngFilters.h"
#include "core/LargeBlock.h"

namespace cli::detail {

using namespace png;

namespace {

// Samples a pixel of each colour type.
int PngChannels(std::uint8_t colourType) {
    switch (colourType) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;  // grey, palette
    }
}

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
    sink.Begin({width, height, "PNG", 8 * kBytesPerPixel, kBytesPerPixel == 4});
    const PixelKernels& kernels = Kernels<kBytesPerPixel>();
    const std::vector<std::uint8_t> zeros(rowBytes + kSlack, 0);
    // Rows go to the sink 16 at a time, top to bottom: a call for each row cost more than counting
    // the row of a small picture.
    constexpr std::int32_t kRowsAtOnce = 16;
    const auto columns = static_cast<std::size_t>(width);
    std::vector<std::uint32_t> words(columns * static_cast<std::size_t>(std::min(kRowsAtOnce, height)));
    std::int32_t firstHeld = 0, held = 0;
    const auto pass = [&] {
        if (held > 0) sink.Rows(firstHeld, AsBytes(words.data()), static_cast<std::ptrdiff_t>(columns * 4), held);
        firstHeld += held;
        held = 0;
    };
    const auto line = [&](std::int32_t y) { return inflated.get() + static_cast<std::size_t>(y) * (rowBytes + 1); };
    const auto give = [&](std::int32_t y) {
        kernels.toWords(line(y) + 1, words.data() + static_cast<std::size_t>(held) * columns, columns);
        if (++held == kRowsAtOnce) pass();
    };
    const std::uint8_t* previous = zeros.data();
    for (std::int32_t y = 0; y < height;) {
        if (kernels.unpaethRows && width > kPaethRows && height - y >= kPaethRows) {
            std::uint8_t* rows[kPaethRows];
            bool allPaeth = true;
            for (int r = 0; r < kPaethRows; ++r) {
                rows[r] = line(y + r) + 1;
                allPaeth = allPaeth && rows[r][-1] == 4;
            }
            if (allPaeth) {
                kernels.unpaethRows(rows, previous, static_cast<std::size_t>(width));
                for (int r = 0; r < kPaethRows; ++r) give(y + r);
                previous = rows[kPaethRows - 1];
                y += kPaethRows;
                continue;
            }
        }
        std::uint8_t* row = line(y) + 1;
        Unfilter<kBytesPerPixel>(row[-1], row, previous, rowBytes);
        give(y);
        previous = row;
        ++y;
    }
    pass();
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
    PictureInfo info{width, height, "PNG", ihdr.bit_depth * PngChannels(ihdr.color_type), false};
    spng_trns trns{};
    const bool transparencyChunk = spng_get_trns(ctx.get(), &trns) == 0;
    info.alpha = transparencyChunk || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                 ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    // RGBA8 expands palette and grey and brings 16-bit samples to 8 bits; without the gamma flag
    // the stored values are kept. The transparency chunk only makes alpha: colours stay as stored.
    const int flags = SPNG_DECODE_TRNS;
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        // The library gives the rows of an interlaced picture pass by pass, each only partly.
        Pixels pixels = AllocatePixels(ihdr.width, ihdr.height, "PNG", maxPixels);
        pixels.bitDepth = info.bitDepth;
        pixels.alpha = info.alpha;
        check(spng_decode_image(ctx.get(), pixels.words.data(), needed, SPNG_FMT_RGBA8, flags));
        RgbaToWordsInPlace(pixels.words.data(), pixels.words.size());
        GivePicture(pixels, sink);
        return;
    }
    // Row by row the library checks the same as for a whole picture: every chunk's CRC, the
    // zlib stream's Adler-32 at its end, and data that ends before the last row.
    check(spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, flags | SPNG_DECODE_PROGRESSIVE));
    sink.Begin(info);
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

}  // namespace cli::detail
