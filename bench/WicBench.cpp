// Decodes generated 4000 x 3000 pictures (PNG, JPEG, an 8-bit GIF-like indexed PNG) through the
// plug-in's GetPicture and, for comparison, with WIC alone (decoder, converter, one CopyPixels into
// a new buffer); prints medians and the ratio measured in the same run.
#include <windows.h>

#include <cstdio>
#include <memory>

#include "bench/BenchUtil.h"
#include "unit/decoders/Fixtures.h"

using namespace wictest;

namespace {

constexpr UINT kWidth = 4000, kHeight = 3000;
constexpr int kRuns = 5;

// Noise over a gradient, so that neither codec has it too easy.
Frame NoisyPicture(bool indexed) {
    Frame f = Gradient(kWidth, kHeight);
    bench::SplitMix64 random{7};
    if (indexed) {
        f.format = GUID_WICPixelFormat8bppIndexed;
        for (int i = 0; i < 256; ++i) f.palette.push_back(0xFF000000u | static_cast<std::uint32_t>(random.Next() & 0xFFFFFF));
        f.pixels.assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
        for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<std::uint8_t>((i % kWidth) / 16 + (random.Next() & 7));
        return f;
    }
    for (auto& b : f.pixels) b = static_cast<std::uint8_t>(b + (random.Next() & 15));
    return f;
}

void WicAlone(const Bytes& bytes) {
    WicFrame f(bytes);
    // The least WIC needs to hand over every pixel: 24-bit pictures as they are, others as BGRA.
    WICPixelFormatGUID format{};
    Ok(f.frame->GetPixelFormat(&format), "GetPixelFormat");
    const bool bgr = format == GUID_WICPixelFormat24bppBGR;
    // New and untouched every time, as the plug-in's block is: both figures carry the first-touch cost.
    const std::unique_ptr<BYTE[]> out(new BYTE[static_cast<std::size_t>(kWidth) * kHeight * (bgr ? 3 : 4)]);
    f.CopyAs(bgr ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat32bppBGRA, bgr ? 3 : 4, out.get());
}

int WINAPI CountReports(int, int, SusieUserValue user) {
    ++*reinterpret_cast<int*>(user);
    return 0;
}

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Plugin plugin;
    if (!plugin.Loaded()) {
        std::printf("the plug-in did not load\n");
        return 1;
    }
    const struct {
        const char* name;
        Bytes bytes;
    } pictures[] = {
        {"PNG 24-bit", Encode(GUID_ContainerFormatPng, {NoisyPicture(false)})},
        {"JPEG", Encode(GUID_ContainerFormatJpeg, {NoisyPicture(false)})},
        {"PNG 8-bit indexed", Encode(GUID_ContainerFormatPng, {NoisyPicture(true)})},
    };
    std::printf("%u x %u, median of %d runs; both sides allocate their output on every run (first-touch cost included)\n",
                kWidth, kHeight, kRuns);
    for (const auto& p : pictures) {
        int reports = 0;
        std::printf("%s, %zu KiB\n", p.name, p.bytes.size() / 1024);
        const double wic = bench::Measure("  WIC alone ", kRuns, [] {}, [&] { WicAlone(p.bytes); });
        const double plug = bench::Measure("  GetPicture", kRuns, [] {}, [&] {
            reports = 0;
            HLOCAL info = nullptr, bits = nullptr;
            if (plugin.GetPicture(reinterpret_cast<LPCSTR>(p.bytes.data()), static_cast<SusieLength>(p.bytes.size()),
                                  SUSIE_DATA_IN_MEMORY, &info, &bits, CountReports,
                                  reinterpret_cast<SusieUserValue>(&reports)) != SUSIE_OK)
                std::printf("  GetPicture failed\n");
            LocalFree(info);
            LocalFree(bits);
        });
        std::printf("  ratio GetPicture / WIC alone %.2f; %d progress reports\n", plug / wic, reports);
    }
    CoUninitialize();
    return 0;
}
