// PictureInfoRecord.cpp: the picture-info record's preset and its text handle.
#include "helperprotocol/PictureInfoRecord.h"

#include <cstdint>
#include <cstring>

namespace plugins {
namespace {

// Bytes of the picture-info record that a plug-in never wrote keep this value (see TextHandleOf).
constexpr std::uint8_t kUnwritten = 0xA5;

}  // namespace

void PresetPictureInfo(SusiePictureInfo& rec) {
    // Zeroed, since some plug-ins leave the position untouched.
    std::memset(&rec, 0, sizeof rec);
#ifdef _WIN64
    std::memset(reinterpret_cast<std::uint8_t*>(&rec) + SUSIE_TEXT_HANDLE_OFFSET_32, kUnwritten,
                sizeof rec - SUSIE_TEXT_HANDLE_OFFSET_32);
#endif
}

// The text handle the plug-in stored, or nullptr. Some 64-bit plug-ins store it at offset 22,
// where a 32-bit plug-in does, instead of 24. A user-mode address has its top 17 bits clear, so
// the pattern preset from byte 22 on tells the three cases apart: a proper handle at 24 (or 0),
// a handle at 22 (bytes 30 and 31 then still hold the pattern), or nothing written at all.
// Anything else is not a handle, and is never freed.
HLOCAL TextHandleOf(const SusiePictureInfo& rec) {
#ifdef _WIN64
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&rec);
    std::uint64_t proper = 0, misplaced = 0;
    std::memcpy(&proper, bytes + SUSIE_TEXT_HANDLE_OFFSET, sizeof proper);
    std::memcpy(&misplaced, bytes + SUSIE_TEXT_HANDLE_OFFSET_32, sizeof misplaced);
    auto userAddress = [](std::uint64_t v) { return (v >> 47) == 0; };
    if (userAddress(proper)) return reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(proper));
    bool written = false;
    for (std::size_t i = SUSIE_TEXT_HANDLE_OFFSET_32; i < SUSIE_TEXT_HANDLE_OFFSET_32 + 8; ++i)
        written = written || bytes[i] != kUnwritten;
    if (written && userAddress(misplaced)) return reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(misplaced));
    return nullptr;
#else
    return rec.hInfo;
#endif
}

}  // namespace plugins
