// Replays the saved fuzz inputs (seeds and past crashes) through the fuzz target's own step, one
// named test per file, so a broken input fails its own test instead of ending the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fuzz/BmpFuzzOne.h"

namespace {

const std::filesystem::path& BmpCorpusDir() {
    static const std::filesystem::path dir = std::filesystem::path(QUORVEL_FUZZ_CORPUS) / "bmp";
    return dir;
}

struct SavedInput {
    std::filesystem::path path;
    std::string testName;  // the file name in the characters test names allow, made unique
};

void PrintTo(const SavedInput& input, std::ostream* out) { *out << input.path.filename().string(); }

std::vector<SavedInput> SavedBmpInputs() {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(BmpCorpusDir(), error))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());

    std::vector<SavedInput> inputs;
    std::set<std::string> taken;
    for (const auto& path : paths) {
        std::string name = path.filename().string();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        const std::string base = name;
        for (int n = 2; !taken.insert(name).second; ++n) name = base + "_" + std::to_string(n);
        inputs.push_back({path, name});
    }
    return inputs;
}

TEST(FuzzReplay, SavedBmpInputsArePresent) {
    ASSERT_TRUE(std::filesystem::is_directory(BmpCorpusDir())) << BmpCorpusDir().string();
    EXPECT_FALSE(SavedBmpInputs().empty()) << "no saved inputs in " << BmpCorpusDir().string();
}

class BmpFuzzReplay : public testing::TestWithParam<SavedInput> {};

TEST_P(BmpFuzzReplay, KeepsTheReadersPromises) {
    std::ifstream in(GetParam().path, std::ios::binary);
    ASSERT_TRUE(in) << "cannot open " << GetParam().path.string();
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        bmpfuzz::FuzzBmpOne(bytes.data(), bytes.size());
    } catch (const bmpfuzz::InvariantBroken& e) {
        FAIL() << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Saved, BmpFuzzReplay, testing::ValuesIn(SavedBmpInputs()),
                         [](const testing::TestParamInfo<SavedInput>& info) { return info.param.testName; });

}  // namespace
