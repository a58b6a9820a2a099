// What reading a file whole means on both systems (ReadFile_posix.cpp, ReadFile_win.cpp): the
// limit, the loop that reads to it, and the words for files that are no pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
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


// Opens and reads a file as ReadToLimit does, in the system's own calls (ReadFile_posix.cpp,
// ReadFile_win.cpp), with the system's reason when it cannot.
FileStart ReadFileUpTo(const std::filesystem::path& path, std::size_t most, bool wholeOnly);

// Reads a file to its end, or to `most` bytes, through `readSome(buffer, n)` (bytes read, 0 at
// the end; it throws on a read error). The size may change while it is read: this reads up to the
// limit rather than trust `expected`, straight into the buffer (one byte over the expected size
// tells whether the file grew). With `wholeOnly`, a file longer than `most` is an error, said
// before reading when its size tells.
template <class ReadSome>
FileStart ReadToLimit(std::optional<std::uint64_t> expected, ReadSome readSome, std::size_t most, bool wholeOnly) {
    const auto over = [](const std::string& size) { return DecodeError(OverTheFileLimit(size)); };
    if (wholeOnly && expected && *expected > most) throw over(std::to_string(*expected));
    std::vector<std::uint8_t> bytes(expected ? static_cast<std::size_t>(std::min<std::uint64_t>(*expected, most)) + 1
                                             : std::min<std::size_t>(std::size_t{1} << 16, most + 1));
    std::size_t used = 0;
    for (;;) {
        for (std::size_t got; used < bytes.size() && (got = readSome(bytes.data() + used, bytes.size() - used)) > 0;)
            used += got;
        if (used < bytes.size()) break;
        if (used > most) {
            if (wholeOnly) throw over("more than " + std::to_string(most));
            bytes.resize(most);
            return {std::move(bytes), false};
        }
        bytes.resize(std::min<std::size_t>(bytes.size() * 2, most + 1));
    }
    bytes.resize(used);
    return {std::move(bytes), true};
}

}  // namespace cli::detail
