// Small pictures of known pixels in each format the tests read: written by WIC's encoders where
// Wine has one (PNG, GIF, TIFF, JPEG) and byte by byte where it has none (ICO, TGA) or where a test
// needs header details an encoder does not write (PNG chunks, GIF blocks, TIFF tags, JPEG segments).
#pragma once

#include "WicTestSupport.h"

#include <algorithm>

#include "decoders/Crc32.h"

namespace wictest {

using Rows = std::vector<std::vector<std::uint32_t>>;  // top-down, 0xAARRGGBB

// 3 x 2: rows of 9 bytes at 24 bits, so every DIB row carries 3 bytes of padding.
inline const Rows& OpaqueRows() {
    static const Rows rows{{0xFF102030, 0xFF405060, 0xFF708090}, {0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203}};
    return rows;
}
inline const Rows& AlphaRows() {
    static const Rows rows{{0xFF102030, 0x80405060, 0x00708090}, {0x40A0B0C0, 0xFFD0E0F0, 0xC0010203}};
    return rows;
}

inline Frame TrueColorFrame(const Rows& rows, bool alpha) {
    Frame f;
    f.width = static_cast<UINT>(rows.front().size());
    f.height = static_cast<UINT>(rows.size());
    f.format = alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
    for (const auto& row : rows)
        for (std::uint32_t p : row)
            for (int c = 0; c < (alpha ? 4 : 3); ++c) f.pixels.push_back(static_cast<std::uint8_t>(p >> (8 * c)));
    return f;
}

// The rows as indices into a palette of their colours, in order of appearance.
inline Frame IndexedFrame(const Rows& rows) {
    Frame f;
    f.width = static_cast<UINT>(rows.front().size());
    f.height = static_cast<UINT>(rows.size());
    f.format = GUID_WICPixelFormat8bppIndexed;
    for (const auto& row : rows)
        for (std::uint32_t p : row) {
            f.pixels.push_back(static_cast<std::uint8_t>(f.palette.size()));
            f.palette.push_back(p);
        }
    return f;
}

// A smooth 24-bit picture, for JPEG and the progress tests.
inline Frame Gradient(UINT width, UINT height) {
    Frame f;
    f.width = width;
    f.height = height;
    f.format = GUID_WICPixelFormat24bppBGR;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            f.pixels.push_back(static_cast<std::uint8_t>(x * 255 / (width - 1)));
            f.pixels.push_back(static_cast<std::uint8_t>(y * 255 / (height - 1)));
            f.pixels.push_back(static_cast<std::uint8_t>((x + y) * 127 / (width + height - 2)));
        }
    return f;
}

// An icon with one 32-bit image: ICONDIR, one entry, a BITMAPINFOHEADER of twice the height,
// bottom-up BGRA rows and an all-zero AND mask.
inline Bytes IcoFile(const Rows& rows) {
    const std::uint32_t width = static_cast<std::uint32_t>(rows.front().size());
    const std::uint32_t height = static_cast<std::uint32_t>(rows.size());
    const std::uint32_t maskStride = (width + 31) / 32 * 4;
    const std::uint32_t imageBytes = 40 + width * 4 * height + maskStride * height;
    Bytes b;
    Put16(b, 0), Put16(b, 1), Put16(b, 1);                 // reserved, icon, one image
    b.push_back(static_cast<std::uint8_t>(width)), b.push_back(static_cast<std::uint8_t>(height));
    b.push_back(0), b.push_back(0);                        // no palette, reserved
    Put16(b, 1), Put16(b, 32), Put32(b, imageBytes), Put32(b, 22);
    Put32(b, 40), Put32(b, width), Put32(b, height * 2), Put16(b, 1), Put16(b, 32);
    for (int i = 0; i < 6; ++i) Put32(b, 0);               // BI_RGB, sizes, densities, colours
    for (std::size_t y = rows.size(); y-- > 0;)
        for (std::uint32_t p : rows[y]) Put32(b, p);
    b.resize(b.size() + maskStride * height, 0);
    return b;
}

// An uncompressed true-colour TGA (type 2), 24 bits, rows bottom-up and unpadded, with the
// version 2 footer.
inline Bytes TgaFile(const Rows& rows) {
    Bytes b{0, 0, 2, 0, 0, 0, 0, 0};
    Put16(b, 0), Put16(b, 0);                              // origin
    Put16(b, static_cast<std::uint16_t>(rows.front().size())), Put16(b, static_cast<std::uint16_t>(rows.size()));
    b.push_back(24), b.push_back(0);                       // bits, bottom-left origin
    for (std::size_t y = rows.size(); y-- > 0;)
        for (std::uint32_t p : rows[y])
            for (int c = 0; c < 3; ++c) b.push_back(static_cast<std::uint8_t>(p >> (8 * c)));
    Put32(b, 0), Put32(b, 0);                              // no extension or developer area
    for (const char c : std::string("TRUEVISION-XFILE.")) b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
    return b;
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
    PutBe32(b, wic::Crc32(b.data() + start, b.size() - start));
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

// A picture the plug-in must reproduce exactly, with the depth it must deliver.
struct Sample {
    std::string name;
    Bytes bytes;
    Rows rows;
    int bitCount;
};

inline std::vector<Sample> LosslessSamples() {
    Rows transparent = OpaqueRows();
    transparent[0][2] &= 0x00FFFFFF;  // palette entry 2 is the transparent one
    return {
        {"PNG", Encode(GUID_ContainerFormatPng, {TrueColorFrame(OpaqueRows(), false)}), OpaqueRows(), 24},
        {"PNG with alpha", Encode(GUID_ContainerFormatPng, {TrueColorFrame(AlphaRows(), true)}), AlphaRows(), 32},
        {"GIF", Encode(GUID_ContainerFormatGif, {IndexedFrame(OpaqueRows())}), OpaqueRows(), 24},
        {"GIF with a transparent colour", TransparentGif(OpaqueRows(), 2), transparent, 32},
        {"TIFF", Encode(GUID_ContainerFormatTiff, {TrueColorFrame(OpaqueRows(), false)}), OpaqueRows(), 24},
        {"ICO", IcoFile(AlphaRows()), AlphaRows(), 32},
        {"TGA", TgaFile(OpaqueRows()), OpaqueRows(), 24},
    };
}

inline Bytes JpegFile(UINT width, UINT height) {
    return Encode(GUID_ContainerFormatJpeg, {Gradient(width, height)});
}

}  // namespace wictest
