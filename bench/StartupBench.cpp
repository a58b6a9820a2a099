// Prints how long the program's start takes to find and load its plug-ins: the bundled plug-in and
// 20 test plug-ins in one folder, searched by a new plug-in collection in a fresh process each
// time (where plug-ins run in helpers, the helper's start is part of it), five times, with the
// median. Not a test.
//   startup_bench            the five runs and the median
//   startup_bench --once F   one search of folder F; prints its milliseconds
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ModulePath.h"
#include "plugins/SPIBmp.h"
#include "plugins/SPIs.h"
#if __has_include("plugins/PluginHelper.h")
#include "plugins/PluginHelper.h"
#define QUORVEL_BENCH_HELPERS 1
#endif

namespace {


int Once(const std::wstring& folder) {
#ifdef QUORVEL_BENCH_HELPERS
    plugins::SetHelperFolder(platform::ProgramFolder() + L"..\\app\\");
#endif
    const auto start = std::chrono::steady_clock::now();
#ifdef QUORVEL_BENCH_HELPERS
    if (GetEnvironmentVariableW(L"QUORVEL_BENCH_SPLIT", nullptr, 0) > 0) {
        plugins::PluginHelper::For(sizeof(void*) == 8 ? plugins::PluginArch::x64 : plugins::PluginArch::x86).Start();
        std::fprintf(stderr, "helper start %.1f ms\n",
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
#endif
    InitializeSPIBmp();
    int count = 0;
    {
        TSPIs spis(nullptr);
        spis.Search(folder + SPIFileMask);
        count = spis.Count();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.1f %d\n", ms, count);
#ifdef QUORVEL_BENCH_HELPERS
        for (const std::wstring& message : spis.HelperErrors()) std::printf("%ls\n", message.c_str());
#endif
    }
    FinalizeSPIBmp();
    return count == 21 ? 0 : 1;
}

double RunOnce(const std::wstring& folder) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // Without its last backslash, which would escape the closing quote.
    std::wstring command = L"\"" + platform::ModulePath() + L"\" --once \"" + folder.substr(0, folder.size() - 1) + L"\"";
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    std::string out;
    if (started) {
        char buffer[256];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(readEnd);
    double ms = -1;
    int count = 0;
    if (std::sscanf(out.c_str(), "%lf %d", &ms, &count) != 2 || count != 21) {
        std::printf("  a run found %d plug-ins, not 21: %s\n", count, out.c_str());
        return -1;
    }
    return ms;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--once") return Once(std::wstring(argv[2]) + L"\\");

    // The bundled plug-in from the program's folder and 20 copies of a test plug-in.
    const std::wstring build = platform::ProgramFolder() + L"..\\";
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"quorvel-startup-bench\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring suffix = SPIFileMask + 1;  // ".sph" or ".spi"
    bool ok = CopyFileW((build + L"app\\quorvel_wic" + suffix).c_str(), (folder + L"quorvel_wic" + suffix).c_str(), FALSE);
    for (int i = 1; i <= 20; ++i)
        ok = ok && CopyFileW((build + L"tests\\plugins\\qtp" + suffix).c_str(),
                             (folder + L"test" + std::to_wstring(i) + suffix).c_str(), FALSE);
    if (!ok) {
        std::printf("could not gather the plug-ins from %ls\n", build.c_str());
        return 1;
    }
#ifdef QUORVEL_BENCH_HELPERS
    std::printf("plug-in search at start, 21 plug-ins, in the plug-in helper (started in each run)\n");
#else
    std::printf("plug-in search at start, 21 plug-ins, in the program's own process\n");
#endif
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        const double ms = RunOnce(folder);
        if (ms < 0) return 1;
        runs.push_back(ms);
        std::printf("  run %d: %.1f ms\n", i + 1, ms);
    }
    std::sort(runs.begin(), runs.end());
    std::printf("median of 5: %.1f ms\n", runs[2]);
    return 0;
}
