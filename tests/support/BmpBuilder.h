// Builds BMP files in memory for tests: every header kind, bit count and compression, plus lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace bmptest {

// The DIB header kinds, by their size in bytes.
enum class DibHeader : std::uint32_t { Core = 12, Info = 40, Info52 = 52, Info56 = 56, V4 = 108, V5 = 124 };

// Values of the compression field.
inline constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitFields = 3, kBiJpeg = 4, kBiPng = 5;

struct BmpRecipe {
    DibHeader header = DibHeader::Info;
    std::int32_t width = 1;
    std::int32_t height = 1;             // negative: top-down
    std::uint16_t bitCount = 24;
    std::uint32_t compression = kBiRgb;
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB, written as the colour table
    // Written after a 40-byte header when compression is BI_BITFIELDS, and always inside
    // headers of 52 bytes and more.
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;

    // Pixel values, top image row first whatever the direction: palette indices, 16-bit words,
    // 0xRRGGBB for 24 bits, 32-bit words. Missing rows and values are 0; no rows at all (or a
    // width below 1) writes no pixel data, so huge or absurd dimensions cost nothing.
    std::vector<std::vector<std::uint32_t>> rows;
    // Written verbatim instead of `rows` (run-length data, short or odd pixel blocks).
    std::optional<std::vector<std::uint8_t>> rawPixels;

    // Lies: replace the values the builder would compute.
    std::optional<std::uint32_t> headerSizeField, fileSizeField, offBitsField, sizeImageField, clrUsedField;
    std::uint16_t planes = 1;
    std::size_t gapBeforePixels = 0;     // filler bytes between colour table and pixels
};

inline void Poke16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t v) {
    bytes.at(at) = static_cast<std::uint8_t>(v);
    bytes.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

inline void Poke32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bytes per stored row, padded to 4.
inline std::size_t BmpStride(std::int32_t width, unsigned bitCount) {
    return (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
}

// Packs `recipe.rows` the way the file stores them.
inline std::vector<std::uint8_t> PackBmpRows(const BmpRecipe& recipe) {
    if (recipe.rows.empty() || recipe.width < 1) return {};
    const std::size_t rows = static_cast<std::size_t>(std::abs(static_cast<long long>(recipe.height)));
    const std::size_t width = static_cast<std::size_t>(recipe.width);
    const std::size_t stride = BmpStride(recipe.width, recipe.bitCount);
    std::vector<std::uint8_t> out(stride * rows, 0);
    for (std::size_t visual = 0; visual < rows && visual < recipe.rows.size(); ++visual) {
        const std::size_t fileRow = recipe.height < 0 ? visual : rows - 1 - visual;
        std::uint8_t* p = out.data() + fileRow * stride;
        const auto& values = recipe.rows[visual];
        for (std::size_t x = 0; x < width && x < values.size(); ++x) {
            const std::uint32_t v = values[x];
            switch (recipe.bitCount) {
            case 1: p[x / 8] |= static_cast<std::uint8_t>((v & 1) << (7 - x % 8)); break;
            case 4: p[x / 2] |= static_cast<std::uint8_t>((v & 0xF) << (x % 2 ? 0 : 4)); break;
            case 8: p[x] = static_cast<std::uint8_t>(v); break;
            case 16: p[2 * x] = static_cast<std::uint8_t>(v); p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8); break;
            case 24:
                p[3 * x] = static_cast<std::uint8_t>(v);
                p[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                p[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
                break;
            case 32:
                for (int i = 0; i < 4; ++i) p[4 * x + i] = static_cast<std::uint8_t>(v >> (8 * i));
                break;
            default: break;
            }
        }
    }
    return out;
}

inline std::vector<std::uint8_t> BuildBmp(const BmpRecipe& recipe) {
    const std::uint32_t headerSize = static_cast<std::uint32_t>(recipe.header);
    const bool core = recipe.header == DibHeader::Core;
    const bool masksAfterHeader = recipe.header == DibHeader::Info && recipe.compression == kBiBitFields;
    const std::vector<std::uint8_t> pixels = recipe.rawPixels ? *recipe.rawPixels : PackBmpRows(recipe);

    std::vector<std::uint8_t> out(14 + headerSize + (masksAfterHeader ? 12 : 0), 0);
    for (std::uint32_t c : recipe.palette) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c >> 16));
        if (!core) out.push_back(0);
    }
    out.resize(out.size() + recipe.gapBeforePixels, 0xCC);
    const std::size_t pixelsAt = out.size();
    out.insert(out.end(), pixels.begin(), pixels.end());

    out[0] = 'B';
    out[1] = 'M';
    Poke32(out, 2, recipe.fileSizeField.value_or(static_cast<std::uint32_t>(out.size())));
    Poke32(out, 10, recipe.offBitsField.value_or(static_cast<std::uint32_t>(pixelsAt)));
    Poke32(out, 14, recipe.headerSizeField.value_or(headerSize));
    if (core) {
        Poke16(out, 18, static_cast<std::uint16_t>(recipe.width));
        Poke16(out, 20, static_cast<std::uint16_t>(recipe.height));
        Poke16(out, 22, recipe.planes);
        Poke16(out, 24, recipe.bitCount);
        return out;
    }
    const std::size_t full = recipe.bitCount <= 8 ? std::size_t{1} << recipe.bitCount : 0;
    const std::uint32_t clrUsed = recipe.palette.size() == full ? 0 : static_cast<std::uint32_t>(recipe.palette.size());
    Poke32(out, 18, static_cast<std::uint32_t>(recipe.width));
    Poke32(out, 22, static_cast<std::uint32_t>(recipe.height));
    Poke16(out, 26, recipe.planes);
    Poke16(out, 28, recipe.bitCount);
    Poke32(out, 30, recipe.compression);
    Poke32(out, 34, recipe.sizeImageField.value_or(static_cast<std::uint32_t>(pixels.size())));
    Poke32(out, 38, 2835);  // 72 dpi
    Poke32(out, 42, 2835);
    Poke32(out, 46, recipe.clrUsedField.value_or(clrUsed));
    const std::size_t masksAt = 14 + 40;  // inside a 52+ header or right after a 40-byte one
    if (masksAfterHeader || headerSize >= 52) {
        Poke32(out, masksAt, recipe.redMask);
        Poke32(out, masksAt + 4, recipe.greenMask);
        Poke32(out, masksAt + 8, recipe.blueMask);
    }
    if (headerSize >= 56) Poke32(out, masksAt + 12, recipe.alphaMask);
    if (headerSize >= 108) Poke32(out, masksAt + 16, 0x73524742);  // colour space "sRGB"
    return out;
}

}  // namespace bmptest
