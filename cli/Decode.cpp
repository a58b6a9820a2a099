// Recognising picture formats, reading files whole, and the BMP decoder on the core's reader.
#include "cli/Decode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "core/Bmp.h"
#include "core/LargeBlock.h"
#include "core/PixelConvert.h"

namespace cli {

namespace {

bool StartsWith(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

const char* BmpProblem(core::BmpErrorCode code) {
    switch (code) {
    case core::BmpErrorCode::NotBitmap: return "not a BMP file";
    case core::BmpErrorCode::BadHeader: return "broken BMP header";
    case core::BmpErrorCode::BadDimensions: return "BMP dimensions out of range";
    case core::BmpErrorCode::TooLarge: return "BMP picture too large";
    case core::BmpErrorCode::Truncated: return "truncated BMP data";
    case core::BmpErrorCode::BadOffset: return "BMP pixel data offset outside the file";
    case core::BmpErrorCode::BadMasks: return "unusable BMP colour masks";
    case core::BmpErrorCode::Unsupported: return "unsupported BMP encoding";
    }
    return "unreadable BMP file";
}

}  // namespace

void PixelBuffer::resize(std::size_t n) {
    FWords.reset();
    FSize = 0;
    if (n == 0) return;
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

void CheckDimensions(std::uint64_t width, std::uint64_t height, const char* what, std::uint64_t maxPixels) {
    if (width == 0 || height == 0)
        throw DecodeError(std::string(what) + " picture without pixels");
    // Both are at most 2^32 here, so the product cannot overflow 64 bits.
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || width * height > maxPixels)
        throw DecodeError(std::string(what) + " picture of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is over the limit of " + std::to_string(maxPixels) + " pixels");
}

namespace detail {

Pixels DecodeBmp(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels) {
    try {
        const core::BmpInfo info = core::ReadBmpHeader(data, size);
        const core::DibLayout& layout = info.layout;
        CheckDimensions(static_cast<std::uint64_t>(layout.width), static_cast<std::uint64_t>(layout.height), "BMP", maxPixels);
        std::vector<std::uint8_t> stored(layout.ImageSize());
        core::DecodeBmpPixels(data, size, info, stored.data());
        Pixels pixels;
        pixels.width = layout.width;
        pixels.height = layout.height;
        pixels.bottomUp = true;
        pixels.words.resize(static_cast<std::size_t>(pixels.PixelCount()));
        core::ConvertRowsTo32(layout, stored.data(), pixels.words.data());
        return pixels;
    } catch (const core::BmpError& e) {
        throw DecodeError(BmpProblem(e.code));
    }
}

void GivePicture(const Pixels& pixels, RowSink& sink) {
    sink.Begin(pixels.width, pixels.height);
    sink.Rows(0, pixels.Bits(), pixels.Stride(), pixels.height);
}

}  // namespace detail

namespace {

// Collects the rows of a decoder that gives them one by one into a whole picture.
class PictureSink final : public RowSink {
public:
    void Begin(std::int32_t width, std::int32_t height) override {
        FPixels.width = width;
        FPixels.height = height;
        FPixels.words.resize(static_cast<std::size_t>(FPixels.PixelCount()));
    }
    void Rows(std::int32_t y, const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t count) override {
        for (std::int32_t i = 0; i < count; ++i)
            std::memcpy(FPixels.words.data() + static_cast<std::size_t>(y + i) * static_cast<std::size_t>(FPixels.width),
                        bits + i * stride, static_cast<std::size_t>(FPixels.RowBytes()));
    }
    Pixels Take() { return std::move(FPixels); }

private:
    Pixels FPixels;
};

// A format's decoder: one that gives rows, or one that makes the whole picture.
struct Decoder {
    void (*rows)(const std::uint8_t*, std::size_t, std::uint64_t, RowSink&) = nullptr;
    Pixels (*whole)(const std::uint8_t*, std::size_t, std::uint64_t) = nullptr;
};

Decoder DecoderFor(const std::uint8_t* data, std::size_t size) {
    const PictureFormat format = SniffFormat(data, size);
    switch (format) {
    case PictureFormat::Bmp: return {nullptr, detail::DecodeBmp};
#ifdef _WIN32
    // The Windows build reads these through the plug-ins (DecodeFile).
    case PictureFormat::Png:
    case PictureFormat::Jpeg:
    case PictureFormat::Gif:
    case PictureFormat::Webp:
    case PictureFormat::Tiff: throw DecodeError(std::string(FormatName(format)) + " is read through the plug-ins");
#else
    case PictureFormat::Png: return {detail::DecodePng, nullptr};
    case PictureFormat::Jpeg: return {detail::DecodeJpeg, nullptr};
    case PictureFormat::Gif: return {detail::DecodeGif, nullptr};
    case PictureFormat::Webp: return {nullptr, detail::DecodeWebp};
    case PictureFormat::Tiff: return {nullptr, detail::DecodeTiff};
#endif
    case PictureFormat::Unknown: break;
    }
    throw DecodeError(size == 0 ? "empty file" : "unknown picture format");
}

}  // namespace

Pixels DecodePicture(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels) {
    const Decoder decoder = DecoderFor(data, size);
    if (decoder.whole) return decoder.whole(data, size, maxPixels);
    PictureSink sink;
    decoder.rows(data, size, maxPixels, sink);
    return sink.Take();
}

void DecodePictureRows(const std::uint8_t* data, std::size_t size, RowSink& sink, std::uint64_t maxPixels) {
    const Decoder decoder = DecoderFor(data, size);
    if (decoder.rows) return decoder.rows(data, size, maxPixels, sink);
    detail::GivePicture(decoder.whole(data, size, maxPixels), sink);
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) throw DecodeError("no such file");
    if (std::filesystem::is_directory(status)) throw DecodeError("is a directory (use -r to measure the pictures in it)");
    // A pipe or a device could block for ever or never end.
    if (!std::filesystem::is_regular_file(status)) throw DecodeError("not a regular file");
#ifdef _WIN32
    std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path.c_str(), L"rb"), &std::fclose);
#else
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
#endif
    if (!file) throw DecodeError(std::string("cannot open: ") + std::strerror(errno));
    const std::uintmax_t expected = std::filesystem::file_size(path, error);
    if (!error && expected > kMaxFileBytes)
        throw DecodeError("file of " + std::to_string(expected) + " bytes is over the limit of " +
                          std::to_string(kMaxFileBytes) + " bytes");
    // The size may change while it is read: read up to the limit rather than trust it, straight
    // into the buffer (one byte over the expected size tells whether the file grew).
    std::vector<std::uint8_t> bytes(error ? std::size_t{1} << 16 : static_cast<std::size_t>(expected) + 1);
    std::size_t used = 0;
    for (;;) {
        const std::size_t got = std::fread(bytes.data() + used, 1, bytes.size() - used, file.get());
        used += got;
        if (used < bytes.size()) break;
        if (used > kMaxFileBytes) throw DecodeError("file over the limit of " + std::to_string(kMaxFileBytes) + " bytes");
        bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxFileBytes + 1));
    }
    bytes.resize(used);
    if (std::ferror(file.get())) throw DecodeError("read error");
    return bytes;
}

#ifndef _WIN32
bool HasPictureExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {".bmp", ".dib", ".png", ".jpg", ".jpeg", ".jpe", ".jfif", ".gif", ".webp", ".tif", ".tiff"})
        if (ext == known) return true;
    return false;
}

Pixels DecodeFile(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    return DecodePicture(bytes.data(), bytes.size());
}
#endif

void DecodeFileRows(const std::filesystem::path& path, RowSink& sink) {
#ifdef _WIN32
    detail::GivePicture(DecodeFile(path), sink);
#else
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    DecodePictureRows(bytes.data(), bytes.size(), sink);
#endif
}

}  // namespace cli
