// Helpers of the Windows benchmarks: pictures written to the temp folder, the working set, and
// runs of the same program in a fresh process.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <string>

#include "platform/ModulePath.h"
#include "support/BmpBuilder.h"

namespace bench {

// Writes the picture as a BMP file in the temp folder and returns its full name.
inline std::wstring WriteTempBmp(const wchar_t* name, const bmptest::BmpRecipe& recipe) {
    const std::vector<std::uint8_t> bytes = bmptest::BuildBmp(recipe);
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

// Working set rather than private commit: a DIB section is mapped memory, which the commit
// counters leave out, and every page a load or a count uses is written.
inline size_t WorkingSet(bool peak) {
    PROCESS_MEMORY_COUNTERS pmc{};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
    return peak ? pmc.PeakWorkingSetSize : pmc.WorkingSetSize;
}

// Runs this program again with the arguments and waits for it: a fresh process has no earlier
// peak that could hide the one being measured.
inline void RunSelf(const std::wstring& arguments) {
    std::wstring command = L"\"" + platform::ModulePath() + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

}  // namespace bench
