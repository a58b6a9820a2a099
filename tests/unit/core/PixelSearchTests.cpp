// Tests for finding the next and previous pixel of some colours: across rows, past the
// picture's end, the mark alone, many colours, and rows stored bottom-up.
#include "core/PixelSearch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using core::PixelPosition;

// 4 x 3, rows top first; colour 7 at (3, 0) and (1, 2), colour 9 at (0, 1) only. Top bytes vary.
const std::vector<std::uint32_t> kPicture = {1, 1, 1, 0xFF000007, 9, 1, 1, 1, 1, 0x80000007, 1, 1};

std::optional<core::PixelFound> Find(std::vector<std::uint32_t> colours, std::optional<PixelPosition> from,
                                     bool forward, bool bottomUp = false) {
    std::vector<std::uint32_t> stored = kPicture;
    if (bottomUp)  // rows in memory bottom first, walked with a negative stride
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) stored[(2 - y) * 4 + x] = kPicture[y * 4 + x];
    static std::vector<std::uint32_t> keep;
    keep = stored;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(keep.data());
    return core::FindColorPixel(bottomUp ? bytes + 2 * 16 : bytes, bottomUp ? -16 : 16, 4, 3, core::ColorSet(colours),
                                from, forward);
}

TEST(FindColorPixel, NextAndPreviousAcrossRowsAndPastTheEnd) {
    struct Case {
        std::optional<PixelPosition> from;
        bool forward;
        PixelPosition expected;
        bool wrapped;
    };
    for (const bool bottomUp : {false, true})
        for (const Case& c : {
                 Case{std::nullopt, true, {3, 0}, false},   // from the start
                 Case{PixelPosition{3, 0}, true, {1, 2}, false},  // to a later row
                 Case{PixelPosition{1, 2}, true, {3, 0}, true},   // past the end, on from the start
                 Case{std::nullopt, false, {1, 2}, false},  // backwards from the end
                 Case{PixelPosition{1, 2}, false, {3, 0}, false},
                 Case{PixelPosition{3, 0}, false, {1, 2}, true},  // past the start, on from the end
                 Case{PixelPosition{2, 1}, true, {1, 2}, false},  // a mark on another colour
                 Case{PixelPosition{40, 1}, true, {3, 0}, false},  // a mark off the picture is no mark
             }) {
            SCOPED_TRACE(testing::Message() << "bottom-up " << bottomUp << " forward " << c.forward << " from "
                                            << (c.from ? c.from->x : -1) << "," << (c.from ? c.from->y : -1));
            const auto found = Find({7}, c.from, c.forward, bottomUp);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->at, c.expected);
            EXPECT_EQ(found->wrapped, c.wrapped);
        }
}

TEST(FindColorPixel, TheMarkAloneNoneAndManyColours) {
    // The only pixel of its colour is found again from itself, after going round.
    const auto self = Find({9}, PixelPosition{0, 1}, true);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->at, (PixelPosition{0, 1}));
    EXPECT_TRUE(self->wrapped);
    EXPECT_FALSE(Find({0x123456}, std::nullopt, true));
    EXPECT_FALSE(Find({}, std::nullopt, true));

    // More colours than are compared one by one: the bit table finds the same pixels.
    std::vector<std::uint32_t> many = {9, 100, 101, 102, 103, 104, 105, 106, 107, 108};
    const auto first = Find(many, std::nullopt, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at, (PixelPosition{0, 1}));
    many.push_back(7);
    const auto next = Find(many, PixelPosition{0, 1}, true);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->at, (PixelPosition{1, 2}));
}

}  // namespace
