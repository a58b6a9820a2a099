// Reading a picture file whole on Linux, through the C library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "cli/ReadFile.h"

namespace cli {

// Refuses a missing path, a folder or any other non-regular file with its own message, then opens
// the file and hands ReadToLimit a size hint and an fread lambda, leaving the limit and the
// buffer's growth to it.
FileStart detail::ReadFileUpTo(const std::filesystem::path& path, std::size_t most, bool wholeOnly) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) throw DecodeError("no such file");
    if (std::filesystem::is_directory(status)) throw DecodeError(detail::kIsAFolder);
    // A pipe or a device could block for ever or never end.
    if (!std::filesystem::is_regular_file(status)) throw DecodeError(detail::kNotARegularFile);
    // The unique_ptr closes the file on every way out, a DecodeError thrown while reading
    // included.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw DecodeError(std::string("cannot open: ") + std::strerror(errno));
    const std::uintmax_t expected = std::filesystem::file_size(path, error);
    return detail::ReadToLimit(error ? std::nullopt : std::optional<std::uint64_t>(expected),
                               [&](std::uint8_t* out, std::size_t n) {
                                   const std::size_t got = std::fread(out, 1, n, file.get());
                                   // fread gives 0 both at the end and on failure; without ferror
                                   // a broken read would pass for a complete, shorter file.
                                   if (got == 0 && std::ferror(file.get()))
                                       throw DecodeError(std::string("read error: ") + std::strerror(errno));
                                   return got;
                               }, most, wholeOnly);
}

}  // namespace cli
