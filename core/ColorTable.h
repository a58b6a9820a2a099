// Counting colours without sorting: the distinct count with a table of one bit per 24-bit colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/LargeBlock.h"

namespace core {

// Which pixels of a picture whose words' top byte is alpha are counted.
enum class PixelFilter {
    All,              // every pixel, the top byte ignored
    SkipTransparent,  // all but those with alpha 0
    OpaqueOnly,       // only those with alpha 255
};

// One bit for each of the 2^24 colours: 2 MiB, made once and cleared for each picture, so a
// thread measuring many pictures pays for its pages only once (on Linux one huge page, which
// takes a twentieth of the time of 512 small ones; those cost a millisecond per small picture).
class ColorBitTable {
public:
    static constexpr std::size_t kWords = (std::size_t{1} << 24) / 64;
    // Pictures up to this many pixels are counted as they are added (see Start). Clearing and
    // counting the whole table costs about as much as testing each bit of so many pixels.
    static constexpr std::uint64_t kSmallPicture = std::uint64_t{1} << 16;

    ColorBitTable();

    // Counts the distinct colours (words 0x??RRGGBB, top byte ignored) over `rows` rows of
    // `width` words; row r starts at bits + r * stride bytes (stride may be negative, or larger
    // than width * 4 for padded rows). The table is cleared first, and afterwards holds exactly the
    // colours seen. The same as Clear, Add and Count.
    std::uint32_t CountDistinct(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width,
                                std::int32_t rows);

    // The same count in steps, for a picture that arrives a few rows at a time while it is
    // decoded: Clear or Start, then Add for every part (same row layout as CountDistinct), then
    // Count.
    void Clear();
    // Empties the table for a picture of about `pixels` pixels. One of at most kSmallPicture is
    // counted while it is added, each bit tested before it is set, and the next Start clears only
    // the words it set: a small picture touches neither the whole 2 MiB nor their pages. Larger
    // ones only set bits, which the end counts over the whole table (well under a millisecond).
    void Start(std::uint64_t pixels);
    void Add(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows,
             PixelFilter filter = PixelFilter::All);
    std::uint32_t Count() const;

    bool Contains(std::uint32_t color) const {
        return (FWords[(color & 0xFFFFFFu) >> 6] >> (color & 63)) & 1u;
    }

private:
    std::unique_ptr<std::uint64_t[], FreeLargeBlock> FWords;
    std::vector<std::uint32_t> FTouched;  // the words a small picture made non-zero
    bool FWholeDirty = true;              // whether bits may be anywhere (a larger picture's, or never cleared)
    bool FSmall = false;
    std::uint32_t FCounted = 0;           // a small picture's colours so far
};

}  // namespace core
