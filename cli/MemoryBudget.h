// The memory a run may use for the pictures it decodes at once, shared by the measuring threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace cli {

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t limit) : FLimit(limit) {}

    // Waits until `bytes` fit beside what the others hold, or until nothing is held (a picture
    // larger than the whole budget runs alone), so that the run never holds more than the budget
    // and one picture. Granted in the order asked, so a large picture is not passed for ever by
    // small ones.
    void Take(std::uint64_t bytes);
    void Give(std::uint64_t bytes);
    std::uint64_t Limit() const { return FLimit; }

private:
    const std::uint64_t FLimit;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::uint64_t FHeld = 0;
    std::uint64_t FNextTicket = 0, FServing = 0;
};

// A share of a budget, given back when it goes.
class BudgetShare {
public:
    BudgetShare(MemoryBudget& budget, std::uint64_t bytes) : FBudget(budget), FBytes(bytes) { FBudget.Take(FBytes); }
    ~BudgetShare() { FBudget.Give(FBytes); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

private:
    MemoryBudget& FBudget;
    std::uint64_t FBytes;
};

// The machine's physical memory in bytes; nothing when the system does not say.
std::optional<std::uint64_t> PhysicalMemory();
// The budget when none is given: half the machine's memory (2 GiB when it is not known).
std::uint64_t DefaultMemoryBudget();
// "400M", "2G", "1.5G", "65536" (bytes; K, M, G and T are powers of 1024, "B" or "iB" may follow);
// nothing for anything else or for 0.
std::optional<std::uint64_t> ParseMemorySize(std::string_view text);

}  // namespace cli
