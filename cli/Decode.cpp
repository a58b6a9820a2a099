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
#include <optional>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "platform/Base.h"
#include "platform/Handles.h"
#endif

#include "core/Bmp.h"
#include "core/LargeBlock.h"
#include "core/PixelConvert.h"

namespace cli {

namespace {

constexpr const char* kIsAFolder = "is a directory (use -r to measure the pictures in it)";
constexpr const char* kNotARegularFile = "not a regular file";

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

namespace {

std::string OverTheFileLimit(const std::string& size) {
    return "file of " + size + " bytes is over the limit of " + std::to_string(kMaxFileBytes) + " bytes";
}

// Reads a file to its end through `readSome(buffer, n)` (bytes read, 0 at the end; it throws on
// a read error). The size may change while it is read: this reads up to the limit rather than
// trust `expected`, straight into the buffer (one byte over the expected size tells whether the
// file grew).
template <class ReadSome>
std::vector<std::uint8_t> ReadToLimit(std::optional<std::uint64_t> expected, ReadSome readSome) {
    if (expected && *expected > kMaxFileBytes) throw DecodeError(OverTheFileLimit(std::to_string(*expected)));
    std::vector<std::uint8_t> bytes(expected ? static_cast<std::size_t>(*expected) + 1 : std::size_t{1} << 16);
    std::size_t used = 0;
    for (;;) {
        for (std::size_t got; used < bytes.size() && (got = readSome(bytes.data() + used, bytes.size() - used)) > 0;)
            used += got;
        if (used < bytes.size()) break;
        if (used > kMaxFileBytes) throw DecodeError(OverTheFileLimit("more than " + std::to_string(kMaxFileBytes)));
        bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxFileBytes + 1));
    }
    bytes.resize(used);
    return bytes;
}

#ifdef _WIN32
// The system's own words for an error code, in UTF-8, with the code for when it has none.
std::string SystemReason(DWORD code) {
    const std::string text = platform::WideToUtf8(platform::SysErrorMessage(code));
    return (text.empty() ? "system error" : text) + " (error " + std::to_string(code) + ")";
}
#endif

}  // namespace

#ifdef _WIN32
// Through the wide Win32 calls the window uses, so any file name opens and a failure carries the
// system's own reason rather than the C runtime's translation of it into an errno value (which
// turns every code it does not know into "Invalid argument").
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) throw DecodeError("no such file");
        throw DecodeError("cannot open: " + SystemReason(code));
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw DecodeError(kIsAFolder);
    // Others may go on reading, writing, renaming or deleting it meanwhile, as with any viewer.
    platform::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) throw DecodeError("cannot open: " + SystemReason(GetLastError()));
    // A pipe, a console or another device (CON, NUL, \\.\pipe\...) could block for ever or never end.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) throw DecodeError(kNotARegularFile);
    LARGE_INTEGER size{};
    const bool sized = GetFileSizeEx(file.Get(), &size) != 0 && size.QuadPart >= 0;
    return ReadToLimit(sized ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart)) : std::nullopt,
                       [&](std::uint8_t* out, std::size_t n) -> std::size_t {
                           DWORD got = 0;
                           if (!ReadFile(file.Get(), out, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &got,
                                         nullptr))
                               throw DecodeError("read error: " + SystemReason(GetLastError()));
                           return got;
                       });
}
#else
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) throw DecodeError("no such file");
    if (std::filesystem::is_directory(status)) throw DecodeError(kIsAFolder);
    // A pipe or a device could block for ever or never end.
    if (!std::filesystem::is_regular_file(status)) throw DecodeError(kNotARegularFile);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw DecodeError(std::string("cannot open: ") + std::strerror(errno));
    const std::uintmax_t expected = std::filesystem::file_size(path, error);
    return ReadToLimit(error ? std::nullopt : std::optional<std::uint64_t>(expected),
                       [&](std::uint8_t* out, std::size_t n) {
                           const std::size_t got = std::fread(out, 1, n, file.get());
                           if (got == 0 && std::ferror(file.get()))
                               throw DecodeError(std::string("read error: ") + std::strerror(errno));
                           return got;
                       });
}
#endif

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
