// Turning a picture file into 32-bit pixels for counting: recognising the format by its first
// bytes, and the limits that keep memory bounded whatever a file claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/LargeBlock.h"

namespace cli {

enum class PictureFormat { Unknown, Bmp, Png, Jpeg, Gif, Webp, Tiff };

// By content only: a file named .png that holds a JPEG is a JPEG.
PictureFormat SniffFormat(const std::uint8_t* data, std::size_t size);
const char* FormatName(PictureFormat format);

// The largest picture decoded: 2^27 pixels (e.g. 16,384 x 8,192), 512 MiB as 32-bit pixels.
// Checked against the dimensions a file states before anything of that size is allocated.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 27;
// The largest file read; decoders get the whole file in memory.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;

// Room for a decoded picture's words, left uninitialised: every decoder writes each word, and
// zero-filling first would touch every page once more (a fifth of the time of a large PNG).
class PixelBuffer {
public:
    // Replaces the contents with n words of undefined value; throws std::bad_alloc.
    void resize(std::size_t n);
    std::uint32_t* data() noexcept { return FWords.get(); }
    const std::uint32_t* data() const noexcept { return FWords.get(); }
    std::size_t size() const noexcept { return FSize; }
    std::uint32_t* begin() noexcept { return data(); }
    std::uint32_t* end() noexcept { return data() + FSize; }
    std::uint32_t& operator[](std::size_t i) noexcept { return FWords[i]; }

private:
    std::unique_ptr<std::uint32_t[], core::FreeLargeBlock> FWords;
    std::size_t FSize = 0;
};

// What a decoder says of a picture before its rows.
struct PictureInfo {
    std::int32_t width = 0, height = 0;
    const char* format = "";  // FormatName's, or what a plug-in read
    // Bits a pixel as stored: 24 for 8-bit RGB, 32 for 8-bit RGBA or CMYK, 8 for a palette of 256
    // colours or 8-bit grey, 64 for 16-bit RGBA.
    int bitDepth = 0;
    // Whether the words' top byte is each pixel's alpha (palette transparency included); without
    // it the top byte is padding of any value and the picture is opaque.
    bool alpha = false;
};

// A decoded picture: width * height words 0x??RRGGBB (the top byte is alpha or padding, as
// `alpha` says). The top row starts at Bits(), the next one Stride() bytes further (negative for
// rows stored bottom-up, as BMP keeps them).
struct Pixels {
    std::int32_t width = 0, height = 0;
    PixelBuffer words;
    bool bottomUp = false;
    const char* format = "";
    int bitDepth = 0;
    bool alpha = false;

    PictureInfo Info() const { return {width, height, format, bitDepth, alpha}; }

    const std::uint8_t* Bits() const {
        const auto* first = reinterpret_cast<const std::uint8_t*>(words.data());
        return bottomUp && height > 0 ? first + (height - 1) * RowBytes() : first;
    }
    std::ptrdiff_t Stride() const { return bottomUp ? -RowBytes() : RowBytes(); }
    std::ptrdiff_t RowBytes() const { return std::ptrdiff_t{width} * 4; }
    // The pixel at column x of row y counted from the top.
    std::uint32_t At(std::int32_t x, std::int32_t y) const {
        const std::uint8_t* p = Bits() + y * Stride() + std::ptrdiff_t{x} * 4;
        return *reinterpret_cast<const std::uint32_t*>(p);
    }
    std::uint64_t PixelCount() const { return std::uint64_t(width) * std::uint64_t(height); }
};

// Takes a picture a few rows at a time while it is decoded, so that measuring it needs no room for
// the whole picture: a large picture's pages cost more to touch for the first time than counting
// them does.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Once, with dimensions already checked against the limits, before any row.
    virtual void Begin(const PictureInfo& info) = 0;
    // `count` rows of `width` words 0x??RRGGBB, from row y (counted from the top) on; each starts
    // `stride` bytes after the one before (0: the same row repeated). Every row of the picture
    // comes exactly once, though not always in order (interlaced pictures come pass by pass).
    // Rows are only valid during the call. A picture whose decoding fails after Begin is to be
    // thrown away: the failure is thrown after some of its rows were given.
    virtual void Rows(std::int32_t y, const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t count) = 0;
};

// Why a picture could not be measured, in one line for the user.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws DecodeError unless width and height are positive and their product within maxPixels;
// `what` names the format in the message.
void CheckDimensions(std::uint64_t width, std::uint64_t height, const char* what, std::uint64_t maxPixels);

// Decodes a whole file held in memory. Throws DecodeError (unknown format, broken or truncated
// data, a picture over the limits) or std::bad_alloc; never reads outside data[0..size). A lower
// maxPixels lets the fuzzer spend its time on parsing rather than on filling huge pictures.
Pixels DecodePicture(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels = kMaxPixels);
// The same, giving the rows to `sink` as they are decoded (PNG that is not interlaced, JPEG and GIF
// keep no whole picture; the other formats are decoded whole and then given at once).
void DecodePictureRows(const std::uint8_t* data, std::size_t size, RowSink& sink,
                       std::uint64_t maxPixels = kMaxPixels);

// Reads a regular file whole (at most kMaxFileBytes); DecodeError names why not.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);

// The first bytes of a file, and whether they are all of it.
struct FileStart {
    std::vector<std::uint8_t> bytes;
    bool whole = false;
};
// Reads at most `most` bytes of a regular file; DecodeError names why it cannot be read.
FileStart ReadFileStart(const std::filesystem::path& path, std::size_t most);

// The width and height a picture's first bytes announce, for planning the memory its decoding
// needs; nothing when they do not tell (unknown format, or the header lies further on). Decoders
// check the real ones.
struct AnnouncedSize {
    std::uint64_t width = 0, height = 0;
    PictureFormat format = PictureFormat::Unknown;
    bool progressive = false;  // a progressive JPEG keeps every coefficient until its last scan
};
std::optional<AnnouncedSize> Announce(const std::uint8_t* data, std::size_t size);
// The most memory this build's decoder of such a picture holds while it runs, the file's bytes
// not included.
std::uint64_t DecodingBytes(const AnnouncedSize& size);

// Whether a file found while walking a folder (-r) is taken as a picture: by its extension, as
// listing every file of a folder would report each text file as an unknown format. Files named
// on the command line are always measured.
bool HasPictureExtension(const std::filesystem::path& path);

// Reads and decodes one file. On Windows, formats other than BMP go through the plug-ins.
Pixels DecodeFile(const std::filesystem::path& path);
// The same, row by row as DecodePictureRows gives them (on Windows the whole picture at once).
void DecodeFileRows(const std::filesystem::path& path, RowSink& sink);
// The same with the file's bytes already read (given up as soon as they are no longer needed).
void DecodeFileRows(const std::filesystem::path& path, std::vector<std::uint8_t> bytes, RowSink& sink);

// How long one plug-in call may take before its helper is ended (Windows; elsewhere no plug-in
// is called and the setting changes nothing).
void SetPluginTimeout(unsigned seconds);

}  // namespace cli
