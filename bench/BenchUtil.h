// Helpers shared by the benchmarks: a fixed random generator and timing with medians.
#pragma once

#include <algorithm>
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

}  // namespace bench
