// Writes small pictures in every format the console tool reads, with the same libraries' own
// encoders, so tests can check what comes back out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <spng.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include "support/BmpBuilder.h"

namespace clitest {

using Bytes = std::vector<std::uint8_t>;

// A picture as the tests describe it: width * height words 0x00RRGGBB, top row first.
struct Image {
    int width = 0, height = 0;
    // Must hold exactly width * height words: several encoders index it as y * width + x without a
    // check, and others write out all of it.
    std::vector<std::uint32_t> rgb;
};

// Many colours with neighbours mostly different: x, y and a mix of both in the three channels.
inline Image Gradient(int width, int height) {
    // A step to the right changes red by 7 and a step down changes green by 5, both modulo 256, so
    // no two adjacent pixels are equal. The pixel at (1, 1) is 0x070504.
    Image image{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.rgb.push_back((std::uint32_t(x * 7 & 255) << 16) | (std::uint32_t(y * 5 & 255) << 8) |
                                std::uint32_t((x * y + 3) & 255));
    return image;
}

// The casts keep the low eight bits, so a value in the top byte of the word has no effect in R, G
// or B.
inline std::uint8_t R(std::uint32_t c) { return static_cast<std::uint8_t>(c >> 16); }
inline std::uint8_t G(std::uint32_t c) { return static_cast<std::uint8_t>(c >> 8); }
inline std::uint8_t B(std::uint32_t c) { return static_cast<std::uint8_t>(c); }

inline Bytes EncodeBmp24(const Image& image) {
    bmptest::BmpRecipe recipe;
    recipe.width = image.width;
    recipe.height = image.height;
    recipe.bitCount = 24;
    // Row y is the slice from y * width up to (y + 1) * width, handed over top row first.
    for (int y = 0; y < image.height; ++y)
        recipe.rows.emplace_back(image.rgb.begin() + y * image.width, image.rgb.begin() + (y + 1) * image.width);
    return bmptest::BuildBmp(recipe);
}

// Raw samples in the PNG's own layout (8 bits a sample, or 16 bits in host order).
// `filters`: the row filters the encoder may choose from (SPNG_FILTER_CHOICE_...); `paletteAlpha`:
// a tRNS chunk with these alphas of the first palette entries.
inline Bytes EncodePngRaw(int width, int height, std::uint8_t bitDepth, std::uint8_t colourType, const Bytes& samples,
                          const std::vector<std::uint32_t>& palette = {}, int filters = SPNG_FILTER_CHOICE_ALL,
                          const Bytes& paletteAlpha = {}) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, filters);
    spng_ihdr ihdr{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bitDepth, colourType, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    if (!palette.empty()) {
        spng_plte plte{};
        plte.n_entries = static_cast<std::uint32_t>(palette.size());
        for (std::size_t i = 0; i < palette.size(); ++i)
            plte.entries[i] = {R(palette[i]), G(palette[i]), B(palette[i]), 0};
        spng_set_plte(ctx, &plte);
    }
    if (!paletteAlpha.empty()) {
        spng_trns trns{};
        trns.n_type3_entries = static_cast<std::uint32_t>(paletteAlpha.size());
        std::copy(paletteAlpha.begin(), paletteAlpha.end(), trns.type3_alpha);
        spng_set_trns(ctx, &trns);
    }
    int error = spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    void* buffer = error ? nullptr : spng_get_png_buffer(ctx, &size, &error);
    spng_ctx_free(ctx);
    if (!buffer) throw std::runtime_error(std::string("PNG encoder: ") + spng_strerror(error));
    Bytes out(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    std::free(buffer);
    return out;
}

// 8-bit RGB, or RGBA with the given alpha for every pixel.
inline Bytes EncodePng(const Image& image, int alpha = -1) {
    // A negative alpha means three samples a pixel. 0 is a real alpha value, fully transparent, so
    // the checks use >= 0.
    Bytes samples;
    for (std::uint32_t c : image.rgb) {
        samples.insert(samples.end(), {R(c), G(c), B(c)});
        if (alpha >= 0) samples.push_back(static_cast<std::uint8_t>(alpha));
    }
    return EncodePngRaw(image.width, image.height, 8, alpha >= 0 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR,
                        samples);
}

// Samples of `components` bytes a pixel in `space`, top row first, stored in `stored`.
inline Bytes EncodeJpegSamples(int width, int height, int components, J_COLOR_SPACE space, J_COLOR_SPACE stored,
                               const Bytes& samples, int quality = 90) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, stored);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW p = const_cast<JSAMPROW>(samples.data() + std::size_t{info.next_scanline} * width * components);
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

inline Bytes EncodeJpeg(const Image& image, bool grey = false, int quality = 90) {
    Bytes samples;
    for (std::uint32_t c : image.rgb) {
        if (grey) samples.push_back(G(c));
        else samples.insert(samples.end(), {R(c), G(c), B(c)});
    }
    return EncodeJpegSamples(image.width, image.height, grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_RGB,
                             grey ? JCS_GRAYSCALE : JCS_YCbCr, samples, quality);
}

// At most 256 colours: the palette is the image's colours in order of appearance.
// The frame on a logical screen of its own size, or on a larger one at (left, top) whose
// background is the frame's first colour.
inline Bytes EncodeGif(const Image& image, bool interlace = false, int screenWidth = 0, int screenHeight = 0,
                       int left = 0, int top = 0) {
    std::vector<std::uint32_t> palette;
    std::vector<GifPixelType> indices;
    for (std::uint32_t c : image.rgb) {
        std::size_t i = 0;
        while (i < palette.size() && palette[i] != c) ++i;
        if (i == palette.size()) palette.push_back(c);
        indices.push_back(static_cast<GifPixelType>(i));
    }
    if (palette.size() > 256) throw std::runtime_error("GIF encoder: more than 256 colours");
    palette.resize(256, 0);
    std::vector<GifColorType> colours;
    for (std::uint32_t c : palette) colours.push_back({R(c), G(c), B(c)});
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* data, int length) {
        auto* target = static_cast<Bytes*>(g->UserData);
        target->insert(target->end(), data, data + length);
        return length;
    }, &error);
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, std::max(screenWidth, image.width), std::max(screenHeight, image.height), 8, 0, map);
    EGifPutImageDesc(gif, left, top, image.width, image.height, interlace, nullptr);
    // An interlaced frame is written in pass order.
    std::vector<int> order;
    if (interlace) {
        static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kStart[pass]; y < image.height; y += kStep[pass]) order.push_back(y);
    } else {
        for (int y = 0; y < image.height; ++y) order.push_back(y);
    }
    for (int y : order) EGifPutLine(gif, indices.data() + y * image.width, image.width);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

inline Bytes EncodeWebpLossless(const Image& image) {
    Bytes bgra;
    // Alpha is 255 throughout because the simple lossless encoder may change the colour of fully
    // transparent pixels.
    for (std::uint32_t c : image.rgb) bgra.insert(bgra.end(), {B(c), G(c), R(c), 255});
    std::uint8_t* out = nullptr;
    // The stride is in bytes, four a pixel. The library allocates the output, which WebPFree has
    // to release.
    const std::size_t size = WebPEncodeLosslessBGRA(bgra.data(), image.width, image.height, image.width * 4, &out);
    Bytes bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

// Writes a TIFF through the library into memory: `setUp` sets its fields, then each row's bytes.
inline void SetTiffLayout(TIFF* tiff, int width, int height, int samples, int bits, int photometric) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

template <class SetUp>
Bytes WriteTiff(int height, SetUp setUp, const std::vector<Bytes>& rows) {
    char name[] = "/tmp/quorvel-tiff-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("TIFF encoder: no temporary file");
    close(fd);
    TIFF* tiff = TIFFOpen(name, "w");
    setUp(tiff);
    for (int y = 0; y < height; ++y) TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(rows[y].data()), static_cast<std::uint32_t>(y), 0);
    TIFFClose(tiff);
    std::ifstream in(name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(name);
    return bytes;
}

// Contiguous samples of 8 or 16 bits (a 16-bit colour sample has the 8-bit value as its high byte
// and `low` as its low byte);
// with alpha, an unassociated alpha sample of `alpha`.
inline Bytes EncodeTiff(const Image& image, int bits = 8, int alpha = -1, std::uint16_t low = 0) {
    const int samples = alpha >= 0 ? 4 : 3;
    std::vector<Bytes> rows;
    for (int y = 0; y < image.height; ++y) {
        Bytes row;
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t c = image.rgb[y * image.width + x];
            for (int s = 0; s < samples; ++s) {
                const std::uint8_t v = s == 0 ? R(c) : s == 1 ? G(c) : s == 2 ? B(c) : static_cast<std::uint8_t>(alpha);
                const auto wide = static_cast<std::uint16_t>(v * 256 + (s < 3 ? low : 0));
                if (bits == 16) row.insert(row.end(), reinterpret_cast<const std::uint8_t*>(&wide), reinterpret_cast<const std::uint8_t*>(&wide) + 2);
                else row.push_back(v);
            }
        }
        rows.push_back(std::move(row));
    }
    return WriteTiff(image.height, [&](TIFF* tiff) {
        SetTiffLayout(tiff, image.width, image.height, samples, bits, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
        if (alpha >= 0) {
            const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
        }
    }, rows);
}

// Pictures with alpha, from words 0xAARRGGBB, top row first; each keeps the colours of
// transparent pixels as they are.
inline Bytes EncodePngRgba(int width, int height, const std::vector<std::uint32_t>& words) {
    Bytes samples;
    for (std::uint32_t c : words) samples.insert(samples.end(), {R(c), G(c), B(c), static_cast<std::uint8_t>(c >> 24)});
    return EncodePngRaw(width, height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, samples);
}

inline Bytes EncodeWebpRgba(int width, int height, const std::vector<std::uint32_t>& words) {
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) throw std::runtime_error("WebP encoder: version");
    config.lossless = 1;
    config.exact = 1;  // keeps the colours under alpha 0
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    Bytes bgra;
    for (std::uint32_t c : words) bgra.insert(bgra.end(), {B(c), G(c), R(c), static_cast<std::uint8_t>(c >> 24)});
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = WebPPictureImportBGRA(&picture, bgra.data(), width * 4) && WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    Bytes out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    if (!ok) throw std::runtime_error("WebP encoder failed");
    return out;
}

inline Bytes EncodeTiffRgba(int width, int height, const std::vector<std::uint32_t>& words) {
    std::vector<Bytes> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = words[static_cast<std::size_t>(y * width + x)];
            rows[y].insert(rows[y].end(), {R(c), G(c), B(c), static_cast<std::uint8_t>(c >> 24)});
        }
    return WriteTiff(height, [&](TIFF* tiff) {
        SetTiffLayout(tiff, width, height, 4, 8, PHOTOMETRIC_RGB);
        const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }, rows);
}

// 8-bit CMYK samples (amounts of ink, four bytes a pixel, top row first), uncompressed.
inline Bytes EncodeTiffCmyk(int width, int height, const Bytes& cmyk) {
    std::vector<Bytes> rows;
    for (int y = 0; y < height; ++y)
        rows.emplace_back(cmyk.begin() + y * width * 4, cmyk.begin() + (y + 1) * width * 4);
    return WriteTiff(height, [&](TIFF* tiff) {
        SetTiffLayout(tiff, width, height, 4, 8, PHOTOMETRIC_SEPARATED);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
    }, rows);
}

// CMYK samples (four bytes a pixel, as the file is to store them) stored as CMYK or, with `ycck`,
// transformed to YCCK; the library writes the Adobe marker either way.
inline Bytes EncodeJpegCmyk(int width, int height, const Bytes& cmyk, bool ycck) {
    return EncodeJpegSamples(width, height, 4, JCS_CMYK, ycck ? JCS_YCCK : JCS_CMYK, cmyk);
}

// A palette picture of one byte a pixel whose entry `transparent` has alpha 0 (a tRNS chunk).
inline Bytes EncodePngPaletteTransparent(const std::vector<std::uint32_t>& palette, const Bytes& indices, int transparent) {
    Bytes alpha(palette.size(), 255);
    alpha[static_cast<std::size_t>(transparent)] = 0;
    return EncodePngRaw(static_cast<int>(indices.size()), 1, 8, SPNG_COLOR_TYPE_INDEXED, indices, palette,
                        SPNG_FILTER_CHOICE_ALL, alpha);
}

// A GIF whose palette entry `transparent` (its colours in order of appearance) is the transparent
// index of its graphic control block.
inline Bytes EncodeGifTransparent(const Image& image, int transparent) {
    Bytes plain = EncodeGif(image);
    // The control block goes right before the image descriptor (','), after the screen and its
    // table: 13 bytes and 256 entries of 3.
    const std::size_t at = 13 + 256 * 3;
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.DelayTime = 0;
    control.TransparentColor = transparent;
    GifByteType block[4];
    EGifGCBToExtension(&control, block);
    const Bytes extension = {0x21, 0xF9, 4, block[0], block[1], block[2], block[3], 0};
    if (plain.size() <= at || plain[at] != ',') throw std::runtime_error("GIF encoder: unexpected layout");
    plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), extension.begin(), extension.end());
    return plain;
}

}  // namespace clitest
