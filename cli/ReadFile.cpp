// Reading a file, whole or its start, on either system: the system's own calls are in
// ReadFile_posix.cpp and ReadFile_win.cpp.
#include "cli/ReadFile.h"

namespace cli {

FileStart ReadFileStart(const std::filesystem::path& path, std::size_t most) {
    return detail::ReadFileUpTo(path, most, false);
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    return detail::ReadFileUpTo(path, kMaxFileBytes, true).bytes;
}

}  // namespace cli
