// Reading a picture file whole on Windows, through the wide Win32 calls the window uses, so any
// file name opens and a failure carries the system's own reason rather than the C runtime's
// translation of it into an errno value (which turns every code it does not know into "Invalid
// argument").
#include <windows.h>

#include "cli/ReadFile.h"
#include "platform/Base.h"
#include "platform/Handles.h"

namespace cli {

namespace {

// The system's own words for an error code, in UTF-8, with the code for when it has none.
std::string SystemReason(DWORD code) {
    const std::string text = platform::WideToUtf8(platform::SysErrorMessage(code));
    return (text.empty() ? "system error" : text) + " (error " + std::to_string(code) + ")";
}

}  // namespace

FileStart detail::ReadFileUpTo(const std::filesystem::path& path, std::size_t most, bool wholeOnly) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) throw DecodeError("no such file");
        throw DecodeError("cannot open: " + SystemReason(code));
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw DecodeError(detail::kIsAFolder);
    // Others may go on reading, writing, renaming or deleting it meanwhile, as with any viewer.
    platform::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) throw DecodeError("cannot open: " + SystemReason(GetLastError()));
    // A pipe, a console or another device (CON, NUL, \\.\pipe\...) could block for ever or never end.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) throw DecodeError(detail::kNotARegularFile);
    LARGE_INTEGER size{};
    const bool sized = GetFileSizeEx(file.Get(), &size) != 0 && size.QuadPart >= 0;
    return detail::ReadToLimit(
        sized ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart)) : std::nullopt,
        [&](std::uint8_t* out, std::size_t n) -> std::size_t {
            DWORD got = 0;
            if (!ReadFile(file.Get(), out, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &got, nullptr))
                throw DecodeError("read error: " + SystemReason(GetLastError()));
            return got;
        }, most, wholeOnly);
}

}  // namespace cli
