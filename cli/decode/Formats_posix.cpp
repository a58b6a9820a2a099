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
