// Times the colour table on generated pictures: counting a picture's colours with the table's
// default order (most pixels first), a sort by another column, and, each in a fresh process, the
// extra memory at the peak of the count and what the table keeps after it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "bench/WinBench.h"
#include "core/ColorFrequencies.h"

namespace {

struct Picture {
    const char* name;
    int width, height;
    std::vector<std::uint32_t> (*pixels)(int width, int height);
};

// 32-bit words 0xFFRRGGBB as the window's converted bitmap holds them.
std::vector<std::uint32_t> Photo(int width, int height) {
    const std::vector<std::uint8_t> raw = bench::PhotographLike(width, height);
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = 0xFF000000u | raw[3 * i] | raw[3 * i + 1] << 8 | std::uint32_t{raw[3 * i + 2]} << 16;
    return words;
}

std::vector<std::uint32_t> EveryColourShuffled(int width, int height) {
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height);
    std::iota(words.begin(), words.end(), 0u);
    bench::SplitMix64 random{42};
    for (std::size_t i = words.size() - 1; i > 0; --i)
        std::swap(words[i], words[random.Below(static_cast<std::uint32_t>(i + 1))]);
    return words;
}

const Picture kPictures[] = {
    {"(a) 5472 x 3648 (20 MP), photograph-like", 5472, 3648, Photo},
    {"(b) 4096 x 4096, all 16,777,216 colours shuffled", 4096, 4096, EveryColourShuffled},
};

core::ColorFrequencies Table(const std::vector<std::uint32_t>& words, int width, int height) {
    auto table = core::CountColors(reinterpret_cast<const std::uint8_t*>(words.data()), std::ptrdiff_t{width} * 4,
                                   width, height);
    core::SortColorEntries(table.Entries(), core::ColorColumn::Count, true);
    return table;
}

// In a fresh process: the working set's growth at the count's peak, and what stays with the table.
void MeasureMemory(const Picture& p) {
    const std::vector<std::uint32_t> words = p.pixels(p.width, p.height);
    const std::size_t before = bench::WorkingSet(false);
    const auto table = Table(words, p.width, p.height);
    const std::size_t peak = bench::WorkingSet(true), after = bench::WorkingSet(false);
    const double pixels = double(p.width) * p.height;
    std::printf("  %s: peak extra %.2f bytes a pixel; after %.2f bytes a colour (%zu colours)\n", p.name,
                double(peak > before ? peak - before : 0) / pixels,
                double(after > before ? after - before : 0) / double(table.Size()), table.Size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--memory") == 0) {
        MeasureMemory(kPictures[std::atoi(argv[2])]);
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::printf("colour table, %d runs each, medians (every run's block is new: first-touch cost included)\n", runs);
    for (const Picture& p : kPictures) {
        const std::vector<std::uint32_t> words = p.pixels(p.width, p.height);
        std::printf("%s\n", p.name);
        std::size_t colours = 0;
        bench::Measure("  count with the default order (most pixels first)", runs, [] {}, [&] {
            colours = Table(words, p.width, p.height).Size();
        });
        std::printf("  %zu colours\n", colours);
        core::ColorFrequencies table = Table(words, p.width, p.height);
        bool green = true;
        bench::Measure("  sort by another column (green, then back to the count)", runs, [] {}, [&] {
            core::SortColorEntries(table.Entries(), green ? core::ColorColumn::Green : core::ColorColumn::Count, !green);
            green = !green;
        });
    }
    std::printf("memory, each in a fresh process (working set)\n");
    std::fflush(stdout);
    for (int i = 0; i < 2; ++i) bench::RunSelf(L"--memory " + std::to_wstring(i));
    return 0;
}
