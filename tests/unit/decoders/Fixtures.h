// Small pictures of known pixels in each format the tests read: written by WIC's encoders where
// Wine has one (PNG, GIF, TIFF, JPEG) and byte by byte where it has none (ICO, TGA, GIF details).
#pragma once

#include "WicTestSupport.h"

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

// A GIF of the rows (at most 6 pixels, 8 colours) whose palette entry `transparent` is transparent.
inline Bytes TransparentGif(const Rows& rows, std::uint8_t transparent) {
    const std::uint16_t width = static_cast<std::uint16_t>(rows.front().size());
    const std::uint16_t height = static_cast<std::uint16_t>(rows.size());
    Bytes b{'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, width), Put16(b, height);
    b.push_back(0xF2), b.push_back(0), b.push_back(0);     // global table of 8 entries
    std::vector<std::uint8_t> indices;
    for (const auto& row : rows)
        for (std::uint32_t p : row) {
            indices.push_back(static_cast<std::uint8_t>(indices.size()));
            b.push_back(static_cast<std::uint8_t>(p >> 16)), b.push_back(static_cast<std::uint8_t>(p >> 8));
            b.push_back(static_cast<std::uint8_t>(p));
        }
    b.resize(13 + 8 * 3, 0);
    b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0, transparent, 0});  // graphic control: transparency
    b.push_back(0x2C), Put16(b, 0), Put16(b, 0), Put16(b, width), Put16(b, height), b.push_back(0);
    PutGifPixels(b, indices);
    b.push_back(0x3B);
    return b;
}

// A baseline TIFF header of a width x height 8-bit grey picture whose single strip holds only 16
// bytes: enough for a decoder to report the size without reading pixels.
inline Bytes HugeTiff(std::uint32_t width, std::uint32_t height) {
    Bytes b{'I', 'I', 42, 0};
    Put32(b, 8);
    const std::uint32_t entries = 9;
    const std::uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
    Put16(b, entries);
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        Put16(b, tag), Put16(b, type), Put32(b, 1);
        type == 3 ? (Put16(b, static_cast<std::uint16_t>(value)), Put16(b, 0)) : Put32(b, value);
    };
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, 8);           // bits per sample
    entry(259, 3, 1);           // no compression
    entry(262, 3, 1);           // black is zero
    entry(273, 4, dataOffset);  // strip offset
    entry(277, 3, 1);           // samples per pixel
    entry(278, 4, height);      // rows per strip
    entry(279, 4, 16);          // strip byte count
    Put32(b, 0);
    b.resize(b.size() + 16, 0x80);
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
