// The machine's memory on Windows.
#include <windows.h>

#include "cli/MemoryBudget.h"

namespace cli {

std::optional<std::uint64_t> PhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::nullopt;
    return status.ullTotalPhys;
}

}  // namespace cli
