// The bounds-checked reader and writer, and the checked narrowing of what they read.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/ByteReader.h"

// Writes a ten-byte block through the writer, reads it back through the reader, and drives both
// past its end to see that the failure stays recorded.
TEST(ByteReader, AWriteOrReadOutsideTheBlockDoesNothingAndSticks) {
    std::vector<std::uint8_t> block(10, 0);
    core::ByteWriter out(block.data(), block.size());
    out.U64(0, 0x0807060504030201ull);
    out.U32(8, 0xAABBCCDD);  // two bytes short: nothing written
    EXPECT_FALSE(out.Ok());
    EXPECT_EQ(block[8], 0);
    // Later writes that fit still land, as the read of 0x0A09 below shows; only Ok() remembers the
    // failure.
    out.U16(8, 0x0A09);  // fits, but the writer stays failed
    EXPECT_FALSE(out.Ok());

    core::ByteReader in(block.data(), block.size());
    EXPECT_EQ(in.U64(0), 0x0807060504030201ull);
    EXPECT_EQ(in.U16(8), 0x0A09);
    EXPECT_TRUE(in.Ok());
    // Adding the width 4 to this offset wraps round to 2, which a plain end-against-size
    // comparison would accept.
    EXPECT_EQ(in.U32(SIZE_MAX - 1), 0u) << "an offset near the top does not wrap";
    EXPECT_FALSE(in.Ok());
    std::uint8_t copy[4] = {};
    EXPECT_FALSE(in.Copy(8, copy, 4));
}

TEST(CheckedCast, HoldsExactlyOrNothing) {
    EXPECT_EQ(core::CheckedCast<std::uint32_t>(std::uint64_t{0xFFFFFFFF}), 0xFFFFFFFFu);
    // Plain truncation would give 64 here, a believable but wrong size.
    EXPECT_FALSE(core::CheckedCast<std::uint32_t>((std::uint64_t{1} << 32) + 64));
    EXPECT_FALSE(core::CheckedCast<std::uint32_t>(std::int64_t{-1}));
    EXPECT_EQ(core::CheckedCast<std::int32_t>(std::int64_t{-5}), -5);
    EXPECT_FALSE(core::CheckedCast<std::int32_t>(std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1));
    // The same bits read as signed would be the smallest int32.
    EXPECT_FALSE(core::CheckedCast<std::int32_t>(std::uint32_t{0x80000000u}));
    EXPECT_EQ(core::CheckedCast<std::size_t>(std::uint64_t{12}), std::size_t{12});
}
