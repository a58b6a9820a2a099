// SharedBlocks.h: large memory blocks that plug-ins allocate, kept in file-mapping sections that
// the program makes (it keeps a handle of its own and gives us one), so that a decoded picture
// can go to the program as it is, without a copy, and the program never has to take a handle
// from us. The plug-in's imports of the local and global memory functions are pointed at this
// file's own; small blocks, and any block the program does not grant, come from the heap.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/Handles.h"

namespace pluginhelper {

// Asks the program for a section of size bytes: its handle here and its index in the program's
// blocks of the call being served; nullptr when the program refuses.
using BlockSource = HANDLE (*)(std::size_t size, std::uint32_t& index) noexcept;
void SetBlockSource(BlockSource source) noexcept;

// A block of the program's, mapped for writing: its handle here, its view and its index in the
// program's blocks of the call. Empty (no view) when the program refuses.
struct MappedBlock {
    platform::UniqueKernel section;
    platform::UniqueView view;
    std::uint32_t index = 0;
};
MappedBlock ProgramBlock(std::size_t size) noexcept;

// Counts the requests served: a block belongs to the request it was made in, as the program
// keeps its blocks per call.
void SetRequestSerial(std::uint64_t serial) noexcept;

// Blocks of at least this size are made as sections.
inline constexpr std::size_t kSharedBlockMinimum = 1u << 20;

// Points the module's imports of LocalAlloc, GlobalAlloc and their companions at ours. A module
// whose imports were pointed already is left as it is.
void RouteMemoryFunctions(HMODULE module) noexcept;

// The same functions for the helper's own use on a plug-in's handles: they tell our blocks from
// the heap's.
void* LockBlock(HLOCAL handle) noexcept;
void UnlockBlock(HLOCAL handle) noexcept;
std::size_t BlockSize(HLOCAL handle) noexcept;
void FreeBlock(HLOCAL handle) noexcept;

// When handle is one of our blocks, made during the request being served: forgets it, unmaps and
// closes it here (the program holds it), and gives its index and size. false for a heap block or
// an older one, which stays as it is.
bool TakeBlock(HLOCAL handle, std::uint32_t& index, std::size_t& size) noexcept;

}  // namespace pluginhelper
