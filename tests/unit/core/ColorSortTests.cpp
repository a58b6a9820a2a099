// Tests for the colour sorts: agreement with std::sort, range limits, and the quick sort's bounded
// stack and work.
#include "core/ColorSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "unit/core/CraftedSortInput.h"

namespace {

using core::ColorValue;

std::vector<ColorValue> SortedSigned(std::vector<ColorValue> v) {
    std::sort(v.begin(), v.end(),
              [](ColorValue a, ColorValue b) { return static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b); });
    return v;
}

std::vector<ColorValue> RandomColors(std::size_t n, std::uint32_t distinct, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::uint32_t> pick(0, distinct - 1);
    std::vector<ColorValue> v(n);
    // Spread the picks over the colour range so values differ in every byte.
    for (auto& x : v) x = (pick(rng) * 2654435761u) & 0xFFFFFFu;
    return v;
}

// Every sort, run on a whole vector; scratch for the merge sort is sized exactly.
std::vector<ColorValue> Quick(std::vector<ColorValue> v) {
    core::QuickSortColors(v.data(), 0, static_cast<std::int32_t>(v.size()) - 1);
    return v;
}
std::vector<ColorValue> Merge(std::vector<ColorValue> v) {
    std::vector<ColorValue> scratch(v.size());
    core::MergeSortColors(v.data(), scratch.data(), 0, static_cast<std::int32_t>(v.size()) - 1);
    return v;
}
std::vector<ColorValue> Radix(std::vector<ColorValue> v) {
    std::vector<ColorValue> scratch(v.size());
    core::RadixSortColors(v.data(), scratch.data(), 0, static_cast<std::int32_t>(v.size()) - 1);
    return v;
}
std::vector<ColorValue> Selection(std::vector<ColorValue> v) {
    core::SelectionSortColors(v.data(), 0, static_cast<std::int32_t>(v.size()) - 1);
    return v;
}

TEST(ColorSort, AllSortsMatchStdSortOnShapedInputs) {
    std::vector<ColorValue> ascending(40), descending(40), organPipe(41);
    for (ColorValue i = 0; i < 40; ++i) {
        ascending[i] = i * 0x010203u;
        descending[i] = (39 - i) * 0x030201u;
    }
    for (ColorValue i = 0; i < 41; ++i) organPipe[i] = i < 20 ? i : 40 - i;
    // The radix sort skips bytes that every value of a bucket shares: one byte left to sort ends
    // the values in the scratch block, two end them in place.
    std::vector<ColorValue> topAndLowBytes(300), topTwoBytes(300);
    std::mt19937 rng(9);
    for (auto& v : topAndLowBytes) v = (rng() & 0xFF0000u) | 0x003400u | (rng() & 0xFFu);
    for (auto& v : topTwoBytes) v = (rng() & 0xFFFF00u) | 0x56u;
    const std::vector<std::vector<ColorValue>> cases = {
        {0x123456u},
        {0xFFFFFFu, 0u},
        std::vector<ColorValue>(33, 0xABCDEFu),
        {0xF12345u, 0x012345u, 0xF12345u},  // only the highest 4 bits differ
        {0x123457u, 0x123456u, 0x123457u, 0x123456u},  // only the lowest bit differs
        topAndLowBytes,
        topTwoBytes,
        ascending,
        descending,
        organPipe,
        RandomColors(15, 4, 1),
        RandomColors(16, 4, 2),
        RandomColors(17, 1000, 3),
        RandomColors(1000, 7, 4),
        RandomColors(1000, 1u << 24, 5),
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const auto expected = SortedSigned(cases[c]);
        EXPECT_EQ(Quick(cases[c]), expected);
        EXPECT_EQ(Merge(cases[c]), expected);
        EXPECT_EQ(Radix(cases[c]), expected);
        EXPECT_EQ(Selection(cases[c]), expected);
    }
}

TEST(ColorSort, QuickMergeAndRadixAgreeOnLargeRandomData) {
    for (std::uint32_t distinct : {50u, 1u << 24}) {
        const auto data = RandomColors(200000, distinct, distinct);
        const auto expected = SortedSigned(data);
        EXPECT_EQ(Quick(data), expected);
        EXPECT_EQ(Merge(data), expected);
        EXPECT_EQ(Radix(data), expected);
    }
}

TEST(ColorSort, RadixSortsEveryColourFromAnyOrder) {
    constexpr std::int32_t kAll = 1 << 24;
    std::vector<ColorValue> ascending(kAll);
    for (std::int32_t i = 0; i < kAll; ++i) ascending[i] = static_cast<ColorValue>(i);
    std::vector<ColorValue> descending(ascending.rbegin(), ascending.rend());
    std::vector<ColorValue> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(15));
    for (const auto* input : {&ascending, &descending, &shuffled}) {
        const auto sorted = Radix(*input);
        EXPECT_TRUE(sorted == ascending) << (input == &ascending ? "ascending" : input == &descending ? "descending" : "shuffled");
    }
}

TEST(ColorSort, RadixSortsArbitraryWordsInSignedOrder) {
    // The top byte varies, so the buckets are sorted by three more bytes.
    std::mt19937 rng(16);
    std::vector<ColorValue> words(20000);
    for (auto& w : words) w = rng() % 4 == 0 ? (rng() & 0x8000FFFFu) : rng();
    EXPECT_EQ(Radix(words), SortedSigned(words));
}

TEST(ColorSort, MergeRadixAndSelectionCompareAsSignedWords) {
    // Words with the top bit set are negative: they sort before small positive values.
    const std::vector<ColorValue> words = {1u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0u};
    const std::vector<ColorValue> expected = {0x80000000u, 0xFFFFFFFFu, 0u, 1u, 0x7FFFFFFFu};
    EXPECT_EQ(Merge(words), expected);
    EXPECT_EQ(Radix(words), expected);
    EXPECT_EQ(Selection(words), expected);
    // The quick sort's wrapped difference agrees with signed order while values are close.
    EXPECT_EQ(Quick({1u, 0xFFFFFFFEu, 0u, 0xFFFFFFFFu}), (std::vector<ColorValue>{0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u}));
}

TEST(ColorSort, QuickSortStaysInBoundsOnArbitraryWords) {
    // Over full 32-bit words the wrapped difference is not a consistent order, so the result need
    // not be sorted; it must still be a permutation, reached without leaving the range.
    std::mt19937 rng(7);
    std::vector<ColorValue> words(5000);
    for (auto& w : words) w = rng();
    auto sorted = Quick(words);
    std::sort(words.begin(), words.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, words);
}

TEST(ColorSort, MergeUsesScratchFromSixteenValuesOn) {
    // 15 values are sorted in place; from 16 on the merged run passes through the scratch area.
    for (std::int32_t count : {15, 16}) {
        SCOPED_TRACE(count);
        auto data = RandomColors(static_cast<std::size_t>(count), 1000, 11);
        const auto expected = SortedSigned(data);
        std::vector<ColorValue> scratch(static_cast<std::size_t>(count), 0xDEADBEEFu);
        core::MergeSortColors(data.data(), scratch.data(), 0, count - 1);
        EXPECT_EQ(data, expected);
        if (count == 15) {
            EXPECT_EQ(scratch, std::vector<ColorValue>(15, 0xDEADBEEFu));
        } else {
            EXPECT_EQ(scratch, expected);
        }
    }
}

TEST(ColorSort, MergeAndRadixTouchOnlyTheRange) {
    constexpr std::int32_t kLo = 5, kHi = 60, kSize = 70;
    const auto original = RandomColors(kSize, 1u << 24, 12);
    for (auto sortRange : {&core::MergeSortColors, &core::RadixSortColors}) {
        auto data = original;
        // Scratch exactly Hi + 1 long: the sanitizers catch any write past it.
        std::vector<ColorValue> scratch(kHi + 1, 0xDEADBEEFu);
        sortRange(data.data(), scratch.data(), kLo, kHi);

        std::vector<ColorValue> expected = original;
        std::sort(expected.begin() + kLo, expected.begin() + kHi + 1);
        EXPECT_EQ(data, expected);
        for (std::int32_t i = 0; i < kLo; ++i) EXPECT_EQ(scratch[i], 0xDEADBEEFu) << i;

        // An empty range changes nothing.
        sortRange(data.data(), scratch.data(), 10, 9);
        EXPECT_EQ(data, expected);
    }
}

TEST(ColorSort, SortsOnlyTheGivenRange) {
    auto data = RandomColors(100, 1u << 24, 13);
    for (auto sortRange : {+[](ColorValue* a) { core::QuickSortColors(a, 20, 79); },
                           +[](ColorValue* a) { core::SelectionSortColors(a, 20, 79); }}) {
        auto v = data;
        sortRange(v.data());
        auto expected = data;
        std::sort(expected.begin() + 20, expected.begin() + 80);
        EXPECT_EQ(v, expected);
    }
}

// The most work the depth guard lets the partition passes do on n values: ranges at one depth
// are disjoint, and no pass runs deeper than 2 log2(n) + 1.
std::int64_t GuardedPassBound(std::size_t n) {
    return static_cast<std::int64_t>(n) * (2 * static_cast<std::int64_t>(std::log2(double(n))) + 1);
}
std::int32_t NestingBound(std::size_t n) { return static_cast<std::int32_t>(std::log2(double(n))) + 1; }

TEST(ColorSort, QuickSortStaysShallowAndFastOnCraftedInput) {
    // Without the guard these 200,000 values take about n^2 / 4 = 10^10 comparisons.
    constexpr std::int32_t kCrafted = 200000, kLo = 7, kHi = kLo + kCrafted - 1;
    const auto crafted = sorttest::MiddleIsMaximumInput(kCrafted);
    // Sentinels on both sides: the merge sort that finishes a deep range works on that range only.
    std::vector<ColorValue> data(kHi + 8, 0xABCDEFu);
    std::copy(crafted.begin(), crafted.end(), data.begin() + kLo);

    const core::detail::QuickSortWork work = core::detail::QuickSortColorsWork(data.data(), kLo, kHi);
    for (std::int32_t i = 0; i < kCrafted; ++i) ASSERT_EQ(data[kLo + i], static_cast<ColorValue>(i)) << i;
    for (std::int32_t i = 0; i < kLo; ++i) EXPECT_EQ(data[i], 0xABCDEFu);
    for (std::size_t i = kHi + 1; i < data.size(); ++i) EXPECT_EQ(data[i], 0xABCDEFu);
    EXPECT_LE(work.partitionedValues, GuardedPassBound(kCrafted));
    EXPECT_LE(work.deepestPass, 2 * static_cast<std::int32_t>(std::log2(double(kCrafted))) + 1);
    EXPECT_LE(work.deepestNesting, NestingBound(kCrafted));
    EXPECT_GT(work.mergedValues, kCrafted / 2) << "the guard finished the crafted range";
}

TEST(ColorSort, GuardLeavesOrdinaryInputToTheQuickSort) {
    auto random = RandomColors(300000, 1u << 24, 14);
    const auto expected = SortedSigned(random);
    const core::detail::QuickSortWork work = core::detail::QuickSortColorsWork(random.data(), 0, 299999);
    EXPECT_EQ(random, expected);
    EXPECT_LE(work.deepestNesting, NestingBound(random.size()));
    EXPECT_LE(work.partitionedValues, GuardedPassBound(random.size()));
    // Only a few stray ranges of a handful of values reach the guard's depth.
    EXPECT_LT(work.mergedValues, 300000 / 100);
}

}  // namespace
