// Tests for the colour table: the count against a plain map, transparent pixels left out, the
// count in parts, the orders, the filter, the most frequent colours and the size limit.
#include "core/ColorFrequencies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "fuzz/ColorFrequenciesFuzzOne.h"

namespace {

using core::ColorColumn;
using core::ColorEntry;

// Checks colour tables built from 32-bit pixel words against simple models: a std::map for the
// counts, std::sort for the orders and hand-counted pictures for the rest. Pixels reach the
// counter as a byte pointer with a stride in bytes, either whole through CountColors or in pieces
// through Begin, Add and Finish. The resulting entries pack a colour with its count, and the
// sorting and filtering tests work on such entries directly. The random inputs use fixed seeds.
const std::uint8_t* Bytes(const std::vector<std::uint32_t>& words) {
    return reinterpret_cast<const std::uint8_t*>(words.data());
}

// Assigns rather than adds, so a colour split over two entries shows up as a wrong count instead
// of being merged unnoticed.
std::map<std::uint32_t, std::uint64_t> AsMap(const core::ColorFrequencies& table) {
    std::map<std::uint32_t, std::uint64_t> m;
    for (std::size_t i = 0; i < table.Size(); ++i) m[table.Color(i)] = table.Count(i);
    return m;
}

TEST(CountColors, AgreesWithAMapOverStridesBucketsAndAlpha) {
    std::mt19937 random(11);
    struct Case {
        std::int32_t width, height, padding;  // padding words after each row, holding a stray colour
        std::uint32_t colours;                // colours drawn from [0, colours): few give full buckets
        bool bottomUp, skipTransparent;
    };
    for (const Case c : {Case{1, 1, 0, 1, false, false}, Case{5, 3, 1, 7, true, false}, Case{300, 200, 1, 500, false, true},
                         Case{300, 200, 0, 1u << 24, true, true}, Case{64, 64, 3, 4096 * 3, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " colours " << c.colours);
        const std::int32_t rowWords = c.width + c.padding;
        std::vector<std::uint32_t> words(static_cast<std::size_t>(rowWords) * c.height);
        std::map<std::uint32_t, std::uint64_t> expected;
        std::uint64_t pixels = 0;
        for (std::int32_t y = 0; y < c.height; ++y)
            for (std::int32_t x = 0; x < rowWords; ++x) {
                // Alpha 0 for about a quarter of the pixels.
                const std::uint32_t alpha = random() % 4 == 0 ? 0 : random() % 256;
                // Drawn colours stay below 1 << 24, so the alpha byte never overlaps them. The
                // padding word is opaque and its colour lies outside the range drawn in the cases
                // that have padding, so counting a single padding word breaks the comparison, even
                // when transparent pixels are skipped.
                const std::uint32_t word = x < c.width ? (random() % c.colours) | alpha << 24 : 0xFFABCDEFu;
                words[static_cast<std::size_t>(y) * rowWords + x] = word;
                // The model's key drops the alpha byte: pixels that differ only in alpha are one
                // colour.
                if (x < c.width && !(c.skipTransparent && alpha == 0)) ++expected[word & 0xFFFFFF], ++pixels;
            }
        const std::ptrdiff_t stride = std::ptrdiff_t{rowWords} * 4;
        // Bottom-up starts at the last row in memory and steps back. For the 5x3 case with one
        // padding word the stride is 24 bytes, so the first row read lies at byte 48.
        const std::uint8_t* first = Bytes(words) + (c.bottomUp ? (c.height - 1) * stride : 0);
        const auto table = core::CountColors(first, c.bottomUp ? -stride : stride, c.width, c.height, c.skipTransparent);
        EXPECT_EQ(AsMap(table), expected);
        EXPECT_EQ(table.Pixels(), pixels);
        EXPECT_TRUE(std::is_sorted(table.Entries().begin(), table.Entries().end(),
                                   [](ColorEntry a, ColorEntry b) { return core::EntryColor(a) < core::EntryColor(b); }));

        // Given a few rows at a time, as a decoder gives them, the table is the same.
        core::ColorFrequencyCounter counter;
        // Begin takes the pixel total of the whole picture, not of the first part.
        counter.Begin(std::uint64_t(c.width) * c.height, c.skipTransparent);
        // 200 rows make 28 parts of 7 and a last one of 4. These parts run top-down even in the
        // bottom-up cases, so the table must not depend on row order.
        for (std::int32_t y = 0; y < c.height; y += 7)
            counter.Add(Bytes(words) + y * stride, stride, c.width, std::min(7, c.height - y));
        const auto parts = counter.Finish();
        // The three-iterator std::equal below reads as many entries from the second table as the
        // first has, so the sizes must agree first.
        ASSERT_EQ(parts.Size(), table.Size());
        EXPECT_TRUE(std::equal(parts.Entries().begin(), parts.Entries().end(), table.Entries().begin()));
        EXPECT_EQ(parts.Pixels(), pixels);
    }
}

TEST(CountColors, EveryColourOnceFillsTheBlockExactly) {
    // One entry per pixel: the entries grow right up to the low bits not yet counted.
    std::vector<std::uint32_t> all(std::size_t{1} << 24);
    // The multiplier is odd, so the products modulo 1 << 24 hit each colour exactly once, in
    // scattered order. The top bit that is set must not reach the table.
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = ((i * 2654435761u) & 0xFFFFFFu) | 0x80000000u;
    int last = -1;
    const auto table = core::CountColors(Bytes(all), 4096 * 4, 4096, 4096, false, [&](int p) { last = p; });
    ASSERT_EQ(table.Size(), all.size());
    // Entries come in colour order, so with every colour present entry i is colour i. FAIL leaves
    // the test at the first mismatch instead of printing millions.
    for (std::size_t i = 0; i < table.Size(); ++i)
        if (table.Color(i) != i || table.Count(i) != 1) FAIL() << "entry " << i;
    EXPECT_EQ(last, 100);
}

TEST(CountColors, EmptyAndFullyTransparentPicturesGiveEmptyTables) {
    // Every alpha byte is 0: skipping transparent pixels leaves nothing, while counting them gives
    // two colours, one of them twice.
    const std::vector<std::uint32_t> clear = {0x00FF0000u, 0x00000000u, 0x00FF0000u};
    EXPECT_TRUE(core::CountColors(Bytes(clear), 12, 3, 1, true).Empty());
    EXPECT_EQ(core::CountColors(Bytes(clear), 12, 3, 1, false).Size(), 2u);
    EXPECT_TRUE(core::CountColors(Bytes(clear), 12, 0, 1).Empty());
    // With no rows a null picture is acceptable, as there is nothing to read.
    EXPECT_TRUE(core::CountColors(nullptr, 0, 5, 0).Empty());
}

TEST(CountColors, ALimitIsReportedAsALimitNotAsMemory) {
    const std::uint64_t max = core::ColorTableTooLarge::MaxPixels();
    core::ColorFrequencyCounter counter;
    // The refusal comes from the announced total alone, before any row is added.
    EXPECT_THROW(counter.Begin(max + 1), core::ColorTableTooLarge);
    try {
        (void)core::CountColors(nullptr, 0, INT32_MAX, INT32_MAX);
        FAIL() << "no limit";
    } catch (const core::ColorTableTooLarge& e) {
        // The product is formed in 64 bits; in 32 it would overflow and could pass for a small
        // picture.
        EXPECT_EQ(e.Pixels(), std::uint64_t(INT32_MAX) * INT32_MAX);
        EXPECT_NE(std::string(e.what()).find(std::to_string(max)), std::string::npos) << e.what();
    }
    // More rows than the counter was begun for are refused, not written past its block.
    const std::vector<std::uint32_t> row(4, 1);
    // The counter is begun again after its refused Begin. Four of the six pixels are used by the
    // first row, so a second row of four would make eight.
    counter.Begin(6);
    counter.Add(Bytes(row), 16, 4, 1);
    EXPECT_THROW(counter.Add(Bytes(row), 16, 4, 1), std::length_error);
}

TEST(SortColorEntries, EveryColumnBothWaysWithTiesByColour) {
    std::mt19937 random(5);
    // Small tables take the insertion sort only; the large one every byte of the radix sort,
    // with counts above 32 bits among them.
    for (const std::size_t size : {std::size_t{2}, std::size_t{31}, std::size_t{20000}}) {
        std::vector<ColorEntry> entries;
        std::vector<std::uint32_t> colours(1u << 16);
        // The values rise strictly and stay below 1 << 24, so the colours are distinct. With ties
        // broken by colour, exactly one order is then correct, and std::sort not being stable does
        // not matter.
        for (std::uint32_t i = 0; i < colours.size(); ++i) colours[i] = i * 251u + (i >> 3);
        std::shuffle(colours.begin(), colours.end(), random);
        for (std::size_t i = 0; i < size; ++i) {
            // Index 0 gets a count above 32 bits, so even the table of two has one. The other
            // counts lie in 1 to 40, which gives the large table many ties.
            const std::uint64_t count = i % 97 == 0 ? (std::uint64_t{1} << 35) + random() % 3 : random() % 40 + 1;
            entries.push_back(core::MakeEntry(colours[i] & 0xFFFFFF, count));
        }
        for (const auto column : {ColorColumn::Color, ColorColumn::Red, ColorColumn::Green, ColorColumn::Blue,
                                  ColorColumn::Count})
            for (const bool descending : {false, true}) {
                SCOPED_TRACE(testing::Message() << size << " column " << int(column) << " desc " << descending);
                std::vector<ColorEntry> expected = entries;
                std::sort(expected.begin(), expected.end(),
                          [&](ColorEntry a, ColorEntry b) { return tablefuzz::Before(a, b, column, descending); });
                std::vector<ColorEntry> sorted = entries;
                // The sort gets its input in a different order from the one std::sort had, so a
                // tie left in input order would show.
                std::reverse(sorted.begin(), sorted.end());
                core::SortColorEntries(sorted, column, descending);
                EXPECT_EQ(sorted, expected);
            }
    }
}

TEST(KeepAtMost, RareColoursFirst) {
    std::vector<ColorEntry> entries = {core::MakeEntry(1, 5), core::MakeEntry(2, 1), core::MakeEntry(3, 9),
                                       core::MakeEntry(4, 2), core::MakeEntry(5, 2)};
    // Counts 1, 2 and 2 are within the limit, 5 and 9 are not. The kept entries move to the front
    // in no promised order, hence the sort before comparing.
    const std::size_t kept = core::KeepAtMost(entries, 2);
    ASSERT_EQ(kept, 3u);
    std::vector<std::uint32_t> rare;
    for (std::size_t i = 0; i < kept; ++i) rare.push_back(core::EntryColor(entries[i]));
    std::sort(rare.begin(), rare.end());
    EXPECT_EQ(rare, (std::vector<std::uint32_t>{2, 4, 5}));
    EXPECT_EQ(core::KeepAtMost(entries, 0), 0u);
    // Still five after limits of 2 and 0: the call rearranges the vector and returns a number, and
    // entries over the limit stay behind the kept ones.
    EXPECT_EQ(core::KeepAtMost(entries, 9), 5u);
}

TEST(TopColors, MostFrequentFirstTiesByColourValue) {
    // 5 x 3 pixels: 0x30 six times, 0x20 and 0x10 three times each (a tie), 0x40 twice, 0x50 once.
    const std::vector<std::uint32_t> pixels = {0x30, 0x10, 0x20, 0x30, 0xFF000030, 0x40, 0x10, 0x20, 0x30, 0x50,
                                               0x30, 0x20, 0x40, 0x10, 0x30};
    // The stride of 20 is five pixels of four bytes. 0xFF000030 counts as 0x30, which makes its
    // six.
    const auto top = core::TopColors(Bytes(pixels), 20, 5, 3, 3);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].color, 0x30u);
    EXPECT_EQ(top[0].count, 6u);
    EXPECT_EQ(top[1].color, 0x10u);
    EXPECT_EQ(top[1].count, 3u);
    EXPECT_EQ(top[2].color, 0x20u);
    EXPECT_EQ(top[2].count, 3u);

    // Asking for more colours than there are returns just the five present.
    const auto all = core::TopColors(Bytes(pixels), 20, 5, 3, 100);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.back().color, 0x50u);
    EXPECT_TRUE(core::TopColors(Bytes(pixels), 20, 5, 3, 0).empty());

    // The table's own order by count gives the same first rows.
    auto table = core::CountColors(Bytes(pixels), 20, 5, 3);
    // Descending applies to the count only: 0x10 still comes before 0x20 at three each, as in
    // TopColors.
    core::SortColorEntries(table.Entries(), ColorColumn::Count, true);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(table.Color(i), all[i].color) << i;
        EXPECT_EQ(table.Count(i), all[i].count) << i;
    }
}

}  // namespace
