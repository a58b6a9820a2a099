// Sorting of colour values (0x00RRGGBB words): quick sort, merge sort with the selection sort it
// uses, and radix sort.
#pragma once

#include <cstdint>

namespace core {

using ColorValue = std::uint32_t;

// All three sort the inclusive range A[L..R] ascending in place, comparing values as signed 32-bit
// integers (colour values never have the top bit set, so this is the natural order for them).

// Hoare partition around the middle value. Recursion always goes into the smaller part, so the
// nesting never exceeds log2(R - L + 1) + 1 whatever the input. A range that lies more than
// 2 log2(R - L + 1) partition passes deep is finished by MergeSortColors, with scratch memory
// for that range (std::bad_alloc when there is none): ordinary inputs send at most a few tiny
// ranges there, but a crafted one would otherwise take quadratic time. Requires L <= R.
void QuickSortColors(ColorValue* A, std::int32_t L, std::int32_t R);

// Top-down merge sort; ranges of fewer than 16 values are handed to SelectionSortColors. B is
// scratch space addressed with the same positions as A, so it needs room for Hi + 1 values; only
// B[Lo..Hi] and A[Lo..Hi] are touched. Lo > Hi does nothing.
void MergeSortColors(ColorValue* A, ColorValue* B, std::int32_t Lo, std::int32_t Hi);

// Radix sort by bytes. B is scratch space addressed like A, as for MergeSortColors (room for
// Hi + 1 values; only B[Lo..Hi] and A[Lo..Hi] are touched); the sorted values end in A. The
// values are first dealt out by their highest byte that varies into buckets, then each bucket is
// sorted least significant byte first, skipping a byte all its values share; so colour values
// (top byte 0) cost one pass over the whole array plus passes over buckets that fit in the cache.
// Words with the top byte set still sort in signed order. Lo > Hi does nothing.
void RadixSortColors(ColorValue* A, ColorValue* B, std::int32_t Lo, std::int32_t Hi);

// Fewer than two values do nothing.
void SelectionSortColors(ColorValue* A, std::int32_t Lo, std::int32_t Hi);

namespace detail {
// What one QuickSortColors did, so tests can prove its stack and its work stay bounded on inputs
// built to defeat the middle pivot.
struct QuickSortWork {
    std::int32_t deepestNesting = 0;     // recursive calls nested, 1 = none
    std::int32_t deepestPass = 0;        // partition passes on the way to the deepest range
    std::int64_t partitionedValues = 0;  // values of every range partitioned: about the comparisons
    std::int64_t mergedValues = 0;       // values of the ranges the depth guard handed to the merge sort
};
// Same as QuickSortColors, reporting its work.
QuickSortWork QuickSortColorsWork(ColorValue* A, std::int32_t L, std::int32_t R);
}  // namespace detail

}  // namespace core
