// Mailbox.h: the shared memory the program and a plug-in helper talk through, and how they take
// turns on it. One file-mapping section holds a small header and the message that is on its way;
// two events wake a side that sleeps. Both sides build and read messages only through
// Messages.h. Everything here has a fixed width, so a 64-bit program talks to a 32-bit helper.
// The helper runs plug-in code, which may write the mailbox at any time: the program reads no
// field of it more than once and nothing in it before copying it out (see Messages.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plugins::helper {

// Said in the helper's first answer; a helper of another version is refused.
inline constexpr std::uint32_t kProtocolVersion = 3;

inline constexpr std::size_t kMailboxSize = 1u << 20;

struct MailboxHeader {
    std::uint32_t op;        // the message's kind (Messages.h)
    std::uint32_t handoff;   // whose turn it is, and who sleeps (see HandOver)
    std::uint32_t size;      // bytes of the message behind the header
    std::uint32_t inPlugin;  // set by the helper while plug-in code runs: where a lost helper died
};
inline constexpr std::size_t kMessageOffset = 16;
static_assert(sizeof(MailboxHeader) == kMessageOffset, "the mailbox's layout is the same on both architectures");
inline constexpr std::size_t kMessageCapacity = kMailboxSize - kMessageOffset;

// The mailbox as a view maps it.
struct Mailbox {
    MailboxHeader header;
    std::uint8_t* Message() noexcept { return reinterpret_cast<std::uint8_t*>(this) + kMessageOffset; }
    const std::uint8_t* Message() const noexcept { return reinterpret_cast<const std::uint8_t*>(this) + kMessageOffset; }
};

// Taking turns. The side that hands the mailbox over says so in `handoff` and sets the other
// side's event only when that side sleeps on it; a side waiting for its turn first watches the
// word for a moment. A short turn (a progress report and the program's answer) then costs no
// system call, where two wake-ups through the system cost some 0.1 ms each under Wine.
// The events stay the way to wake a side that sleeps; a signal that comes after the turn was
// seen is harmless, as every wait checks the word.
enum Side : std::uint32_t { HelperSide = 1, ProgramSide = 2 };
inline constexpr std::uint32_t kTurnMask = 3;
inline constexpr std::uint32_t Asleep(Side side) { return side << 2; }

// Gives the turn to `to`; true when `to` sleeps and its event must be set.
inline bool HandOver(Mailbox& box, Side to) noexcept {
    std::atomic_ref<std::uint32_t> word(box.header.handoff);
    std::uint32_t old = word.load();
    while (!word.compare_exchange_weak(old, (old & ~kTurnMask) | to)) {
    }
    return (old & Asleep(to)) != 0;
}

inline bool HasTurn(Mailbox& box, Side side) noexcept {
    return (std::atomic_ref<std::uint32_t>(box.header.handoff).load(std::memory_order_acquire) & kTurnMask) == side;
}

// Watches for the turn for about `microseconds`; true when it came.
inline bool WatchForTurn(Mailbox& box, Side side, std::int64_t microseconds) noexcept {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const std::int64_t ticks = frequency.QuadPart * microseconds / 1000000;
    for (unsigned i = 1;; ++i) {
        if (HasTurn(box, side)) return true;
        if (i % 64 == 0) {
            QueryPerformanceCounter(&now);
            if (now.QuadPart - start.QuadPart >= ticks) return false;
        }
        YieldProcessor();
    }
}

// Before sleeping on its event: false when the turn came meanwhile (then it must not sleep).
inline bool GoToSleep(Mailbox& box, Side side) noexcept {
    std::atomic_ref<std::uint32_t> word(box.header.handoff);
    if ((word.fetch_or(Asleep(side)) & kTurnMask) != side) return true;
    word.fetch_and(~Asleep(side));
    return false;
}

inline void WakeUp(Mailbox& box, Side side) noexcept {
    std::atomic_ref<std::uint32_t>(box.header.handoff).fetch_and(~Asleep(side));
}

// How long a side watches before it sleeps: longer than a progress handler that draws nothing
// takes, short enough that a wait for a plug-in's decoding wastes nothing to speak of.
inline constexpr std::int64_t kWatchMicroseconds = 50;

// How the program starts a helper: "<helper> <mailbox> <request> <reply> <program> <flags>": the
// handle values (decimal) it inherits, of the mailbox section, the two events and the program's
// process, whose end ends the helper; then the program's settings as bits.
inline constexpr int kHelperArguments = 5;
inline constexpr unsigned kNoStackGuardPages = 1;  // the program set no guard pages (SetStackGuardPages)

}  // namespace plugins::helper
