// Tests for colour counting: run copying, distinct counting with progress, occurrences in rows.
#include "core/ColorCount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using core::ColorValue;

std::int32_t CountDistinct(const std::vector<ColorValue>& sorted, std::vector<std::int32_t>* reports = nullptr) {
    return core::CountDistinctSorted(sorted.data(), static_cast<std::int32_t>(sorted.size()),
                                     [&](std::int32_t t) { if (reports) reports->push_back(t); });
}

TEST(CopyColorRuns, DropsRepeatsOfThePreviousColourOnly) {
    struct Case {
        std::vector<std::uint32_t> pixels;
        std::vector<ColorValue> kept;
    };
    const std::vector<Case> cases = {
        {{0x112233u}, {0x112233u}},
        {std::vector<std::uint32_t>(9, 0x00ABCDEFu), {0xABCDEFu}},
        // Two halves, and a colour coming back later is kept again.
        {{1, 1, 1, 2, 2, 2, 1}, {1, 2, 1}},
        // The top byte is not part of the colour: these are all one run.
        {{0xFF000005u, 0x00000005u, 0x7F000005u}, {5u}},
        // Black is kept first even though it is the masked "previous" of nothing.
        {{0u, 0u, 0xFFFFFFu}, {0u, 0xFFFFFFu}},
        {{0xFFFFFFFFu, 0x00FFFFFFu}, {0xFFFFFFu}},
    };
    for (const Case& c : cases) {
        std::vector<ColorValue> dest(c.pixels.size(), 0xDEADBEEFu);
        const std::int32_t kept = core::CopyColorRuns(c.pixels.data(), c.pixels.size(), dest.data());
        ASSERT_EQ(kept, static_cast<std::int32_t>(c.kept.size()));
        dest.resize(static_cast<std::size_t>(kept));
        EXPECT_EQ(dest, c.kept);
    }
    EXPECT_EQ(core::CopyColorRuns(nullptr, 0, nullptr), 0);
}

TEST(CountDistinctSorted, CountsValues) {
    EXPECT_EQ(CountDistinct({7}), 1);
    EXPECT_EQ(CountDistinct(std::vector<ColorValue>(50, 3)), 1);
    EXPECT_EQ(CountDistinct({1, 1, 2, 3, 3, 3, 0xFFFFFF}), 4);
    std::vector<ColorValue> halves(1000, 0);
    for (std::size_t i = 500; i < halves.size(); ++i) halves[i] = 0xFFFFFF;
    EXPECT_EQ(CountDistinct(halves), 2);
}

TEST(CountDistinctSorted, ReportsProgressAtTenthsButNeverDone) {
    struct Case {
        std::int32_t count;
        std::vector<std::int32_t> reports;
    };
    const std::vector<Case> cases = {
        {105, {9, 19, 28, 38, 47, 57, 66, 76, 85, 95}},
        {100, {10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {10, {10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {19, {5, 10, 15, 21, 26, 31, 36, 42, 47, 52, 57, 63, 68, 73, 78, 84, 89, 94}},
        {9, {}},
        {1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<ColorValue> values(static_cast<std::size_t>(c.count));
        for (std::int32_t i = 0; i < c.count; ++i) values[i] = static_cast<ColorValue>(i / 2);
        std::vector<std::int32_t> reports;
        EXPECT_EQ(CountDistinct(values, &reports), (c.count + 1) / 2);
        EXPECT_EQ(reports, c.reports);
    }
}

// A picture of 32-bit rows, `padWords` unused words after each row, built in code.
struct Picture {
    std::int32_t width, rows, padWords;
    std::vector<std::uint32_t> words;
    Picture(std::int32_t w, std::int32_t h, std::int32_t pad, std::uint32_t fill)
        : width(w), rows(h), padWords(pad), words(static_cast<std::size_t>((w + pad) * h), fill) {}
    std::uint32_t& At(std::int32_t x, std::int32_t y) { return words[static_cast<std::size_t>(y * (width + padWords) + x)]; }
    std::ptrdiff_t Stride() const { return static_cast<std::ptrdiff_t>(width + padWords) * 4; }
    std::int32_t Count(std::uint32_t target, std::vector<std::int32_t>* reports = nullptr) const {
        return core::CountColorInRows(reinterpret_cast<const std::uint8_t*>(words.data()), Stride(), width, rows, target,
                                      [&](std::int32_t t) { if (reports) reports->push_back(t); });
    }
};

TEST(CountColorInRows, CountsMatchingPixels) {
    Picture picture(7, 5, 0, 0xFF102030u);
    EXPECT_EQ(picture.Count(0x102030u), 35);  // all, with the top byte set in every pixel
    EXPECT_EQ(picture.Count(0x102031u), 0);
    // A target carrying a top byte is compared as it is, so it never matches.
    EXPECT_EQ(picture.Count(0x01102030u), 0);
    picture.At(0, 0) = 0x00000001u;
    picture.At(6, 4) = 0xAB000001u;
    picture.At(3, 2) = 0x00000001u;
    EXPECT_EQ(picture.Count(1u), 3);
}

TEST(CountColorInRows, SkipsRowPadding) {
    // The padding holds the target colour; only the visible pixels may be counted.
    Picture picture(3, 4, 2, 0x00FF00u);
    for (std::int32_t y = 0; y < 4; ++y) {
        for (std::int32_t x = 0; x < 3; ++x) picture.At(x, y) = 0x0000FFu;
    }
    picture.At(1, 3) = 0x00FF00u;
    EXPECT_EQ(picture.Count(0x00FF00u), 1);
    EXPECT_EQ(picture.Count(0x0000FFu), 11);

    // Bottom-up layout: start at the last row and walk with a negative stride.
    const auto* last = reinterpret_cast<const std::uint8_t*>(&picture.At(0, 3));
    EXPECT_EQ(core::CountColorInRows(last, -picture.Stride(), 3, 4, 0x00FF00u, [](std::int32_t) {}), 1);
}

TEST(CountColorInRows, ReportsRowProgressAtMultiplesOfTen) {
    struct Case {
        std::int32_t rows;
        std::vector<std::int32_t> reports;
    };
    const std::vector<Case> cases = {
        {1, {}},
        {2, {0, 100}},
        {3, {0, 50, 100}},
        {11, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        // Two rows truncate to each tenth here.
        {201, {0, 0, 10, 10, 20, 20, 30, 30, 40, 40, 50, 50, 60, 60, 70, 70, 80, 80, 90, 90, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Picture picture(2, c.rows, 0, 0);
        std::vector<std::int32_t> reports;
        EXPECT_EQ(picture.Count(0u, &reports), 2 * c.rows);
        EXPECT_EQ(reports, c.reports);
    }
}

TEST(ColorRefToPixel, SwapsRedAndBlue) {
    EXPECT_EQ(core::ColorRefToPixel(0x00332211u), 0x00112233u);
    EXPECT_EQ(core::ColorRefToPixel(0x000000FFu), 0x00FF0000u);
    EXPECT_EQ(core::ColorRefToPixel(0x0000FF00u), 0x0000FF00u);
    EXPECT_EQ(core::ColorRefToPixel(0x02FF0000u), 0x020000FFu);
}

}  // namespace
