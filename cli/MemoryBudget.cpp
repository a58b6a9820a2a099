// The shared memory budget of a run, and reading a size as a user writes it.
#include "cli/MemoryBudget.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace cli {

// Rations memory between threads through a ticket queue: Take draws the next number under FLock
// and sleeps until its turn has come and its bytes fit, while Give lowers the total and wakes the
// waiters to look again. The other functions pick a default limit and turn text such as "1.5G"
// into bytes.
void MemoryBudget::Take(std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(FLock);
    const std::uint64_t ticket = FNextTicket++;
    // Testing bytes <= FLimit first keeps the unsigned subtraction from wrapping, and subtracting
    // rather than adding to FHeld keeps a huge request from overflowing the sum.
    FChanged.wait(lock, [&] { return FServing == ticket && (FHeld == 0 || (bytes <= FLimit && FHeld <= FLimit - bytes)); });
    FHeld += bytes;
    ++FServing;
    FChanged.notify_all();
}

void MemoryBudget::Give(std::uint64_t bytes) {
    const std::lock_guard<std::mutex> guard(FLock);
    FHeld -= bytes;
    FChanged.notify_all();
}

std::uint64_t DefaultMemoryBudget() {
    const std::optional<std::uint64_t> physical = PhysicalMemory();
    return physical && *physical >= 2 ? *physical / 2 : std::uint64_t{2} << 30;
}

std::optional<std::uint64_t> ParseMemorySize(std::string_view text) {
    const std::string number(text);
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end == number.c_str() || !(value > 0) || !std::isfinite(value)) return std::nullopt;
    std::string unit(end);
    for (char& c : unit)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (unit.size() >= 2 && unit.compare(unit.size() - 2, 2, "IB") == 0) unit.resize(unit.size() - 2);
    else if (!unit.empty() && unit.back() == 'B') unit.pop_back();
    double scale = 1;
    if (unit == "K") scale = 1024.0;
    else if (unit == "M") scale = 1024.0 * 1024;
    else if (unit == "G") scale = 1024.0 * 1024 * 1024;
    else if (unit == "T") scale = 1024.0 * 1024 * 1024 * 1024;
    else if (!unit.empty()) return std::nullopt;
    const double bytes = value * scale;
    // The range is checked before the cast, since converting a double beyond 64 bits is undefined;
    // 18e18 lies just under 2^64.
    if (bytes < 1 || bytes >= 18e18) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

}  // namespace cli
