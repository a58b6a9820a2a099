// What reading a file whole means on both systems (ReadFile_posix.cpp, ReadFile_win.cpp): the
// limit, the loop that reads to it, and the words for files that are no pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Decode.h"

namespace cli::detail {

inline constexpr const char* kIsAFolder = "is a directory (use -r to measure the pictures in it)";
inline constexpr const char* kNotARegularFile = "not a regular file";

inline std::string OverTheFileLimit(const std::string& size) {
    return "file of " + size + " bytes is over the limit of " + std::to_string(kMaxFileBytes) + " bytes";
}

// Reads a file to its end through `readSome(buffer, n)` (bytes read, 0 at the end; it throws on
// a read error). The size may change while it is read: this reads up to the limit rather than
// trust `expected`, straight into the buffer (one byte over the expected size tells whether the
// file grew).
template <class ReadSome>
std::vector<std::uint8_t> ReadToLimit(std::optional<std::uint64_t> expected, ReadSome readSome) {
    if (expected && *expected > kMaxFileBytes) throw DecodeError(OverTheFileLimit(std::to_string(*expected)));
    std::vector<std::uint8_t> bytes(expected ? static_cast<std::size_t>(*expected) + 1 : std::size_t{1} << 16);
    std::size_t used = 0;
    for (;;) {
        for (std::size_t got; used < bytes.size() && (got = readSome(bytes.data() + used, bytes.size() - used)) > 0;)
            used += got;
        if (used < bytes.size()) break;
        if (used > kMaxFileBytes) throw DecodeError(OverTheFileLimit("more than " + std::to_string(kMaxFileBytes)));
        bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxFileBytes + 1));
    }
    bytes.resize(used);
    return bytes;
}

}  // namespace cli::detail
