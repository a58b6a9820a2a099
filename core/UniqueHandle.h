// A move-only owner of a handle of any kind, closed by its Traits. It never converts to the raw
// handle implicitly: borrowing is spelled Get(), giving up ownership Release(). Portable, so that
// the platform layer and the plug-ins (which stand on core alone) own their handles alike.
#pragma once

#include <utility>

namespace core {

// Traits: `using Handle = ...;`, `static Handle Invalid() noexcept;`, `static void Close(Handle) noexcept;`.
template <class Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Handle h) noexcept : FHandle(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : FHandle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ~UniqueHandle() { Reset(); }

    Handle Get() const noexcept { return FHandle; }
    explicit operator bool() const noexcept { return FHandle != Traits::Invalid(); }
    Handle Release() noexcept { return std::exchange(FHandle, Traits::Invalid()); }
    void Reset(Handle h = Traits::Invalid()) noexcept {
        Handle old = std::exchange(FHandle, h);
        if (old != Traits::Invalid()) Traits::Close(old);
    }

private:
    Handle FHandle = Traits::Invalid();
};

}  // namespace core
