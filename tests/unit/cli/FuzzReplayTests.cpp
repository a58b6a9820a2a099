// Replays the decoding fuzz target's saved inputs (seeds of every format and past findings), one
// named test per file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/DecodeFuzzOne.h"

namespace {

// Turns each file in the decode corpus into a test of its own. SavedInputs lists the folder when
// the tests are set up, and each test reads one file whole and passes it to
// decodefuzz::FuzzDecodeOne, failing when that reports a broken invariant.
const std::filesystem::path& CorpusDir() {
    static const std::filesystem::path dir = std::filesystem::path(QUORVEL_FUZZ_CORPUS) / "decode";
    return dir;
}

std::vector<std::filesystem::path> SavedInputs() {
    std::vector<std::filesystem::path> paths;
    // With an error code a missing folder gives an empty list instead of an exception; the count
    // test then reports it.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusDir(), error))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    // Directory order is unspecified, so sorting keeps the order of the tests stable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(DecodeFuzzReplay, SavedInputsArePresent) { EXPECT_GE(SavedInputs().size(), 6u) << CorpusDir().string(); }

class DecodeFuzzReplay : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(DecodeFuzzReplay, KeepsTheDecodersPromises) {
    std::ifstream in(GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam().string();
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        decodefuzz::FuzzDecodeOne(bytes.data(), bytes.size());
    } catch (const decodefuzz::InvariantBroken& e) {
        FAIL() << e.what();
    }
}

// Saved inputs are named in letters, digits and dashes; test names take no dashes.
INSTANTIATE_TEST_SUITE_P(Saved, DecodeFuzzReplay, testing::ValuesIn(SavedInputs()),
                         [](const testing::TestParamInfo<std::filesystem::path>& info) {
                             // Test names must be unique, so two files may not differ only in
                             // characters replaced here: a-b and a.b would both become a_b.
                             std::string name = info.param.filename().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
