// Which decoder reads which format in the Windows build: BMP here, the others through the
// plug-ins (Plugins_win.cpp), which DecodeFile asks before it comes to this.
#include <string>

#include "cli/decode/Decoders.h"

namespace cli::detail {

Decoder DecoderFor(PictureFormat format) {
    if (format == PictureFormat::Bmp) return {nullptr, DecodeBmp};
    if (format == PictureFormat::Unknown) throw DecodeError("unknown picture format");
    throw DecodeError(std::string(FormatName(format)) + " is read through the plug-ins");
}

}  // namespace cli::detail

namespace cli {

// A plug-in makes the whole picture in its own bitmap, which is copied into words.
std::uint64_t DecodingBytes(const AnnouncedSize& size) { return 8 * size.width * size.height; }

}  // namespace cli
