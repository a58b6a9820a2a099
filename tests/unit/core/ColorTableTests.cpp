// Tests for counting without sorting: the bit table against the sorting count.
#include "core/ColorTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/ColorCount.h"
#include "core/ColorSort.h"

namespace {

// The window's way: copy runs, sort, count changes.
std::int32_t SortingCount(const std::vector<std::uint32_t>& pixels) {
    // Sized for the worst case, in which no two neighbouring pixels match and every one is kept.
    // Only the first kept entries mean anything afterwards.
    std::vector<core::ColorValue> a(pixels.size());
    const std::int32_t kept = core::CopyColorRuns(pixels.data(), pixels.size(), a.data());
    // The upper bound is inclusive, hence kept - 1. The count that follows compares neighbours, so
    // equal colours must already lie side by side.
    core::QuickSortColors(a.data(), 0, kept - 1);
    return core::CountDistinctSorted(a.data(), kept, [](std::int32_t) {});
}

// Rows are packed here, so the stride is the width times 4 bytes. The height comes from an integer
// division: pixels must hold whole rows, or the leftover ones would be left out of this count but
// not out of SortingCount.
std::uint32_t TableCount(core::ColorBitTable& table, const std::vector<std::uint32_t>& pixels, std::int32_t width) {
    return table.CountDistinct(reinterpret_cast<const std::uint8_t*>(pixels.data()), std::ptrdiff_t{width} * 4, width,
                               static_cast<std::int32_t>(pixels.size() / static_cast<std::size_t>(width)));
}

TEST(ColorBitTable, AgreesWithTheSortingCount) {
    core::ColorBitTable table;  // one table for every case: each count must start from a clean one
    std::mt19937 random(7);
    struct Case {
        std::int32_t width, height;
        std::uint32_t colourRange;  // colours drawn from [0, range), top byte random
    };
    // The cases go from a single pixel to few colours with many repeats (5 over 4,096 pixels),
    // nearly all distinct (33,667 pixels drawn from 16,777,216) and a wide mix (300,000 pixels
    // drawn from 70,000).
    for (const Case c : {Case{1, 1, 1}, Case{3, 2, 2}, Case{64, 64, 5}, Case{257, 131, 1u << 24},
                         Case{1000, 300, 70000}}) {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(c.width) * c.height);
        // The random top byte makes equal colours differ as 32-bit words, so a count that failed
        // to mask it would come out too high. Both counts read the same pixels, so the test needs
        // no fixed colour values.
        for (auto& p : pixels) p = (random() % c.colourRange) | (random() << 24);
        EXPECT_EQ(TableCount(table, pixels, c.width), static_cast<std::uint32_t>(SortingCount(pixels)))
            << c.width << "x" << c.height;
    }
}

TEST(ColorBitTable, AllColoursAndEdgeValues) {
    core::ColorBitTable table;
    std::vector<std::uint32_t> all(std::size_t{1} << 24);
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = (i * 2654435761u) & 0xFFFFFFu;  // odd factor: a permutation
    // 4096 x 4096 pixels hold each 24-bit colour exactly once, so this call also leaves every
    // colour marked for the next count to clear.
    EXPECT_EQ(TableCount(table, all, 4096), 16777216u);

    const std::vector<std::uint32_t> edges = {0x00000000u, 0xFF000000u, 0x00FFFFFFu, 0xFFFFFFFFu, 0x80000000u};
    // Without their top bytes the five words are only 0x000000 (three times) and 0xFFFFFF (twice),
    // the lowest and highest colours of the table.
    EXPECT_EQ(TableCount(table, edges, 5), 2u);
    EXPECT_TRUE(table.Contains(0));
    EXPECT_TRUE(table.Contains(0xFFFFFF));
    // The count before the last one had marked this colour, so a table that was not cleared in
    // between would fail here.
    EXPECT_FALSE(table.Contains(0x000001));
}

TEST(ColorBitTable, FollowsStrideAndIgnoresPadding) {
    // Two rows of 2 pixels, 3 words apart; the padding word holds a colour that must not count.
    // Walked bottom-up with a negative stride too.
    const std::vector<std::uint32_t> padded = {1, 2, 0xABCDEF, 2, 3, 0xABCDEF};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(padded.data());
    core::ColorBitTable table;
    // The stride is in bytes: 3 words are 12. The rows read are {1, 2} and {2, 3}, so 2 is shared
    // between rows and three colours remain.
    EXPECT_EQ(table.CountDistinct(bytes, 12, 2, 2), 3u);
    EXPECT_FALSE(table.Contains(0xABCDEF));
    // With a negative stride the pointer must start at the row that is last in memory, 12 bytes
    // in; the second step then lands on the first row.
    EXPECT_EQ(table.CountDistinct(bytes + 12, -12, 2, 2), 3u);
    EXPECT_EQ(table.CountDistinct(bytes, 12, 0, 2), 0u);
}

TEST(ColorBitTable, CountsAPictureGivenInParts) {
    // A picture arriving a few rows at a time, a row repeated by a zero stride among them, counts
    // as the whole would; Clear forgets the picture before.
    std::mt19937 random(3);
    std::vector<std::uint32_t> pixels(40 * 9);
    for (auto& p : pixels) p = (random() % 300) | (random() << 24);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels.data());
    core::ColorBitTable table;
    const std::uint32_t whole = TableCount(table, pixels, 40);
    table.Clear();
    table.Add(bytes, 160, 40, 2);
    table.Add(bytes + 2 * 160, 160, 40, 1);
    table.Add(bytes + 3 * 160, 0, 40, 4);  // row 3 four times
    table.Add(bytes + 4 * 160, 160, 40, 5);
    EXPECT_EQ(table.Count(), whole);
    table.Clear();
    table.Add(bytes, 0, 40, 3);
    EXPECT_EQ(table.Count(), TableCount(table, std::vector<std::uint32_t>(pixels.begin(), pixels.begin() + 40), 40));
}

}  // namespace

// Pictures small and large one after another on one table, each part added row by row: a small
// one must see nothing of the large one before it (whose bits it never clears whole) nor the
// other way round, under every filter of the alpha byte.
TEST(ColorBitTable, SmallAndLargePicturesInTurnCountOnlyTheirOwn) {
    core::ColorBitTable table;
    std::mt19937 random(11);
    const std::int32_t width = 64;
    for (const std::int32_t height : {4, 2000, 3, 1, 1100, 2, 1024, 1025, 5}) {
        SCOPED_TRACE(height);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
        // Scattered colours, or (every other picture) runs of one colour across rows whose pixels'
        // alphas vary within a run, as in icons.
        const bool runs = height % 2 == 0;
        std::uint32_t colour = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            if (!runs || random() % 9 == 0) colour = (random() % 5000) * 3001 % (1u << 24);
            pixels[i] = colour | (random() % 3 == 0 ? 0u : random() % 2 ? 0xFF000000u : 0x80000000u);
        }
        for (const auto filter : {core::PixelFilter::All, core::PixelFilter::SkipTransparent, core::PixelFilter::OpaqueOnly}) {
            std::vector<std::uint32_t> taken;
            for (const std::uint32_t p : pixels) {
                const std::uint32_t alpha = p >> 24;
                if (filter == core::PixelFilter::All || (filter == core::PixelFilter::SkipTransparent && alpha != 0) ||
                    (filter == core::PixelFilter::OpaqueOnly && alpha == 0xFF))
                    taken.push_back(p & 0xFFFFFFu);
            }
            std::sort(taken.begin(), taken.end());
            const auto expected = static_cast<std::uint32_t>(std::unique(taken.begin(), taken.end()) - taken.begin());
            table.Start(pixels.size());
            for (std::int32_t y = 0; y < height; y += 3)
                table.Add(reinterpret_cast<const std::uint8_t*>(pixels.data() + static_cast<std::size_t>(y) * width),
                          width * 4, width, std::min(3, height - y), filter);
            EXPECT_EQ(table.Count(), expected) << static_cast<int>(filter);
        }
    }
}
