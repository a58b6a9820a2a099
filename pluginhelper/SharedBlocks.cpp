// SharedBlocks.cpp: plug-ins' large local and global memory blocks in the program's sections; the
// import routing that makes a plug-in's calls reach them.
#include "pluginhelper/SharedBlocks.h"

#include <cstdint>
#include <cstring>
#include <atomic>
#include <map>
#include <mutex>

namespace pluginhelper {
namespace {

// One block made as a section. Its handle is the view's address, as a fixed block's handle is
// its address, so that a plug-in may use either as it would a heap block's.
struct Block {
    platform::UniqueKernel section;
    platform::UniqueView view;
    std::uint32_t index = 0;   // the program's number for it in the call it was made in
    std::uint64_t serial = 0;  // that call
    std::size_t size = 0;      // as the plug-in asked for it (LocalSize answers this)
    std::size_t capacity = 0;  // the section's size: a shrunk block keeps its section
    unsigned locks = 0;
    bool moveable = false;
};

std::mutex g_lock;
std::map<const void*, Block> g_blocks;
std::atomic<BlockSource> g_source{nullptr};
std::atomic<std::uint64_t> g_serial{0};

// The heap's own functions of one family (local or global); both take the same flag values.
struct Family {
    HLOCAL(WINAPI* alloc)(UINT, SIZE_T);
    HLOCAL(WINAPI* reAlloc)(HLOCAL, SIZE_T, UINT);
    HLOCAL(WINAPI* free)(HLOCAL);
    LPVOID(WINAPI* lock)(HLOCAL);
    BOOL(WINAPI* unlock)(HLOCAL);
    SIZE_T(WINAPI* size)(HLOCAL);
    UINT(WINAPI* flags)(HLOCAL);
    HLOCAL(WINAPI* handle)(LPCVOID);
};
const Family kLocal{::LocalAlloc, ::LocalReAlloc, ::LocalFree, ::LocalLock,
                    ::LocalUnlock, ::LocalSize, ::LocalFlags, ::LocalHandle};
const Family kGlobal{::GlobalAlloc, ::GlobalReAlloc, ::GlobalFree, ::GlobalLock,
                     ::GlobalUnlock, ::GlobalSize, ::GlobalFlags, ::GlobalHandle};

// A new section block; nullptr when none can be had (the caller then asks the heap).
void* NewBlock(std::size_t bytes, bool moveable) noexcept {
    // A section's pages start zeroed: LMEM_ZEROINIT is granted whether asked for or not.
    MappedBlock block = ProgramBlock(bytes);
    void* view = block.view.Get();
    if (!view) return nullptr;
    try {
        std::lock_guard<std::mutex> lock(g_lock);
        g_blocks.emplace(view, Block{std::move(block.section), std::move(block.view), block.index, g_serial.load(),
                                     bytes, bytes, 0, moveable});
    } catch (...) {
        return nullptr;  // the block's owners gave it back
    }
    return view;
}

// Our block of a handle, or nullptr; call with g_lock held.
Block* Find(const void* handle) {
    const auto it = g_blocks.find(handle);
    return it == g_blocks.end() ? nullptr : &it->second;
}

bool IsOurs(const void* handle) {
    std::lock_guard<std::mutex> lock(g_lock);
    return Find(handle) != nullptr;
}

void DropBlock(const void* handle) noexcept {
    std::lock_guard<std::mutex> lock(g_lock);
    g_blocks.erase(handle);
}

LPVOID Lock(const Family& f, HLOCAL handle);
BOOL Unlock(const Family& f, HLOCAL handle);

HLOCAL Alloc(const Family& f, UINT flags, SIZE_T bytes) {
    if (bytes >= kSharedBlockMinimum)
        if (void* view = NewBlock(bytes, (flags & LMEM_MOVEABLE) != 0)) return static_cast<HLOCAL>(view);
    return f.alloc(flags, bytes);
}

HLOCAL ReAlloc(const Family& f, HLOCAL handle, SIZE_T bytes, UINT flags) {
    std::size_t size = 0;
    bool moveable = false;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Block* b = Find(handle);
        if (!b) return f.reAlloc(handle, bytes, flags);
        if (flags & LMEM_MODIFY) return handle;  // attributes only; a section has none to change
        if (bytes <= b->capacity) {
            b->size = bytes;
            return handle;
        }
        size = b->size;
        moveable = b->moveable;
    }
    // Growing needs a new block: allowed only where the block may move, as for a heap block.
    if (!moveable && !(flags & LMEM_MOVEABLE)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HLOCAL grown = Alloc(f, moveable ? (flags | LMEM_MOVEABLE) : flags, bytes);
    if (!grown) return nullptr;
    if (void* to = Lock(f, grown)) {
        std::memcpy(to, handle, size);
        Unlock(f, grown);
    }
    DropBlock(handle);
    return grown;
}

HLOCAL Free(const Family& f, HLOCAL handle) {
    if (!IsOurs(handle)) return f.free(handle);
    DropBlock(handle);
    return nullptr;
}

LPVOID Lock(const Family& f, HLOCAL handle) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Block* b = Find(handle)) {
            ++b->locks;
            return handle;
        }
    }
    return f.lock(handle);
}

BOOL Unlock(const Family& f, HLOCAL handle) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Block* b = Find(handle)) {
            if (b->locks > 0) --b->locks;
            if (b->locks == 0) SetLastError(NO_ERROR);
            return b->locks > 0;
        }
    }
    return f.unlock(handle);
}

SIZE_T Size(const Family& f, HLOCAL handle) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Block* b = Find(handle)) return b->size;
    }
    return f.size(handle);
}

UINT Flags(const Family& f, HLOCAL handle) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Block* b = Find(handle)) return b->locks & LMEM_LOCKCOUNT;
    }
    return f.flags(handle);
}

HLOCAL Handle(const Family& f, LPCVOID memory) {
    if (IsOurs(memory)) return const_cast<HLOCAL>(memory);
    return f.handle(memory);
}

// The functions a plug-in's imports are pointed at, one set per family.
template <const Family& F>
struct Routed {
    static HLOCAL WINAPI AllocFn(UINT flags, SIZE_T bytes) { return Alloc(F, flags, bytes); }
    static HLOCAL WINAPI ReAllocFn(HLOCAL h, SIZE_T bytes, UINT flags) { return ReAlloc(F, h, bytes, flags); }
    static HLOCAL WINAPI FreeFn(HLOCAL h) { return Free(F, h); }
    static LPVOID WINAPI LockFn(HLOCAL h) { return Lock(F, h); }
    static BOOL WINAPI UnlockFn(HLOCAL h) { return Unlock(F, h); }
    static SIZE_T WINAPI SizeFn(HLOCAL h) { return Size(F, h); }
    static UINT WINAPI FlagsFn(HLOCAL h) { return Flags(F, h); }
    static HLOCAL WINAPI HandleFn(LPCVOID p) { return Handle(F, p); }
};
using RoutedLocal = Routed<kLocal>;
using RoutedGlobal = Routed<kGlobal>;

struct Route {
    const char* name;
    const void* ours;
};
const Route kRoutes[] = {
    {"LocalAlloc", reinterpret_cast<const void*>(&RoutedLocal::AllocFn)},
    {"LocalReAlloc", reinterpret_cast<const void*>(&RoutedLocal::ReAllocFn)},
    {"LocalFree", reinterpret_cast<const void*>(&RoutedLocal::FreeFn)},
    {"LocalLock", reinterpret_cast<const void*>(&RoutedLocal::LockFn)},
    {"LocalUnlock", reinterpret_cast<const void*>(&RoutedLocal::UnlockFn)},
    {"LocalSize", reinterpret_cast<const void*>(&RoutedLocal::SizeFn)},
    {"LocalFlags", reinterpret_cast<const void*>(&RoutedLocal::FlagsFn)},
    {"LocalHandle", reinterpret_cast<const void*>(&RoutedLocal::HandleFn)},
    {"GlobalAlloc", reinterpret_cast<const void*>(&RoutedGlobal::AllocFn)},
    {"GlobalReAlloc", reinterpret_cast<const void*>(&RoutedGlobal::ReAllocFn)},
    {"GlobalFree", reinterpret_cast<const void*>(&RoutedGlobal::FreeFn)},
    {"GlobalLock", reinterpret_cast<const void*>(&RoutedGlobal::LockFn)},
    {"GlobalUnlock", reinterpret_cast<const void*>(&RoutedGlobal::UnlockFn)},
    {"GlobalSize", reinterpret_cast<const void*>(&RoutedGlobal::SizeFn)},
    {"GlobalFlags", reinterpret_cast<const void*>(&RoutedGlobal::FlagsFn)},
    {"GlobalHandle", reinterpret_cast<const void*>(&RoutedGlobal::HandleFn)},
};

}  // namespace

void RouteMemoryFunctions(HMODULE module) noexcept {
    // The addresses the loader bound the imports to, whichever of the two libraries a plug-in
    // names (kernel32 forwards these to kernelbase where that exists).
    constexpr std::size_t kRouteCount = sizeof kRoutes / sizeof kRoutes[0];
    const void* real[2][kRouteCount] = {};
    const HMODULE libraries[2] = {GetModuleHandleW(L"kernel32.dll"), GetModuleHandleW(L"kernelbase.dll")};
    for (int l = 0; l < 2; ++l)
        for (std::size_t r = 0; r < kRouteCount; ++r)
            if (libraries[l]) real[l][r] = reinterpret_cast<const void*>(GetProcAddress(libraries[l], kRoutes[r].name));

    auto* base = reinterpret_cast<std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || imports.Size == 0) return;
    // The bound addresses are matched, not the names: some linkers leave no name table.
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        for (auto* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); thunk->u1.Function; ++thunk) {
            const void* bound = reinterpret_cast<const void*>(thunk->u1.Function);
            for (std::size_t r = 0; r < kRouteCount; ++r) {
                if (bound != real[0][r] && bound != real[1][r]) continue;
                DWORD old = 0;
                if (VirtualProtect(&thunk->u1.Function, sizeof thunk->u1.Function, PAGE_READWRITE, &old)) {
                    thunk->u1.Function = reinterpret_cast<ULONG_PTR>(kRoutes[r].ours);
                    VirtualProtect(&thunk->u1.Function, sizeof thunk->u1.Function, old, &old);
                }
                break;
            }
        }
    }
}

void* LockBlock(HLOCAL handle) noexcept { return Lock(kLocal, handle); }
void UnlockBlock(HLOCAL handle) noexcept { Unlock(kLocal, handle); }
std::size_t BlockSize(HLOCAL handle) noexcept { return Size(kLocal, handle); }
void FreeBlock(HLOCAL handle) noexcept { Free(kLocal, handle); }

void SetBlockSource(BlockSource source) noexcept { g_source = source; }
void SetRequestSerial(std::uint64_t serial) noexcept { g_serial = serial; }

MappedBlock ProgramBlock(std::size_t size) noexcept {
    MappedBlock block;
    const BlockSource source = g_source.load();
    if (source && size > 0) block.section.Reset(source(size, block.index));
    if (block.section) block.view.Reset(MapViewOfFile(block.section.Get(), FILE_MAP_WRITE, 0, 0, size));
    if (!block.view) block.section.Reset();
    return block;
}

bool TakeBlock(HLOCAL handle, std::uint32_t& index, std::size_t& size) noexcept {
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = g_blocks.find(handle);
    if (it == g_blocks.end() || it->second.serial != g_serial.load()) return false;
    index = it->second.index;
    size = it->second.size;
    g_blocks.erase(it);  // unmapped and closed here: the program holds the block
    return true;
}

}  // namespace pluginhelper
