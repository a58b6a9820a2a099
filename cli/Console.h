// What differs between the two systems for a console program: paths shown as UTF-8, arguments
// turned into paths, and writing UTF-8 text to a console, a pipe or a file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace cli {

// The path as UTF-8 text (on Linux: its bytes as they are, which are UTF-8 on any modern system).
std::string DisplayPath(const std::filesystem::path& path);
// An argument (UTF-8 on Windows, where wmain's wide arguments were converted; bytes on Linux).
std::filesystem::path PathFromArgument(const std::string& argument);

bool IsTerminal(std::FILE* stream);
// Whether what is written to the stream goes to a reader waiting for it (a terminal, a console, a
// pipe, a socket) rather than into a file or the null device.
bool HasWaitingReader(std::FILE* stream);
// Whether file names that differ only in the case of ASCII letters name the same file here, as
// name patterns then match them alike.
bool FileNamesIgnoreCase();
// A file's own name (its last part) as the text patterns are matched against.
std::string NameText(const std::filesystem::path& path);
// Writes UTF-8 text: on a Windows console as UTF-16 so that every character shows, elsewhere as
// the bytes. False, with errno saying why, when not all of it was written (or handed to
// the stream's buffer).
bool Write(std::FILE* stream, std::string_view text);

}  // namespace cli
