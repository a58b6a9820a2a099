// RAII owners of Windows handles (core::UniqueHandle with the traits of each kind) and guards for
// DCs, selections and locks. Owners are move-only and never convert to a raw handle implicitly:
// borrowing is spelled Get(), giving up ownership Release().
#pragma once

#include <windows.h>

#include <utility>

#include "core/UniqueHandle.h"

namespace platform {

using core::UniqueHandle;

// DeleteObject fails for a pen, brush, font or bitmap still selected into a DC, and the handle
// then leaks. Whatever selected it must put the old object back before the owner closes.
struct GdiObjectTraits {
    using Handle = HGDIOBJ;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { DeleteObject(h); }
};
struct BitmapTraits {
    using Handle = HBITMAP;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { DeleteObject(h); }
};
struct BrushTraits {
    using Handle = HBRUSH;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { DeleteObject(h); }
};
struct PenTraits {
    using Handle = HPEN;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { DeleteObject(h); }
};
struct FontTraits {
    using Handle = HFONT;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { DeleteObject(h); }
};
struct PaletteTraits {
    using Handle = HPALETTE;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { DeleteObject(h); }
};
// For DCs made with CreateCompatibleDC or CreateDC. One from GetDC must go back through ReleaseDC
// instead, which is what WindowDC does.
struct MemoryDCTraits {
    using Handle = HDC;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { DeleteDC(h); }
};
struct FileTraits {
    using Handle = HANDLE;
    // CreateFileW reports failure with this value, not with null. A handle from a call that fails
    // with null, such as CreateFileMappingW, belongs in KernelTraits, since here its null would
    // pass for an open handle.
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { CloseHandle(h); }
};
struct LibraryTraits {
    using Handle = HMODULE;
    static Handle Invalid() noexcept { return nullptr; }
    // Drops one reference. When the last one goes the module is unmapped, and function pointers
    // taken from it dangle.
    static void Close(Handle h) noexcept { FreeLibrary(h); }
};
struct LocalTraits {
    using Handle = HLOCAL;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { LocalFree(h); }
};
struct GlobalTraits {
    using Handle = HGLOBAL;
    static Handle Invalid() noexcept { return nullptr; }
    // Once SetClipboardData succeeds the system owns the block, so the owner must Release() it
    // rather than free it here.
    static void Close(Handle h) noexcept { GlobalFree(h); }
};
// Kernel objects whose "none" is nullptr: processes, events, file-mapping sections.
struct KernelTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { CloseHandle(h); }
};
// A view of a file-mapping section.
struct ViewTraits {
    using Handle = void*;
    static Handle Invalid() noexcept { return nullptr; }
    // Needs the exact address MapViewOfFile returned, not a pointer advanced into the view. A view
    // keeps its section alive even after the section's handle is closed.
    static void Close(Handle h) noexcept { UnmapViewOfFile(h); }
};
struct IconTraits {
    using Handle = HICON;
    static Handle Invalid() noexcept { return nullptr; }
    // Only for icons the program created or copied; shared ones, as LoadIcon returns, must not be
    // destroyed.
    static void Close(Handle h) noexcept { DestroyIcon(h); }
};

using UniqueBitmap = UniqueHandle<BitmapTraits>;
using UniqueBrush = UniqueHandle<BrushTraits>;
using UniquePen = UniqueHandle<PenTraits>;
using UniqueFont = UniqueHandle<FontTraits>;
using UniquePalette = UniqueHandle<PaletteTraits>;
using UniqueMemoryDC = UniqueHandle<MemoryDCTraits>;
using UniqueFile = UniqueHandle<FileTraits>;
using UniqueLibrary = UniqueHandle<LibraryTraits>;
using UniqueLocal = UniqueHandle<LocalTraits>;
using UniqueGlobal = UniqueHandle<GlobalTraits>;
using UniqueIcon = UniqueHandle<IconTraits>;
using UniqueKernel = UniqueHandle<KernelTraits>;
using UniqueView = UniqueHandle<ViewTraits>;

// A DC borrowed with GetDC, given back with ReleaseDC.
class WindowDC {
public:
    // A null wnd gives the DC of the whole screen. Must be destroyed on the thread that made it,
    // as ReleaseDC requires.
    explicit WindowDC(HWND wnd) noexcept : FWnd(wnd), FDC(GetDC(wnd)) {}
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    ~WindowDC() {
        if (FDC) ReleaseDC(FWnd, FDC);
    }
    HDC Get() const noexcept { return FDC; }

private:
    HWND FWnd;
    HDC FDC;
};

// BeginPaint / EndPaint.
class PaintDC {
public:
    // Only for use while handling WM_PAINT: BeginPaint also validates the update region, which
    // stops further WM_PAINT messages for it.
    explicit PaintDC(HWND wnd) noexcept : FWnd(wnd) { FDC = BeginPaint(wnd, &FPaint); }
    PaintDC(const PaintDC&) = delete;
    PaintDC& operator=(const PaintDC&) = delete;
    // Runs even when BeginPaint gave no DC, and passes back the same structure that BeginPaint
    // filled.
    ~PaintDC() { EndPaint(FWnd, &FPaint); }
    HDC Get() const noexcept { return FDC; }
    const RECT& Rect() const noexcept { return FPaint.rcPaint; }

private:
    HWND FWnd;
    PAINTSTRUCT FPaint{};
    HDC FDC;
};

// Selects an object into a DC for a scope and selects the previous one back.
class SelectGuard {
public:
    // A null obj selects nothing, and a failed SelectObject returns null; in both cases FOld stays
    // null and the destructor leaves the DC alone. Declare the guard after the object's owner, so
    // that the object is deselected before it is deleted.
    SelectGuard(HDC dc, HGDIOBJ obj) noexcept : FDC(dc), FOld(obj ? SelectObject(dc, obj) : nullptr) {}
    SelectGuard(const SelectGuard&) = delete;
    SelectGuard& operator=(const SelectGuard&) = delete;
    // Nested guards unwind in reverse: with P in the DC, guards for A and then B put back A first
    // and then P.
    ~SelectGuard() {
        if (FOld) SelectObject(FDC, FOld);
    }

private:
    HDC FDC;
    HGDIOBJ FOld;
};

// LocalLock / LocalUnlock.
class LocalLockGuard {
public:
    // Get() is null when h is null or the lock fails, so check it before use. The guard borrows h:
    // declare it after the owner, so the unlock comes before LocalFree.
    explicit LocalLockGuard(HLOCAL h) noexcept : FHandle(h), FPointer(h ? LocalLock(h) : nullptr) {}
    LocalLockGuard(const LocalLockGuard&) = delete;
    LocalLockGuard& operator=(const LocalLockGuard&) = delete;
    ~LocalLockGuard() {
        if (FPointer) LocalUnlock(FHandle);
    }
    void* Get() const noexcept { return FPointer; }

private:
    HLOCAL FHandle;
    void* FPointer;
};

}  // namespace platform
