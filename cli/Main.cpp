// quorvel-count: exact colour counts of many pictures at once, from a console.
#include "cli/Run.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>
#include <vector>

#include "platform/Base.h"

// Wide arguments, so that any file name reaches the program; they travel on as UTF-8.
int wmain(int argc, wchar_t** argv) {
    // Output is UTF-8 bytes (or UTF-16 to a console): no newline translation or code page.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(platform::WideToUtf8(argv[i]));
    std::vector<const char*> pointers;
    for (const auto& a : arguments) pointers.push_back(a.c_str());
    return cli::RunCount(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return cli::RunCount(argc, argv); }
#endif
