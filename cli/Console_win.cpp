// Console and path helpers on Windows: UTF-8 paths from wide ones, and UTF-16 on a console.
#include "cli/Console.h"

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/Base.h"

namespace cli {

std::string DisplayPath(const std::filesystem::path& path) { return platform::WideToUtf8(path.native()); }

std::filesystem::path PathFromArgument(const std::string& argument) {
    return std::filesystem::path(platform::Utf8ToWide(argument));
}

bool FileNamesIgnoreCase() { return true; }

std::string NameText(const std::filesystem::path& path) { return platform::WideToUtf8(path.filename().native()); }

bool HasWaitingReader(std::FILE* stream) {
    const DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
    return type == FILE_TYPE_PIPE || IsTerminal(stream);
}

bool IsTerminal(std::FILE* stream) {
    DWORD mode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
}

bool Write(std::FILE* stream, std::string_view text) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    if (GetConsoleMode(handle, &mode)) {
        if (std::fflush(stream) != 0) return false;
        const std::wstring wide = platform::Utf8ToWide(text);
        // Older consoles refuse a write of more than about 64 KiB; a pair of surrogates stays whole.
        constexpr std::size_t kMostAtOnce = 8192;
        for (std::size_t done = 0; done < wide.size();) {
            std::size_t n = std::min(wide.size() - done, kMostAtOnce);
            if (n < wide.size() - done && IS_HIGH_SURROGATE(wide[done + n - 1])) --n;
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(n), &written, nullptr) || written == 0) {
                errno = EIO;  // as the C runtime's own writes say a device failed
                return false;
            }
            done += written;
        }
        return true;
    }
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace cli
