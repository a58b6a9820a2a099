// Palette files of a colour table's rows: the palette formats of image editors, a hex list and
// CSV, written as a stream of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/ColorFrequencies.h"

namespace core {

enum class PaletteFormat {
    Gpl,   // GIMP palette: a text header, then "r g b<TAB>#rrggbb" a line
    Pal,   // JASC-PAL: "JASC-PAL", "0100", the number of colours, then "r g b" a line (CR LF)
    Act,   // Adobe colour table: 256 RGB triples and the number of colours, 772 bytes; 256 at most
    Hex,   // one "rrggbb" a line
    Csv,   // "colour,r,g,b,pixels,share": a header line, then one line a colour
};

// The file name extension of the format, with its dot.
std::wstring_view PaletteExtension(PaletteFormat format);

// An Adobe colour table holds 256 colours; more are refused rather than cut.
class PaletteTooLarge : public std::length_error {
public:
    PaletteTooLarge(std::size_t colours, std::size_t most);
    std::size_t Colours() const noexcept { return FColours; }
    std::size_t Most() const noexcept { return FMost; }

private:
    std::size_t FColours, FMost;
};

// The most colours the format holds (SIZE_MAX: no limit).
std::size_t PaletteCapacity(PaletteFormat format);

// Writes the rows in their order as the format, handing the bytes to `write` in pieces of some
// tens of kilobytes. `name` (UTF-8) names the palette where the format has a name; `pixels` is
// the whole the CSV's share is of (percent, rounded to three decimals like the table shows it).
// Throws PaletteTooLarge before writing anything when the format cannot hold the rows.
void WritePalette(PaletteFormat format, std::span<const ColorEntry> rows, std::uint64_t pixels, std::string_view name,
                  const std::function<void(std::string_view)>& write);

}  // namespace core
