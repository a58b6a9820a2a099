// COM plumbing of the WIC decoder plug-in: apartment guard, factory and result codes.
#include "wicplugin/WicCom.h"

#include "abi/SusieApi.h"

namespace wic {

void Fail(int code) {
    throw SusieFailure{code};
}

int SusieCodeFor(HRESULT hr) noexcept {
    switch (hr) {
    case E_OUTOFMEMORY:
    case WINCODEC_ERR_IMAGESIZEOUTOFRANGE:
        return SUSIE_NO_MEMORY;
    case WINCODEC_ERR_UNKNOWNIMAGEFORMAT:
    case WINCODEC_ERR_COMPONENTNOTFOUND:
    case WINCODEC_ERR_UNSUPPORTEDVERSION:
    case WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT:
        return SUSIE_UNKNOWN_FORMAT;
    default:
        // Whatever else a codec says about bytes it was given (bad header, truncated stream,
        // its own E_FAIL) means the same to the caller: this picture cannot be read.
        return SUSIE_BROKEN_DATA;
    }
}

void Check(HRESULT hr) {
    if (FAILED(hr)) Fail(SusieCodeFor(hr));
}

ComApartment::ComApartment() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    const HRESULT current = CoGetApartmentType(&type, &qualifier);
    // A thread that only borrows the process's multithreaded apartment (it never initialised COM
    // itself) would lose it if the thread that owns it uninitialised meanwhile: enter our own.
    if (SUCCEEDED(current) && qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA) return;
    // Single-threaded, the model of the host's GUI thread: should the host's progress callback
    // enter COM on this thread while we decode, it finds the apartment a window thread expects.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (SUCCEEDED(hr))
        FInitialized = true;
    else if (hr != RPC_E_CHANGED_MODE)
        Fail(SUSIE_INTERNAL_ERROR);
}

ComApartment::~ComApartment() {
    if (FInitialized) CoUninitialize();
}

ComPtr<IWICImagingFactory> CreateFactory() {
    ComPtr<IWICImagingFactory> factory;
    // The first factory: it exists on every Windows that has WIC, and it is all we use.
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                        reinterpret_cast<void**>(factory.Put()));
    if (FAILED(hr)) Fail(hr == E_OUTOFMEMORY ? SUSIE_NO_MEMORY : SUSIE_INTERNAL_ERROR);
    return factory;
}

}  // namespace wic
