// Console and path helpers for Linux and Windows.
#include "cli/Console.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {

#ifdef _WIN32

namespace {
// The first call, given no buffer, only returns the length that the second one fills: a 2-byte "é"
// needs 1 unit, a 4-byte emoji 2. Empty text returns early because the API treats length 0 as an
// error.
std::wstring WideFromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}
}  // namespace

// Unpaired surrogates, which Windows allows in file names, come out as U+FFFD, so the text is for
// showing and may not lead back to the file.
std::string DisplayPath(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

// Built from the narrow string directly, the path would be read in the ANSI code page.
std::filesystem::path PathFromArgument(const std::string& argument) { return std::filesystem::path(WideFromUtf8(argument)); }

bool IsTerminal(std::FILE* stream) {
    DWORD mode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
}

void Write(std::FILE* stream, std::string_view text) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    if (GetConsoleMode(handle, &mode)) {
        // WriteConsoleW bypasses the stdio buffer; without the flush, earlier buffered output
        // would appear after this text.
        std::fflush(stream);
        const std::wstring wide = WideFromUtf8(text);
        DWORD written;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

#else

std::string DisplayPath(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path PathFromArgument(const std::string& argument) { return std::filesystem::path(argument); }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

// The length is explicit, so the view needs no terminating zero.
void Write(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

#endif

}  // namespace cli
