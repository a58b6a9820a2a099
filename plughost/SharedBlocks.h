// SharedBlocks.h: large memory blocks that plug-ins allocate, kept in file-mapping sections so
// that a decoded picture can go to the program as it is, without a copy. The plug-in's imports
// of the local and global memory functions are pointed at this file's own; small blocks, and
// any block a section cannot be had for, still come from the process heap.
#pragma once

#include <windows.h>

#include <cstddef>

namespace plughost {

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

// When handle is one of our blocks: forgets it and unmaps it here, and returns its section (now
// the caller's to close or hand on) and its size. nullptr for a heap block, which stays as it is.
HANDLE TakeSection(HLOCAL handle, std::size_t& size) noexcept;

}  // namespace plughost
