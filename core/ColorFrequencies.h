// A picture's colours with the number of pixels of each: counting them from the pixel rows, the
// orders a table of them is shown in, the most frequent of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/LargeBlock.h"

namespace core {

// One colour of a table packed in one word: the pixel count above the colour, count << 24 |
// 0xRRGGBB. Eight bytes a colour, and ordering the words orders by count, then by colour.
using ColorEntry = std::uint64_t;

inline constexpr int kEntryColorBits = 24;
inline constexpr std::uint32_t EntryColor(ColorEntry e) { return static_cast<std::uint32_t>(e) & 0xFFFFFFu; }
inline constexpr std::uint64_t EntryCount(ColorEntry e) { return e >> kEntryColorBits; }
inline constexpr ColorEntry MakeEntry(std::uint32_t color, std::uint64_t count) {
    return count << kEntryColorBits | (color & 0xFFFFFFu);
}

// A picture has more pixels than a colour table counts. Not a shortage of memory: the same
// picture fails however much there is.
class ColorTableTooLarge : public std::length_error {
public:
    explicit ColorTableTooLarge(std::uint64_t pixels);
    std::uint64_t Pixels() const noexcept { return FPixels; }
    // The most pixels a table counts.
    static std::uint64_t MaxPixels() noexcept;

private:
    std::uint64_t FPixels;
};

// The distinct colours of a picture, each with its pixel count; built in ascending colour order.
// The entries may be reordered in place (SortColorEntries, KeepAtMost): the table needs no more
// memory than its eight bytes a colour in any order.
class ColorFrequencies {
public:
    ColorFrequencies() = default;
    // Takes `size` entries in `entries`, of `pixels` pixels in all.
    ColorFrequencies(std::unique_ptr<ColorEntry[], FreeLargeBlock> entries, std::size_t size, std::uint64_t pixels)
        : FEntries(std::move(entries)), FSize(size), FPixels(pixels) {}

    std::size_t Size() const noexcept { return FSize; }
    bool Empty() const noexcept { return FSize == 0; }
    // The pixels counted: the sum of all counts (transparent pixels left out are not in it).
    std::uint64_t Pixels() const noexcept { return FPixels; }
    std::span<ColorEntry> Entries() noexcept { return {FEntries.get(), FSize}; }
    std::span<const ColorEntry> Entries() const noexcept { return {FEntries.get(), FSize}; }
    std::uint32_t Color(std::size_t i) const noexcept { return EntryColor(FEntries[i]); }
    std::uint64_t Count(std::size_t i) const noexcept { return EntryCount(FEntries[i]); }

private:
    std::unique_ptr<ColorEntry[], FreeLargeBlock> FEntries;
    std::size_t FSize = 0;
    std::uint64_t FPixels = 0;
};

// Counts the colours (words 0x??RRGGBB, the top byte not part of the colour) over `rows` rows of
// `width` words; row r starts at bits + r * stride bytes (stride may be negative, or larger than
// width * 4 for padded rows), the layout ColorBitTable takes. With skipTransparent, pixels whose
// top byte is 0 are left out (for pictures whose top byte is real alpha). `progress`, when given,
// hears percentages 0..100 rising, at most once for each.
//
// It reads the rows twice and needs at most 8 bytes for each pixel counted while it runs; the
// table keeps 8 bytes a colour. Throws ColorTableTooLarge beyond MaxPixels and std::bad_alloc
// when the memory cannot be had.
ColorFrequencies CountColors(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows,
                             bool skipTransparent = false, const std::function<void(int)>& progress = {});

// The same count for a picture that arrives a few rows at a time while it is decoded: Begin with
// the number of pixels to come, Add for every part (the row layout of CountColors), then Finish.
// The pixels are gathered in the block that becomes the table, so memory stays as CountColors'.
class ColorFrequencyCounter {
public:
    // Throws as CountColors does.
    void Begin(std::uint64_t pixels, bool skipTransparent = false);
    // Throws std::length_error when more pixels come than Begin was told.
    void Add(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows);
    // The table of everything added; the counter is empty afterwards.
    ColorFrequencies Finish();

private:
    std::unique_ptr<ColorEntry[], FreeLargeBlock> FBlock;
    std::uint64_t FCapacity = 0;  // pixels the block has room for
    std::uint64_t FKept = 0;      // pixels gathered
    bool FSkipTransparent = false;
    std::vector<std::uint32_t> FBuckets;  // pixels gathered in each bucket of the count
};

// The columns a table is ordered by. Every order breaks ties by ascending colour value, so an
// order is the same whatever order the entries were in.
enum class ColorColumn { Color, Red, Green, Blue, Count };

// Sorts the entries in place by the column, ascending or descending, in time linear in their
// number and with no memory beyond a few kilobytes of stack.
void SortColorEntries(std::span<ColorEntry> entries, ColorColumn column, bool descending);

// Moves the entries of at most maxCount pixels to the front, in no particular order, and returns
// how many there are.
std::size_t KeepAtMost(std::span<ColorEntry> entries, std::uint64_t maxCount);

struct ColorFrequency {
    std::uint32_t color = 0;  // 0x00RRGGBB
    std::uint64_t count = 0;
};

// The n most frequent colours of a table, most frequent first, ties by ascending colour value;
// fewer when the table has fewer colours. The table is not changed.
std::vector<ColorFrequency> MostFrequentColors(const ColorFrequencies& table, std::size_t n);

// The n most frequent colours of the rows (the layout of CountColors).
std::vector<ColorFrequency> TopColors(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width,
                                      std::int32_t rows, std::size_t n);

}  // namespace core
