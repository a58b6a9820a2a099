// Sorting of colour values: quick sort with bounded recursion and work, merge sort, selection sort,
// radix sort.
#include "core/ColorSort.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

namespace core {
namespace {

// The quick sort compares by the sign of the wrapped 32-bit difference. For colour values (24 bits)
// that is the same as comparing them; the partition stays in bounds for any words, because each
// scan stops at an element it has already judged against the same pivot value.
inline std::int32_t Diff(ColorValue a, ColorValue b) {
    return static_cast<std::int32_t>(a - b);
}

inline bool Less(ColorValue a, ColorValue b) {
    return static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b);
}

// One quick sort with its depth guard. A partition pass around the middle value can split off
// as little as one value, so a crafted input makes the passes quadratic (20,000 values took
// 77 ms, 80,000 took 1.2 s, a full picture would take hours). Once a range lies deeper than
// 2 log2(n) passes below the whole, it is finished by the merge sort instead, which bounds the
// work by n log n. On ordinary inputs only a few ranges of a handful of values get that deep, so
// the passes, the time and the result are those of the plain quick sort.
class GuardedQuickSort {
public:
    explicit GuardedQuickSort(ColorValue* A) : FA(A) {}

    detail::QuickSortWork Run(std::int32_t L, std::int32_t R) {
        const auto n = static_cast<std::uint32_t>(std::int64_t{R} - L + 1);
        FDepthLimit = 2 * (std::bit_width(n) - 1);  // 2 floor(log2 n)
        Sort(L, R, 0, 1);
        return FWork;
    }

private:
    // depth: partition passes above this range; nesting: recursive calls, 1 for the first.
    void Sort(std::int32_t L, std::int32_t R, std::int32_t depth, std::int32_t nesting) {
        FWork.deepestNesting = std::max(FWork.deepestNesting, nesting);
        while (L < R) {
            if (depth > FDepthLimit) {
                MergeRange(L, R);
                return;
            }
            FWork.deepestPass = std::max(FWork.deepestPass, depth + 1);
            FWork.partitionedValues += std::int64_t{R} - L + 1;
            std::int32_t I = L;
            std::int32_t J = R;
            // 64-bit sum: L + R can exceed the 32-bit range for positions near the top.
            const ColorValue P = FA[static_cast<std::int32_t>((std::int64_t{L} + R) / 2)];
            do {
                while (Diff(FA[I], P) < 0) ++I;
                while (Diff(FA[J], P) > 0) --J;
                if (I <= J) {
                    std::swap(FA[I], FA[J]);
                    ++I;
                    --J;
                }
            } while (I <= J);
            ++depth;
            // Recursing only into the smaller part and looping on the larger keeps the nesting
            // logarithmic; always recursing into the left part lets a crafted input nest about
            // one call per value and exhaust the stack.
            if (J - L < R - I) {
                if (L < J) Sort(L, J, depth, nesting + 1);
                L = I;
            } else {
                if (I < R) Sort(I, R, depth, nesting + 1);
                R = J;
            }
        }
    }

    void MergeRange(std::int32_t L, std::int32_t R) {
        const auto count = static_cast<std::size_t>(std::int64_t{R} - L + 1);
        // One scratch block for the whole sort, grown to the largest range handed over.
        if (FScratch.size() < count) FScratch.resize(count);
        MergeSortColors(FA + L, FScratch.data(), 0, R - L);
        FWork.mergedValues += static_cast<std::int64_t>(count);
    }

    ColorValue* FA;
    std::int32_t FDepthLimit = 0;
    std::vector<ColorValue> FScratch;
    detail::QuickSortWork FWork;
};

}  // namespace

void QuickSortColors(ColorValue* A, std::int32_t L, std::int32_t R) {
    GuardedQuickSort(A).Run(L, R);
}

namespace detail {
QuickSortWork QuickSortColorsWork(ColorValue* A, std::int32_t L, std::int32_t R) {
    return GuardedQuickSort(A).Run(L, R);
}
}  // namespace detail

void SelectionSortColors(ColorValue* A, std::int32_t Lo, std::int32_t Hi) {
    for (std::int32_t I = Lo; I < Hi; ++I) {
        ColorValue Min = A[I];
        std::int32_t MinPos = I;
        for (std::int32_t J = I + 1; J <= Hi; ++J) {
            if (Less(A[J], Min)) {
                Min = A[J];
                MinPos = J;
            }
        }
        A[MinPos] = A[I];
        A[I] = Min;
    }
}

void MergeSortColors(ColorValue* A, ColorValue* B, std::int32_t Lo, std::int32_t Hi) {
    // Short ranges are cheaper to sort directly than to split further.
    if (std::int64_t{Hi} - Lo < 15) {
        SelectionSortColors(A, Lo, Hi);
        return;
    }
    // Halving each bound separately cannot overflow; with at least 16 values Mid still lies in
    // Lo..Hi-1, so both halves are non-empty.
    const std::int32_t Mid = Hi / 2 + Lo / 2;
    MergeSortColors(A, B, Lo, Mid);
    MergeSortColors(A, B, Mid + 1, Hi);

    std::int32_t I = Lo;
    std::int32_t J = Mid + 1;
    std::int32_t K = Lo;
    while (I <= Mid && J <= Hi) {
        // Take from the right only when strictly smaller, so equal values keep their order.
        if (Less(A[J], A[I])) {
            B[K++] = A[J++];
        } else {
            B[K++] = A[I++];
        }
    }
    while (I <= Mid) B[K++] = A[I++];
    while (J <= Hi) B[K++] = A[J++];
    std::copy(B + Lo, B + Hi + 1, A + Lo);
}

void RadixSortColors(ColorValue* A, ColorValue* B, std::int32_t Lo, std::int32_t Hi) {
    if (Lo >= Hi) return;
    const auto n = static_cast<std::size_t>(std::int64_t{Hi} - Lo + 1);
    constexpr int kPasses = 4;
    // Byte 3 holds the sign: flipping its top bit makes the unsigned bucket order the signed one.
    auto digit = [](ColorValue v, int pass) -> std::size_t {
        return ((v >> (8 * pass)) & 0xFFu) ^ (pass == 3 ? 0x80u : 0u);
    };
    // 4 x 256 counts: 4 KiB with 32-bit counters, small enough to stay in the first-level cache.
    std::uint32_t counts[kPasses][256] = {};
    ColorValue* src = A + Lo;
    ColorValue* dst = B + Lo;
    for (std::size_t i = 0; i < n; ++i) {
        const ColorValue v = src[i];
        ++counts[0][v & 0xFFu];
        ++counts[1][(v >> 8) & 0xFFu];
        ++counts[2][(v >> 16) & 0xFFu];
        ++counts[3][(v >> 24) ^ 0x80u];
    }
    for (int pass = 0; pass < kPasses; ++pass) {
        std::uint32_t* count = counts[pass];
        // Every value shares this digit: the pass would only copy.
        if (count[digit(src[0], pass)] == n) continue;
        std::uint32_t start = 0;
        for (std::size_t d = 0; d < 256; ++d) {
            const std::uint32_t c = count[d];
            count[d] = start;
            start += c;
        }
        const int shift = 8 * pass;
        const ColorValue flip = pass == 3 ? 0x80u : 0u;
        for (std::size_t i = 0; i < n; ++i) {
            const ColorValue v = src[i];
            dst[count[((v >> shift) & 0xFFu) ^ flip]++] = v;
        }
        std::swap(src, dst);
    }
    if (src != A + Lo) std::copy(src, src + n, A + Lo);
}

}  // namespace core
