// Sorting of colour values (0x00RRGGBB words): quick sort, merge sort and the selection sort it uses.
#pragma once

#include <cstdint>

namespace core {

using ColorValue = std::uint32_t;

// All three sort the inclusive range A[L..R] ascending in place, comparing values as signed 32-bit
// integers (colour values never have the top bit set, so this is the natural order for them).

// Hoare partition around the middle value. Recursion always goes into the smaller part, so the
// depth never exceeds log2(R - L + 1) + 1 whatever the input. Requires L <= R.
void QuickSortColors(ColorValue* A, std::int32_t L, std::int32_t R);

// Top-down merge sort; ranges of fewer than 16 values are handed to SelectionSortColors. B is
// scratch space addressed with the same positions as A, so it needs room for Hi + 1 values; only
// B[Lo..Hi] and A[Lo..Hi] are touched. Lo > Hi does nothing.
void MergeSortColors(ColorValue* A, ColorValue* B, std::int32_t Lo, std::int32_t Hi);

// Fewer than two values do nothing.
void SelectionSortColors(ColorValue* A, std::int32_t Lo, std::int32_t Hi);

namespace detail {
// Same as QuickSortColors; returns how deeply the recursion nested (1 = no recursive call).
// Lets tests prove the stack stays shallow on inputs built to defeat the middle pivot.
std::int32_t QuickSortColorsDepth(ColorValue* A, std::int32_t L, std::int32_t R);
}  // namespace detail

}  // namespace core
