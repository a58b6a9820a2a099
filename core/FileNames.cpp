// Splitting file names into folder, name and extension, and small text helpers for them.
#include "core/FileNames.h"

namespace core {
namespace {

constexpr std::wstring_view kDelimiters = L"\\:/";

// Position just after the last delimiter, 0 when there is none.
std::size_t NameStart(std::wstring_view name) {
    const std::size_t last = name.find_last_of(kDelimiters);
    return last == std::wstring_view::npos ? 0 : last + 1;
}

}  // namespace

std::wstring ExtractFileExt(std::wstring_view name) {
    const std::size_t start = NameStart(name);
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos || dot < start) return {};
    return std::wstring(name.substr(dot));
}

std::wstring ExtractFilePath(std::wstring_view name) {
    return std::wstring(name.substr(0, NameStart(name)));
}

std::wstring ExtractFileName(std::wstring_view name) {
    return std::wstring(name.substr(NameStart(name)));
}

std::wstring AddBackslash(std::wstring_view folder) {
    std::wstring result(folder);
    if (!result.empty() && result.back() != L'\\') result += L'\\';
    return result;
}

std::wstring AsciiUpper(std::wstring_view s) {
    std::wstring result(s);
    for (wchar_t& c : result) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - (L'a' - L'A'));
    }
    return result;
}

}  // namespace core
