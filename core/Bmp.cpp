// Reading BMP files from memory: header validation, storage layout and pixel decoding.
#include "core/Bmp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "core/PixelConvert.h"

namespace core {

namespace {

constexpr std::size_t kFileHeaderSize = 14;

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int32_t LeI32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(Le32(p));  // two's complement, well defined since C++20
}

[[noreturn]] void Fail(BmpErrorCode code) {
    throw BmpError(code);
}

const char* CodeText(BmpErrorCode code) {
    switch (code) {
    case BmpErrorCode::NotBitmap: return "BMP: not a bitmap file";
    case BmpErrorCode::BadHeader: return "BMP: invalid header";
    case BmpErrorCode::BadDimensions: return "BMP: invalid width or height";
    case BmpErrorCode::TooLarge: return "BMP: image too large";
    case BmpErrorCode::Truncated: return "BMP: data truncated";
    case BmpErrorCode::BadOffset: return "BMP: invalid pixel data offset";
    case BmpErrorCode::BadMasks: return "BMP: invalid colour masks";
    case BmpErrorCode::Unsupported: return "BMP: unsupported format";
    }
    return "BMP: error";
}

// Bytes per row, padded to 4; 64-bit so no width and bit count can overflow it.
std::uint64_t RowStride(std::uint64_t width, unsigned bitCount) {
    return (width * bitCount + 31) / 32 * 4;
}

// Bytes a row really uses; the last row of a file may stop there.
std::uint64_t RowBytes(std::uint64_t width, unsigned bitCount) {
    return (width * bitCount + 7) / 8;
}

bool IsContiguous(std::uint32_t mask) {
    if (mask == 0) return true;
    mask >>= std::countr_zero(mask);
    return (mask & (mask + 1)) == 0;
}

// The two 16-bit mask sets a 16-bit section holds natively; any others are unpacked to 32 bits.
bool IsExactMask16(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (r == 0xF800 && g == 0x07E0 && b == 0x001F) || (r == 0x7C00 && g == 0x03E0 && b == 0x001F);
}

// The pixel data of one picture, read in order and never past what the header reader found.
class PixelReader {
public:
    PixelReader(BmpPixelSource& source, std::size_t avail) noexcept : FSource(source), FLeft(avail) {}
    std::size_t Left() const noexcept { return FLeft; }
    // n never exceeds Left().
    void Read(std::uint8_t* dest, std::size_t n) {
        if (n == 0) return;
        FSource.Read(dest, n);
        FLeft -= n;
    }
    // Row padding: at most 3 bytes.
    void Skip(std::size_t n) {
        std::uint8_t scratch[4];
        while (n > 0) {
            const std::size_t step = std::min(n, sizeof scratch);
            Read(scratch, step);
            n -= step;
        }
    }

private:
    BmpPixelSource& FSource;
    std::size_t FLeft;
};

// What a conversion may buffer at a time, and how many bytes of top-down rows are read in one go.
constexpr std::size_t kBufferBytes = 256 * 1024;
constexpr std::size_t kBlockBytes = 1024 * 1024;

// Copies uncompressed rows whose stored layout is the file's own, flipping top-down files.
void CopyRows(PixelReader& in, const BmpInfo& info, std::uint8_t* dest) {
    const DibLayout& layout = info.layout;
    const std::size_t stride = layout.Stride();
    const std::size_t height = static_cast<std::size_t>(layout.height);
    const std::size_t imageSize = stride * height;
    const std::size_t needed = stride * (height - 1) + static_cast<std::size_t>(RowBytes(layout.width, layout.bitCount));
    if (in.Left() < needed) Fail(BmpErrorCode::Truncated);

    if (!info.topDown) {
        // The common case: the file's pixel block is the section's, byte for byte, in one read.
        const std::size_t n = std::min(in.Left(), imageSize);
        in.Read(dest, n);
        std::memset(dest + n, 0, imageSize - n);
        return;
    }
    // Top-down: each block of rows is read in one go into the rows it ends up in, whose order is
    // then turned round in place.
    const std::size_t rowsPerBlock = std::max<std::size_t>(1, kBlockBytes / stride);
    for (std::size_t first = 0; first < height;) {
        const std::size_t k = std::min(rowsPerBlock, height - first);
        std::uint8_t* block = dest + (height - first - k) * stride;
        const std::size_t bytes = k * stride;
        const std::size_t n = std::min(bytes, in.Left());
        in.Read(block, n);
        std::memset(block + n, 0, bytes - n);
        for (std::size_t i = 0, j = k - 1; i < j; ++i, --j)
            std::swap_ranges(block + i * stride, block + (i + 1) * stride, block + j * stride);
        first += k;
    }
}

// Unpacks 16- or 32-bit pixels with arbitrary masks into 32-bit 0x00RRGGBB storage.
void UnpackRows(PixelReader& in, const BmpInfo& info, std::uint8_t* dest) {
    const DibLayout& layout = info.layout;
    const unsigned srcBits = info.srcBitCount;
    const std::size_t width = static_cast<std::size_t>(layout.width);
    const std::size_t height = static_cast<std::size_t>(layout.height);
    const std::size_t srcStride = static_cast<std::size_t>(RowStride(width, srcBits));
    const std::size_t rowBytes = static_cast<std::size_t>(RowBytes(width, srcBits));
    const std::size_t needed = srcStride * (height - 1) + rowBytes;
    if (in.Left() < needed) Fail(BmpErrorCode::Truncated);

    const MaskUnpacker unpack(info.srcRedMask, info.srcGreenMask, info.srcBlueMask);
    const std::size_t pixelSize = srcBits / 8;
    const std::size_t chunk = std::min(width, kBufferBytes / pixelSize);  // pixels per read
    std::vector<std::uint8_t> buffer(chunk * pixelSize);
    const std::size_t destStride = layout.Stride();
    for (std::size_t i = 0; i < height; ++i) {
        std::uint8_t* out = dest + (info.topDown ? height - 1 - i : i) * destStride;
        for (std::size_t x = 0; x < width;) {
            const std::size_t n = std::min(chunk, width - x);
            in.Read(buffer.data(), n * pixelSize);
            for (std::size_t k = 0; k < n; ++k, out += 4) {
                const std::uint32_t pixel = srcBits == 16 ? Le16(buffer.data() + 2 * k) : Le32(buffer.data() + 4 * k);
                const std::uint32_t rgb = unpack(pixel);
                out[0] = static_cast<std::uint8_t>(rgb);
                out[1] = static_cast<std::uint8_t>(rgb >> 8);
                out[2] = static_cast<std::uint8_t>(rgb >> 16);
                out[3] = 0;
            }
            x += n;
        }
        in.Skip(std::min(srcStride - rowBytes, in.Left()));  // the last row may lack its padding
    }
}

// Run-length codes, taken from the source through a buffer that holds any one code whole.
class CodeReader {
public:
    explicit CodeReader(PixelReader& in) : FIn(in), FBuffer(std::min<std::size_t>(kBufferBytes, std::max<std::size_t>(in.Left(), 512))) {}
    // Makes up to n bytes (n <= 512) readable at Data(); fewer only at the end of the data.
    std::size_t Ensure(std::size_t n) {
        if (FEnd - FPos < n) {
            std::memmove(FBuffer.data(), FBuffer.data() + FPos, FEnd - FPos);
            FEnd -= FPos;
            FPos = 0;
            const std::size_t get = std::min(FBuffer.size() - FEnd, FIn.Left());
            FIn.Read(FBuffer.data() + FEnd, get);
            FEnd += get;
        }
        return std::min(n, FEnd - FPos);
    }
    const std::uint8_t* Data() const noexcept { return FBuffer.data() + FPos; }
    void Consume(std::size_t n) noexcept { FPos += n; }

private:
    PixelReader& FIn;
    std::vector<std::uint8_t> FBuffer;
    std::size_t FPos = 0, FEnd = 0;
};

// Decodes 8- or 4-bit run-length data into bottom-up indexed storage. Runs and deltas that leave
// the row or the picture are clipped; pixels the data never reaches keep index 0.
void DecodeRle(PixelReader& reader, const DibLayout& layout, bool fourBit, std::uint8_t* dest) {
    const std::size_t stride = layout.Stride();
    const std::uint32_t width = static_cast<std::uint32_t>(layout.width);
    const std::uint32_t height = static_cast<std::uint32_t>(layout.height);
    std::memset(dest, 0, stride * height);

    CodeReader in(reader);
    std::uint32_t x = 0, y = 0;  // x never exceeds width, so it cannot overflow
    auto put = [&](std::uint32_t at, std::uint8_t index) {
        std::uint8_t* row = dest + static_cast<std::size_t>(y) * stride;
        if (!fourBit) {
            row[at] = index;
        } else {
            std::uint8_t& b = row[at >> 1];
            b = (at & 1) ? static_cast<std::uint8_t>((b & 0xF0) | (index & 0x0F))
                         : static_cast<std::uint8_t>((b & 0x0F) | (index << 4));
        }
    };
    // Data may stop without an end-of-bitmap marker once every row has been drawn.
    auto endOfData = [&]() {
        if (y >= height || (y == height - 1 && x >= width)) return;
        Fail(BmpErrorCode::Truncated);
    };

    while (y < height) {
        if (in.Ensure(2) < 2) return endOfData();
        const std::uint8_t count = in.Data()[0];
        const std::uint8_t value = in.Data()[1];
        in.Consume(2);

        if (count > 0) {  // encoded run
            const std::uint32_t n = std::min<std::uint32_t>(count, width - x);
            if (!fourBit) {
                std::memset(dest + static_cast<std::size_t>(y) * stride + x, value, n);
            } else {
                for (std::uint32_t i = 0; i < n; ++i)
                    put(x + i, static_cast<std::uint8_t>((i & 1) ? (value & 0x0F) : (value >> 4)));
            }
            x += n;
            continue;
        }
        switch (value) {
        case 0:  // end of line
            x = 0;
            ++y;
            break;
        case 1:  // end of bitmap
            return;
        case 2: {  // delta: move right and up
            if (in.Ensure(2) < 2) return endOfData();
            x = std::min<std::uint32_t>(x + in.Data()[0], width);
            y += in.Data()[1];  // y < height <= INT32_MAX, so this cannot wrap
            in.Consume(2);
            break;
        }
        default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
            const std::size_t bytes = fourBit ? (value + 1u) / 2 : value;
            if (in.Ensure(bytes) < bytes) return endOfData();
            const std::uint8_t* src = in.Data();
            const std::uint32_t n = std::min<std::uint32_t>(value, width - x);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint8_t index =
                    fourBit ? static_cast<std::uint8_t>((src[i / 2] >> ((i & 1) ? 0 : 4)) & 0x0F) : src[i];
                put(x + i, index);
            }
            x += n;
            in.Consume(in.Ensure(bytes + (bytes & 1)));  // the pad byte may be missing at the very end
            break;
        }
        }
    }
}

// The info is trusted only as far as memory safety does not depend on it.
void Decode(PixelReader& in, const BmpInfo& info, std::uint8_t* dest) {
    const DibLayout& layout = info.layout;
    if (layout.width <= 0 || layout.height <= 0 || layout.ImageSize() > kMaxBmpImageSize)
        Fail(BmpErrorCode::BadHeader);
    switch (info.compression) {
    case BmpCompression::Rle8:
        if (layout.bitCount != 8 || info.topDown) Fail(BmpErrorCode::BadHeader);
        return DecodeRle(in, layout, false, dest);
    case BmpCompression::Rle4:
        if (layout.bitCount != 4 || info.topDown) Fail(BmpErrorCode::BadHeader);
        return DecodeRle(in, layout, true, dest);
    case BmpCompression::Rgb:
        if (layout.bitCount != info.srcBitCount) Fail(BmpErrorCode::BadHeader);
        return CopyRows(in, info, dest);
    case BmpCompression::BitFields:
        if (layout.bitCount == 16 && info.srcBitCount == 16 && layout.bitFields) return CopyRows(in, info, dest);
        if (layout.bitCount != 32 || (info.srcBitCount != 16 && info.srcBitCount != 32)) Fail(BmpErrorCode::BadHeader);
        return UnpackRows(in, info, dest);
    }
    Fail(BmpErrorCode::BadHeader);
}

}  // namespace

bool PixelsStoredAsIs(const BmpInfo& info) noexcept {
    if (info.topDown) return false;
    const DibLayout& layout = info.layout;
    switch (info.compression) {
    case BmpCompression::Rgb: return layout.bitCount == info.srcBitCount;
    case BmpCompression::BitFields: return layout.bitCount == 16 && info.srcBitCount == 16 && layout.bitFields;
    default: return false;
    }
}

BmpError::BmpError(BmpErrorCode c) : std::runtime_error(CodeText(c)), code(c) {}

const wchar_t* BmpErrorMessage(BmpErrorCode code) {
    switch (code) {
    case BmpErrorCode::NotBitmap: return L"ビットマップ ファイルではありません。";
    case BmpErrorCode::BadHeader: return L"ビットマップのヘッダーが壊れています。";
    case BmpErrorCode::BadDimensions: return L"ビットマップの幅または高さが正しくありません。";
    case BmpErrorCode::TooLarge: return L"ビットマップが大きすぎるため読み込めません。";
    case BmpErrorCode::Truncated: return L"ビットマップのデータが途中で切れています。";
    case BmpErrorCode::BadOffset: return L"ビットマップの画素データの位置が正しくありません。";
    case BmpErrorCode::BadMasks: return L"ビットマップのカラー マスクが正しくありません。";
    case BmpErrorCode::Unsupported: return L"この形式のビットマップには対応していません。";
    }
    return L"ビットマップを読み込めません。";
}

std::size_t DibLayout::Stride() const {
    if (width <= 0 || bitCount == 0 || bitCount > 32) return 0;
    const std::uint64_t stride = RowStride(static_cast<std::uint64_t>(width), bitCount);
    // Saturate rather than wrap where size_t is 32 bits; such a layout is never valid anyway.
    return static_cast<std::size_t>(std::min<std::uint64_t>(stride, std::numeric_limits<std::size_t>::max()));
}

std::size_t DibLayout::ImageSize() const {
    if (height <= 0) return 0;
    const std::size_t stride = Stride();
    const std::size_t rows = static_cast<std::size_t>(height);
    if (stride > std::numeric_limits<std::size_t>::max() / rows) return std::numeric_limits<std::size_t>::max();
    return stride * rows;
}

namespace {

// The picture whose info header starts at data + headerAt. Reads only data[0 .. readable); size
// is the whole picture's, pixels included, counted from data; offBits is where the pixels begin
// (0: right after the colour table the header declares).
BmpInfo ReadHeader(const std::uint8_t* data, std::size_t readable, std::size_t size, std::size_t headerAt,
                   std::uint64_t offBits) {
    if (readable < headerAt + 4) Fail(BmpErrorCode::Truncated);
    // bfSize and biSizeImage are ignored: writers get them wrong, and the real file size is the
    // only bound that keeps reads safe.
    const std::uint32_t headerSize = Le32(data + headerAt);
    switch (headerSize) {
    case 12: case 40: case 52: case 56: case 108: case 124: break;
    default: Fail(BmpErrorCode::BadHeader);
    }
    if (readable - headerAt < headerSize) Fail(BmpErrorCode::Truncated);
    const std::uint8_t* h = data + headerAt;
    const bool core = headerSize == 12;

    BmpInfo info;
    info.headerSize = headerSize;
    std::int64_t width = 0, height = 0;
    std::uint16_t bits = 0;
    std::uint32_t compression = 0, clrUsed = 0;
    if (core) {
        width = Le16(h + 4);
        height = Le16(h + 6);
        bits = Le16(h + 10);
    } else {
        width = LeI32(h + 4);
        height = LeI32(h + 8);
        bits = Le16(h + 14);
        compression = Le32(h + 16);
        clrUsed = Le32(h + 32);
    }
    // Planes are ignored: some writers store 0 there.

    switch (bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    case 0: case 2: case 64: Fail(BmpErrorCode::Unsupported);  // real formats this reader does not take
    default: Fail(BmpErrorCode::BadHeader);
    }
    switch (compression) {
    case 0: break;
    case 1: if (bits != 8) Fail(BmpErrorCode::Unsupported); break;
    case 2: if (bits != 4) Fail(BmpErrorCode::Unsupported); break;
    case 3: if (bits != 16 && bits != 32) Fail(BmpErrorCode::Unsupported); break;
    default: Fail(BmpErrorCode::Unsupported);  // JPEG, PNG, alpha bit fields, unknown
    }
    info.compression = static_cast<BmpCompression>(compression);
    info.srcBitCount = bits;
    const bool rle = info.compression == BmpCompression::Rle8 || info.compression == BmpCompression::Rle4;

    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
        Fail(BmpErrorCode::BadDimensions);
    info.topDown = height < 0;
    if (info.topDown) height = -height;
    if (info.topDown && rle) Fail(BmpErrorCode::Unsupported);

    std::size_t tableStart = headerAt + headerSize;
    if (info.compression == BmpCompression::BitFields) {
        const std::uint8_t* m = h + 40;
        if (headerSize < 52) {  // a plain info header: the masks follow it
            if (readable < tableStart || readable - tableStart < 12) Fail(BmpErrorCode::Truncated);
            m = data + tableStart;
            tableStart += 12;
        }
        const std::uint32_t r = Le32(m), g = Le32(m + 4), b = Le32(m + 8);
        const std::uint32_t usable = bits == 32 ? 0xFFFFFFFFu : 0xFFFFu;
        for (std::uint32_t mask : {r, g, b})
            if ((mask & ~usable) != 0 || !IsContiguous(mask)) Fail(BmpErrorCode::BadMasks);
        if ((r & g) != 0 || (r & b) != 0 || (g & b) != 0) Fail(BmpErrorCode::BadMasks);
        info.srcRedMask = r;
        info.srcGreenMask = g;
        info.srcBlueMask = b;
    }

    DibLayout& layout = info.layout;
    layout.width = static_cast<std::int32_t>(width);
    layout.height = static_cast<std::int32_t>(height);
    layout.bitCount = bits;
    switch (bits) {
    case 1: info.format = PixelFormat::Bit1; break;
    case 4: info.format = PixelFormat::Bit4; break;
    case 8: info.format = PixelFormat::Bit8; break;
    case 24: info.format = PixelFormat::Bit24; break;
    case 16:
        if (info.compression == BmpCompression::Rgb) {
            info.format = PixelFormat::Bit15;
        } else {
            info.format = info.srcGreenMask == 0x07E0 ? PixelFormat::Bit16 : PixelFormat::Custom;
            if (IsExactMask16(info.srcRedMask, info.srcGreenMask, info.srcBlueMask)) {
                // A 16-bit section holds these two layouts natively.
                layout.bitFields = true;
                layout.redMask = info.srcRedMask;
                layout.greenMask = info.srcGreenMask;
                layout.blueMask = info.srcBlueMask;
            } else {
                layout.bitCount = 32;
            }
        }
        break;
    case 32:
        info.format = info.compression == BmpCompression::Rgb ? PixelFormat::Bit32 : PixelFormat::Custom;
        break;
    }

    // The stored size bounds the source size too: the source never has more bits per pixel.
    const std::uint64_t stride = RowStride(static_cast<std::uint64_t>(width), layout.bitCount);
    if (stride > kMaxBmpImageSize / static_cast<std::uint64_t>(height)) Fail(BmpErrorCode::TooLarge);

    // The colour table: what the file declares decides where pixels start when bfOffBits is 0;
    // at most 2^bits entries are read, and never past bfOffBits.
    const std::uint64_t entrySize = core ? 3 : 4;
    std::uint64_t declared = 0, toRead = 0;
    if (bits <= 8) {
        const std::uint64_t full = 1u << bits;
        declared = (core || clrUsed == 0) ? full : clrUsed;
        toRead = std::min(declared, full);
    } else if (!core) {
        declared = clrUsed;  // an optional palette for display on 8-bit screens; skipped
    }
    if (offBits != 0) {
        if (offBits < tableStart || offBits > size) Fail(BmpErrorCode::BadOffset);
        toRead = std::min<std::uint64_t>(toRead, (offBits - tableStart) / entrySize);
        info.pixelOffset = offBits;
    } else {
        const std::uint64_t end = tableStart + declared * entrySize;
        if (end > size) Fail(BmpErrorCode::Truncated);
        info.pixelOffset = static_cast<std::size_t>(end);
    }
    if (bits <= 8) {
        if (tableStart + toRead * entrySize > readable) Fail(BmpErrorCode::Truncated);
        layout.palette.assign(std::size_t{1} << bits, 0);
        const std::uint8_t* entry = data + tableStart;
        for (std::uint64_t i = 0; i < toRead; ++i, entry += entrySize)
            layout.palette[i] = (static_cast<std::uint32_t>(entry[2]) << 16) | (static_cast<std::uint32_t>(entry[1]) << 8) | entry[0];
        info.paletteEntriesRead = static_cast<std::uint32_t>(toRead);
    }

    info.pixelBytes = size - info.pixelOffset;
    if (rle) {
        // No run-length picture can be drawn from less than one code.
        if (info.pixelBytes < 2) Fail(BmpErrorCode::Truncated);
    } else {
        const std::uint64_t needed = RowStride(static_cast<std::uint64_t>(width), bits) * static_cast<std::uint64_t>(height - 1) +
                                     RowBytes(static_cast<std::uint64_t>(width), bits);
        if (info.pixelBytes < needed) Fail(BmpErrorCode::Truncated);
    }
    return info;
}

// A file: its 14-byte file header says where the pixels begin.
BmpInfo ReadFile(const std::uint8_t* data, std::size_t readable, std::size_t size) {
    if (data == nullptr) size = readable = 0;
    if (readable < 2 || data[0] != 'B' || data[1] != 'M') Fail(BmpErrorCode::NotBitmap);
    if (readable < kFileHeaderSize + 4) Fail(BmpErrorCode::Truncated);
    return ReadHeader(data, readable, size, kFileHeaderSize, Le32(data + 10));
}

}  // namespace

BmpInfo ReadBmpHeader(const std::uint8_t* data, std::size_t size) { return ReadFile(data, size, size); }

BmpInfo ReadBmpFileHead(const std::uint8_t* head, std::size_t headSize, std::size_t fileSize) {
    // Only what the reader may look at is read, so that a larger head changes nothing.
    return ReadFile(head, std::min({headSize, fileSize, kBmpHeadBytes}), fileSize);
}

BmpInfo ReadDibInfo(const std::uint8_t* info, std::size_t infoSize, std::size_t pixelBytes) {
    if (info == nullptr) infoSize = 0;
    if (pixelBytes > std::numeric_limits<std::size_t>::max() - infoSize) Fail(BmpErrorCode::TooLarge);
    // The pixels begin where the block ends: a block claiming more colours than it holds is cut
    // there, as a file's colour table is by its pixel offset.
    return ReadHeader(info, infoSize, infoSize + pixelBytes, 0, infoSize == 0 ? 1 : infoSize);
}

void BmpMemorySource::Read(std::uint8_t* dest, std::size_t n) {
    if (n > FLeft) Fail(BmpErrorCode::Truncated);
    if (n == 0) return;
    std::memcpy(dest, FData, n);
    FData += n;
    FLeft -= n;
}

void DecodeBmpPixels(const std::uint8_t* data, std::size_t size, const BmpInfo& info, std::uint8_t* dest) {
    if (data == nullptr) size = 0;
    if (info.pixelOffset > size) Fail(BmpErrorCode::Truncated);
    DecodeBmpPixelData(data + info.pixelOffset, size - info.pixelOffset, info, dest);
}

void DecodeBmpPixelData(const std::uint8_t* pixels, std::size_t pixelBytes, const BmpInfo& info, std::uint8_t* dest) {
    BmpMemorySource source(pixels, pixelBytes);
    PixelReader in(source, std::min(source.Left(), info.pixelBytes));
    Decode(in, info, dest);
}

void DecodeBmpPixels(BmpPixelSource& source, const BmpInfo& info, std::uint8_t* dest) {
    PixelReader in(source, info.pixelBytes);
    Decode(in, info, dest);
}

}  // namespace core
