// Picture files written byte by byte for tests of what reads their headers: PNG chunks, JPEG
// segments, GIF blocks and TIFF tags exactly as a test needs them, which no encoder writes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/Crc32.h"

namespace imagebytes {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::vector<std::uint32_t>>;  // top-down, 0xAARRGGBB

// 3 x 2: rows of 9 bytes at 24 bits, so every DIB row carries 3 bytes of padding.
inline const Rows& OpaqueRows() {
    static const Rows rows{{0xFF102030, 0xFF405060, 0xFF708090}, {0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203}};
    return rows;
}

// Little-endian writers.
inline void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v));
    Put16(b, static_cast<std::uint16_t>(v >> 16));
}

// GIF image data for 8-colour indices: LZW codes of 4 bits (clear, one code per pixel, end), the
// code size never growing for pictures of at most 5 pixels after the first.
inline void PutGifPixels(Bytes& b, const std::vector<std::uint8_t>& indices) {
    std::vector<std::uint8_t> codes{8};
    codes.insert(codes.end(), indices.begin(), indices.end());
    codes.push_back(9);
    Bytes packed;
    for (std::size_t i = 0; i < codes.size(); i += 2)
        packed.push_back(static_cast<std::uint8_t>(codes[i] | (i + 1 < codes.size() ? codes[i + 1] << 4 : 0)));
    b.push_back(3);  // minimum code size
    b.push_back(static_cast<std::uint8_t>(packed.size()));
    b.insert(b.end(), packed.begin(), packed.end());
    b.push_back(0);
}

// A graphic control extension; transparent is the transparent palette index, or -1 for none.
inline Bytes GraphicControl(int transparent) {
    return {0x21, 0xF9, 4, static_cast<std::uint8_t>(transparent >= 0 ? 1 : 0), 0, 0,
            static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0), 0};
}

// A GIF of the rows (at most 6 pixels, 8 colours), one palette entry per pixel, with the given
// extension blocks before its image, and its colour table global or local to the image.
inline Bytes GifFile(const Rows& rows, const std::vector<Bytes>& extensions, bool localTable = false) {
    const std::uint16_t width = static_cast<std::uint16_t>(rows.front().size());
    const std::uint16_t height = static_cast<std::uint16_t>(rows.size());
    Bytes table;
    std::vector<std::uint8_t> indices;
    for (const auto& row : rows)
        for (std::uint32_t p : row) {
            indices.push_back(static_cast<std::uint8_t>(indices.size()));
            table.push_back(static_cast<std::uint8_t>(p >> 16)), table.push_back(static_cast<std::uint8_t>(p >> 8));
            table.push_back(static_cast<std::uint8_t>(p));
        }
    table.resize(8 * 3, 0);
    Bytes b{'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, width), Put16(b, height);
    b.push_back(localTable ? 0x70 : 0xF2), b.push_back(0), b.push_back(0);  // a global table of 8 entries, or none
    if (!localTable) b.insert(b.end(), table.begin(), table.end());
    for (const Bytes& e : extensions) b.insert(b.end(), e.begin(), e.end());
    b.push_back(0x2C), Put16(b, 0), Put16(b, 0), Put16(b, width), Put16(b, height);
    b.push_back(localTable ? 0x82 : 0);  // a local table of 8 entries, or none
    if (localTable) b.insert(b.end(), table.begin(), table.end());
    PutGifPixels(b, indices);
    b.push_back(0x3B);
    return b;
}

// A GIF of the rows (at most 6 pixels, 8 colours) whose palette entry `transparent` is transparent.
inline Bytes TransparentGif(const Rows& rows, std::uint8_t transparent) {
    return GifFile(rows, {GraphicControl(transparent)});
}

// One TIFF tag: SHORT (3), LONG (4) or RATIONAL (5, given as numerator and denominator pairs).
struct TiffTag {
    std::uint16_t tag, type;
    std::vector<std::uint32_t> values;
};

// A TIFF of one directory with the tags, in either byte order: the header, the pixels from offset
// 8, the directory, then the values too long for their entries.
inline Bytes TiffFile(bool bigEndian, std::vector<TiffTag> tags, const Bytes& pixels) {
    std::sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
    auto put = [&](Bytes& b, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> 8 * (bigEndian ? bytes - 1 - i : i)));
    };
    const std::uint32_t directory = static_cast<std::uint32_t>(8 + pixels.size() + pixels.size() % 2);
    std::uint32_t extraAt = directory + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
    Bytes b{bigEndian ? std::uint8_t{'M'} : std::uint8_t{'I'}, bigEndian ? std::uint8_t{'M'} : std::uint8_t{'I'}};
    put(b, 42, 2), put(b, directory, 4);
    b.insert(b.end(), pixels.begin(), pixels.end());
    b.resize(directory, 0);
    Bytes extra;
    put(b, static_cast<std::uint32_t>(tags.size()), 2);
    for (const TiffTag& t : tags) {
        const int size = t.type == 3 ? 2 : 4;  // a RATIONAL is two LONGs
        Bytes value;
        for (std::uint32_t v : t.values) put(value, v, size);
        put(b, t.tag, 2), put(b, t.type, 2);
        put(b, static_cast<std::uint32_t>(t.type == 5 ? t.values.size() / 2 : t.values.size()), 4);
        if (value.size() <= 4) {
            value.resize(4, 0);
            b.insert(b.end(), value.begin(), value.end());
        } else {
            put(b, extraAt + static_cast<std::uint32_t>(extra.size()), 4);
            extra.insert(extra.end(), value.begin(), value.end());
        }
    }
    put(b, 0, 4);  // no further directory
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

// The tags of a picture stored uncompressed in one strip at offset 8, one BitsPerSample value per
// sample; more tags may follow.
inline std::vector<TiffTag> TiffPictureTags(std::uint32_t width, std::uint32_t height, std::uint16_t photometric,
                                            const std::vector<std::uint32_t>& bits, std::size_t pixelBytes) {
    return {{256, 4, {width}},
            {257, 4, {height}},
            {258, 3, bits},
            {259, 3, {1}},
            {262, 3, {photometric}},
            {273, 4, {8}},
            {277, 3, {static_cast<std::uint32_t>(bits.size())}},
            {278, 4, {height}},
            {279, 4, {static_cast<std::uint32_t>(pixelBytes)}}};
}

// A baseline TIFF of a width x height 8-bit grey picture whose single strip holds only 16 bytes:
// enough for a decoder to report the size without reading pixels.
inline Bytes HugeTiff(std::uint32_t width, std::uint32_t height) {
    const Bytes strip(16, 0x80);
    return TiffFile(false, TiffPictureTags(width, height, 1, {8}, strip.size()), strip);
}

inline void PutBe32(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A PNG chunk: length, type, contents and the checksum of type and contents.
inline void PutChunk(Bytes& b, const std::string& type, const Bytes& contents) {
    PutBe32(b, static_cast<std::uint32_t>(contents.size()));
    const std::size_t start = b.size();
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), contents.begin(), contents.end());
    PutBe32(b, core::Crc32(b.data() + start, b.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks.
inline Bytes StoredZlib(const Bytes& raw) {
    Bytes z{0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
        z.push_back(at + n == raw.size() ? 1 : 0);
        Put16(z, static_cast<std::uint16_t>(n)), Put16(z, static_cast<std::uint16_t>(~n));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    std::uint32_t a = 1, sum = 0;
    for (std::uint8_t v : raw) a = (a + v) % 65521, sum = (sum + a) % 65521;
    PutBe32(z, sum << 16 | a);
    return z;
}

struct PngChunk {
    std::string type;
    Bytes contents;
};

struct PngRecipe {
    std::uint32_t width = 3, height = 2;
    std::uint8_t depth = 8, colourType = 2, interlace = 0;  // interlaced pictures only of 1 x 1 pixel
    std::vector<PngChunk> chunks;                            // between the header and the pixels
    std::uint8_t indexLimit = 0;                             // pixel bytes stay below it (0: any byte)
};

// A PNG made from the recipe, whose pixel bytes run through a pattern, each row unfiltered.
inline Bytes PngFile(const PngRecipe& recipe) {
    static const std::uint8_t channels[] = {1, 0, 3, 1, 2, 0, 4};
    const std::size_t rowBytes = (std::size_t{recipe.width} * channels[recipe.colourType] * recipe.depth + 7) / 8;
    Bytes raw;
    for (std::uint32_t y = 0; y < recipe.height; ++y) {
        raw.push_back(0);
        for (std::size_t x = 0; x < rowBytes; ++x) {
            const auto v = static_cast<std::uint8_t>(37 * (y * rowBytes + x) + 11);
            raw.push_back(recipe.indexLimit ? static_cast<std::uint8_t>(v % recipe.indexLimit) : v);
        }
    }
    Bytes header;
    PutBe32(header, recipe.width), PutBe32(header, recipe.height);
    header.insert(header.end(), {recipe.depth, recipe.colourType, 0, 0, recipe.interlace});
    Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(b, "IHDR", header);
    for (const PngChunk& c : recipe.chunks) PutChunk(b, c.type, c.contents);
    PutChunk(b, "IDAT", StoredZlib(raw));
    PutChunk(b, "IEND", {});
    return b;
}

// A JPEG marker segment: the marker, then the length of what follows it, counting itself.
inline Bytes JpegSegment(std::uint8_t marker, const Bytes& payload) {
    Bytes b{0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8), static_cast<std::uint8_t>(payload.size() + 2)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A JFIF header segment with the given density unit (0 aspect only, 1 per inch, 2 per centimetre).
inline Bytes JfifSegment(std::uint8_t units, std::uint16_t x, std::uint16_t y) {
    return JpegSegment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, units, static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x),
                              static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(y), 0, 0});
}

// The JPEG with more bytes (whole segments) right after its start-of-image marker.
inline Bytes AfterJpegStart(const Bytes& jpeg, const Bytes& more) {
    Bytes b(jpeg);
    b.insert(b.begin() + 2, more.begin(), more.end());
    return b;
}

inline std::size_t Find(const Bytes& bytes, const Bytes& what) {
    return static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), what.begin(), what.end()) - bytes.begin());
}

inline Bytes Cut(const Bytes& bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A grey JPEG of at most 8 x 8 pixels made by hand, all mid-grey, with the given frame marker:
// sequential (0xC0, 0xC1) in one scan, or progressive (0xC2) in a DC and an AC scan.
inline Bytes SmallJpeg(std::uint8_t frameMarker, std::uint8_t width, std::uint8_t height) {
    Bytes quantisation{0};
    quantisation.resize(65, 1);
    // One code of length 1 in each table: DC category 0, and the end of block.
    Bytes dcTable{0x00, 1}, acTable{0x10, 1};
    dcTable.resize(17, 0), dcTable.push_back(0);
    acTable.resize(17, 0), acTable.push_back(0);
    const Bytes scans = frameMarker == 0xC2
                            ? Join({JpegSegment(0xDA, {1, 1, 0x00, 0, 0, 0}), {0x7F}, JpegSegment(0xDA, {1, 1, 0x00, 1, 63, 0}), {0x7F}})
                            : Join({JpegSegment(0xDA, {1, 1, 0x00, 0, 63, 0}), {0x3F}});
    return Join({{0xFF, 0xD8}, JpegSegment(0xDB, quantisation), JpegSegment(frameMarker, {8, 0, height, 0, width, 1, 1, 0x11, 0}),
                 JpegSegment(0xC4, dcTable), JpegSegment(0xC4, acTable), scans, {0xFF, 0xD9}});
}

inline Bytes Png(std::uint8_t colourType, std::uint8_t depth, std::vector<PngChunk> chunks = {}, std::uint8_t indexLimit = 0) {
    PngRecipe recipe;
    recipe.colourType = colourType;
    recipe.depth = depth;
    recipe.chunks = std::move(chunks);
    recipe.indexLimit = indexLimit;
    return PngFile(recipe);
}

// Four palette entries, and pixel bytes of 3 x 2 pictures with one, three and four samples.
inline const Bytes kPalette{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0};
inline Bytes Samples(std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(i * 41 + 7));
    return b;
}

inline Bytes Tiff(bool bigEndian, std::uint16_t photometric, const std::vector<std::uint32_t>& bits, std::vector<TiffTag> more = {}) {
    const Bytes pixels = Samples(bits.front() == 1 ? 2 : 6 * bits.size());
    std::vector<TiffTag> tags = TiffPictureTags(3, 2, photometric, bits, pixels.size());
    tags.insert(tags.end(), more.begin(), more.end());
    return TiffFile(bigEndian, tags, pixels);
}

inline Bytes CommentBlock() {
    return Join({{0x21, 0xFE, 5}, Text("hello"), {0}});
}

inline TiffTag ColourMap() {
    std::vector<std::uint32_t> map;
    for (int i = 0; i < 3 * 256; ++i) map.push_back(static_cast<std::uint32_t>(i * 257 % 65536));
    return {320, 3, map};
}

}  // namespace imagebytes
