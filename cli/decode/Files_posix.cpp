// Picture files on Linux: which a folder walk takes, and decoding one by the libraries here.
#include <cctype>
#include <string>
#include <vector>

#include "cli/Decode.h"

namespace cli {

bool HasPictureExtension(const std::filesystem::path& path) {
    // The extension keeps its dot, as the list below does; a name without one gives an empty
    // string and matches nothing.
    std::string ext = path.extension().string();
    // std::tolower is undefined for negative values other than EOF, which bytes above 127 become
    // where char is signed, hence the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {".bmp", ".dib", ".png", ".jpg", ".jpeg", ".jpe", ".jfif", ".gif", ".webp", ".tif", ".tiff"})
        if (ext == known) return true;
    return false;
}

Pixels DecodeFile(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    return DecodePicture(bytes.data(), bytes.size());
}

void SetPluginTimeout(unsigned) {}

void DecodeFileRows(const std::filesystem::path& path, RowSink& sink) { DecodeFileRows(path, ReadWholeFile(path), sink); }

// The path is ignored here. The bytes are held by value, so they stay alive until the last row has
// been given.
void DecodeFileRows(const std::filesystem::path&, std::vector<std::uint8_t> bytes, RowSink& sink) {
    DecodePictureRows(bytes.data(), bytes.size(), sink);
}

}  // namespace cli
