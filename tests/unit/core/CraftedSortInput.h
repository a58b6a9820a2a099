// An input built to defeat the quick sort's middle pivot, shared by the sort tests and benchmark.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/ColorSort.h"

namespace sorttest {

// Values 0 .. n-1 placed so that every partition pass finds the maximum of its range in the
// middle slot. The pass then only swaps it to the end, leaving a part one shorter: without a
// guard that is about n passes over n/2 values each, and one nested call per value when the
// recursion goes left first. Found by replaying that swap on a slot permutation.
inline std::vector<core::ColorValue> MiddleIsMaximumInput(std::int32_t n) {
    std::vector<std::int32_t> slotAt(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) slotAt[i] = i;
    std::vector<core::ColorValue> values(static_cast<std::size_t>(n));
    for (std::int32_t r = n - 1; r >= 1; --r) {
        const std::int32_t mid = r / 2;
        values[slotAt[mid]] = static_cast<core::ColorValue>(r);
        std::swap(slotAt[mid], slotAt[r]);
    }
    values[slotAt[0]] = 0;
    return values;
}

}  // namespace sorttest
