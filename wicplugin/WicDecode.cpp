// Decoding the first frame of a picture with WIC into a bottom-up DIB in local memory.
#include "wicplugin/WicDecode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Bmp.h"
#include "core/ImageHeaders.h"
#include "core/ScopeExit.h"
#include "core/UniqueHandle.h"
#include "wicplugin/WicCom.h"
#include "wicplugin/WicFormats.h"

namespace wic {

namespace {

// Bands are sized for progress: about a hundred reports for a large picture, yet none so thin that
// the calls cost more than the copying, nor so thick that the band buffer weighs on memory.
constexpr std::size_t kProgressSteps = 100;
constexpr std::size_t kMinBandBytes = 64 * 1024;
constexpr std::size_t kMaxBandBytes = 4 * 1024 * 1024;

// A local-memory block for the host: freed unless handed over with Release().
struct LocalTraits {
    using Handle = HLOCAL;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { LocalFree(h); }
};
using LocalBlock = core::UniqueHandle<LocalTraits>;

// Writes a block through a lock held only for the call.
template <class Fill>
void FillLocked(HLOCAL block, Fill&& fill) {
    void* p = LocalLock(block);
    if (!p) Fail(SUSIE_MEMORY_ERROR);
    core::ScopeExit unlock([&] { LocalUnlock(block); });
    fill(static_cast<std::uint8_t*>(p));
}

// The first frame, opened by the first installed decoder whose signature the data carries and
// that accepts it. Members are released in reverse order: the frame before its decoder, the
// decoder before its stream.
struct FirstFrame {
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    WICPixelFormatGUID sourceFormat{};
    core::DibLayout layout;  // width, height and the bit count we deliver (24 or 32)
    double dpiX = 0, dpiY = 0;
};

HRESULT OpenWith(const CLSID& decoderClass, FirstFrame& f) {
    const LARGE_INTEGER start{};
    HRESULT hr = f.stream->Seek(start, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(decoderClass, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                              reinterpret_cast<void**>(f.decoder.Put()));
    if (SUCCEEDED(hr)) hr = f.decoder->Initialize(f.stream.Get(), WICDecodeMetadataCacheOnDemand);
    if (SUCCEEDED(hr)) hr = f.decoder->GetFrame(0, f.frame.Put());
    if (FAILED(hr)) {
        f.frame.Reset();
        f.decoder.Reset();
    }
    return hr;
}

// The depth the plug-in delivers: BGRA where the frame carries transparency, BGR otherwise.
std::uint16_t DeliveredBitCount(bool alpha) {
    return alpha ? 32 : 24;
}

bool IsIndexed(const WICPixelFormatGUID& format) {
    return format == GUID_WICPixelFormat1bppIndexed || format == GUID_WICPixelFormat2bppIndexed ||
           format == GUID_WICPixelFormat4bppIndexed || format == GUID_WICPixelFormat8bppIndexed;
}

// Whether the frame's pixels carry transparency: a palette with alpha for indexed pictures (a GIF's
// transparent index), an alpha channel in the pixel format otherwise.
bool HasAlpha(FirstFrame& f) {
    BOOL alpha = FALSE;
    if (IsIndexed(f.sourceFormat)) {
        ComPtr<IWICPalette> palette;
        if (SUCCEEDED(f.factory->CreatePalette(palette.Put())) && SUCCEEDED(f.frame->CopyPalette(palette.Get())) &&
            SUCCEEDED(palette->HasAlpha(&alpha)))
            return alpha != FALSE;
        return false;
    }
    ComPtr<IWICComponentInfo> component;
    ComPtr<IWICPixelFormatInfo2> info;
    if (SUCCEEDED(f.factory->CreateComponentInfo(f.sourceFormat, component.Put())) && SUCCEEDED(component.As(info)) &&
        SUCCEEDED(info->SupportsTransparency(&alpha)))
        return alpha != FALSE;
    return false;
}

FirstFrame OpenFirstFrame(const std::uint8_t* data, std::size_t size) {
    if (size > MAXDWORD) Fail(SUSIE_NO_MEMORY);  // more than a WIC memory stream can hold
    FirstFrame f;
    f.factory = CreateFactory();
    Check(f.factory->CreateStream(f.stream.Put()));
    // WIC only reads the block; the cast is the API's, not a licence to write.
    Check(f.stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size)));
    int failure = SUSIE_UNKNOWN_FORMAT;
    for (const DecoderFormat& format : InstalledFormats()) {
        if (!MatchesSignature(format, data, size, true)) continue;
        const HRESULT hr = OpenWith(format.decoder, f);
        if (SUCCEEDED(hr)) break;
        if (failure == SUSIE_UNKNOWN_FORMAT) failure = SusieCodeFor(hr);
    }
    if (!f.frame) Fail(failure);

    UINT width = 0, height = 0;
    Check(f.frame->GetSize(&width, &height));
    if (width == 0 || height == 0) Fail(SUSIE_BROKEN_DATA);
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) Fail(SUSIE_NO_MEMORY);
    Check(f.frame->GetPixelFormat(&f.sourceFormat));
    f.layout.width = static_cast<std::int32_t>(width);
    f.layout.height = static_cast<std::int32_t>(height);
    f.layout.bitCount = DeliveredBitCount(HasAlpha(f));
    if (FAILED(f.frame->GetResolution(&f.dpiX, &f.dpiY))) f.dpiX = f.dpiY = 0;
    return f;
}

// A resolution in dots per inch as a whole number no larger than limit; 0 when unknown.
std::uint32_t RoundedDensity(double value, double limit) {
    if (!std::isfinite(value) || value <= 0) return 0;
    return static_cast<std::uint32_t>(std::lround(std::min(value, limit)));
}

void FillInfo(SusiePictureInfo& info, std::uint32_t width, std::uint32_t height, bool alpha, double dpiX, double dpiY) {
    info = SusiePictureInfo{};
    info.width = static_cast<std::int32_t>(width);
    info.height = static_cast<std::int32_t>(height);
    info.xDensity = static_cast<std::uint16_t>(RoundedDensity(dpiX, 65535));
    info.yDensity = static_cast<std::uint16_t>(RoundedDensity(dpiY, 65535));
    info.colorDepth = static_cast<std::int16_t>(DeliveredBitCount(alpha));
}

const GUID& ContainerFormat(core::ImageContainer container) {
    switch (container) {
    case core::ImageContainer::Png: return GUID_ContainerFormatPng;
    case core::ImageContainer::Jpeg: return GUID_ContainerFormatJpeg;
    case core::ImageContainer::Gif: return GUID_ContainerFormatGif;
    case core::ImageContainer::Tiff: break;
    }
    return GUID_ContainerFormatTiff;
}

// Whether the decoder OpenFirstFrame tries first on these bytes is the one for this container:
// only then does its header say what that decoder will deliver.
bool FirstDecoderReads(const GUID& container, const std::uint8_t* data, std::size_t size) {
    for (const DecoderFormat& format : InstalledFormats())
        if (MatchesSignature(format, data, size, true)) return format.container == container;
    return false;
}

void ReportProgress(SusieProgressCallback progress, SusieUserValue user, std::size_t done, std::size_t rows) {
    if (progress && progress(static_cast<int>(done), static_cast<int>(rows), user) != 0) Fail(SUSIE_ABORTED);
}

// Rows of a source, as WIC hands them: top-down, tightly packed, 3 (BGR) or 4 (BGRA) bytes a pixel.
struct PixelRows {
    ComPtr<IWICBitmapSource> source;
    std::size_t bytesPerPixel = 0;
};

// The frame's pixels in the delivered format, or as BGRA to be packed to BGR here: WIC converts
// any format to BGRA, while Wine's converter cannot make BGR of indexed pixels.
PixelRows RowsToCopy(FirstFrame& f) {
    PixelRows rows;
    const bool alpha = f.layout.bitCount == 32;
    if (f.sourceFormat == (alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR)) {
        Check(f.frame.As(rows.source));
        rows.bytesPerPixel = alpha ? 4 : 3;
        return rows;
    }
    // Format conversion only: no colour profile is applied, the pixels stay as stored.
    ComPtr<IWICFormatConverter> converter;
    Check(f.factory->CreateFormatConverter(converter.Put()));
    Check(converter->Initialize(f.frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                WICBitmapPaletteTypeCustom));
    Check(converter.As(rows.source));
    rows.bytesPerPixel = 4;
    return rows;
}

// Copies the source's rows into dest bottom-up, band by band, reporting rows done after each.
void CopyRowsBottomUp(const PixelRows& in, const core::DibLayout& layout, std::uint8_t* dest,
                      SusieProgressCallback progress, SusieUserValue user) {
    const std::size_t width = static_cast<std::size_t>(layout.width);
    const std::size_t rows = static_cast<std::size_t>(layout.height);
    const std::size_t stride = layout.Stride();
    const std::size_t outBytes = static_cast<std::size_t>(layout.bitCount / 8);
    const std::size_t rowBytes = width * outBytes;
    // Below the limit on the DIB, which is smaller than WIC's UINT sizes even for BGRA rows.
    const std::size_t inStride = width * in.bytesPerPixel;
    const std::size_t wanted = std::max((rows + kProgressSteps - 1) / kProgressSteps, kMinBandBytes / inStride);
    const std::size_t band = std::clamp<std::size_t>(std::min(wanted, kMaxBandBytes / inStride), 1, rows);
    std::vector<std::uint8_t> buffer(band * inStride);

    ReportProgress(progress, user, 0, rows);
    for (std::size_t y = 0; y < rows;) {
        const std::size_t n = std::min(band, rows - y);
        const WICRect rect{0, static_cast<INT>(y), layout.width, static_cast<INT>(n)};
        Check(in.source->CopyPixels(&rect, static_cast<UINT>(inStride), static_cast<UINT>(n * inStride), buffer.data()));
        for (std::size_t i = 0; i < n; ++i, ++y) {
            const std::uint8_t* from = buffer.data() + i * inStride;
            std::uint8_t* to = dest + (rows - 1 - y) * stride;
            if (in.bytesPerPixel == outBytes)
                std::memcpy(to, from, rowBytes);
            else
                for (std::size_t x = 0; x < width; ++x) std::memcpy(to + 3 * x, from + 4 * x, 3);
            std::memset(to + rowBytes, 0, stride - rowBytes);
        }
        ReportProgress(progress, user, y, rows);
    }
}

}  // namespace

bool DescribeFromHeader(const std::uint8_t* data, std::size_t size, SusiePictureInfo& info) {
    const std::optional<core::ImageHeader> header = core::ReadImageHeader(data, size);
    if (!header || !FirstDecoderReads(ContainerFormat(header->container), data, size)) return false;
    FillInfo(info, header->width, header->height, header->alpha, header->dpiX, header->dpiY);
    return true;
}

void DescribePicture(const std::uint8_t* data, std::size_t size, SusiePictureInfo& info) {
    const FirstFrame f = OpenFirstFrame(data, size);
    FillInfo(info, static_cast<std::uint32_t>(f.layout.width), static_cast<std::uint32_t>(f.layout.height),
             f.layout.bitCount == 32, f.dpiX, f.dpiY);
}

void DecodePicture(const std::uint8_t* data, std::size_t size, HLOCAL* bitmapInfo, HLOCAL* bits,
                   SusieProgressCallback progress, SusieUserValue user) {
    FirstFrame f = OpenFirstFrame(data, size);
    // The host wraps the pixels in a BMP image and a DIB section: both stop where its reader does.
    const std::size_t imageSize = f.layout.ImageSize();
    if (imageSize > core::kMaxBmpImageSize) Fail(SUSIE_NO_MEMORY);

    const PixelRows source = RowsToCopy(f);

    LocalBlock header(LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, sizeof(BITMAPINFOHEADER)));
    LocalBlock pixels(LocalAlloc(LMEM_MOVEABLE, imageSize));
    if (!header || !pixels) Fail(SUSIE_NO_MEMORY);
    FillLocked(header.Get(), [&](std::uint8_t* out) {
        BITMAPINFOHEADER h{};
        h.biSize = sizeof(BITMAPINFOHEADER);
        h.biWidth = f.layout.width;
        h.biHeight = f.layout.height;  // positive: rows bottom-up
        h.biPlanes = 1;
        h.biBitCount = f.layout.bitCount;
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(imageSize);
        h.biXPelsPerMeter = static_cast<LONG>(RoundedDensity(f.dpiX / 0.0254, 0x7FFFFFFF));
        h.biYPelsPerMeter = static_cast<LONG>(RoundedDensity(f.dpiY / 0.0254, 0x7FFFFFFF));
        std::memcpy(out, &h, sizeof h);
    });
    FillLocked(pixels.Get(), [&](std::uint8_t* out) { CopyRowsBottomUp(source, f.layout, out, progress, user); });
    *bitmapInfo = header.Release();
    *bits = pixels.Release();
}

}  // namespace wic
