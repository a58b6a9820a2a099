// Decodes generated pictures (a 4096 x 4096 PNG, a 20-megapixel JPEG, an 8-bit indexed PNG) three
// ways: with WIC alone (the file read, decoder, converter, one CopyPixels into a new buffer), the
// bundled plug-in's GetPicture on the bytes in memory, and through the program's plug-in host from
// the file into a bitmap (what opening a file does). Prints medians and the ratios measured in the
// same run, and the peak memory of a load through the host, measured in a fresh process, beside
// what such a load must hold.
//   wic_bench [runs]
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/BenchUtil.h"
#include "bench/WinBench.h"
#include "platform/ModulePath.h"
#include "plugins/PluginHelper.h"
#include "plugins/SPIBmp.h"
#include "plugins/SPIs.h"
#include "unit/wicplugin/Fixtures.h"

using namespace wictest;

namespace {

// Noise over a gradient, so that neither codec has it too easy.
Frame NoisyPicture(UINT width, UINT height, bool indexed) {
    Frame f = Gradient(width, height);
    bench::SplitMix64 random{7};
    if (indexed) {
        f.format = GUID_WICPixelFormat8bppIndexed;
        for (int i = 0; i < 256; ++i) f.palette.push_back(0xFF000000u | static_cast<std::uint32_t>(random.Next() & 0xFFFFFF));
        f.pixels.assign(static_cast<std::size_t>(width) * height, 0);
        for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<std::uint8_t>((i % width) / 16 + (random.Next() & 7));
        return f;
    }
    for (auto& b : f.pixels) b = static_cast<std::uint8_t>(b + (random.Next() & 15));
    return f;
}

// What a program using WIC itself does with the file: read it, decode its first frame.
void WicAlone(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    Bytes bytes(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    WicFrame f(bytes);
    // The least WIC needs to hand over every pixel: 24-bit pictures as they are, others as BGRA.
    WICPixelFormatGUID format{};
    Ok(f.frame->GetPixelFormat(&format), "GetPixelFormat");
    const bool bgr = format == GUID_WICPixelFormat24bppBGR;
    // New and untouched every time, as the plug-in's block is: both figures carry the first-touch cost.
    const std::unique_ptr<BYTE[]> out(new BYTE[static_cast<std::size_t>(f.width) * f.height * (bgr ? 3 : 4)]);
    f.CopyAs(bgr ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat32bppBGRA, bgr ? 3 : 4, out.get());
}

int WINAPI CountReports(int, int, SusieUserValue user) {
    ++*reinterpret_cast<int*>(user);
    return 0;
}

std::wstring WriteTemp(const wchar_t* name, const Bytes& bytes) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

// The program's plug-in collection holding just the bundled plug-in.
std::unique_ptr<TSPIs> HostWithPlugin() {
    auto spis = std::make_unique<TSPIs>(nullptr);
    spis->Search(PluginPath());
    if (spis->Count() != 1) {
        std::printf("the host did not load the plug-in\n");
        std::exit(1);
    }
    return spis;
}

// In a fresh process: the extra memory at the peak of a load through the host.
int MemoryRun(const std::wstring& path) {
    std::unique_ptr<TSPIs> spis = HostWithPlugin();
    const size_t before = bench::WorkingSet(false);
    const size_t peakBefore = bench::WorkingSet(true);
    auto bitmap = std::make_unique<TSPIBitmap>();
    bitmap->LoadFromFile(path);
    const size_t peak = bench::WorkingSet(true);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes);
    const double mib = 1048576.0;
    const double input = attributes.nFileSizeLow / mib;
    const double image = bitmap->Layout().ImageSize() / mib;  // the plug-in's pixel block is as large
    // The plug-in's blocks stay in the helper; the picture comes back in a section and, when its
    // rows are stored as the bitmap stores them, the bitmap is made on that section.
    const bool onSection = bitmap->Dib().dshSection != nullptr;
    std::printf("  host load, peak extra memory in the program %.1f MiB; it holds the input %.1f + the bitmap %.1f "
                "= %.1f MiB (%s)%s\n",
                (peak - before) / mib, input, image, input + image,
                onSection ? "the bitmap is made on the section the helper returned" : "the bitmap is a copy",
                peakBefore > before ? " (an earlier peak may hide part of it)" : "");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InitializeSPIBmp();
    // The plug-in helper lies beside the program, in the build's program folder.
    plugins::SetHelperFolder(platform::ProgramFolder() + L"..\\app\\");
    int n = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &n);
    if (n > 2 && std::wcscmp(args[1], L"--memory") == 0) return MemoryRun(args[2]);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;

    Plugin plugin;
    if (!plugin.Loaded()) {
        std::printf("the plug-in did not load\n");
        return 1;
    }
    std::unique_ptr<TSPIs> spis = HostWithPlugin();
    const struct {
        const char* name;
        const wchar_t* file;
        Bytes bytes;
    } pictures[] = {
        {"PNG 4096 x 4096, 24-bit", L"quorvel-wic-bench.png", Encode(GUID_ContainerFormatPng, {NoisyPicture(4096, 4096, false)})},
        {"JPEG 5472 x 3648 (20 megapixels)", L"quorvel-wic-bench.jpg",
         Encode(GUID_ContainerFormatJpeg, {NoisyPicture(5472, 3648, false)})},
        {"PNG 4000 x 3000, 8-bit indexed", L"quorvel-wic-bench-8.png",
         Encode(GUID_ContainerFormatPng, {NoisyPicture(4000, 3000, true)})},
    };
    std::printf("median of %d runs; every way allocates its output on every run (first-touch cost included)\n", runs);
    for (const auto& p : pictures) {
        int reports = 0;
        std::printf("%s, %zu KiB\n", p.name, p.bytes.size() / 1024);
        const std::wstring path = WriteTemp(p.file, p.bytes);
        bench::RunSelf(L"--memory \"" + path + L"\"");
        const double wic = bench::Measure("  WIC alone          ", runs, [] {}, [&] { WicAlone(path); });
        const double plug = bench::Measure("  GetPicture         ", runs, [] {}, [&] {
            reports = 0;
            HLOCAL info = nullptr, bits = nullptr;
            if (plugin.GetPicture(reinterpret_cast<LPCSTR>(p.bytes.data()), static_cast<SusieLength>(p.bytes.size()),
                                  SUSIE_DATA_IN_MEMORY, &info, &bits, CountReports,
                                  reinterpret_cast<SusieUserValue>(&reports)) != SUSIE_OK)
                std::printf("  GetPicture failed\n");
            LocalFree(info);
            LocalFree(bits);
        });
        // The calls the host makes before GetPicture, which GetPicture alone leaves out.
        bench::Measure("  IsSupported + GetPictureInfo", runs, [] {}, [&] {
            Bytes probe = p.bytes;
            if (probe.size() < SUSIE_PROBE_SIZE) probe.resize(SUSIE_PROBE_SIZE, 0);
            SusiePictureInfo info{};
            if (!plugin.IsSupported("", reinterpret_cast<SusieDataWord>(probe.data())) ||
                plugin.GetPictureInfo(reinterpret_cast<LPCSTR>(p.bytes.data()), static_cast<SusieLength>(p.bytes.size()),
                                      SUSIE_DATA_IN_MEMORY, &info) != SUSIE_OK)
                std::printf("  the probe failed\n");
            if (info.hInfo) LocalFree(info.hInfo);
        });
        std::unique_ptr<TSPIBitmap> bitmap;
        // The input already in memory: the host without the file read.
        platform::TMemoryStream input;
        input.WriteBuffer(p.bytes.data(), p.bytes.size());
        bench::Measure("  host, memory to bitmap", runs, [&] { bitmap.reset(); }, [&] {
            bitmap = std::make_unique<TSPIBitmap>();
            bitmap->LoadFromStreamWithName(input, p.file);
        });
        bitmap.reset();
        // The file read, the plug-in and the bitmap: what opening the file costs.
        const double host = bench::Measure("  host, file to bitmap", runs, [&] { bitmap.reset(); }, [&] {
            bitmap = std::make_unique<TSPIBitmap>();
            bitmap->LoadFromFile(path);
        });
        std::printf("  ratio GetPicture / WIC alone %.2f; host / WIC alone %.2f (target at most 1.3); host / GetPicture "
                    "%.2f (target at most 1.1); %d progress reports\n",
                    plug / wic, host / wic, host / plug, reports);
        DeleteFileW(path.c_str());
    }
    spis.reset();
    FinalizeSPIBmp();
    CoUninitialize();
    return 0;
}
