// Which decoder reads which format in the Linux build: every one, on Debian's libraries.
#include "cli/decode/Decoders.h"

namespace cli::detail {

Decoder DecoderFor(PictureFormat format) {
    switch (format) {
    case PictureFormat::Bmp: return {nullptr, DecodeBmp};
    case PictureFormat::Png: return {DecodePng, nullptr};
    case PictureFormat::Jpeg: return {DecodeJpeg, nullptr};
    case PictureFormat::Gif: return {DecodeGif, nullptr};
    case PictureFormat::Webp: return {nullptr, DecodeWebp};
    case PictureFormat::Tiff: return {nullptr, DecodeTiff};
    case PictureFormat::Unknown: break;
    }
    throw DecodeError("unknown picture format");
}

}  // namespace cli::detail

namespace cli {

std::uint64_t DecodingBytes(const AnnouncedSize& size) {
    const std::uint64_t pixels = size.width * size.height;
    // A JPEG gives its rows as they are made, 16 at a time, and a progressive one keeps two
    // bytes of coefficients for each of up to four samples of a pixel until its last scan. Every
    // other decoder holds at most the picture's words or its inflated rows, 4 bytes a pixel.
    if (size.format == PictureFormat::Jpeg) return size.progressive ? 8 * pixels : 2 * 16 * 4 * size.width;
    return 4 * pixels;
}

}  // namespace cli
