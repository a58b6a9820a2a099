// HelperProtocol.h: what the program and its plug-in helper process (one per architecture) say to
// each other. They share one mailbox, a file-mapping section, and take turns through two events:
// the program writes a request and sets "request"; the helper writes its answer (or a progress
// report, which the program answers with a request of its own) and sets "reply". Every field has
// a fixed width, so a 64-bit program talks to a 32-bit helper with the same layout. Larger data
// (the picture's bytes, the decoded picture) travel in sections of their own, whose handles the
// program duplicates into or out of the helper.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plugins::helper {

// Requests (program to helper).
enum class Op : std::uint32_t {
    Load = 1,        // text: the plug-in's path (UTF-16). Answer: id, exports, module path, infos
    Unload,          // id
    GetPluginInfo,   // id, number[0] info number, number[1] buffer length
    IsSupported,     // id, data: the 2,048-byte probe, then the file name (system code page)
    GetPictureInfo,  // id, number[0] flag; section/offset/length, or text: the file name
    GetPicture,      // id, number[0] flag; section/offset/length, or text: the file name
    ProgressAnswer,  // result: the program's answer to the last progress report
    // Answers (helper to program).
    Ready = 100,     // the helper has started (number[0]: its pointer size in bytes)
    Done,            // the call returned: result, and what the request's answer carries
    Progress,        // the plug-in reported progress: number[0] num, number[1] denom
    Faulted,         // the plug-in raised a hardware fault (faultCode, faultAddress), or left the
                     // helper's heap broken (faultCode STATUS_HEAP_CORRUPTION, and ending set)
    NotLoaded,       // Load: the file is no library of the helper's architecture
    BadRequest,      // the request made no sense (an unknown id, data out of range)
};

// Bits of Mailbox::exports after a Load: which of the plug-in API's functions the library has.
enum Export : std::uint32_t {
    ExportGetPluginInfo = 1u << 0,
    ExportConfigurationDlg = 1u << 1,
    ExportIsSupported = 1u << 2,
    ExportGetPictureInfo = 1u << 3,
    ExportGetPicture = 1u << 4,
    ExportGetPreview = 1u << 5,
    ExportGetArchiveInfo = 1u << 6,
    ExportGetFileInfo = 1u << 7,
    ExportGetFile = 1u << 8,
};

// A picture's info record as GetPictureInfo filled it, widened to fixed fields.
struct PictureRecord {
    std::int32_t left, top, width, height;
    std::uint16_t xDensity, yDensity;
    std::int16_t colorDepth;
    std::uint16_t hasText;  // the text follows in the mailbox's data
};

struct Mailbox {
    std::uint32_t op;
    std::uint32_t id;          // the plug-in, as the helper numbers them
    std::int32_t result;
    std::uint32_t exports;
    std::int32_t number[4];
    std::uint32_t faultCode;
    std::uint32_t ending;      // in an answer: the helper ends once it is read (its state is broken)
    std::uint64_t faultAddress;
    // A section: in a request, its handle in the helper; in a GetPicture answer, in the helper too
    // (the program takes it over). offset and length say where the data lies in it.
    std::uint64_t section;
    std::uint64_t offset;
    std::uint64_t length;
    // GetPicture's answer: the picture section holds the BITMAPINFO block at 0 (infoSize bytes)
    // and the pixels at bitsOffset (bitsSize bytes); sectionSize is all of it. With number[0]
    // kInfoInData the section is the plug-in's own pixel block and the info block is the data.
    std::uint64_t infoSize;
    std::uint64_t bitsOffset;
    std::uint64_t bitsSize;
    std::uint64_t sectionSize;
    PictureRecord picture;
    std::uint32_t dataSize;    // bytes used in data
    std::uint32_t handoff;     // whose turn it is, and who sleeps (see HandOver)
    std::uint8_t data[1];      // runs to the end of the mailbox
};

// GetPicture's answer, number[0]: the BITMAPINFO block is in the mailbox's data.
inline constexpr std::int32_t kInfoInData = 1;

inline constexpr std::size_t kMailboxSize = 1u << 20;
inline constexpr std::size_t kMailboxDataOffset = offsetof(Mailbox, data);
inline constexpr std::size_t kMailboxDataSize = kMailboxSize - kMailboxDataOffset;
static_assert(kMailboxDataOffset == 136, "the mailbox's layout is the same on both architectures");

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
    std::atomic_ref<std::uint32_t> word(box.handoff);
    std::uint32_t old = word.load();
    while (!word.compare_exchange_weak(old, (old & ~kTurnMask) | to)) {
    }
    return (old & Asleep(to)) != 0;
}

inline bool HasTurn(Mailbox& box, Side side) noexcept {
    return (std::atomic_ref<std::uint32_t>(box.handoff).load(std::memory_order_acquire) & kTurnMask) == side;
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
    std::atomic_ref<std::uint32_t> word(box.handoff);
    if ((word.fetch_or(Asleep(side)) & kTurnMask) != side) return true;
    word.fetch_and(~Asleep(side));
    return false;
}

inline void WakeUp(Mailbox& box, Side side) noexcept {
    std::atomic_ref<std::uint32_t>(box.handoff).fetch_and(~Asleep(side));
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
