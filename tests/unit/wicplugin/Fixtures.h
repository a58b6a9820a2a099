// Small pictures of known pixels in each format the tests read: written by WIC's encoders where
// Wine has one (PNG, GIF, TIFF, JPEG) and byte by byte where it has none (ICO, TGA) or where a test
// needs header details an encoder does not write (PNG chunks, GIF blocks, TIFF tags, JPEG segments).
#pragma once

#include "WicTestSupport.h"

#include <algorithm>

#include "support/ImageFileBytes.h"

namespace wictest {

using namespace imagebytes;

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
