// Console and path helpers on Linux: paths and text are bytes as they are.
#include "cli/Console.h"

#include <sys/stat.h>
#include <unistd.h>

namespace cli {

std::string DisplayPath(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path PathFromArgument(const std::string& argument) { return std::filesystem::path(argument); }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool HasWaitingReader(std::FILE* stream) {
    struct stat status {};
    // A stream whose kind can't be determined counts as having a waiting reader.
    if (fstat(fileno(stream), &status) != 0) return true;
    // The null device is a character device like a terminal, so the file mode can't tell them
    // apart; isatty does, and leaves the null device out.
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || IsTerminal(stream);
}

bool FileNamesIgnoreCase() { return false; }

std::string NameText(const std::filesystem::path& path) { return path.filename().native(); }

bool Write(std::FILE* stream, std::string_view text) {
    // Empty text succeeds, since 0 bytes written equals 0 asked for.
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace cli
