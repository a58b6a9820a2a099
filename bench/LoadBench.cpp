// Loads a generated 4096 x 4096 24-bit BMP with the program's own reader and compares the time
// with reading the same file into memory; reports the extra memory a load commits at its peak.
#include <windows.h>
#include <psapi.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/BenchUtil.h"
#include "platform/Graphics.h"
#include "support/BmpBuilder.h"

namespace {

std::wstring WriteTestPicture() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + L"quorvel-load-bench.bmp";
    bmptest::BmpRecipe recipe;
    recipe.width = 4096;
    recipe.height = 4096;
    recipe.bitCount = 24;
    recipe.rawPixels = std::vector<std::uint8_t>(static_cast<size_t>(4096) * 4096 * 3);
    bench::SplitMix64 random{1};
    for (auto& b : *recipe.rawPixels) b = static_cast<std::uint8_t>(random.Next());
    std::vector<std::uint8_t> bytes = bmptest::BuildBmp(recipe);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

// Working set rather than private commit: a DIB section is mapped memory, which the commit
// counters do not include, and every page of both blocks is touched during a load.
size_t MemoryNow() {
    PROCESS_MEMORY_COUNTERS pmc{};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
    return pmc.WorkingSetSize;
}

size_t MemoryPeak() {
    PROCESS_MEMORY_COUNTERS pmc{};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
    return pmc.PeakWorkingSetSize;
}

int MemoryRun(const std::wstring& path) {
    const size_t before = MemoryNow();
    const size_t peakBefore = MemoryPeak();
    auto bitmap = std::make_unique<platform::TBitmap>();
    bitmap->LoadFromFile(path);
    const size_t after = MemoryNow();
    const size_t peak = MemoryPeak();
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes);
    const double fileMiB = attributes.nFileSizeLow / 1048576.0;
    const double bitmapMiB = bitmap->Layout().ImageSize() / 1048576.0;
    std::printf("memory: peak extra during the load %.1f MiB (file %.1f + bitmap %.1f = %.1f); kept after %.1f MiB%s\n",
                (peak - before) / 1048576.0, fileMiB, bitmapMiB, fileMiB + bitmapMiB, (after - before) / 1048576.0,
                peakBefore > before ? " (an earlier peak may hide part of it)" : "");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--memory") == 0) {
        int n = 0;
        LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &n);
        return MemoryRun(n > 2 ? args[2] : L"");
    }
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
    const std::wstring path = WriteTestPicture();
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes);
    const double fileMiB = attributes.nFileSizeLow / 1048576.0;
    std::printf("picture: 4096 x 4096 x 24 bits, file %.1f MiB (generated, in the temp folder)\n", fileMiB);

    // Memory in a fresh process of its own, where nothing has touched more memory before.
    {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --memory \"" + path + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            WaitForSingleObject(pi.hProcess, INFINITE);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }

    // Both figures include the first write to each new page: the read fills a fresh buffer, the
    // load a fresh bitmap.
    const double read = bench::Measure("read the file into memory", runs, [] {}, [&] {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER size{};
        GetFileSizeEx(file, &size);
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<size_t>(size.QuadPart)]);
        DWORD got = 0;
        ReadFile(file, buffer.get(), static_cast<DWORD>(size.QuadPart), &got, nullptr);
        CloseHandle(file);
        bench::g_sink = bench::g_sink + buffer[got / 2];
    });
    std::unique_ptr<platform::TBitmap> bitmap;
    const double load = bench::Measure("load with TBitmap::LoadFromFile", runs, [&] { bitmap.reset(); }, [&] {
        bitmap = std::make_unique<platform::TBitmap>();
        bitmap->LoadFromFile(path);
    });
    std::printf("ratio load / read: %.2f (target at most 2.5)\n", load / read);
    DeleteFileW(path.c_str());
    return 0;
}
