// Loads a generated 4096 x 4096 24-bit BMP with the program's own reader and compares the time
// with reading the same file into memory; reports the extra memory a load commits at its peak.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/BenchUtil.h"
#include "platform/Graphics.h"
#include "bench/WinBench.h"

namespace {

std::wstring WriteTestPicture() {
    bmptest::BmpRecipe recipe;
    recipe.width = 4096;
    recipe.height = 4096;
    recipe.bitCount = 24;
    recipe.rawPixels = std::vector<std::uint8_t>(static_cast<size_t>(4096) * 4096 * 3);
    bench::SplitMix64 random{1};
    for (auto& b : *recipe.rawPixels) b = static_cast<std::uint8_t>(random.Next());
    return bench::WriteTempBmp(L"quorvel-load-bench.bmp", recipe);
}

int MemoryRun(const std::wstring& path) {
    const size_t before = bench::WorkingSet(false);
    const size_t peakBefore = bench::WorkingSet(true);
    auto bitmap = std::make_unique<platform::TBitmap>();
    bitmap->LoadFromFile(path);
    const size_t after = bench::WorkingSet(false);
    const size_t peak = bench::WorkingSet(true);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes);
    const double fileMiB = attributes.nFileSizeLow / 1048576.0;
    const double bitmapMiB = bitmap->Layout().ImageSize() / 1048576.0;
    // The rows go from the file straight into the bitmap: nothing but the bitmap should be held.
    std::printf("memory: peak extra during the load %.1f MiB (bitmap %.1f, file %.1f; target at most the bitmap + 4 = "
                "%.1f); kept after %.1f MiB%s\n",
                (peak - before) / 1048576.0, bitmapMiB, fileMiB, bitmapMiB + 4, (after - before) / 1048576.0,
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
    bench::RunSelf(L"--memory \"" + path + L"\"");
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
    std::printf("ratio load / read: %.2f (target at most 1.1)\n", load / read);
    DeleteFileW(path.c_str());
    return 0;
}
