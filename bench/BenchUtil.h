// Helpers shared by the benchmarks: a fixed random generator, timing with medians and a
// photograph-like picture.
#pragma once

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// A small fixed generator so the data set is the same with every standard library.
struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>((Next() >> 32) * bound >> 32); }
};

// Keeps results alive so the optimiser cannot drop the measured work.
inline volatile std::uint64_t g_sink = 0;

template <class Prepare, class Work>
double Measure(const char* name, int runs, Prepare&& prepare, Work&& work) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        prepare();
        const auto start = Clock::now();
        work();
        const auto stop = Clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s: %.1f ms (", name, sorted[sorted.size() / 2]);
    for (std::size_t i = 0; i < times.size(); ++i) std::printf(i ? ", %.1f" : "%.1f", times[i]);
    std::printf(")\n");
    std::fflush(stdout);
    return sorted[sorted.size() / 2];
}

// Smooth gradients with a little sensor noise, like a photograph: 24-bit pixels, blue first, rows
// top to bottom without padding.
inline std::vector<std::uint8_t> PhotographLike(int width, int height) {
    std::vector<std::uint8_t> raw(static_cast<size_t>(width) * height * 3);
    SplitMix64 random{7};
    size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
            int base[3] = {static_cast<int>(200 * fx + 30 * std::sin(fy * 9)), static_cast<int>(180 * fy + 40 * std::sin(fx * 7)),
                           static_cast<int>(120 + 100 * std::sin((fx + fy) * 5))};
            for (int c = 0; c < 3; ++c) {
                int v = base[c] + static_cast<int>(random.Below(7)) - 3;
                raw[i++] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    return raw;
}

}  // namespace bench
