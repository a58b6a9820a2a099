// The machine's memory on Linux.
#include <unistd.h>

#include "cli/MemoryBudget.h"

namespace cli {

std::optional<std::uint64_t> PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

}  // namespace cli
