// Sorting of colour values: quick sort with bounded recursion, merge sort, selection sort.
#include "core/ColorSort.h"

#include <algorithm>
#include <utility>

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

std::int32_t QuickSortRange(ColorValue* A, std::int32_t L, std::int32_t R, std::int32_t depth) {
    std::int32_t deepest = depth;
    while (L < R) {
        std::int32_t I = L;
        std::int32_t J = R;
        // 64-bit sum: L + R can exceed the 32-bit range for positions near the top.
        const ColorValue P = A[static_cast<std::int32_t>((std::int64_t{L} + R) / 2)];
        do {
            while (Diff(A[I], P) < 0) ++I;
            while (Diff(A[J], P) > 0) --J;
            if (I <= J) {
                std::swap(A[I], A[J]);
                ++I;
                --J;
            }
        } while (I <= J);
        // Recursing only into the smaller part and looping on the larger keeps the depth
        // logarithmic; always recursing into the left part lets a crafted input nest about
        // one call per value and exhaust the stack.
        if (J - L < R - I) {
            if (L < J) deepest = std::max(deepest, QuickSortRange(A, L, J, depth + 1));
            L = I;
        } else {
            if (I < R) deepest = std::max(deepest, QuickSortRange(A, I, R, depth + 1));
            R = J;
        }
    }
    return deepest;
}

}  // namespace

void QuickSortColors(ColorValue* A, std::int32_t L, std::int32_t R) {
    QuickSortRange(A, L, R, 1);
}

namespace detail {
std::int32_t QuickSortColorsDepth(ColorValue* A, std::int32_t L, std::int32_t R) {
    return QuickSortRange(A, L, R, 1);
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

}  // namespace core
