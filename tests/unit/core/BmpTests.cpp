// Tests of the BMP reader: every accepted variant, the tolerated oddities and the rejected lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Bmp.h"
#include "core/PixelConvert.h"
#include "support/BmpBuilder.h"

using bmptest::BmpRecipe;
using bmptest::BuildBmp;
using bmptest::DibHeader;
using core::BmpErrorCode;
using core::PixelFormat;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixels = std::vector<std::uint32_t>;

// What Decode returns: the parsed header and the picture in one common form, whatever bit depth
// and row order the file used.
struct Decoded {
    core::BmpInfo info;
    Pixels topFirst;  // 0x00RRGGBB (or the raw word for 32-bit BI_RGB), top image row first
};

// Hands the pixel data over only as it is asked for, from a copy of exactly those bytes, so that
// ASan sees any read past them.
class PiecewiseSource final : public core::BmpPixelSource {
public:
    explicit PiecewiseSource(Bytes bytes) : FBytes(std::move(bytes)) {}
    void Read(std::uint8_t* dest, std::size_t n) override {
        // Comparing with the remainder avoids adding n to the position, which could wrap; FPos
        // never passes the size, so the subtraction cannot. The exception is not a BmpError, so
        // CodeOf lets it through and the test fails instead of counting it as a rejected file.
        if (n > FBytes.size() - FPos) throw std::logic_error("asked for more than the pixel data");
        std::copy_n(FBytes.data() + FPos, n, dest);
        FPos += n;
    }

private:
    Bytes FBytes;
    std::size_t FPos = 0;
};

// What a stream load does: the file's head alone, then its pixels in order.
core::BmpInfo ReadAsStream(const Bytes& file, Bytes& bits) {
    // Limited to kBmpHeadBytes, or to the whole file when that is shorter. The true file size is
    // passed separately, so offsets can still be checked against it.
    const Bytes head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), core::kBmpHeadBytes)));
    const core::BmpInfo info = core::ReadBmpFileHead(head.data(), head.size(), file.size());
    // The iterator is valid only while pixelOffset lies within the file. The head reader must
    // therefore reject a larger offset before this line is reached; the "bfOffBits past the end"
    // case covers that.
    PiecewiseSource source(Bytes(file.begin() + static_cast<std::ptrdiff_t>(info.pixelOffset), file.end()));
    // A third filler, different from the two in Decode, so a byte the stream path leaves unwritten
    // shows up when the buffers are compared.
    bits.assign(info.layout.ImageSize(), 0x3C);
    core::DecodeBmpPixels(source, info, bits.data());
    return info;
}

// Turns a rejection into a value: the code of a BmpError, or nullopt when the call completes.
// Other exceptions pass through and fail the test.
template <class F>
std::optional<BmpErrorCode> CodeOf(F&& f) {
    try {
        f();
    } catch (const core::BmpError& e) {
        return e.code;
    }
    return std::nullopt;
}

// Reads the file whole from memory and as a stream does; both must give the same picture.
Decoded Decode(const Bytes& file) {
    Decoded d;
    // Throws for a bad header, so the checks below run just for files that get past it. ErrorOf
    // relies on that exception passing through.
    d.info = core::ReadBmpHeader(file.data(), file.size());
    const core::DibLayout& l = d.info.layout;
    // Decoded twice over different garbage: every byte of the section, padding included, must
    // be written, or the picture would depend on what the memory held before.
    Bytes bits(l.ImageSize(), 0xA5), again(l.ImageSize(), 0x5A);
    core::DecodeBmpPixels(file.data(), file.size(), d.info, bits.data());
    core::DecodeBmpPixels(file.data(), file.size(), d.info, again.data());
    EXPECT_EQ(bits, again) << "bytes left unwritten";
    Bytes streamed;
    // The stream path has to agree on format, palette, offset and each byte of the section, not
    // merely on the colours shown.
    const core::BmpInfo info = ReadAsStream(file, streamed);
    EXPECT_EQ(info.format, d.info.format);
    EXPECT_EQ(info.layout.bitCount, l.bitCount);
    EXPECT_EQ(info.layout.palette, l.palette);
    EXPECT_EQ(info.pixelOffset, d.info.pixelOffset);
    EXPECT_EQ(streamed, bits) << "read as a stream";
    // The section holds the bottom row first whichever way the file was stored, and the conversion
    // keeps that order.
    Pixels bottomFirst(static_cast<std::size_t>(l.width) * l.height);
    core::ConvertRowsTo32(l, bits.data(), bottomFirst.data());
    // Turns the rows over: with width 3 and height 2, elements 3 to 5 are appended first and then
    // 0 to 2. The counter is signed, so the loop can end below zero.
    for (std::int32_t y = l.height - 1; y >= 0; --y)
        d.topFirst.insert(d.topFirst.end(), bottomFirst.begin() + y * l.width, bottomFirst.begin() + (y + 1) * l.width);
    return d;
}

// Decode also reads as a stream, but stops before that when the whole-file read throws. The stream
// path is therefore run again on its own, and must fail with the same code.
std::optional<BmpErrorCode> ErrorOf(const Bytes& file) {
    const std::optional<BmpErrorCode> whole = CodeOf([&] { Decode(file); });
    Bytes bits;
    EXPECT_EQ(CodeOf([&] { ReadAsStream(file, bits); }), whole) << "read as a stream";
    return whole;
}

// Distinct colours: red carries the index.
Pixels Ramp(std::size_t n) {
    // Entry 2, for example, is 0x02FD0E. Entry 0 is pure green, so a pixel with index 0 cannot be
    // mistaken for the black of an index past the palette. Up to 256 entries fit; beyond that the
    // index would spill out of the red byte.
    Pixels p;
    for (std::uint32_t i = 0; i < n; ++i) p.push_back((i << 16) | ((255 - i) << 8) | ((i * 7) & 0xFF));
    return p;
}

// The colours an indexed picture shows, top row first; indices past the palette are black.
Pixels Through(const Pixels& palette, const std::vector<Pixels>& rows) {
    Pixels out;
    for (const Pixels& row : rows)
        for (std::uint32_t i : row) out.push_back(i < palette.size() ? palette[i] : 0);
    return out;
}

// The common base of the helpers below. Fields not set here keep the recipe's defaults, and a
// negative height asks for a top-down file.
BmpRecipe Recipe(DibHeader header, std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t compression = bmptest::kBiRgb) {
    BmpRecipe s;
    s.header = header;
    s.width = w;
    s.height = h;
    s.bitCount = bits;
    s.compression = compression;
    return s;
}

// The width comes from the first row, so there must be at least one row, and it has to be read
// before the rows are moved away.
BmpRecipe Indexed(DibHeader header, std::int32_t h, std::uint16_t bits, std::size_t paletteSize, std::vector<Pixels> rows) {
    BmpRecipe s = Recipe(header, static_cast<std::int32_t>(rows[0].size()), h, bits);
    s.palette = Ramp(paletteSize);
    s.rows = std::move(rows);
    return s;
}

// Always uses the bit-field compression, with masks given in the order red, green, blue.
BmpRecipe Masked(DibHeader header, std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
               std::vector<Pixels> rows) {
    BmpRecipe s = Recipe(header, w, h, bits, bmptest::kBiBitFields);
    s.redMask = r;
    s.greenMask = g;
    s.blueMask = b;
    s.rows = std::move(rows);
    return s;
}

// Pixels without masks or palette: the values in the rows are the raw words of the given bit
// depth.
BmpRecipe Direct(DibHeader header, std::int32_t w, std::int32_t h, std::uint16_t bits, std::vector<Pixels> rows) {
    BmpRecipe s = Recipe(header, w, h, bits);
    s.rows = std::move(rows);
    return s;
}

// Takes finished run-length codes in place of rows, so a test can supply broken ones. The palette
// is always full, 256 or 16 entries, which leaves the codes as the sole thing being tested.
BmpRecipe Rle(std::uint32_t compression, std::int32_t w, std::int32_t h, Bytes data) {
    BmpRecipe s = Recipe(DibHeader::Info, w, h, compression == bmptest::kBiRle8 ? 8 : 4, compression);
    s.palette = Ramp(compression == bmptest::kBiRle8 ? 256 : 16);
    s.rawPixels = std::move(data);
    return s;
}

// Run-length pictures shared by several tests; the data starts with the bottom row.
//   bottom row: run of two 7s, absolute run 1 2 3 (clipped to 1 2, one pad byte), end of line
//   middle row: one 9, delta right 2 and up 1
//   top row:    (x = 3) one 4, end of bitmap
const Bytes kRle8Data = {2, 7, 0, 3, 1, 2, 3, 0, 0, 0, 1, 9, 0, 2, 2, 1, 1, 4, 0, 1};
// Listed from the top, the reverse of the data. Pixels the delta passes over hold index 0, which
// shows as the first palette colour and not as black.
const std::vector<Pixels> kRle8Indices = {{0, 0, 0, 4}, {9, 0, 0, 0}, {7, 7, 1, 2}};
//   bottom row: run 1 2, absolute 3 4 5 6 7 (clipped to 3 4 5, one pad byte), end of line
//   top row:    delta right 3, run E F E F (clipped to E F), end of bitmap
const Bytes kRle4Data = {2, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 0, 2, 3, 0, 4, 0xEF, 0, 1};
// The five absolute nibbles fill three bytes, which is why a pad byte follows. In the top row the
// run alternates 14 and 15, and two columns remain for it.
const std::vector<Pixels> kRle4Indices = {{0, 0, 0, 14, 15}, {1, 2, 3, 4, 5}};

// One accepted kind of file. format is what the reader reports about the file, while storageBits
// and storageBitFields describe the section the pixels end up in; the two can differ, as with
// 4-4-4 masks that are stored as 32 bits.
struct Variant {
    std::string name;
    BmpRecipe recipe;
    PixelFormat format;
    std::uint16_t storageBits;
    bool storageBitFields;
    Pixels expected;  // top row first
};

std::vector<Variant> Variants() {
    // Nine pixels need a second byte of which one bit is used, so this catches a reader that
    // handles whole bytes only.
    const std::vector<Pixels> bits1 = {{1, 0, 1, 1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 1, 1, 1, 1, 0}};
    const std::vector<Pixels> bits4 = {{0, 15, 7}, {8, 1, 14}};
    const std::vector<Pixels> bits8 = {{0, 255, 128}, {17, 200, 3}};
    const std::vector<Pixels> rgb24 = {{0x112233, 0xFFFFFF, 0x000000}, {0x0000FF, 0x00FF00, 0xFF0000}};
    const Pixels expected24 = {0x112233, 0xFFFFFF, 0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
    std::vector<Variant> v;
    auto indexed = [&](std::string name, BmpRecipe s, PixelFormat f) {
        // Expected colours and bit count are taken before the recipe is moved into the list.
        const Pixels expected = Through(s.palette, s.rows);
        const std::uint16_t bits = s.bitCount;
        v.push_back({std::move(name), std::move(s), f, bits, false, expected});
    };
    indexed("1 bit, 9 wide", Indexed(DibHeader::Info, 2, 1, 2, bits1), PixelFormat::Bit1);
    // Same rows and same expected picture as the bottom-up file: the sign of the height changes
    // the storage order, not the image.
    indexed("1 bit, top-down", Indexed(DibHeader::Info, -2, 1, 2, bits1), PixelFormat::Bit1);
    indexed("4 bits", Indexed(DibHeader::Info, 2, 4, 16, bits4), PixelFormat::Bit4);
    // Indices 9 and 15 lie beyond the three colours and must come out black.
    indexed("4 bits, 3 colours used", Indexed(DibHeader::Info, 2, 4, 3, {{0, 1, 2}, {2, 9, 15}}), PixelFormat::Bit4);
    indexed("8 bits", Indexed(DibHeader::Info, 2, 8, 256, bits8), PixelFormat::Bit8);
    indexed("8 bits, core header", Indexed(DibHeader::Core, 2, 8, 256, bits8), PixelFormat::Bit8);
    indexed("8 bits, V4 header, top-down", Indexed(DibHeader::V4, -2, 8, 256, bits8), PixelFormat::Bit8);
    indexed("4 bits, core header", Indexed(DibHeader::Core, 2, 4, 16, bits4), PixelFormat::Bit4);

    // 5-5-5 without masks: the top bit is ignored; 16 of 31 widens to 0x84.
    v.push_back({"16 bits 5-5-5", Direct(DibHeader::Info, 2, 2, 16, {{0x7C00, 0x03E0}, {0x001F, 0x8000 | 0x4210}}),
                 PixelFormat::Bit15, 16, false, {0xFF0000, 0x00FF00, 0x0000FF, 0x848484}});
    // The word 0x0400 is 32 of 63 in green, which widens to 0x82. These masks can be kept, so the
    // section stays at 16 bits with bit fields.
    v.push_back({"16 bits 5-6-5 masks after the header",
                 Masked(DibHeader::Info, 2, 2, 16, 0xF800, 0x07E0, 0x001F, {{0xF800, 0x07E0}, {0x001F, 0x0400}}),
                 PixelFormat::Bit16, 16, true, {0xFF0000, 0x00FF00, 0x0000FF, 0x008200}});
    v.push_back({"16 bits 5-5-5 masks in a V5 header",
                 Masked(DibHeader::V5, 2, 1, 16, 0x7C00, 0x03E0, 0x001F, {{0x7C00, 0x03FF}}),
                 PixelFormat::Custom, 16, true, {0xFF0000, 0x00FFFF}});
    // Each nibble is repeated to fill a byte: 0x00A5 has green A and blue 5, giving 0x00AA55. The
    // pixels are widened to 32 bits.
    v.push_back({"16 bits 4-4-4 masks, 52-byte header",
                 Masked(DibHeader::Info52, 2, 1, 16, 0x0F00, 0x00F0, 0x000F, {{0x0F00, 0x00A5}}),
                 PixelFormat::Custom, 32, false, {0xFF0000, 0x00AA55}});
    // Red sits in the low bits here. The reader still reports Bit16 but stores 32 bits, so the
    // words have to be rearranged on the way.
    v.push_back({"16 bits blue-first 5-6-5",
                 Masked(DibHeader::Info, 2, 1, 16, 0x001F, 0x07E0, 0xF800, {{0x001F, 0xF800}}),
                 PixelFormat::Bit16, 32, false, {0xFF0000, 0x0000FF}});
    v.push_back({"24 bits", Direct(DibHeader::Info, 3, 2, 24, rgb24), PixelFormat::Bit24, 24, false, expected24});
    v.push_back({"24 bits, top-down", Direct(DibHeader::Info, 3, -2, 24, rgb24), PixelFormat::Bit24, 24, false, expected24});
    v.push_back({"24 bits, core header", Direct(DibHeader::Core, 3, 2, 24, rgb24), PixelFormat::Bit24, 24, false, expected24});
    v.push_back({"24 bits, 56-byte header", Direct(DibHeader::Info56, 3, 2, 24, rgb24), PixelFormat::Bit24, 24, false, expected24});
    // The exception among the expected values: the raw word is compared, top byte included.
    v.push_back({"32 bits keep their top byte", Direct(DibHeader::Info, 2, 1, 32, {{0xFF123456, 0x00ABCDEF}}),
                 PixelFormat::Bit32, 32, false, {0xFF123456, 0x00ABCDEF}});
    // The masks cover the upper three bytes, so the low byte, FF or 00, must leave no trace in the
    // result.
    v.push_back({"32 bits with masks, V4 header",
                 Masked(DibHeader::V4, 2, 1, 32, 0xFF000000, 0x00FF0000, 0x0000FF00, {{0x112233FF, 0xFFFFFF00}}),
                 PixelFormat::Custom, 32, false, {0x112233, 0xFFFFFF}});
    // In 0x20080003 red and green are each 0x200, whose top 8 bits are 0x80, and blue is 3, which
    // drops to 0: hence 0x808000.
    v.push_back({"32 bits 10-10-10 keep the top 8 bits",
                 Masked(DibHeader::Info56, 1, -2, 32, 0x3FF00000, 0x000FFC00, 0x000003FF, {{0x3FF003FF}, {0x20080003}}),
                 PixelFormat::Custom, 32, false, {0xFF00FF, 0x808000}});
    v.push_back({"32 bits, zero blue mask gives 0",
                 Masked(DibHeader::Info, 1, 1, 32, 0x00FF0000, 0x0000FF00, 0, {{0x00123456}}),
                 PixelFormat::Custom, 32, false, {0x123400}});
    v.push_back({"RLE8", Rle(bmptest::kBiRle8, 4, 3, kRle8Data), PixelFormat::Bit8, 8, false, Through(Ramp(256), kRle8Indices)});
    v.push_back({"RLE4", Rle(bmptest::kBiRle4, 5, 2, kRle4Data), PixelFormat::Bit4, 4, false, Through(Ramp(16), kRle4Indices)});
    return v;
}

TEST(Bmp, DecodesEveryVariant) {
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        const Decoded d = Decode(BuildBmp(v.recipe));
        EXPECT_EQ(d.info.format, v.format);
        EXPECT_EQ(d.info.layout.bitCount, v.storageBits);
        EXPECT_EQ(d.info.layout.bitFields, v.storageBitFields);
        EXPECT_EQ(d.info.layout.width, v.recipe.width);
        // The layout's height is positive for top-down files too; the sign does not survive into
        // it.
        EXPECT_EQ(d.info.layout.height, std::abs(v.recipe.height));
        // The section gets a full table whatever the file declared: the 4-bit file with three
        // colours still yields 16 entries. Above 8 bits there is no table.
        EXPECT_EQ(d.info.layout.palette.size(), v.storageBits <= 8 ? std::size_t{1} << v.storageBits : 0);
        EXPECT_EQ(d.topFirst, v.expected);
    }
}

TEST(Bmp, PicturesLargerThanTheReadersBuffersKeepEveryPixel) {
    // Sizes chosen to cross the reader's buffers mid-way: top-down rows read in blocks of about
    // 1 MiB (an odd number of rows in the last one), masked 32-bit rows unpacked in pieces, and
    // run-length codes straddling the ends of the code buffer.
    struct Case {
        std::string name;
        BmpRecipe recipe;
        Pixels expected;
    };
    std::vector<Case> cases;
    // Fills the rows for the builder and the flat list for the comparison from one formula, so the
    // two cannot drift apart.
    auto pattern = [](std::size_t w, std::size_t h, auto value) {
        std::vector<Pixels> rows(h, Pixels(w));
        Pixels flat;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) flat.push_back(rows[y][x] = value(x, y));
        return std::pair{rows, flat};
    };
    {
        // 601 pixels take 1803 bytes, padded to 1804, so 700 rows come to 1,262,800 bytes, more
        // than 1 MiB.
        auto [rows, flat] = pattern(601, 700, [](std::size_t x, std::size_t y) { return static_cast<std::uint32_t>((x * 7919 + y * 104729) & 0xFFFFFF); });
        cases.push_back({"top-down 24 bits over two blocks", Direct(DibHeader::Info, 601, -700, 24, rows), flat});
    }
    {
        // Each row is 70001 * 4 = 280,004 bytes long, so a single row has to be unpacked in
        // several pieces.
        auto [rows, flat] = pattern(70001, 2, [](std::size_t x, std::size_t y) { return static_cast<std::uint32_t>((x * 31 + y) & 0xFFFFFF); });
        cases.push_back({"masked 32 bits, rows wider than the buffer",
                         Masked(DibHeader::Info, 70001, 2, 32, 0xFF0000, 0xFF00, 0xFF, rows), flat});
    }
    {
        // Every row one absolute run of 255 indices and an end of line: 259 bytes a row.
        const std::size_t w = 255, h = 2100;
        Bytes data;
        std::vector<Pixels> indices(h, Pixels(w));
        for (std::size_t y = 0; y < h; ++y) {
            data.insert(data.end(), {0, 255});
            // The sum wraps at 256, which is wanted: each value is a valid index, and neighbouring
            // rows differ by a shift.
            for (std::size_t x = 0; x < w; ++x) data.push_back(static_cast<std::uint8_t>(x + y));
            // The first zero is the pad byte that a run of odd length needs; the other two are the
            // end-of-line code. No end-of-bitmap code follows the last row, which the reader
            // accepts once the picture is complete.
            data.insert(data.end(), {0, 0, 0});
            for (std::size_t x = 0; x < w; ++x) indices[h - 1 - y][x] = static_cast<std::uint8_t>(x + y);  // data starts at the bottom
        }
        cases.push_back({"RLE8 of 540 KB", Rle(bmptest::kBiRle8, w, h, data), Through(Ramp(256), indices)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Decode(BuildBmp(c.recipe)).topFirst == c.expected);  // no dump of a million pixels
    }
}

TEST(Bmp, SectionLayoutMatchesTheFileForUncompressedPixels) {
    // The Windows side hands these bytes to a DIB section as they are: check them directly.
    BmpRecipe s = Masked(DibHeader::Info, 3, 2, 16, 0xF800, 0x07E0, 0x001F, {{1, 2, 3}, {4, 5, 6}});
    const Bytes file = BuildBmp(s);
    const core::BmpInfo info = core::ReadBmpHeader(file.data(), file.size());
    // Three 16-bit pixels take 6 bytes, and rows are rounded up to a multiple of 4.
    EXPECT_EQ(info.layout.Stride(), 8u);
    EXPECT_EQ(info.layout.redMask, 0xF800u);
    EXPECT_EQ(info.layout.greenMask, 0x07E0u);
    EXPECT_EQ(info.layout.blueMask, 0x001Fu);
    Bytes bits(info.layout.ImageSize());
    core::DecodeBmpPixels(file.data(), file.size(), info, bits.data());
    // The last 16 bytes of the file are its two rows of 8. A bottom-up file already has the
    // section's row order, so the bytes must match one for one.
    EXPECT_EQ(bits, Bytes(file.end() - 16, file.end()));
}

// Oddities that must still give a picture. For each the full expected image is listed, so
// accepting the file is not enough.
TEST(Bmp, ToleratesWhatCommonReadersTolerate) {
    struct Case {
        std::string name;
        Bytes file;
        Pixels expected;
    };
    std::vector<Case> cases;
    const std::vector<Pixels> rgb = {{0x010203}, {0x040506}};

    Bytes noPadding = BuildBmp(Direct(DibHeader::Info, 1, 2, 24, rgb));
    // A one-pixel row has 3 bytes of colour and 1 of padding, so the pixels themselves are still
    // complete.
    noPadding.pop_back();  // the last row's single padding byte
    cases.push_back({"last row without padding", noPadding, {0x010203, 0x040506}});

    Bytes topDownNoPadding = BuildBmp(Direct(DibHeader::Info, 1, -2, 24, rgb));
    // The file's last row is the bottom row, which comes first in the section. The missing byte
    // thus belongs in the middle of the buffer, and Decode still demands that it be written.
    topDownNoPadding.pop_back();
    cases.push_back({"top-down, last row without padding", topDownNoPadding, {0x010203, 0x040506}});

    BmpRecipe sizes = Direct(DibHeader::Info, 1, 2, 24, rgb);
    // Both size fields contradict the data and must not influence how much is read.
    sizes.fileSizeField = 0xFFFFFFFF;
    sizes.sizeImageField = 1;
    cases.push_back({"wrong bfSize and biSizeImage", BuildBmp(sizes), {0x010203, 0x040506}});

    BmpRecipe planes = Direct(DibHeader::Info, 1, 2, 24, rgb);
    planes.planes = 0;
    cases.push_back({"biPlanes 0", BuildBmp(planes), {0x010203, 0x040506}});

    BmpRecipe offZero = Indexed(DibHeader::Info, 1, 8, 2, {{1, 0, 1}});
    // With no offset given, the pixels are expected directly after the colour table.
    offZero.offBitsField = 0;
    cases.push_back({"bfOffBits 0", BuildBmp(offZero), Through(offZero.palette, offZero.rows)});

    BmpRecipe gap = Indexed(DibHeader::Info, 1, 8, 2, {{1, 0, 1}});
    // The other way round: a stated offset wins over the end of the table, or the ten gap bytes
    // would be read as pixels.
    gap.gapBeforePixels = 10;
    cases.push_back({"gap before the pixels", BuildBmp(gap), Through(gap.palette, gap.rows)});

    BmpRecipe manyColours = Indexed(DibHeader::Info, 1, 1, 2, {{1, 0}});
    // One bit can address two colours, so the count has to be cut to 2; taking 300 at its word
    // would run into and past the pixels.
    manyColours.clrUsedField = 300;
    cases.push_back({"more colours declared than bits allow", BuildBmp(manyColours), Through(manyColours.palette, manyColours.rows)});

    // Four colours declared, two present before bfOffBits: the others are black.
    BmpRecipe shortTable = Indexed(DibHeader::Info, 1, 8, 2, {{0, 1, 2, 3}});
    shortTable.clrUsedField = 4;
    cases.push_back({"colour table cut by bfOffBits", BuildBmp(shortTable), Through(shortTable.palette, shortTable.rows)});

    // A core header has no field for the number of colours, so 8 bits imply 256. Three are present
    // before the pixels, and index 3 must show black.
    BmpRecipe coreShort = Indexed(DibHeader::Core, 1, 8, 3, {{0, 1, 2, 3}});
    cases.push_back({"core colour table cut by bfOffBits", BuildBmp(coreShort), Through(coreShort.palette, coreShort.rows)});

    const Pixels p8 = Ramp(256), p4 = Ramp(16);
    cases.push_back({"RLE8 ending at the last pixel without end of bitmap",
                     BuildBmp(Rle(bmptest::kBiRle8, 2, 2, {2, 5, 0, 0, 1, 6, 1, 7})), Through(p8, {{6, 7}, {5, 5}})});
    cases.push_back({"RLE8 ending with end of line after the last row",
                     BuildBmp(Rle(bmptest::kBiRle8, 2, 1, {2, 5, 0, 0})), Through(p8, {{5, 5}})});
    // The run of 200 fills both columns, and the run of three 6s that follows has no room left and
    // writes nothing. The end-of-line code still moves to the next row, where 7 takes the first
    // column.
    cases.push_back({"RLE8 run past the end of the row is clipped",
                     BuildBmp(Rle(bmptest::kBiRle8, 2, 2, {200, 5, 3, 6, 0, 0, 1, 7, 0, 1})), Through(p8, {{7, 0}, {5, 5}})});
    // The jump leaves the picture, which ends the decoding without an error; pixels not reached
    // stay at index 0.
    cases.push_back({"RLE8 delta past the end of the picture",
                     BuildBmp(Rle(bmptest::kBiRle8, 2, 2, {1, 5, 0, 2, 200, 200})), Through(p8, {{0, 0}, {5, 0}})});
    // The bytes after the end code would be a run of nine 9s and must be ignored.
    cases.push_back({"RLE8 early end of bitmap leaves index 0",
                     BuildBmp(Rle(bmptest::kBiRle8, 3, 2, {1, 5, 0, 1, 9, 9})), Through(p8, {{0, 0, 0}, {5, 0, 0}})});
    // A run alternates the two nibbles, starting with the high one: three pixels of 0xAB are 10,
    // 11, 10.
    cases.push_back({"RLE4 odd run ends on a high nibble",
                     BuildBmp(Rle(bmptest::kBiRle4, 3, 1, {3, 0xAB, 0, 1})), Through(p4, {{10, 11, 10}})});
    cases.push_back({"RLE4 absolute run missing its pad byte at the very end",
                     BuildBmp(Rle(bmptest::kBiRle4, 5, 1, {0, 5, 0x12, 0x34, 0x50})), Through(p4, {{1, 2, 3, 4, 5}})});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught here so that a rejected file is reported under its own name and the remaining
        // cases still run.
        try {
            EXPECT_EQ(Decode(c.file).topFirst, c.expected);
        } catch (const core::BmpError& e) {
            ADD_FAILURE() << "rejected: " << e.what();
        }
    }
}

// Each case must fail with its particular code, both from memory and as a stream, since ErrorOf
// compares the two.
TEST(Bmp, RejectsLies) {
    struct Case {
        std::string name;
        Bytes file;
        BmpErrorCode code;
    };
    std::vector<Case> cases;
    const BmpRecipe rgb = Direct(DibHeader::Info, 2, 2, 24, {{1, 2}, {3, 4}});
    // The recipe is passed by value, so each change applies to a fresh copy and the base recipe
    // stays valid for the next case.
    auto with = [](BmpRecipe s, auto change) {
        change(s);
        return BuildBmp(s);
    };
    // keep has to be no larger than the file, because resize would otherwise append zeros instead
    // of cutting.
    auto cut = [](Bytes b, std::size_t keep) {
        b.resize(keep);
        return b;
    };

    cases.push_back({"empty", {}, BmpErrorCode::NotBitmap});
    cases.push_back({"one byte", {'B'}, BmpErrorCode::NotBitmap});
    Bytes wrongMagic = BuildBmp(rgb);
    wrongMagic[1] = 'A';
    cases.push_back({"wrong magic", wrongMagic, BmpErrorCode::NotBitmap});
    cases.push_back({"file header only", cut(BuildBmp(rgb), 14), BmpErrorCode::Truncated});
    cases.push_back({"cut inside the info header", cut(BuildBmp(rgb), 30), BmpErrorCode::Truncated});
    cases.push_back({"header size 64", with(rgb, [](BmpRecipe& s) { s.headerSizeField = 64; }), BmpErrorCode::BadHeader});
    cases.push_back({"header size 0", with(rgb, [](BmpRecipe& s) { s.headerSizeField = 0; }), BmpErrorCode::BadHeader});
    cases.push_back({"bit count 7", with(rgb, [](BmpRecipe& s) { s.bitCount = 7; }), BmpErrorCode::BadHeader});
    // These counts are reported as unsupported, whereas the 7 above counts as a bad header; the
    // two answers must stay distinct.
    for (std::uint16_t bits : {0, 2, 64})
        cases.push_back({"bit count " + std::to_string(bits), with(rgb, [&](BmpRecipe& s) { s.bitCount = bits; }), BmpErrorCode::Unsupported});
    for (std::uint32_t c : {bmptest::kBiJpeg, bmptest::kBiPng, 6u, 99u})
        cases.push_back({"compression " + std::to_string(c), with(rgb, [&](BmpRecipe& s) { s.compression = c; }), BmpErrorCode::Unsupported});
    cases.push_back({"RLE8 with 4 bits", with(rgb, [](BmpRecipe& s) { s.compression = bmptest::kBiRle8; s.bitCount = 4; }), BmpErrorCode::Unsupported});
    cases.push_back({"RLE4 with 8 bits", with(rgb, [](BmpRecipe& s) { s.compression = bmptest::kBiRle4; s.bitCount = 8; }), BmpErrorCode::Unsupported});
    cases.push_back({"bit fields with 24 bits", with(rgb, [](BmpRecipe& s) { s.compression = bmptest::kBiBitFields; }), BmpErrorCode::Unsupported});
    // The height is changed afterwards, as Rle passes its data through without regard to
    // direction. The code is valid, so the direction alone causes the rejection.
    cases.push_back({"top-down RLE8", with(Rle(bmptest::kBiRle8, 2, 2, {0, 1}), [](BmpRecipe& s) { s.height = -2; }), BmpErrorCode::Unsupported});

    cases.push_back({"width 0", with(rgb, [](BmpRecipe& s) { s.width = 0; }), BmpErrorCode::BadDimensions});
    cases.push_back({"width -3", with(rgb, [](BmpRecipe& s) { s.width = -3; }), BmpErrorCode::BadDimensions});
    cases.push_back({"height 0", with(rgb, [](BmpRecipe& s) { s.height = 0; }), BmpErrorCode::BadDimensions});
    // The smallest 32-bit value has no positive counterpart, so it must be refused before the sign
    // is removed.
    cases.push_back({"height INT32_MIN", with(rgb, [](BmpRecipe& s) { s.height = std::numeric_limits<std::int32_t>::min(); s.rows.clear(); }),
                     BmpErrorCode::BadDimensions});
    cases.push_back({"core header width 0", with(rgb, [](BmpRecipe& s) { s.header = DibHeader::Core; s.width = 0; }), BmpErrorCode::BadDimensions});

    // Sizes: the file need not hold the data, the header alone is rejected.
    auto big = [&](std::int32_t w, std::int32_t h, std::uint16_t bits) {
        // The rows are dropped, since two short rows would not fit the new size.
        return with(rgb, [&](BmpRecipe& s) { s.width = w; s.height = h; s.bitCount = bits; s.rows.clear(); });
    };
    cases.push_back({"2.5 GB of 24 bits", big(50000, 50000, 24), BmpErrorCode::TooLarge});
    cases.push_back({"stride overflows 32 bits", big(std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), 32),
                     BmpErrorCode::TooLarge});
    // Rounding 0x7FFFFFFD up to a multiple of 4 gives 0x80000000, one more than the largest signed
    // 32-bit value. The next case is already a multiple of 4 and passes the limit, so it fails for
    // want of data instead.
    cases.push_back({"one row one byte past the limit", big(0x7FFFFFFD, 1, 8), BmpErrorCode::TooLarge});
    cases.push_back({"one row at the limit, but no data", big(0x7FFFFFFC, 1, 8), BmpErrorCode::Truncated});
    // At 2 bytes a pixel this is 1.8 billion bytes, below 2 GiB; widened to 4 bytes it is 3.6
    // billion. The limit therefore has to be applied to the section as well as to the file.
    cases.push_back({"16-bit source fits, 32-bit storage does not",
                     BuildBmp(Masked(DibHeader::Info, 30000, 30000, 16, 0xF00, 0xF0, 0xF, {})), BmpErrorCode::TooLarge});

    // The red mask lies entirely within the green one.
    cases.push_back({"overlapping masks", BuildBmp(Masked(DibHeader::Info, 1, 1, 16, 0xF800, 0xFC00, 0x1F, {})), BmpErrorCode::BadMasks});
    cases.push_back({"non-contiguous mask", BuildBmp(Masked(DibHeader::V5, 1, 1, 16, 0xF0F0, 0, 0x000F, {})), BmpErrorCode::BadMasks});
    cases.push_back({"16-bit mask above bit 15", BuildBmp(Masked(DibHeader::Info52, 1, 1, 16, 0x10000, 0x7E0, 0x1F, {})),
                     BmpErrorCode::BadMasks});
    const Bytes masked = BuildBmp(Masked(DibHeader::Info, 1, 1, 16, 0xF800, 0x07E0, 0x1F, {{0}}));
    // Keeps the header, the whole red mask and half of the green one.
    cases.push_back({"masks after the header cut", cut(masked, 14 + 40 + 6), BmpErrorCode::Truncated});
    Bytes offInMasks = masked;
    // Position 10 is where the file header keeps the pixel offset. The value 54 points just behind
    // the info header, where the masks begin.
    bmptest::Poke32(offInMasks, 10, 14 + 40);
    cases.push_back({"bfOffBits inside the masks", offInMasks, BmpErrorCode::BadOffset});

    BmpRecipe table = Indexed(DibHeader::Info, 1, 8, 256, {{0}});
    // With no offset to go by, the colour table has its full 1024 bytes, of which the cut leaves
    // 100.
    table.offBitsField = 0;
    cases.push_back({"colour table past the end", cut(BuildBmp(table), 14 + 40 + 100), BmpErrorCode::Truncated});
    cases.push_back({"bfOffBits past the end", with(rgb, [](BmpRecipe& s) { s.offBitsField = 1000; }), BmpErrorCode::BadOffset});
    cases.push_back({"bfOffBits inside the headers", with(rgb, [](BmpRecipe& s) { s.offBitsField = 20; }), BmpErrorCode::BadOffset});
    // The offset 70 equals the file's size. That is still a legal position, so the complaint is
    // about the missing data and not the offset.
    cases.push_back({"bfOffBits at the end", with(rgb, [](BmpRecipe& s) { s.offBitsField = 14 + 40 + 16; }), BmpErrorCode::Truncated});
    const Bytes full = BuildBmp(rgb);
    // A row is 6 bytes of colour and 2 of padding, so removing 3 bytes takes the last colour byte
    // too.
    cases.push_back({"pixels short by more than the padding", cut(full, full.size() - 3), BmpErrorCode::Truncated});
    cases.push_back({"top-down pixels short", cut(with(rgb, [](BmpRecipe& s) { s.height = -2; }), full.size() - 3), BmpErrorCode::Truncated});

    // The same codes are accepted for a picture of one row; here a second row is still due when
    // the data ends.
    cases.push_back({"RLE8 ends early without end of bitmap", BuildBmp(Rle(bmptest::kBiRle8, 2, 2, {2, 5, 0, 0})), BmpErrorCode::Truncated});
    // The code announces four indices and two follow.
    cases.push_back({"RLE8 absolute run past the end", BuildBmp(Rle(bmptest::kBiRle8, 4, 1, {0, 4, 1, 2})), BmpErrorCode::Truncated});
    cases.push_back({"RLE8 delta cut", BuildBmp(Rle(bmptest::kBiRle8, 4, 2, {0, 2})), BmpErrorCode::Truncated});
    cases.push_back({"RLE4 one byte of data", BuildBmp(Rle(bmptest::kBiRle4, 4, 2, {0})), BmpErrorCode::Truncated});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf(c.file), std::optional<BmpErrorCode>(c.code));
    }
}

TEST(Bmp, DecodeRechecksTheDataItIsGiven) {
    // A header read from the whole file, then pixels decoded from a shorter copy, must not
    // read past the copy.
    const Bytes file = BuildBmp(Direct(DibHeader::Info, 2, 2, 24, {{1, 2}, {3, 4}}));
    const core::BmpInfo info = core::ReadBmpHeader(file.data(), file.size());
    Bytes bits(info.layout.ImageSize());
    // Four bytes fewer is more than the row's 2 bytes of padding, so real pixel data is missing.
    const Bytes shorter(file.begin(), file.end() - 4);
    // Written out instead of EXPECT_THROW because the error's code is checked as well.
    try {
        core::DecodeBmpPixels(shorter.data(), shorter.size(), info, bits.data());
        ADD_FAILURE() << "short data accepted";
    } catch (const core::BmpError& e) {
        EXPECT_EQ(e.code, BmpErrorCode::Truncated);
    }
    core::BmpInfo wrongStorage = info;
    wrongStorage.layout.bitCount = 32;  // would make the copy write past a 24-bit buffer
    // The buffer was sized for the true layout, so the mismatch has to be noticed before anything
    // is written.
    EXPECT_THROW(core::DecodeBmpPixels(file.data(), file.size(), wrongStorage, bits.data()), core::BmpError);
}

TEST(Bmp, EveryErrorHasItsOwnMessage) {
    std::set<std::wstring> seen;
    // The codes are listed by hand, so a new one has to be added here to be checked.
    for (BmpErrorCode c : {BmpErrorCode::NotBitmap, BmpErrorCode::BadHeader, BmpErrorCode::BadDimensions, BmpErrorCode::TooLarge,
                           BmpErrorCode::Truncated, BmpErrorCode::BadOffset, BmpErrorCode::BadMasks, BmpErrorCode::Unsupported}) {
        const std::wstring m = core::BmpErrorMessage(c);
        EXPECT_FALSE(m.empty());
        EXPECT_EQ(m.back(), L'。');
        // insert reports false when the text is already in the set, that is, when two codes share
        // a message.
        EXPECT_TRUE(seen.insert(m).second) << "duplicate message";
        EXPECT_EQ(core::BmpError(c).code, c);
    }
    // One message is pinned word for word; the others are checked for being present, distinct and
    // ended by a full stop.
    EXPECT_EQ(std::wstring(core::BmpErrorMessage(BmpErrorCode::Truncated)), L"ビットマップのデータが途中で切れています。");
}

}  // namespace
