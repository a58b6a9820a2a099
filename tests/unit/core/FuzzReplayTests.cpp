// Replays the saved fuzz inputs (seeds and past crashes) through the fuzz target's own step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/BmpFuzzOne.h"

namespace {

TEST(FuzzReplay, BmpCorpus) {
    const std::filesystem::path dir = std::filesystem::path(QUORVEL_FUZZ_CORPUS) / "bmp";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir.string();
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        ASSERT_TRUE(in) << "cannot open";
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bmpfuzz::FuzzBmpOne(bytes.data(), bytes.size());  // aborts on a broken invariant
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << "no saved inputs in " << dir.string();
}

}  // namespace
