// Room for large blocks (a decoded picture, the colour table) whose pages are first touched right
// after they are allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace core {

// `bytes` of uninitialised memory, to be given back with std::free; nullptr when there is none.
// On Linux a block of 2 MiB or more is aligned to 2 MiB and marked for huge pages: its first
// touch then costs one fault per 2 MiB instead of one per 4 KiB, and each of those faults costs
// about 2 us here (a 48 MiB block: ~20 ms in faults against ~1.5 ms). Bulk pre-faulting of
// 4 KiB pages (MADV_POPULATE_WRITE) was measured too and saves nothing: the cost is in getting
// each page, not in the trap.
inline void* AllocateLargeBlock(std::size_t bytes) {
#ifdef __linux__
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (bytes >= kHuge && bytes <= SIZE_MAX - kHuge) {
        // Whole huge pages: a last one only partly marked would be 4 KiB pages.
        const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, rounded);
        if (p) madvise(p, rounded, MADV_HUGEPAGE);  // a hint: refused, the block still works
        return p;
    }
#endif
    return std::malloc(bytes == 0 ? 1 : bytes);
}

struct FreeLargeBlock {
    void operator()(void* p) const noexcept { std::free(p); }
};

}  // namespace core
