// The dimensions a picture's first bytes announce, read from the headers of each format alone:
// what planning memory needs before the file is read whole. The bytes are untrusted; any doubt
// gives nothing, and the decoders check the real dimensions.
#include <cstring>

#include "cli/Decode.h"

namespace cli {

namespace {

// Reads fixed-size fields at offsets, each checked against the end; a read past it gives 0 and
// makes the reader fail for good.
class Fields {
public:
    Fields(const std::uint8_t* data, std::size_t size, bool bigEndian) : FData(data), FSize(size), FBig(bigEndian) {}
    // Returns 0 past the end, which could also be a real value, so callers need Ok() to tell the
    // two apart.
    std::uint32_t U8(std::size_t at) { return Has(at, 1) ? FData[at] : 0; }
    std::uint32_t U16(std::size_t at) {
        if (!Has(at, 2)) return 0;
        return FBig ? FData[at] << 8 | FData[at + 1] : FData[at + 1] << 8 | FData[at];
    }
    std::uint32_t U24(std::size_t at) { return Has(at, 3) ? U16(at) | (FBig ? 0 : U8(at + 2) << 16) : 0; }
    std::uint32_t U32(std::size_t at) {
        if (!Has(at, 4)) return 0;
        const std::uint32_t a = U16(at), b = U16(at + 2);
        return FBig ? a << 16 | b : b << 16 | a;
    }
    bool Ok() const { return FOk; }

private:
    bool Has(std::size_t at, std::size_t n) {
        // Testing at <= FSize first keeps FSize - at from wrapping below zero, and comparing n
        // with that difference avoids an overflow in at + n. Once FOk is false it stays false, so
        // a later read inside the data cannot hide an earlier failure.
        FOk = FOk && at <= FSize && n <= FSize - at;
        return FOk;
    }
    const std::uint8_t* FData;
    std::size_t FSize;
    bool FBig;
    bool FOk = true;
};

std::optional<AnnouncedSize> Sized(Fields& f, std::uint64_t width, std::uint64_t height, PictureFormat format,
                                   bool progressive = false) {
    // The callers read the fields while building the arguments, so Ok() here already covers those
    // reads. A zero dimension counts as no announcement.
    if (!f.Ok() || width == 0 || height == 0) return std::nullopt;
    return AnnouncedSize{width, height, format, progressive};
}

std::optional<AnnouncedSize> Jpeg(const std::uint8_t* data, std::size_t size) {
    Fields f(data, size, true);
    // Scanning starts after the two-byte start-of-image marker. Each turn moves forward or
    // returns, and a read past the end clears Ok(), so the loop ends on any input.
    for (std::size_t at = 2; f.Ok();) {
        if (f.U8(at) != 0xFF) return std::nullopt;
        const std::uint32_t marker = f.U8(at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
            at += 2;
            continue;
        }
        // The range C0 to CF holds the frame headers, except C4 (Huffman tables), C8 (reserved)
        // and CC (arithmetic conditioning), which are skipped by their length like other segments.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            // After the marker come two bytes of length and one of precision, then the height at
            // +5 and the width at +7, height first.
            return Sized(f, f.U16(at + 7), f.U16(at + 5), PictureFormat::Jpeg, progressive);
        }
        const std::uint32_t length = f.U16(at + 2);
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // puts the next marker at 2 + 2 + 16 = 20.
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<AnnouncedSize> Tiff(const std::uint8_t* data, std::size_t size) {
    // The first byte gives the byte order, 'M' for big-endian. It is read without a bounds check,
    // so size must be at least 1.
    Fields f(data, size, data[0] == 'M');
    if (f.U16(2) != 42) return std::nullopt;  // BigTIFF (43) keeps its entries differently
    const std::size_t ifd = f.U32(4);
    const std::uint32_t entries = f.U16(ifd);
    std::uint64_t width = 0, height = 0;
    for (std::uint32_t i = 0; i < entries && f.Ok(); ++i) {
        // A two-byte count precedes the 12-byte entries: with the directory at 8, entry 1 starts
        // at 8 + 2 + 12 = 22.
        const std::size_t entry = ifd + 2 + std::size_t{12} * i;
        const std::uint32_t tag = f.U16(entry), type = f.U16(entry + 2);
        if (tag != 256 && tag != 257) continue;
        // Type 3 is a 16-bit value and type 4 a 32-bit one, both stored in the entry itself at +8.
        // Any other type gives 0, which Sized turns into no answer.
        const std::uint64_t value = type == 3 ? f.U16(entry + 8) : type == 4 ? f.U32(entry + 8) : 0;
        (tag == 256 ? width : height) = value;
    }
    return Sized(f, width, height, PictureFormat::Tiff);
}

std::optional<AnnouncedSize> Webp(const std::uint8_t* data, std::size_t size) {
    Fields f(data, size, false);
    if (size >= 16 && std::memcmp(data + 12, "VP8X", 4) == 0)
        return Sized(f, std::uint64_t{f.U24(24)} + 1, std::uint64_t{f.U24(27)} + 1, PictureFormat::Webp);
    if (size >= 16 && std::memcmp(data + 12, "VP8L", 4) == 0) {
        // Two 14-bit fields, each one less than the dimension, width in the low bits: 802915 is 49
        // << 14 | 99, so 100 x 50.
        const std::uint32_t bits = f.U32(21);
        return Sized(f, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, PictureFormat::Webp);
    }
    // In a lossy key frame the dimensions follow a 3-byte tag and a 3-byte start code; the mask
    // drops the two scaling bits above each 14-bit size.
    if (size >= 16 && std::memcmp(data + 12, "VP8 ", 4) == 0)
        return Sized(f, f.U16(26) & 0x3FFF, f.U16(28) & 0x3FFF, PictureFormat::Webp);
    return std::nullopt;
}

}  // namespace

std::optional<AnnouncedSize> Announce(const std::uint8_t* data, std::size_t size) {
    switch (SniffFormat(data, size)) {
    case PictureFormat::Png: {
        Fields f(data, size, true);
        return Sized(f, f.U32(16), f.U32(20), PictureFormat::Png);
    }
    case PictureFormat::Gif: {
        Fields f(data, size, false);
        return Sized(f, f.U16(6), f.U16(8), PictureFormat::Gif);
    }
    case PictureFormat::Bmp: {
        Fields f(data, size, false);
        // A header of 12 bytes is the old core header, with 16-bit dimensions; the others are read
        // with 32-bit ones.
        if (f.U32(14) == 12) return Sized(f, f.U16(18), f.U16(20), PictureFormat::Bmp);
        const auto height = static_cast<std::int32_t>(f.U32(22));
        // A negative height marks rows stored top-down. Negating after widening to 64 unsigned
        // bits gives the magnitude even for -2147483648, which has no positive 32-bit counterpart.
        return Sized(f, f.U32(18), height < 0 ? 0 - static_cast<std::uint64_t>(height) : static_cast<std::uint64_t>(height),
                     PictureFormat::Bmp);
    }
    case PictureFormat::Jpeg: return Jpeg(data, size);
    case PictureFormat::Tiff: return Tiff(data, size);
    case PictureFormat::Webp: return Webp(data, size);
    case PictureFormat::Unknown: break;
    }
    return std::nullopt;
}

}  // namespace cli
