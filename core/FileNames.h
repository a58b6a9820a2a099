// Splitting file names into folder, name and extension, and small text helpers for them.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Path delimiters are '\\', ':' (after a drive letter) and '/', which Windows accepts too.

// The extension with its dot: the text from the last '.' after the last delimiter; empty when none.
std::wstring ExtractFileExt(std::wstring_view name);
// Everything up to and including the last delimiter; empty when none.
std::wstring ExtractFilePath(std::wstring_view name);
// Everything after the last delimiter.
std::wstring ExtractFileName(std::wstring_view name);
// The folder with a trailing '\\': "" stays "", a name already ending in '\\' is unchanged.
std::wstring AddBackslash(std::wstring_view folder);
// Upper-cases a-z only; everything else, including non-ASCII letters, is left as it is.
std::wstring AsciiUpper(std::wstring_view s);

}  // namespace core
