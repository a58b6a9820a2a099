// Tests for the colour sorts: agreement with std::sort, range limits, and bounded quick sort depth.
#include "core/ColorSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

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
    const std::vector<std::vector<ColorValue>> cases = {
        {0x123456u},
        {0xFFFFFFu, 0u},
        std::vector<ColorValue>(33, 0xABCDEFu),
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
        EXPECT_EQ(Selection(cases[c]), expected);
    }
}

TEST(ColorSort, QuickAndMergeAgreeOnLargeRandomData) {
    for (std::uint32_t distinct : {50u, 1u << 24}) {
        const auto data = RandomColors(200000, distinct, distinct);
        const auto expected = SortedSigned(data);
        EXPECT_EQ(Quick(data), expected);
        EXPECT_EQ(Merge(data), expected);
    }
}

TEST(ColorSort, MergeAndSelectionCompareAsSignedWords) {
    // Words with the top bit set are negative: they sort before small positive values.
    const std::vector<ColorValue> words = {1u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0u};
    const std::vector<ColorValue> expected = {0x80000000u, 0xFFFFFFFFu, 0u, 1u, 0x7FFFFFFFu};
    EXPECT_EQ(Merge(words), expected);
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

TEST(ColorSort, MergeTouchesOnlyTheRange) {
    constexpr std::int32_t kLo = 5, kHi = 60, kSize = 70;
    const auto original = RandomColors(kSize, 1u << 24, 12);
    auto data = original;
    // Scratch exactly Hi + 1 long: the sanitizers catch any write past it.
    std::vector<ColorValue> scratch(kHi + 1, 0xDEADBEEFu);
    core::MergeSortColors(data.data(), scratch.data(), kLo, kHi);

    std::vector<ColorValue> expected = original;
    std::sort(expected.begin() + kLo, expected.begin() + kHi + 1);
    EXPECT_EQ(data, expected);
    for (std::int32_t i = 0; i < kLo; ++i) EXPECT_EQ(scratch[i], 0xDEADBEEFu) << i;

    // An empty range changes nothing.
    core::MergeSortColors(data.data(), scratch.data(), 10, 9);
    EXPECT_EQ(data, expected);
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

// Builds values so that every partition pass finds the maximum of its range in the middle slot.
// The pass then only swaps it to the end, leaving a left part one shorter: always recursing into
// the left part would nest once per value. Found by replaying that swap on a slot permutation.
std::vector<ColorValue> MiddleIsMaximumInput(std::int32_t n) {
    std::vector<std::int32_t> slotAt(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) slotAt[i] = i;
    std::vector<ColorValue> values(static_cast<std::size_t>(n));
    for (std::int32_t r = n - 1; r >= 1; --r) {
        const std::int32_t mid = r / 2;
        values[slotAt[mid]] = static_cast<ColorValue>(r);
        std::swap(slotAt[mid], slotAt[r]);
    }
    values[slotAt[0]] = 0;
    return values;
}

TEST(ColorSort, QuickSortDepthStaysLogarithmic) {
    // The crafted input costs quadratic time whatever the recursion order, so n stays moderate;
    // the depth alone shows the difference (about n for left-first recursion).
    constexpr std::int32_t kCrafted = 20000;
    auto crafted = MiddleIsMaximumInput(kCrafted);
    const auto bound = [](std::size_t n) { return static_cast<std::int32_t>(std::log2(double(n))) + 1; };
    const std::int32_t depth = core::detail::QuickSortColorsDepth(crafted.data(), 0, kCrafted - 1);
    EXPECT_LE(depth, bound(crafted.size()));
    for (std::int32_t i = 0; i < kCrafted; ++i) ASSERT_EQ(crafted[i], static_cast<ColorValue>(i));

    auto random = RandomColors(300000, 1u << 24, 14);
    EXPECT_LE(core::detail::QuickSortColorsDepth(random.data(), 0, 299999), bound(random.size()));
    EXPECT_TRUE(std::is_sorted(random.begin(), random.end()));
}

}  // namespace
