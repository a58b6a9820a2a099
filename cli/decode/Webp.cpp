// WebP, on libwebp: a still picture, decoded whole.
#include <algorithm>
#include <string>

#include <webp/decode.h>

#include "cli/decode/Decoders.h"

namespace cli::detail {

Pixels DecodeWebp(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK) {
        if (status == VP8_STATUS_NOT_ENOUGH_DATA) throw DecodeError("truncated WebP");
        throw DecodeError("broken WebP (status " + std::to_string(static_cast<int>(status)) + ")");
    }
    if (features.has_animation) throw DecodeError("animated WebP is not supported");
    Pixels pixels = AllocatePixels(static_cast<std::uint64_t>(std::max(features.width, 0)),
                             static_cast<std::uint64_t>(std::max(features.height, 0)), "WebP", maxPixels);
    pixels.alpha = features.has_alpha != 0;
    pixels.bitDepth = pixels.alpha ? 32 : 24;
    // B, G, R, A in memory: little-endian 0xAARRGGBB words, alpha not applied to the colours.
    if (!WebPDecodeBGRAInto(data, size, reinterpret_cast<std::uint8_t*>(pixels.words.data()),
                            pixels.words.size() * 4, pixels.width * 4))
        throw DecodeError("broken or truncated WebP");
    return pixels;
}

}  // namespace cli::detail
