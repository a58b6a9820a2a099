// Tests for the palette files: each format read back, the colour table's limit of 256 colours,
// and a long table arriving in pieces.
#include "core/PaletteFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using core::MakeEntry;
using core::PaletteFormat;

// The name is fixed, so the Gpl case can expect it in its header. The count in pieces is added to
// and not reset, so the caller must start it at zero.
std::string Written(PaletteFormat format, const std::vector<core::ColorEntry>& rows, std::uint64_t pixels,
                    std::size_t* pieces = nullptr) {
    std::string bytes;
    core::WritePalette(format, rows, pixels, "sunset.png", [&](std::string_view piece) {
        bytes += piece;
        if (pieces) ++*pieces;
    });
    return bytes;
}

// Text after the last ending is reported as a failure and left out of the result; empty text gives
// no lines.
std::vector<std::string> Lines(const std::string& text, const char* ending) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find(ending, at);
        EXPECT_NE(end, std::string::npos) << "the last line has its line ending";
        // EXPECT_NE lets the loop go on, and npos plus a one-character ending would wrap to 0 and
        // split the text again forever.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + std::strlen(ending);
    }
    return lines;
}

// Three colours in the table's order (most pixels first), of 6 pixels.
const std::vector<core::ColorEntry> kRows = {MakeEntry(0xFF8000, 3), MakeEntry(0x000000, 2), MakeEntry(0x0A0B0C, 1)};

TEST(PaletteFiles, EachFormatReadsBackInTheRowsOrder) {
    struct Case {
        PaletteFormat format;
        const char* ending;
        std::vector<std::string> lines;
    };
    // Shares are percentages of the 6 pixels passed below: 3 of 6 is 50.0, 2 of 6 is 33.333.
    for (const Case& c : {
             Case{PaletteFormat::Gpl, "\n",
                  {"GIMP Palette", "Name: sunset.png", "Columns: 16", "#", "255 128   0\t#ff8000", "  0   0   0\t#000000",
                   " 10  11  12\t#0a0b0c"}},
             Case{PaletteFormat::Pal, "\r\n", {"JASC-PAL", "0100", "3", "255 128 0", "0 0 0", "10 11 12"}},
             Case{PaletteFormat::Hex, "\n", {"ff8000", "000000", "0a0b0c"}},
             Case{PaletteFormat::Csv, "\r\n",
                  {"colour,r,g,b,pixels,share", "#FF8000,255,128,0,3,50.0", "#000000,0,0,0,2,33.333",
                   "#0A0B0C,10,11,12,1,16.667"}},
         }) {
        SCOPED_TRACE(static_cast<int>(c.format));
        EXPECT_EQ(Lines(Written(c.format, kRows, 6), c.ending), c.lines);
    }
}

TEST(PaletteFiles, AdobeColourTableHoldsUpTo256AndRefusesMore) {
    const std::string act = Written(PaletteFormat::Act, kRows, 6);
    // 256 entries of 3 bytes and 4 closing bytes make 772. The check must stop the test, as
    // substr(768) throws on a shorter string.
    ASSERT_EQ(act.size(), 772u);
    // The explicit length keeps the zero bytes, which would otherwise end the literal early.
    EXPECT_EQ(act.substr(0, 9), std::string("\xFF\x80\x00\x00\x00\x00\x0A\x0B\x0C", 9));
    EXPECT_EQ(act.substr(9, 759), std::string(759, '\0')) << "unused entries are black";
    EXPECT_EQ(act.substr(768), std::string("\x00\x03\xFF\xFF", 4)) << "count 3, no transparent colour";

    std::vector<core::ColorEntry> many;
    // Greys from 0x000000 to 0xFFFFFF, then i = 256 wraps to 0x010100, so all 257 colours differ.
    for (std::uint32_t i = 0; i < 257; ++i) many.push_back(MakeEntry(i * 0x010101u % 0x1000000u, 1));
    bool wrote = false;
    try {
        // The flag stays false only if the count is checked before the first piece is handed over.
        core::WritePalette(PaletteFormat::Act, many, 257, "", [&](std::string_view) { wrote = true; });
        FAIL() << "257 colours written";
    } catch (const core::PaletteTooLarge& e) {
        EXPECT_EQ(e.Colours(), 257u);
        EXPECT_EQ(e.Most(), 256u);
    }
    EXPECT_FALSE(wrote) << "nothing of a refused table is written";
    many.pop_back();
    const std::string full = Written(PaletteFormat::Act, many, 256);
    // Entry 255 starts at 255 * 3 = 765; the count is stored high byte first, so 256 is 01 00.
    EXPECT_EQ(full.substr(765, 7), std::string("\xFF\xFF\xFF\x01\x00\xFF\xFF", 7)) << "the 256th colour and count 256";
}

TEST(PaletteFiles, ALongTableArrivesInPiecesAndANameStaysOnItsLine) {
    std::vector<core::ColorEntry> rows;
    for (std::uint32_t i = 0; i < 100000; ++i) rows.push_back(MakeEntry(i, 1));
    std::size_t pieces = 0;
    const std::string hex = Written(PaletteFormat::Hex, rows, rows.size(), &pieces);
    // Each row is six digits and a newline: 100000 * 7 bytes. The last colour, 99999, is 0x01869F.
    EXPECT_EQ(hex.size(), 700000u);
    EXPECT_GT(pieces, 5u);
    EXPECT_EQ(hex.substr(hex.size() - 7), "01869f\n");

    std::string gpl;
    core::WritePalette(PaletteFormat::Gpl, kRows, 6, "two\r\nlines", [&](std::string_view p) { gpl += p; });
    // The carriage return and the line feed each become a space, hence two spaces; the two lines
    // take 13 + 17 = 30 bytes.
    EXPECT_EQ(gpl.substr(0, 30), "GIMP Palette\nName: two  lines\n");
}

}  // namespace
