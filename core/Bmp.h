// Reading BMP files: header validation, storage layout and pixel decoding from memory or from any
// source that hands the pixel data over in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace core {

// The pixel formats the program reports for a bitmap.
enum class PixelFormat : std::uint8_t { Device, Bit1, Bit4, Bit8, Bit15, Bit16, Bit24, Bit32, Custom };

// How a bitmap's pixels are held in memory: the layout of a Windows device-independent section,
// rows bottom-up (last image row first), each row padded to a multiple of 4 bytes.
struct DibLayout {
    std::int32_t width = 0, height = 0;      // both > 0 when valid
    std::uint16_t bitCount = 0;              // 1, 4, 8, 16, 24 or 32
    bool bitFields = false;                  // only for 16 bits: masks below hold 5-6-5 or 5-5-5
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    std::vector<std::uint32_t> palette;      // bitCount <= 8: exactly 2^bitCount entries 0x00RRGGBB
                                             // (missing entries black); otherwise empty
    std::size_t Stride() const;              // bytes per row (0 when width or bitCount is invalid)
    std::size_t ImageSize() const;           // Stride() * height (0 when height is invalid)
};

// The largest pixel buffer the reader accepts; GDI cannot create a bigger section anyway.
inline constexpr std::size_t kMaxBmpImageSize = 0x7FFFFFFF;

enum class BmpErrorCode { NotBitmap, BadHeader, BadDimensions, TooLarge, Truncated, BadOffset, BadMasks, Unsupported };

class BmpError : public std::runtime_error {
public:
    explicit BmpError(BmpErrorCode c);
    BmpErrorCode code;
};

// One Japanese sentence per code, for the user.
const wchar_t* BmpErrorMessage(BmpErrorCode code);

// How the pixel data is encoded in the file (the values are those of the file's compression field).
enum class BmpCompression : std::uint32_t { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3 };

struct BmpInfo {
    DibLayout layout;                         // how the decoded pixels will be stored
    PixelFormat format = PixelFormat::Device; // what the program reports for this file

    // The file's own encoding, as DecodeBmpPixels needs it.
    std::uint32_t headerSize = 0;             // 12, 40, 52, 56, 108 or 124
    BmpCompression compression = BmpCompression::Rgb;
    std::uint16_t srcBitCount = 0;
    std::uint32_t srcRedMask = 0, srcGreenMask = 0, srcBlueMask = 0;  // BitFields only
    bool topDown = false;                     // first row in the file is the top image row
    std::size_t pixelOffset = 0;              // where the pixel data starts in the file
    std::size_t pixelBytes = 0;               // bytes from pixelOffset to the end of the file, all
                                              // of which the pixel decoder may read
    std::uint32_t paletteEntriesRead = 0;     // colour table entries taken from the file
};

// Whether the decoded pixels are the file's pixel data byte for byte (uncompressed rows stored
// bottom-up, in the section's own format), so that a section can be made on that data as it lies.
bool PixelsStoredAsIs(const BmpInfo& info) noexcept;

// Every byte the header reader looks at lies in a file's first kBmpHeadBytes: the file header,
// the longest info header and a full colour table of 256 entries.
inline constexpr std::size_t kBmpHeadBytes = 14 + 124 + 256 * 4;

// Validates everything it can without touching the pixel data; throws BmpError.
BmpInfo ReadBmpHeader(const std::uint8_t* data, std::size_t size);
// The same for a file of fileSize bytes of which only the start is at hand: headSize bytes at
// head, at least kBmpHeadBytes of them or the whole file. For reading the pixels from a stream.
BmpInfo ReadBmpFileHead(const std::uint8_t* head, std::size_t headSize, std::size_t fileSize);
// The same for a picture without a file header: a BITMAPINFO block of infoSize bytes (the info
// header, masks after a 40-byte header declaring bit fields, then the colour table, all of it
// read) whose pixelBytes of pixel data lie elsewhere. pixelOffset is then infoSize.
BmpInfo ReadDibInfo(const std::uint8_t* info, std::size_t infoSize, std::size_t pixelBytes);

// Where the decoder takes the pixel data from: in order, each byte once, and never more than the
// pixelBytes the header reader found. A source that cannot deliver what it is asked for raises
// its own error. A source whose bytes already lie where they are asked to go (a section made on
// the very memory that holds them) may leave them as they are.
class BmpPixelSource {
public:
    virtual void Read(std::uint8_t* dest, std::size_t n) = 0;

protected:
    ~BmpPixelSource() = default;
};

// Pixel data held in memory.
class BmpMemorySource final : public BmpPixelSource {
public:
    BmpMemorySource(const std::uint8_t* data, std::size_t size) noexcept : FData(data), FLeft(data ? size : 0) {}
    // Raises BmpError Truncated when asked for more than is left.
    void Read(std::uint8_t* dest, std::size_t n) override;
    std::size_t Left() const noexcept { return FLeft; }

private:
    const std::uint8_t* FData;
    std::size_t FLeft;
};

// Writes info.layout.ImageSize() bytes to dest (bottom-up rows, layout.Stride() apart), taking at
// most info.pixelBytes from the source. Uncompressed rows that the section stores as the file
// does go straight to dest; other layouts pass through a buffer of a few hundred KiB at most.
// Throws BmpError for lies found only while decoding. Never writes outside dest[0..ImageSize()).
void DecodeBmpPixels(BmpPixelSource& source, const BmpInfo& info, std::uint8_t* dest);
// The same from a whole file in memory, and from the pixel data itself (pixelBytes of it). Never
// read outside data[0..size) or pixels[0..pixelBytes).
void DecodeBmpPixels(const std::uint8_t* data, std::size_t size, const BmpInfo& info, std::uint8_t* dest);
void DecodeBmpPixelData(const std::uint8_t* pixels, std::size_t pixelBytes, const BmpInfo& info, std::uint8_t* dest);

}  // namespace core
