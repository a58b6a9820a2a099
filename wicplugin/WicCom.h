// COM plumbing of the WIC decoder plug-in: an owning interface pointer, the guard that lends the
// calling thread an apartment only while a call needs one, and the error that carries a result code.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <utility>

namespace wic {

// Owns one reference. Move-only; borrowing is spelled Get(), filling through Put().
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            FPtr = std::exchange(other.FPtr, nullptr);
        }
        return *this;
    }
    ~ComPtr() { Reset(); }

    T* Get() const noexcept { return FPtr; }
    T* operator->() const noexcept { return FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }
    // Releases what is held and hands out the slot for a function that returns a new reference.
    T** Put() noexcept {
        Reset();
        return &FPtr;
    }
    void Reset() noexcept {
        if (T* old = std::exchange(FPtr, nullptr)) old->Release();
    }
    template <class U>
    HRESULT As(ComPtr<U>& out) const noexcept {
        return FPtr->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.Put()));
    }

private:
    T* FPtr = nullptr;
};

// A failure that ends an export with this plug-in result code.
struct SusieFailure {
    int code;
};

[[noreturn]] void Fail(int code);

// The result code for a failed WIC call while reading a picture.
int SusieCodeFor(HRESULT hr) noexcept;

// Fails with SusieCodeFor(hr) when hr is a failure.
void Check(HRESULT hr);

// Makes COM usable on the calling thread for the guard's lifetime and leaves the thread exactly
// as it found it. A thread already in an apartment of its own (any kind, including one the host
// entered with OleInitialize) is used as it is. Only an uninitialised thread is initialised, and
// uninitialised again at the end; one that turns out to be in the other mode (RPC_E_CHANGED_MODE)
// keeps its apartment and is not uninitialised.
class ComApartment {
public:
    ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment();

private:
    bool FInitialized = false;
};

// A new imaging factory; call within a ComApartment.
ComPtr<IWICImagingFactory> CreateFactory();

}  // namespace wic
