// Palette files of a colour table's rows.
#include "core/PaletteFiles.h"

#include <cstdio>
#include <string>

#include "core/Format.h"

namespace core {

namespace {

// Bytes gathered before they go to the writer.
constexpr std::size_t kPiece = 64 * 1024;

// Gathers short texts into one buffer and hands them on in larger pieces. It keeps a reference to
// the writer, so the writer must outlive it, and nothing is flushed on destruction: WritePalette
// has to call Flush itself.
class Pieces {
public:
    // The extra 256 bytes let a short line cross the kPiece mark without the buffer having to
    // grow.
    explicit Pieces(const std::function<void(std::string_view)>& write) : FWrite(write) { FBuffer.reserve(kPiece + 256); }
    void operator+=(std::string_view text) {
        FBuffer += text;
        // The size is tested after the whole text went in, so one text is not split between two
        // pieces, and a piece can be somewhat longer than kPiece.
        if (FBuffer.size() >= kPiece) Flush();
    }
    void Flush() {
        // The writer sees the buffer itself, which is emptied right afterwards: it has to copy
        // whatever it wants to keep beyond the call.
        if (!FBuffer.empty()) FWrite(FBuffer);
        FBuffer.clear();
    }

private:
    const std::function<void(std::string_view)>& FWrite;
    std::string FBuffer;
};

// The pattern must take exactly three unsigned numbers (red, green, blue) and give at most 63
// characters, since n is the untruncated length. Red is not masked, so the colour's top byte must
// be 0.
std::string Printf(const char* pattern, std::uint32_t color) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, pattern, color >> 16, (color >> 8) & 0xFF, color & 0xFF);
    return std::string(line, static_cast<std::size_t>(n));
}

// A name on one line of its own.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    return line;
}

// The count in percent of all pixels, 1 of 8 being 12.5; a picture without pixels gives 0 instead
// of a division by zero.
std::string Share(std::uint64_t count, std::uint64_t pixels) {
    const double share = pixels ? static_cast<double>(count) / static_cast<double>(pixels) * 100.0 : 0.0;
    std::string text;
    for (const wchar_t c : FormatFloat(L"0.0##", share)) text += static_cast<char>(c);  // digits and '.' only
    return text;
}

}  // namespace

std::wstring_view PaletteExtension(PaletteFormat format) {
    switch (format) {
    case PaletteFormat::Gpl: return L".gpl";
    case PaletteFormat::Pal: return L".pal";
    case PaletteFormat::Act: return L".act";
    case PaletteFormat::Hex: return L".hex";
    case PaletteFormat::Csv: return L".csv";
    }
    return L"";
}

PaletteTooLarge::PaletteTooLarge(std::size_t colours, std::size_t most)
    : std::length_error("the palette format holds at most " + std::to_string(most) + " colours, not " +
                        std::to_string(colours)),
      FColours(colours),
      FMost(most) {}

// WritePalette relies on this limit: its Act table has room for 256 triples, and the loop that
// fills it does no check of its own.
std::size_t PaletteCapacity(PaletteFormat format) { return format == PaletteFormat::Act ? 256 : SIZE_MAX; }

void WritePalette(PaletteFormat format, std::span<const ColorEntry> rows, std::uint64_t pixels, std::string_view name,
                  const std::function<void(std::string_view)>& write) {
    if (rows.size() > PaletteCapacity(format)) throw PaletteTooLarge(rows.size(), PaletteCapacity(format));
    Pieces out(write);
    switch (format) {
    case PaletteFormat::Gpl:
        // The name passes through OneLine because a line break in it would end the Name line early
        // and put the rest among the header lines.
        out += "GIMP Palette\nName: " + OneLine(name) + "\nColumns: 16\n#\n";
        for (const ColorEntry e : rows) out += Printf("%3u %3u %3u\t", EntryColor(e)) + Printf("#%02x%02x%02x\n", EntryColor(e));
        break;
    case PaletteFormat::Pal:
        out += "JASC-PAL\r\n0100\r\n" + std::to_string(rows.size()) + "\r\n";
        for (const ColorEntry e : rows) out += Printf("%u %u %u\r\n", EntryColor(e));
        break;
    case PaletteFormat::Act: {
        // 256 triples (the unused ones black), then the number of colours and "no transparent
        // colour" (0xFFFF), both big-endian.
        std::string table(772, '\0');
        // Row i takes bytes 3i to 3i+2, so 256 rows end at byte 767, just before the count.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::uint32_t c = EntryColor(rows[i]);
            table[3 * i] = static_cast<char>(c >> 16);
            table[3 * i + 1] = static_cast<char>(c >> 8);
            table[3 * i + 2] = static_cast<char>(c);
        }
        // High byte first: 256 colours are stored as 1, 0 and 16 colours as 0, 16.
        table[768] = static_cast<char>(rows.size() >> 8);
        table[769] = static_cast<char>(rows.size() & 0xFF);
        table[770] = table[771] = static_cast<char>(0xFF);
        out += table;
        break;
    }
    case PaletteFormat::Hex:
        for (const ColorEntry e : rows) out += Printf("%02x%02x%02x\n", EntryColor(e));
        break;
    case PaletteFormat::Csv:
        out += "colour,r,g,b,pixels,share\r\n";
        for (const ColorEntry e : rows)
            out += Printf("#%02X%02X%02X,", EntryColor(e)) + Printf("%u,%u,%u,", EntryColor(e)) +
                   std::to_string(EntryCount(e)) + "," + Share(EntryCount(e), pixels) + "\r\n";
        break;
    }
    // Sends what is left below kPiece; a small palette reaches the writer through this call alone.
    out.Flush();
}

}  // namespace core
