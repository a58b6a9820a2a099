// Counting colours without sorting: the distinct count with a table of one bit per 24-bit colour,
// and the most frequent colours of a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/LargeBlock.h"

namespace core {

// One bit for each of the 2^24 colours: 2 MiB, made once and cleared for each picture, so a
// thread measuring many pictures pays for its pages only once (on Linux one huge page, which
// takes a twentieth of the time of 512 small ones; those cost a millisecond per small picture).
class ColorBitTable {
public:
    static constexpr std::size_t kWords = (std::size_t{1} << 24) / 64;

    ColorBitTable();

    // Counts the distinct colours (words 0x??RRGGBB, top byte ignored) over `rows` rows of
    // `width` words; row r starts at bits + r * stride bytes (stride may be negative, or larger
    // than width * 4 for padded rows). The table is cleared first, and afterwards holds exactly the
    // colours seen. The same as Clear, Add and Count.
    std::uint32_t CountDistinct(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width,
                                std::int32_t rows);

    // The same count in steps, for a picture that arrives a few rows at a time while it is
    // decoded: Clear, then Add for every part (same row layout as CountDistinct), then Count.
    void Clear();
    void Add(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows);
    std::uint32_t Count() const;

    bool Contains(std::uint32_t color) const {
        return (FWords[(color & 0xFFFFFFu) >> 6] >> (color & 63)) & 1u;
    }

private:
    std::unique_ptr<std::uint64_t[], FreeLargeBlock> FWords;
};

struct ColorFrequency {
    std::uint32_t color = 0;  // 0x00RRGGBB
    std::uint64_t count = 0;
};

// The n most frequent colours over the same rows as ColorBitTable::CountDistinct takes, most
// frequent first, ties by ascending colour value; fewer when the picture has fewer colours.
// It copies the pixels and sorts them, so it needs 8 bytes per pixel while it runs (the copy and
// the sort's scratch block); throws std::bad_alloc when they cannot be had.
std::vector<ColorFrequency> TopColors(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width,
                                      std::int32_t rows, std::size_t n);

// Appends the colours (0x00RRGGBB, top byte cleared) of `rows` rows laid out as CountDistinct
// takes them: what TopColors and a caller gathering a picture row by row collect.
void AppendColors(std::vector<std::uint32_t>& colours, const std::uint8_t* bits, std::ptrdiff_t stride,
                  std::int32_t width, std::int32_t rows);

// The same as TopColors from colours already copied out (0x00RRGGBB, in any order), for a caller
// that gathers them row by row. Sorts `colours` in place and needs a scratch block as large while
// it runs; throws std::bad_alloc when it cannot be had or there are more than INT32_MAX colours.
std::vector<ColorFrequency> MostFrequentColors(std::vector<std::uint32_t>& colours, std::size_t n);

}  // namespace core
