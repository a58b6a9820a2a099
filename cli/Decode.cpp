// Recognising picture formats, the limits, and decoding a file held in memory through the
// decoder this build has for its format (decode/).
#include "cli/Decode.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "cli/decode/Decoders.h"
#include "core/LargeBlock.h"

namespace cli {

namespace {

// The size is compared first, so data shorter than the magic is never read past its end. The
// length is passed in because the TIFF marks contain a zero byte, where strlen would stop.
bool StartsWith(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

}  // namespace

// Sizes the buffer to n 32-bit words without keeping the old contents. The old block is released
// before the new one is requested, so the two are never held together, and a throw leaves the
// buffer empty with size 0.
void PixelBuffer::resize(std::size_t n) {
    FWords.reset();
    FSize = 0;
    if (n == 0) return;
    // Guards the multiplication by 4: with a 32-bit size_t, n = 0x40000001 would wrap to a request
    // for 4 bytes.
    if (n > SIZE_MAX / 4) throw std::bad_alloc();
    void* p = core::AllocateLargeBlock(n * 4);
    if (!p) throw std::bad_alloc();
    FWords.reset(static_cast<std::uint32_t*>(p));
    FSize = n;
}

PictureFormat SniffFormat(const std::uint8_t* data, std::size_t size) {
    if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) return PictureFormat::Png;
    if (StartsWith(data, size, "\xFF\xD8\xFF", 3)) return PictureFormat::Jpeg;
    if (StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6)) return PictureFormat::Gif;
    // RIFF is a container for other kinds of data too, so the name at offset 8 decides; bytes 4 to
    // 7 hold a length and are skipped.
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return PictureFormat::Webp;
    // Classic and big TIFF, either byte order.
    if (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4) || StartsWith(data, size, "II+\0", 4) ||
        StartsWith(data, size, "MM\0+", 4))
        return PictureFormat::Tiff;
    if (StartsWith(data, size, "BM", 2)) return PictureFormat::Bmp;
    return PictureFormat::Unknown;
}

const char* FormatName(PictureFormat format) {
    switch (format) {
    case PictureFormat::Bmp: return "BMP";
    case PictureFormat::Png: return "PNG";
    case PictureFormat::Jpeg: return "JPEG";
    case PictureFormat::Gif: return "GIF";
    case PictureFormat::Webp: return "WebP";
    case PictureFormat::Tiff: return "TIFF";
    case PictureFormat::Unknown: break;
    }
    return "unknown";
}

// Throws unless the picture has 1 to maxPixels pixels; exactly maxPixels passes. The sides are
// tested before the product, which is evaluated only when both fit in 32 bits.
void CheckDimensions(std::uint64_t width, std::uint64_t height, const char* what, std::uint64_t maxPixels) {
    if (width == 0 || height == 0)
        throw DecodeError(std::string(what) + " picture without pixels");
    // Both are at most 2^32 here, so the product cannot overflow 64 bits.
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || width * height > maxPixels)
        throw DecodeError(std::string(what) + " picture of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is over the limit of " + std::to_string(maxPixels) + " pixels");
}

namespace detail {

// The limit is checked before any memory is requested, so a header claiming a huge size costs
// nothing. Bit depth and alpha are not set here.
Pixels AllocatePixels(std::uint64_t width, std::uint64_t height, const char* what, std::uint64_t maxPixels) {
    CheckDimensions(width, height, what, maxPixels);
    Pixels pixels;
    pixels.width = static_cast<std::int32_t>(width);
    pixels.height = static_cast<std::int32_t>(height);
    pixels.format = what;
    pixels.words.resize(static_cast<std::size_t>(width * height));
    return pixels;
}

// Hands over a finished picture as one batch starting at row 0. The sink gets a pointer into
// pixels, which stays the caller's.
void GivePicture(const Pixels& pixels, RowSink& sink) {
    sink.Begin(pixels.Info());
    sink.Rows(0, pixels.Bits(), pixels.Stride(), pixels.height);
}

}  // namespace detail

namespace {

// Collects the rows of a decoder that gives them one by one into a whole picture.
class PictureSink final : public RowSink {
public:
    void Begin(const PictureInfo& info) override {
        FPixels.width = info.width;
        FPixels.height = info.height;
        FPixels.format = info.format;
        FPixels.bitDepth = info.bitDepth;
        FPixels.alpha = info.alpha;
        // Follows the assignments above because the count comes from the picture's own width and
        // height.
        FPixels.words.resize(static_cast<std::size_t>(FPixels.PixelCount()));
    }
    // Batches may hold any number of rows, as y places each one. Target rows are packed at width
    // words, while the source advances by stride bytes: with width 100, y = 2 and i = 1, the row
    // goes to word 300.
    void Rows(std::int32_t y, const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t count) override {
        for (std::int32_t i = 0; i < count; ++i)
            std::memcpy(FPixels.words.data() + static_cast<std::size_t>(y + i) * static_cast<std::size_t>(FPixels.width),
                        bits + i * stride, static_cast<std::size_t>(FPixels.RowBytes()));
    }
    // Moves the picture out, so it is called once, after the decoder has returned.
    Pixels Take() { return std::move(FPixels); }

private:
    Pixels FPixels;
};

// The choice rests on the leading bytes alone, not on a file name. Unknown data throws here and
// never reaches the lookup by format.
detail::Decoder DecoderFor(const std::uint8_t* data, std::size_t size) {
    const PictureFormat format = SniffFormat(data, size);
    if (format == PictureFormat::Unknown) throw DecodeError(size == 0 ? "empty file" : "unknown picture format");
    return detail::DecoderFor(format);
}

}  // namespace

// A decoder must offer whole or rows: when whole is absent, rows is called without a further
// check. If it throws midway, the partly filled sink is destroyed and no picture is returned.
Pixels DecodePicture(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels) {
    const detail::Decoder decoder = DecoderFor(data, size);
    if (decoder.whole) return decoder.whole(data, size, maxPixels);
    PictureSink sink;
    decoder.rows(data, size, maxPixels, sink);
    return sink.Take();
}

// Prefers rows, the reverse of DecodePicture, so a decoder that has it can feed the sink without a
// whole picture being built here.
void DecodePictureRows(const std::uint8_t* data, std::size_t size, RowSink& sink, std::uint64_t maxPixels) {
    const detail::Decoder decoder = DecoderFor(data, size);
    if (decoder.rows) return decoder.rows(data, size, maxPixels, sink);
    // The decoded picture is a temporary that lives until this statement ends, so the sink must
    // not keep the row pointer.
    detail::GivePicture(decoder.whole(data, size, maxPixels), sink);
}

}  // namespace cli
