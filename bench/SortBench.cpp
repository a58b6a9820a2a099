// Benchmark of the colour sorts and counting loops on picture-sized data sets: every colour once,
// shuffled, and the kept pixels of a 20-megapixel photograph-like picture.
#include "core/ColorCount.h"
#include "core/ColorSort.h"
#include "bench/BenchUtil.h"
#include "tests/unit/core/CraftedSortInput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace {

using core::ColorValue;
using bench::Measure;
using bench::SplitMix64;
using bench::g_sink;

constexpr std::int32_t kSide = 4096;
constexpr std::int32_t kValues = kSide * kSide;  // 16,777,216: every 24-bit colour once
constexpr int kPhotoWidth = 6000, kPhotoHeight = 3400;  // 20.4 megapixels

// The three routines of the window on the same values, each from the same unsorted copy; returns
// 1 when one of them did not sort. The scratch block is written before any timing, so first-touch
// page faults are not measured.
int CompareRoutines(const char* input, const std::vector<ColorValue>& values, int runs) {
    const auto n = static_cast<std::int32_t>(values.size());
    std::vector<ColorValue> work(values.size(), 0), scratch(values.size(), 0);
    auto refill = [&] { std::copy(values.begin(), values.end(), work.begin()); };
    std::printf("%s, %d values:\n", input, n);
    const double quick = Measure("  QuickSortColors", runs, refill, [&] { core::QuickSortColors(work.data(), 0, n - 1); });
    if (!std::is_sorted(work.begin(), work.end())) return std::puts("QuickSortColors did not sort"), 1;
    const double merge = Measure("  MergeSortColors (scratch pre-touched)", runs, refill,
                                 [&] { core::MergeSortColors(work.data(), scratch.data(), 0, n - 1); });
    if (!std::is_sorted(work.begin(), work.end())) return std::puts("MergeSortColors did not sort"), 1;
    const double radix = Measure("  RadixSortColors (scratch pre-touched)", runs, refill,
                                 [&] { core::RadixSortColors(work.data(), scratch.data(), 0, n - 1); });
    if (!std::is_sorted(work.begin(), work.end())) return std::puts("RadixSortColors did not sort"), 1;
    std::printf("  quick/radix %.1f x, merge/radix %.1f x (target quick/radix at least 6)\n", quick / radix,
                merge / radix);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
#if defined(__SANITIZE_ADDRESS__)
    std::printf("warning: built with AddressSanitizer, figures are not representative\n");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    std::printf("warning: built with AddressSanitizer, figures are not representative\n");
#endif
#endif

    // Every 24-bit colour once, shuffled (Fisher-Yates, fixed seed).
    std::vector<ColorValue> shuffled(kValues);
    std::iota(shuffled.begin(), shuffled.end(), 0u);
    SplitMix64 rng{20240601};
    for (std::uint32_t i = kValues - 1; i > 0; --i) std::swap(shuffled[i], shuffled[rng.Below(i + 1)]);

    // Pixels as a 32-bit picture delivers them: top byte set, every colour distinct...
    std::vector<std::uint32_t> pixels(kValues);
    for (std::int32_t i = 0; i < kValues; ++i) pixels[i] = shuffled[i] | 0xFF000000u;
    // ...and a photograph-like variant where neighbours repeat in runs of 1 to 8.
    std::vector<std::uint32_t> runPixels(kValues);
    for (std::int32_t i = 0; i < kValues;) {
        const std::int32_t length = std::min<std::int32_t>(1 + static_cast<std::int32_t>(rng.Below(8)), kValues - i);
        std::fill_n(runPixels.begin() + i, length, shuffled[i] | 0xFF000000u);
        i += length;
    }

    std::printf("sort_bench: %d runs each, median first\n", runs);
    if (CompareRoutines("every colour once, shuffled", shuffled, runs)) return 1;
    {
        // The pixels as the window copies them from the 32-bit picture: repeats of the left
        // neighbour left out.
        const std::vector<std::uint8_t> raw = bench::PhotographLike(kPhotoWidth, kPhotoHeight);
        std::vector<std::uint32_t> photo(raw.size() / 3);
        for (std::size_t i = 0; i < photo.size(); ++i)
            photo[i] = 0xFF000000u | raw[3 * i] | raw[3 * i + 1] << 8 | static_cast<std::uint32_t>(raw[3 * i + 2]) << 16;
        std::vector<ColorValue> kept(photo.size());
        kept.resize(static_cast<std::size_t>(core::CopyColorRuns(photo.data(), photo.size(), kept.data())));
        if (CompareRoutines("photograph-like 6000 x 3400, kept pixels", kept, runs)) return 1;
    }

    // Work array and merge scratch are allocated and written once before any timing, so page
    // faults of first touch are not measured.
    std::vector<ColorValue> work(kValues, 0);
    std::vector<ColorValue> scratch(kValues, 0);
    auto refill = [&] { std::copy(shuffled.begin(), shuffled.end(), work.begin()); };

    // An input built so that every partition pass splits off one value: without the depth guard
    // this took hours; with it the merge sort finishes a range once it lies too deep.
    const std::vector<ColorValue> crafted = sorttest::MiddleIsMaximumInput(kValues);
    core::detail::QuickSortWork effort;
    auto reportEffort = [&](const char* input) {
        std::printf("  %s: %.2f x n log2 n values partitioned, %.3f%% of them finished by the merge sort, "
                    "passes %d deep, nesting %d\n",
                    input, static_cast<double>(effort.partitionedValues) / (kValues * std::log2(double(kValues))),
                    100.0 * static_cast<double>(effort.mergedValues) / kValues, effort.deepestPass,
                    effort.deepestNesting);
    };
    Measure("QuickSortColors crafted input (includes first touch of the guard's scratch)", runs,
            [&] { std::copy(crafted.begin(), crafted.end(), work.begin()); },
            [&] { effort = core::detail::QuickSortColorsWork(work.data(), 0, kValues - 1); });
    if (!std::is_sorted(work.begin(), work.end())) return std::puts("QuickSortColors did not sort crafted input"), 1;
    reportEffort("crafted");
    refill();
    effort = core::detail::QuickSortColorsWork(work.data(), 0, kValues - 1);
    reportEffort("shuffled");

    Measure("std::sort (reference)", runs, refill, [&] { std::sort(work.begin(), work.end()); });

    std::int32_t kept = 0;
    Measure("CopyColorRuns 4096x4096 all distinct", runs, [] {},
            [&] { kept = core::CopyColorRuns(pixels.data(), pixels.size(), scratch.data()); });
    if (kept != kValues) return std::puts("CopyColorRuns lost values"), 1;
    Measure("CopyColorRuns 4096x4096 runs of 1-8", runs, [] {},
            [&] { kept = core::CopyColorRuns(runPixels.data(), runPixels.size(), scratch.data()); });
    g_sink = g_sink + static_cast<std::uint64_t>(kept);

    // work is sorted from the std::sort run above.
    std::int32_t distinct = 0;
    std::int32_t reports = 0;
    Measure("CountDistinctSorted", runs, [] {},
            [&] { distinct = core::CountDistinctSorted(work.data(), kValues, [&](std::int32_t) { ++reports; }); });
    if (distinct != kValues) return std::puts("CountDistinctSorted miscounted"), 1;

    std::int32_t found = 0;
    Measure("CountColorInRows 4096x4096", runs, [] {}, [&] {
        found = core::CountColorInRows(reinterpret_cast<const std::uint8_t*>(pixels.data()), kSide * 4, kSide, kSide,
                                       0x123456u, [&](std::int32_t) { ++reports; });
    });
    if (found != 1) return std::puts("CountColorInRows miscounted"), 1;

    // The floor: one plain read of the same amount of memory.
    Measure("plain read pass", runs, [] {}, [&] {
        g_sink = g_sink + std::accumulate(pixels.begin(), pixels.end(), std::uint64_t{0});
    });
    g_sink = g_sink + static_cast<std::uint64_t>(reports);
    return 0;
}
