// What the decoder plug-in's tests share: loading the built plug-in, fixtures written by WIC's own
// encoders or byte by byte, and the plug-in's output read back into plain vectors.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>


#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "abi/SusieApi.h"
#include "wicplugin/WicCom.h"
#include "platform/Handles.h"
#include "platform/ModulePath.h"

namespace wictest {

using Bytes = std::vector<std::uint8_t>;

// The plug-in's folder is the program's, beside the tests' own build folder.
inline std::wstring PluginPath() {
    std::wstring path = platform::ProgramFolder();
    for (const char* c = QUORVEL_WIC_PLUGIN; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path;
}

// The built plug-in, loaded for the lifetime of the object, with its four exports.
class Plugin {
public:
    Plugin() : FLibrary(LoadLibraryW(PluginPath().c_str())) {
        if (!FLibrary) return;
        GetPluginInfo = reinterpret_cast<SusieGetPluginInfoProc>(GetProcAddress(FLibrary.Get(), "GetPluginInfo"));
        IsSupported = reinterpret_cast<SusieIsSupportedProc>(GetProcAddress(FLibrary.Get(), "IsSupported"));
        GetPictureInfo = reinterpret_cast<SusieGetPictureInfoProc>(GetProcAddress(FLibrary.Get(), "GetPictureInfo"));
        GetPicture = reinterpret_cast<SusieGetPictureProc>(GetProcAddress(FLibrary.Get(), "GetPicture"));
    }
    bool Loaded() const { return FLibrary && GetPluginInfo && IsSupported && GetPictureInfo && GetPicture; }

    SusieGetPluginInfoProc GetPluginInfo = nullptr;
    SusieIsSupportedProc IsSupported = nullptr;
    SusieGetPictureInfoProc GetPictureInfo = nullptr;
    SusieGetPictureProc GetPicture = nullptr;

private:
    platform::UniqueLibrary FLibrary;
};

template <class T>
using Com = wic::ComPtr<T>;

inline void Ok(HRESULT hr, const char* what) {
    if (FAILED(hr)) throw std::runtime_error(std::string(what) + " failed: 0x" + std::to_string(static_cast<unsigned long>(hr)));
}

inline void NewFactory(Com<IWICImagingFactory>& factory) {
    Ok(CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                        reinterpret_cast<void**>(factory.Put())),
       "CoCreateInstance(WICImagingFactory)");
}

// One frame to encode: pixels top-down, tightly packed in the given WIC format.
struct Frame {
    UINT width = 0, height = 0;
    WICPixelFormatGUID format{};
    Bytes pixels;
    std::vector<WICColor> palette;  // indexed formats only
};

// Writes frames with the installed encoder of a container format. Throws when the encoder is
// missing or refuses the pixel format.
inline Bytes Encode(const GUID& container, const std::vector<Frame>& frames) {
    Com<IWICImagingFactory> factory;
    NewFactory(factory);
    Com<IStream> memory;
    Ok(CreateStreamOnHGlobal(nullptr, TRUE, memory.Put()), "CreateStreamOnHGlobal");
    Com<IWICBitmapEncoder> encoder;
    Ok(factory->CreateEncoder(container, nullptr, encoder.Put()), "CreateEncoder");
    Ok(encoder->Initialize(memory.Get(), WICBitmapEncoderNoCache), "encoder Initialize");
    for (const Frame& f : frames) {
        Com<IWICBitmapFrameEncode> frame;
        Com<IPropertyBag2> options;
        Ok(encoder->CreateNewFrame(frame.Put(), options.Put()), "CreateNewFrame");
        Ok(frame->Initialize(options.Get()), "frame Initialize");
        Ok(frame->SetSize(f.width, f.height), "SetSize");
        WICPixelFormatGUID format = f.format;
        Ok(frame->SetPixelFormat(&format), "SetPixelFormat");
        if (format != f.format) throw std::runtime_error("the encoder wants another pixel format");
        if (!f.palette.empty()) {
            Com<IWICPalette> palette;
            Ok(factory->CreatePalette(palette.Put()), "CreatePalette");
            Ok(palette->InitializeCustom(const_cast<WICColor*>(f.palette.data()), static_cast<UINT>(f.palette.size())),
               "InitializeCustom");
            Ok(frame->SetPalette(palette.Get()), "SetPalette");
        }
        const UINT stride = static_cast<UINT>(f.pixels.size() / f.height);
        Ok(frame->WritePixels(f.height, stride, static_cast<UINT>(f.pixels.size()), const_cast<BYTE*>(f.pixels.data())),
           "WritePixels");
        Ok(frame->Commit(), "frame Commit");
    }
    Ok(encoder->Commit(), "encoder Commit");
    STATSTG stat{};
    Ok(memory->Stat(&stat, STATFLAG_NONAME), "Stat");
    Bytes bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
    const LARGE_INTEGER start{};
    Ok(memory->Seek(start, STREAM_SEEK_SET, nullptr), "Seek");
    ULONG read = 0;
    Ok(memory->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), "Read");
    bytes.resize(read);
    return bytes;
}

// The first frame of bytes as WIC, choosing the decoder itself, reads it; with what keeps it alive.
struct WicFrame {
    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    UINT width = 0, height = 0;

    explicit WicFrame(const Bytes& bytes) {
        NewFactory(factory);
        Ok(factory->CreateStream(stream.Put()), "CreateStream");
        Ok(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())),
           "InitializeFromMemory");
        Ok(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Put()),
           "CreateDecoderFromStream");
        Ok(decoder->GetFrame(0, frame.Put()), "GetFrame");
        Ok(frame->GetSize(&width, &height), "GetSize");
    }

    // All pixels converted to format, into out: top-down rows, tightly packed.
    void CopyAs(const WICPixelFormatGUID& format, UINT bytesPerPixel, BYTE* out) {
        Com<IWICFormatConverter> converter;
        Ok(factory->CreateFormatConverter(converter.Put()), "CreateFormatConverter");
        Ok(converter->Initialize(frame.Get(), format, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom),
           "converter Initialize");
        Ok(converter->CopyPixels(nullptr, width * bytesPerPixel, width * bytesPerPixel * height, out), "CopyPixels");
    }
};

// What WIC itself decodes from bytes: the first frame as top-down 24-bit BGR rows, tightly packed.
inline Bytes DecodeWithWic(const Bytes& bytes, UINT& width, UINT& height) {
    WicFrame f(bytes);
    width = f.width;
    height = f.height;
    Bytes pixels(static_cast<std::size_t>(width) * 3 * height);
    f.CopyAs(GUID_WICPixelFormat24bppBGR, 3, pixels.data());
    return pixels;
}

// Top-down pixels 0xAARRGGBB as the rows of a bottom-up DIB of the given depth, each row padded
// with zeros to a multiple of 4 bytes.
inline Bytes DibRows(const std::vector<std::vector<std::uint32_t>>& rows, int bitCount) {
    const std::size_t width = rows.front().size();
    const std::size_t bytesPerPixel = static_cast<std::size_t>(bitCount / 8);
    const std::size_t stride = (width * bytesPerPixel + 3) / 4 * 4;
    Bytes dib(stride * rows.size(), 0);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::uint8_t* out = dib.data() + (rows.size() - 1 - y) * stride;
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < bytesPerPixel; ++c) out[x * bytesPerPixel + c] = static_cast<std::uint8_t>(rows[y][x] >> (8 * c));
    }
    return dib;
}

// The two blocks GetPicture handed back, copied out; the handles are freed.
struct Picture {
    int result = -100;
    bool handlesNull = true;  // both out-handles were left null
    BITMAPINFOHEADER header{};
    SIZE_T infoSize = 0;
    Bytes bits;
};

inline Picture Take(int result, HLOCAL info, HLOCAL bits) {
    Picture p;
    p.result = result;
    p.handlesNull = info == nullptr && bits == nullptr;
    if (info) {
        p.infoSize = LocalSize(info);
        platform::LocalLockGuard lock(info);
        if (lock.Get() && p.infoSize >= sizeof p.header) std::memcpy(&p.header, lock.Get(), sizeof p.header);
        LocalFree(info);
    }
    if (bits) {
        const SIZE_T size = LocalSize(bits);
        platform::LocalLockGuard lock(bits);
        if (lock.Get()) p.bits.assign(static_cast<const std::uint8_t*>(lock.Get()), static_cast<const std::uint8_t*>(lock.Get()) + size);
        LocalFree(bits);
    }
    return p;
}

inline Picture Decode(const Plugin& plugin, const Bytes& bytes, SusieProgressCallback progress = nullptr,
                      SusieUserValue user = 0) {
    HLOCAL info = nullptr, bits = nullptr;
    const int result = plugin.GetPicture(reinterpret_cast<LPCSTR>(bytes.data()), static_cast<SusieLength>(bytes.size()),
                                         SUSIE_DATA_IN_MEMORY, &info, &bits, progress, user);
    return Take(result, info, bits);
}

// The bytes as the host hands them to IsSupported: at least 2,048, zeros after the data.
inline Bytes PaddedHeader(const Bytes& bytes) {
    Bytes padded(bytes);
    if (padded.size() < 2048) padded.resize(2048, 0);
    return padded;
}

inline bool Supported(const Plugin& plugin, const Bytes& bytes) {
    const Bytes padded = PaddedHeader(bytes);
    return plugin.IsSupported("", reinterpret_cast<SusieDataWord>(padded.data())) != 0;
}

// A copy of bytes that ends where memory that may not be read begins: a plug-in that reads past
// the data faults at once instead of quietly reading whatever lies behind it.
class GuardedBytes {
public:
    explicit GuardedBytes(const Bytes& bytes) : FSize(bytes.size()) {
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        const std::size_t page = system.dwPageSize;
        const std::size_t span = (bytes.size() + page - 1) / page * page + page;
        FBase = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, span, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD previous = 0;
        if (!FBase || !VirtualProtect(FBase + span - page, page, PAGE_NOACCESS, &previous)) throw std::bad_alloc();
        FData = FBase + span - page - bytes.size();
        if (!bytes.empty()) std::memcpy(FData, bytes.data(), bytes.size());
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    ~GuardedBytes() { VirtualFree(FBase, 0, MEM_RELEASE); }

    LPCSTR Data() const { return reinterpret_cast<LPCSTR>(FData); }
    SusieLength Size() const { return static_cast<SusieLength>(FSize); }

private:
    std::uint8_t* FBase = nullptr;
    std::uint8_t* FData = nullptr;
    std::size_t FSize;
};

// GetPictureInfo on the bytes, placed against unreadable memory. The record starts out filled with
// 0xCD, so that a field the plug-in forgets shows.
inline SusiePictureInfo InfoOf(const Plugin& plugin, const Bytes& bytes, int& result) {
    const GuardedBytes data(bytes);
    SusiePictureInfo info;
    std::memset(&info, 0xCD, sizeof info);
    result = plugin.GetPictureInfo(data.Data(), data.Size(), SUSIE_DATA_IN_MEMORY, &info);
    return info;
}

}  // namespace wictest
