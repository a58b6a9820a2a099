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
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/BmpFuzzOne.h"
#include "fuzz/ColorFrequenciesFuzzOne.h"
#include "fuzz/ImageHeadersFuzzOne.h"

namespace {

// Each fuzz target keeps its saved inputs in a folder of its own.
std::filesystem::path CorpusDir(const char* target) {
    return std::filesystem::path(QUORVEL_FUZZ_CORPUS) / target;
}

struct SavedInput {
    std::filesystem::path path;
    std::string testName;  // the file name in the characters test names allow, made unique
};

void PrintTo(const SavedInput& input, std::ostream* out) { *out << input.path.filename().string(); }

std::vector<SavedInput> SavedInputs(const char* target) {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusDir(target), error))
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

std::vector<std::uint8_t> Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the fuzz target's step on the saved file; a promise it breaks fails the replaying test.
template <class Broken>
void Replay(const std::filesystem::path& path, void (*step)(const std::uint8_t*, std::size_t)) {
    const std::vector<std::uint8_t> bytes = Contents(path);
    try {
        step(bytes.data(), bytes.size());
    } catch (const Broken& e) {
        FAIL() << e.what();
    }
}

std::string SavedInputName(const testing::TestParamInfo<SavedInput>& info) { return info.param.testName; }

TEST(FuzzReplay, SavedInputsArePresent) {
    for (const char* target : {"bmp", "image_headers", "color_frequencies"}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(std::filesystem::is_directory(CorpusDir(target))) << CorpusDir(target).string();
        EXPECT_FALSE(SavedInputs(target).empty()) << "no saved inputs in " << CorpusDir(target).string();
    }
}

class BmpFuzzReplay : public testing::TestWithParam<SavedInput> {};

TEST_P(BmpFuzzReplay, KeepsTheReadersPromises) {
    Replay<bmpfuzz::InvariantBroken>(GetParam().path, bmpfuzz::FuzzBmpOne);
}

INSTANTIATE_TEST_SUITE_P(Saved, BmpFuzzReplay, testing::ValuesIn(SavedInputs("bmp")), SavedInputName);

class ImageHeadersFuzzReplay : public testing::TestWithParam<SavedInput> {};

TEST_P(ImageHeadersFuzzReplay, KeepsTheReadersPromises) {
    Replay<headerfuzz::InvariantBroken>(GetParam().path, headerfuzz::FuzzImageHeaderOne);
}

INSTANTIATE_TEST_SUITE_P(Saved, ImageHeadersFuzzReplay, testing::ValuesIn(SavedInputs("image_headers")), SavedInputName);

class ColorFrequenciesFuzzReplay : public testing::TestWithParam<SavedInput> {};

TEST_P(ColorFrequenciesFuzzReplay, KeepsTheTablesPromises) {
    Replay<tablefuzz::InvariantBroken>(GetParam().path, tablefuzz::FuzzColorFrequenciesOne);
}

INSTANTIATE_TEST_SUITE_P(Saved, ColorFrequenciesFuzzReplay, testing::ValuesIn(SavedInputs("color_frequencies")),
                         SavedInputName);

}  // namespace
