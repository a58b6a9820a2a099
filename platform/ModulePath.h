// The path of a loaded module as the system's loader has it, and the folder of the running
// program. Header-only and standing on <windows.h> alone, so that programs which link nothing of
// this layer (the plug-in helper process) fetch a path the same way.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// The full path of `module` (nullptr: the program's own file); "" when the system cannot say.
// GetModuleFileNameW reports a path that does not fit only by filling the whole buffer, so the
// buffer grows until the answer is shorter, up to the longest path the system allows.
inline std::wstring ModulePath(HMODULE module = nullptr) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// The folder of the running program's file with its trailing backslash; "" when unknown.
inline std::wstring ProgramFolder() {
    const std::wstring path = ModulePath();
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

}  // namespace platform
