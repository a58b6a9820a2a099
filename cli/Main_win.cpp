// quorvel-count.exe: exact colour counts of many pictures at once, from a Windows console.
#include "cli/Run.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Base.h"

namespace {

// A crash ends the program at once with the exception's code as its status: no error dialog or
// debugger is waited for (a build pipeline would hang on it), and the caller never sees 0.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

// Wide arguments, so that any file name reaches the program; they travel on as UTF-8.
int wmain(int argc, wchar_t** argv) {
    // A drive without its disk is an error for that picture, not a dialog that waits for a user.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndOnCrash);
    // Output is UTF-8 bytes (or UTF-16 to a console): no newline translation or code page.
    _setmode(_fileno(stdout), _O_BINARY);
    // Lists of names come in as bytes too: text mode would end them at a Ctrl+Z byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(platform::WideToUtf8(argv[i]));
    std::vector<const char*> pointers;
    for (const auto& a : arguments) pointers.push_back(a.c_str());
    const int status = cli::RunCount(argc, pointers.data());
    std::fflush(stdout);
    std::fflush(stderr);
    // Ended here rather than by returning, which would first run the C runtime's exit handlers
    // and destructors: a process that dies in those leaves no status of its own, and its caller
    // reads 0. ExitProcess ends the other threads with the status before the libraries detach.
    ExitProcess(static_cast<UINT>(status));
}
