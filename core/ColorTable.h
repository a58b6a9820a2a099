// Counting colours without sorting: the distinct count with a table of one bit per 24-bit colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

}  // namespace core
