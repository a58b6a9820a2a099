// The first frame's size, transparency and resolution from PNG, JPEG, GIF and TIFF headers.
#include "core/ImageHeaders.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ByteReader.h"
#include "core/Crc32.h"

namespace core {

namespace {

constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;

bool ValidDimensions(const ImageHeader& info) {
    return info.width >= 1 && info.width <= kMaxDimension && info.height >= 1 && info.height <= kMaxDimension;
}

// ---- PNG

constexpr std::uint32_t ChunkType(const char (&name)[5]) {
    return static_cast<std::uint32_t>(name[0]) << 24 | static_cast<std::uint32_t>(name[1]) << 16 |
           static_cast<std::uint32_t>(name[2]) << 8 | static_cast<std::uint32_t>(name[3]);
}

// Whether the chunk at offset, which lies whole inside the data, carries the checksum of its type
// and contents. A damaged chunk is one that decoders refuse, drop or use, each in its own way.
bool ChunkIntact(ByteReader& in, std::size_t offset, std::uint32_t length) {
    return Crc32(in.At(offset + 4), std::size_t{length} + 4) == in.U32(offset + 8 + length);
}

bool ValidPngBitDepth(unsigned colourType, unsigned depth) {
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    }
    return false;
}

std::optional<ImageHeader> ReadPng(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size, Endian::Big);
    if (!in.Matches(0, "\x89PNG\r\n\x1A\n", 8)) return {};
    if (!in.Has(8, 25) || in.U32(8) != 13 || in.U32(12) != ChunkType("IHDR") || !ChunkIntact(in, 8, 13)) return {};
    ImageHeader info;
    info.container = ImageContainer::Png;
    info.width = in.U32(16);
    info.height = in.U32(20);
    const unsigned depth = in.U8(24), colourType = in.U8(25);
    if (!ValidDimensions(info) || !ValidPngBitDepth(colourType, depth) || in.U8(26) != 0 || in.U8(27) != 0 ||
        in.U8(28) > 1)
        return {};

    // The chunks before the image data hold what else decides the decoded form (the palette and
    // its transparency) and the resolution. The walk must reach the image data: a file cut
    // before it is not one to answer for.
    std::size_t paletteEntries = 0;
    const std::uint8_t* transparency = nullptr;
    std::uint32_t transparencyLength = 0;
    bool sawResolution = false;
    for (std::size_t offset = 33;;) {
        const std::uint32_t length = in.U32(offset), type = in.U32(offset + 4);
        if (!in.Ok() || length > 0x7FFFFFFF) return {};
        if (type == ChunkType("IDAT")) break;
        if (!in.Has(offset, std::size_t{length} + 12)) return {};
        const std::uint8_t* body = in.At(offset + 8);
        switch (type) {
        case ChunkType("PLTE"): {
            const std::size_t limit = colourType == 3 ? std::size_t{1} << depth : 256;
            if (paletteEntries != 0 || transparency != nullptr || colourType == 0 || colourType == 4 || length == 0 ||
                length % 3 != 0 || length / 3 > limit || !ChunkIntact(in, offset, length))
                return {};
            paletteEntries = length / 3;
            break;
        }
        case ChunkType("tRNS"):
            if (transparency != nullptr || !ChunkIntact(in, offset, length)) return {};
            transparency = body;
            transparencyLength = length;
            break;
        case ChunkType("pHYs"):
            // Decoders take the first well-formed one and drop any later one as a duplicate, even
            // when the first gives only the aspect ratio (unit 0) and a later one pixels per metre.
            if (!sawResolution && length == 9 && ChunkIntact(in, offset, length)) {
                sawResolution = true;
                if (body[8] == 1) {
                    info.dpiX = in.U32(offset + 8) * 0.0254;
                    info.dpiY = in.U32(offset + 12) * 0.0254;
                }
            }
            break;
        case ChunkType("IEND"):
            return {};
        default:
            // A critical chunk (upper-case first letter) that is not known here stops a decoder.
            if ((type & 0x20000000u) == 0) return {};
        }
        offset += std::size_t{length} + 12;
    }

    switch (colourType) {
    case 4:
    case 6:
        info.alpha = true;
        break;
    case 0:
    case 2:
        // A transparent colour in a grey or true-colour picture comes out as a palette, an alpha
        // channel or nothing at all, depending on the decoder: only it can say.
        if (transparency != nullptr) return {};
        break;
    case 3:
        if (paletteEntries == 0) return {};
        if (transparency != nullptr) {
            // Decoders drop a transparency table longer than the palette.
            if (transparencyLength == 0 || transparencyLength > paletteEntries) return {};
            info.alpha = std::any_of(transparency, transparency + transparencyLength, [](std::uint8_t a) { return a != 255; });
        }
        break;
    }
    return info;
}

// ---- JPEG

// The frame header codes: every 0xC0..0xCF but the Huffman (0xC4) and arithmetic (0xCC) table
// definitions and the reserved 0xC8.
bool IsStartOfFrame(unsigned marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Codes no decoder takes between the start of the image and the first scan: reserved ones, restart
// markers, a second start or an end of image, and the hierarchical picture's own segments.
bool RefusedBeforeScan(unsigned marker) {
    return marker < 0xC0 || marker == 0xC8 || (marker >= 0xD0 && marker <= 0xD9) || marker == 0xDE ||
           marker == 0xDF || (marker >= 0xF0 && marker <= 0xFD);
}

std::optional<ImageHeader> ReadJpeg(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size, Endian::Big);
    if (in.U8(0) != 0xFF || in.U8(1) != 0xD8) return {};
    ImageHeader info;
    info.container = ImageContainer::Jpeg;
    bool sawFrame = false;
    // The walk goes on to the first scan: a second frame header or a reserved code before it makes
    // decoders refuse the file, and a later JFIF segment replaces the density of an earlier one.
    for (std::size_t offset = 2;;) {
        // A marker is 0xFF and a code after any number of 0xFF fill bytes. Anything else between
        // segments is damage that decoders treat each in their own way.
        if (in.U8(offset) != 0xFF) return {};
        while (in.U8(offset) == 0xFF) ++offset;
        const unsigned marker = in.U8(offset++);
        if (!in.Ok() || RefusedBeforeScan(marker)) return {};
        // The scan's own header and what follows it are left to the decoder; only the frame must
        // have come first.
        if (marker == 0xDA) {
            if (!sawFrame) return {};
            return info;
        }
        // Every other segment is skipped by its length, whatever its contents look like.
        const std::size_t length = in.U16(offset);
        if (length < 2 || !in.Has(offset, length)) return {};
        if (IsStartOfFrame(marker)) {
            const unsigned components = in.U8(offset + 7);
            // Huffman-coded 8-bit frames (baseline, extended, progressive) of grey or colour
            // pixels decode to 8-bit grey or 24-bit BGR. Other processes, other sample sizes and
            // colour spaces, and a height left to a later marker are the decoder's to judge.
            if (sawFrame || marker > 0xC2 || in.U8(offset + 2) != 8 || (components != 1 && components != 3) ||
                length != 8 + 3 * std::size_t{components})
                return {};
            sawFrame = true;
            info.height = in.U16(offset + 3);
            info.width = in.U16(offset + 5);
            if (!ValidDimensions(info)) return {};
        }
        if (marker == 0xE0 && length >= 16 && in.Matches(offset + 2, "JFIF", 5)) {
            const unsigned units = in.U8(offset + 9);  // 1: per inch, 2: per centimetre, 0: aspect only
            const double scale = units == 1 ? 1.0 : units == 2 ? 2.54 : 0.0;
            info.dpiX = in.U16(offset + 10) * scale;
            info.dpiY = in.U16(offset + 12) * scale;
        }
        offset += length;
    }
}

// ---- GIF

std::optional<ImageHeader> ReadGif(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size, Endian::Little);
    if (!in.Matches(0, "GIF87a", 6) && !in.Matches(0, "GIF89a", 6)) return {};
    const unsigned screen = in.U8(10);
    const std::size_t globalColours = screen & 0x80 ? std::size_t{2} << (screen & 7) : 0;
    ImageHeader info;
    info.container = ImageContainer::Gif;
    bool sawControl = false;
    int transparent = -1;
    for (std::size_t offset = 13 + 3 * globalColours;;) {
        const unsigned introducer = in.U8(offset);
        if (!in.Ok()) return {};
        if (introducer == 0x21) {
            const unsigned label = in.U8(offset + 1);
            offset += 2;
            if (label == 0xF9) {
                // One graphic control block of 4 bytes before the image says whether a colour is
                // transparent; a file with more is one decoders read differently.
                if (sawControl || in.U8(offset) != 4) return {};
                sawControl = true;
                if (in.U8(offset + 1) & 1) transparent = in.U8(offset + 4);
            }
            // The extension's data sub-blocks, up to the empty one.
            for (unsigned n; (n = in.U8(offset)) != 0;) offset += 1 + std::size_t{n};
            ++offset;
        } else if (introducer == 0x2C) {
            if (!in.Has(offset, 10)) return {};
            info.width = in.U16(offset + 5);
            info.height = in.U16(offset + 7);
            const unsigned image = in.U8(offset + 9);
            const bool local = (image & 0x80) != 0;
            const std::size_t colours = local ? std::size_t{2} << (image & 7) : globalColours;
            // The frame's colour table decides its transparency; a transparent index outside it is
            // a file decoders treat each in their own way.
            if (!ValidDimensions(info) || colours == 0 || (local && !in.Has(offset + 10, 3 * colours)) ||
                transparent >= static_cast<int>(colours))
                return {};
            info.alpha = transparent >= 0;
            return info;
        } else {
            return {};
        }
    }
}

// ---- TIFF

constexpr std::uint16_t kShort = 3, kLong = 4, kRational = 5;

// The tags of the first directory that decide the answer.
enum TiffTag : std::size_t {
    kWidth, kLength, kBitsPerSample, kCompression, kPhotometric, kSamplesPerPixel, kXResolution, kYResolution,
    kPlanarConfiguration, kResolutionUnit, kExtraSamples, kSampleFormat, kTiffTagCount
};
constexpr std::uint16_t kTiffTagNumbers[kTiffTagCount] = {256, 257, 258, 259, 262, 277, 282, 283, 284, 296, 338, 339};

struct TiffField {
    bool present = false;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::size_t valueAt = 0;  // where the value, or the offset of the values, lies
};

class TiffDirectory {
public:
    explicit TiffDirectory(ByteReader& in) : FIn(in) {}

    // Reads the directory at offset; false when it is cut or names a tag twice.
    bool Read(std::size_t offset) {
        const std::size_t count = FIn.U16(offset);
        if (!FIn.Ok() || count == 0 || !FIn.Has(offset + 2, 12 * count)) return false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = offset + 2 + 12 * i;
            const std::uint16_t tag = FIn.U16(entry);
            const auto known = std::find(std::begin(kTiffTagNumbers), std::end(kTiffTagNumbers), tag);
            if (known == std::end(kTiffTagNumbers)) continue;
            TiffField& field = FFields[static_cast<std::size_t>(known - std::begin(kTiffTagNumbers))];
            if (field.present) return false;
            field = {true, FIn.U16(entry + 2), FIn.U32(entry + 4), entry + 8};
        }
        return FIn.Ok();
    }

    // A single SHORT or LONG; fallback when the tag is absent; nothing when it is of another shape.
    std::optional<std::uint32_t> Number(TiffTag tag, std::optional<std::uint32_t> fallback = {}) {
        const TiffField& f = FFields[tag];
        if (!f.present) return fallback;
        if (f.count != 1 || (f.type != kShort && f.type != kLong)) return {};
        return f.type == kShort ? FIn.U16(f.valueAt) : FIn.U32(f.valueAt);
    }

    // A list of SHORTs; fallback when the tag is absent; nothing when it is of another shape or
    // its values lie outside the data.
    std::optional<std::vector<std::uint16_t>> Shorts(TiffTag tag, std::vector<std::uint16_t> fallback) {
        const TiffField& f = FFields[tag];
        if (!f.present) return fallback;
        if (f.type != kShort || f.count == 0 || f.count > 16) return {};
        const std::size_t at = f.count <= 2 ? f.valueAt : FIn.U32(f.valueAt);
        if (!FIn.Ok() || !FIn.Has(at, 2 * std::size_t{f.count})) return {};
        std::vector<std::uint16_t> values;
        for (std::size_t i = 0; i < f.count; ++i) values.push_back(FIn.U16(at + 2 * i));
        return values;
    }

    // A single RATIONAL, 0 for a zero divisor; fallback when the tag is absent; nothing when it is
    // of another shape or its value lies outside the data.
    std::optional<double> Rational(TiffTag tag, double fallback) {
        const TiffField& f = FFields[tag];
        if (!f.present) return fallback;
        if (f.type != kRational || f.count != 1) return {};
        const std::size_t at = FIn.U32(f.valueAt);
        if (!FIn.Has(at, 8)) return {};
        const std::uint32_t numerator = FIn.U32(at), denominator = FIn.U32(at + 4);
        return denominator == 0 ? 0 : static_cast<double>(numerator) / denominator;
    }

private:
    ByteReader& FIn;
    TiffField FFields[kTiffTagCount];
};

bool AllEqual(const std::vector<std::uint16_t>& values, std::uint16_t value) {
    return std::all_of(values.begin(), values.end(), [&](std::uint16_t v) { return v == value; });
}

std::optional<ImageHeader> ReadTiff(const std::uint8_t* data, std::size_t size) {
    const bool little = size >= 2 && data[0] == 'I' && data[1] == 'I';
    const bool big = size >= 2 && data[0] == 'M' && data[1] == 'M';
    if (!little && !big) return {};
    ByteReader in(data, size, big ? Endian::Big : Endian::Little);
    if (in.U16(2) != 42) return {};  // 43 is the 64-bit variant, left to the decoder
    TiffDirectory ifd(in);
    if (!ifd.Read(in.U32(4))) return {};

    const auto width = ifd.Number(kWidth), height = ifd.Number(kLength), photometric = ifd.Number(kPhotometric);
    const auto samples = ifd.Number(kSamplesPerPixel, 1), compression = ifd.Number(kCompression, 1);
    const auto planar = ifd.Number(kPlanarConfiguration, 1), unit = ifd.Number(kResolutionUnit, 2);
    const auto bits = ifd.Shorts(kBitsPerSample, {1}), extra = ifd.Shorts(kExtraSamples, {});
    const auto formats = ifd.Shorts(kSampleFormat, {1});
    if (!in.Ok() || !width || !height || !photometric || !samples || !compression || !planar || !unit || !bits ||
        !extra || !formats)
        return {};
    ImageHeader info;
    info.container = ImageContainer::Tiff;
    info.width = *width;
    info.height = *height;
    // Unsigned integer samples of one size, interleaved.
    if (!ValidDimensions(info) || bits->size() != *samples || !AllEqual(*bits, bits->front()) ||
        !AllEqual(*formats, 1) || (*planar != 1 && *samples > 1))
        return {};
    const unsigned depth = bits->front();
    // Compression schemes that leave the decoded pixel format as the tags say; the fax schemes
    // only for black and white.
    const bool plain = *compression == 1 || *compression == 5 || *compression == 8 || *compression == 32946 ||
                       *compression == 32773;
    const bool fax = *compression >= 2 && *compression <= 4 && depth == 1 && *photometric <= 1;
    if (!plain && !fax) return {};

    switch (*photometric) {
    case 0:  // grey, white is zero
    case 1:  // grey, black is zero
        if (*samples != 1 || !extra->empty() || (depth != 1 && depth != 4 && depth != 8)) return {};
        break;
    case 3:  // palette: its entries are opaque
        if (*samples != 1 || !extra->empty() || (depth != 1 && depth != 2 && depth != 4 && depth != 8)) return {};
        break;
    case 2:  // RGB, with alpha only when the extra sample says it is alpha
        if (depth != 8) return {};
        if (*samples == 3 && extra->empty())
            info.alpha = false;
        else if (*samples == 4 && extra->size() == 1 && ((*extra)[0] == 1 || (*extra)[0] == 2))
            info.alpha = true;
        else
            return {};
        break;
    default:
        return {};
    }

    // Resolution unit 2 is the inch, 3 the centimetre; 1 gives only the aspect ratio.
    const auto x = ifd.Rational(kXResolution, 0), y = ifd.Rational(kYResolution, 0);
    if (!x || !y) return {};
    const double scale = *unit == 2 ? 1.0 : *unit == 3 ? 2.54 : 0.0;
    info.dpiX = *x * scale;
    info.dpiY = *y * scale;
    return info;
}

}  // namespace

std::optional<ImageHeader> ReadImageHeader(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) return {};
    for (auto read : {ReadPng, ReadJpeg, ReadGif, ReadTiff})
        if (std::optional<ImageHeader> info = read(data, size)) return info;
    return {};
}

}  // namespace core
