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

namespace {

// Radix digits are the four bytes of a word, 0 the lowest. Flipping the top bit of byte 3 makes the
// unsigned order of the digits the signed order of the words.
constexpr int kDigits = 4;
constexpr std::size_t kBuckets = 256;
using DigitCounts = std::uint32_t[kDigits][kBuckets];

inline std::size_t Digit(ColorValue v, int digit) {
    return ((v >> (8 * digit)) & 0xFFu) ^ (digit == 3 ? 0x80u : 0u);
}

// Counts the digits 0..Digits-1 of every value in one read. The number of digits is a constant so
// that the counting loop is unrolled.
template <int Digits>
void CountDigits(const ColorValue* values, std::size_t n, DigitCounts& counts) {
    for (int d = 0; d < Digits; ++d) std::fill_n(counts[d], kBuckets, 0u);
    for (std::size_t i = 0; i < n; ++i) {
        const ColorValue v = values[i];
        for (int d = 0; d < Digits; ++d) ++counts[d][Digit(v, d)];
    }
}

// Turns the counts of one digit into the first position of each bucket.
void StartPositions(std::uint32_t* count) {
    std::uint32_t start = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        const std::uint32_t c = count[b];
        count[b] = start;
        start += c;
    }
}

void Scatter(const ColorValue* src, ColorValue* dst, std::size_t n, int digit, std::uint32_t* next) {
    for (std::size_t i = 0; i < n; ++i) {
        const ColorValue v = src[i];
        dst[next[Digit(v, digit)]++] = v;
    }
}

// Sorts the n values of src by their digits 0..Digits-1, least significant first, passing them
// back and forth between src and other; a digit that every value shares is skipped. Returns the
// block that holds the sorted values.
template <int Digits>
ColorValue* SortLowDigits(ColorValue* src, ColorValue* other, std::size_t n) {
    DigitCounts counts;
    CountDigits<Digits>(src, n, counts);
    for (int d = 0; d < Digits; ++d) {
        if (counts[d][Digit(src[0], d)] == n) continue;
        StartPositions(counts[d]);
        Scatter(src, other, n, d, counts[d]);
        std::swap(src, other);
    }
    return src;
}

}  // namespace

// A plain least-significant-digit sort moves every value across the whole array once per byte,
// and on 16.7 M shuffled colours each of those scattered passes misses the cache on nearly every
// write. Here only the first pass does: it deals the values out by their highest varying byte
// (the red byte, for colours) into buckets of about n / 256 values, which then fit in the
// second-level cache while their lower bytes are sorted least significant first. Measured
// natively on 16.7 M shuffled colours, about 2.5 x faster than three plain passes.
void RadixSortColors(ColorValue* A, ColorValue* B, std::int32_t Lo, std::int32_t Hi) {
    if (Lo >= Hi) return;
    const auto n = static_cast<std::size_t>(std::int64_t{Hi} - Lo + 1);
    ColorValue* a = A + Lo;
    ColorValue* b = B + Lo;
    // The bits in which some value differs from the first; a vectorised read, cheaper than
    // counting every digit.
    ColorValue differ = 0;
    for (std::size_t i = 1; i < n; ++i) differ |= a[i] ^ a[0];
    if (differ == 0) return;  // all values equal
    const int top = (std::bit_width(differ) - 1) / 8;

    std::uint32_t next[kBuckets] = {};
    for (std::size_t i = 0; i < n; ++i) ++next[Digit(a[i], top)];
    StartPositions(next);
    std::uint32_t first[kBuckets + 1];
    std::copy_n(next, kBuckets, first);
    first[kBuckets] = static_cast<std::uint32_t>(n);
    Scatter(a, b, n, top, next);

    auto sortLow = top == 3 ? &SortLowDigits<3> : top == 2 ? &SortLowDigits<2> : top == 1 ? &SortLowDigits<1> : nullptr;
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
        const std::uint32_t at = first[bucket];
        const std::size_t size = first[bucket + 1] - at;
        if (size == 0) continue;
        // With the lowest byte as the top digit a bucket holds equal values only.
        const ColorValue* sorted = size == 1 || !sortLow ? b + at : sortLow(b + at, a + at, size);
        if (sorted != a + at) std::copy_n(sorted, size, a + at);
    }
}

}  // namespace core
