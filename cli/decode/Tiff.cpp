// TIFF, on libtiff: the first page, decoded whole; 8-bit CMYK by the same conversion as CMYK
// JPEG (Cmyk.h), every other kind through the library's RGBA reader.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "cli/decode/Cmyk.h"
#include "cli/decode/Decoders.h"

namespace cli::detail {

namespace {

struct TiffSource {
    const std::uint8_t* data;
    toff_t size, position;
    std::string error;
};

tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t length) {
    auto* source = static_cast<TiffSource*>(handle);
    if (length <= 0 || source->position >= source->size) return 0;
    const toff_t n = std::min<toff_t>(source->size - source->position, static_cast<toff_t>(length));
    std::memcpy(out, source->data + source->position, static_cast<std::size_t>(n));
    source->position += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    // The offset is a signed distance passed as unsigned; anything before the start or past the
    // end is refused.
    const auto base = static_cast<std::int64_t>(whence == SEEK_CUR ? source->position : whence == SEEK_END ? source->size : 0);
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, static_cast<std::int64_t>(offset), &target) || target < 0 ||
        static_cast<toff_t>(target) > source->size)
        return static_cast<toff_t>(-1);
    source->position = static_cast<toff_t>(target);
    return source->position;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
int TiffMap(thandle_t handle, void** base, toff_t* size) {
    auto* source = static_cast<TiffSource*>(handle);
    *base = const_cast<std::uint8_t*>(source->data);  // read only: the file is opened for reading
    *size = source->size;
    return 1;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* source = static_cast<TiffSource*>(user);
    if (source->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        source->error = text;
    }
    return 1;  // handled: nothing on standard error
}
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Messages that the library gives without a file (before a handle exists) go nowhere.
const bool kTiffQuiet = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
}();

// An 8-bit CMYK picture stored in strips with its samples together, top row first, read row by row
// and converted here; false, having read nothing, for any other kind (the RGBA reader converts
// those, CMYK in tiles or planes too, by its own formula, which truncates where this one rounds).
bool ReadCmyk(TIFF* tiff, Pixels& pixels) {
    std::uint16_t photometric = 0, inkSet = INKSET_CMYK, bits = 0, samples = 0, planar = 0, orientation = 0;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_SEPARATED) return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    if (inkSet != INKSET_CMYK || bits != 8 || samples != 4 || planar != PLANARCONFIG_CONTIG ||
        orientation != ORIENTATION_TOPLEFT || TIFFIsTiled(tiff))
        return false;
    if (TIFFScanlineSize64(tiff) != std::uint64_t{4} * static_cast<std::uint32_t>(pixels.width))
        throw DecodeError("broken TIFF: unexpected row size");
    for (std::int32_t y = 0; y < pixels.height; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(pixels.words.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width));
        if (TIFFReadScanline(tiff, row, static_cast<std::uint32_t>(y), 0) < 0) throw DecodeError("broken TIFF: cannot decode the pixels");
        CmykToWordsInPlace(row, static_cast<std::size_t>(pixels.width), true);
    }
    return true;
}

}  // namespace

// The first page, through the library's RGBA reader (which expands palette, grey, YCbCr, CMYK and
// 16-bit samples).
Pixels DecodeTiff(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels) {
    (void)kTiffQuiet;
    TiffSource source{data, size, 0, {}};
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    if (!options) throw std::bad_alloc();
    // Strip and tile buffers of a crafted file stay within what a picture at the limit needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxPixels * 8));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, &source);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(
        TIFFClientOpenExt("memory", "r", &source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                          TiffUnmap, options.get()),
        &TIFFClose);
    const auto fail = [&](const char* fallback) -> DecodeError {
        return DecodeError("broken TIFF: " + (source.error.empty() ? std::string(fallback) : source.error));
    };
    if (!tiff) throw fail("cannot read the header");
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        throw fail("no dimensions");
    Pixels pixels = AllocatePixels(width, height, "TIFF", maxPixels);
    std::uint16_t bits = 0, samples = 0;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    pixels.bitDepth = bits * samples;
    if (ReadCmyk(tiff.get(), pixels)) {
        if (!source.error.empty()) throw fail("");
        return pixels;
    }
    // The RGBA reader multiplies colours by an unassociated alpha; alpha is not part of a colour
    // here, so the samples are declared associated (already multiplied), which the reader copies.
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0) {
        std::vector<std::uint16_t> kinds(extra, extra + extraCount);
        bool changed = false;
        for (auto& kind : kinds) {
            if (kind == EXTRASAMPLE_UNASSALPHA) kind = EXTRASAMPLE_ASSOCALPHA, changed = true;
            if (kind == EXTRASAMPLE_ASSOCALPHA) pixels.alpha = true;
        }
        if (changed) TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, extraCount, kinds.data());
    }
    char why[1024] = "";
    if (!TIFFRGBAImageOK(tiff.get(), why)) throw DecodeError(std::string("unsupported TIFF: ") + why);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, pixels.words.data(), ORIENTATION_TOPLEFT, 1))
        throw fail("cannot decode the pixels");
    if (!source.error.empty()) throw fail("");
    // The reader packs R in the lowest byte: 0xAABBGGRR.
    for (auto& word : pixels.words)
        word = (word & 0xFF00FF00u) | ((word & 0xFFu) << 16) | ((word >> 16) & 0xFFu);
    return pixels;
}

}  // namespace cli::detail
