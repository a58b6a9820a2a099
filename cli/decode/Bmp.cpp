// BMP, by the core's own reader: the one format both builds decode themselves.
#include <string>
#include <vector>

#include "cli/decode/Decoders.h"
#include "core/Bmp.h"
#include "core/PixelConvert.h"

namespace cli::detail {

namespace {

const char* BmpProblem(core::BmpErrorCode code) {
    switch (code) {
    case core::BmpErrorCode::NotBitmap: return "not a BMP file";
    case core::BmpErrorCode::BadHeader: return "broken BMP header";
    case core::BmpErrorCode::BadDimensions: return "BMP dimensions out of range";
    case core::BmpErrorCode::TooLarge: return "BMP picture too large";
    case core::BmpErrorCode::Truncated: return "truncated BMP data";
    case core::BmpErrorCode::BadOffset: return "BMP pixel data offset outside the file";
    case core::BmpErrorCode::BadMasks: return "unusable BMP colour masks";
    case core::BmpErrorCode::Unsupported: return "unsupported BMP encoding";
    }
    // Reached only by a code outside the cases above; with no default there, a compiler can warn
    // when a new code is left out.
    return "unreadable BMP file";
}

}  // namespace

Pixels DecodeBmp(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels) {
    try {
        const core::BmpInfo info = core::ReadBmpHeader(data, size);
        const core::DibLayout& layout = info.layout;
        // The limits are checked before either buffer is allocated, so a small file announcing a
        // huge picture does not get its memory first.
        CheckDimensions(static_cast<std::uint64_t>(layout.width), static_cast<std::uint64_t>(layout.height), "BMP", maxPixels);
        // Holds the pixels in the file's own layout; ConvertRowsTo32 then expands them into words,
        // so both buffers exist at once.
        std::vector<std::uint8_t> stored(layout.ImageSize());
        core::DecodeBmpPixels(data, size, info, stored.data());
        Pixels pixels;
        pixels.width = layout.width;
        pixels.height = layout.height;
        pixels.bottomUp = true;
        pixels.format = "BMP";
        pixels.bitDepth = layout.bitCount;
        // Width and height must be set before this, since the pixel count comes from them.
        pixels.words.resize(static_cast<std::size_t>(pixels.PixelCount()));
        core::ConvertRowsTo32(layout, stored.data(), pixels.words.data());
        return pixels;
    } catch (const core::BmpError& e) {
        // Only the core reader's errors are reworded as DecodeError; others, such as
        // std::bad_alloc, pass through unchanged.
        throw DecodeError(BmpProblem(e.code));
    }
}

}  // namespace cli::detail
