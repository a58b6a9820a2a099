// Loads a generated 4096 x 4096 PNG and a 20-megapixel JPEG through the plug-in host and the bundled
// WIC plug-in, and compares the time with decoding the same file with WIC directly in the same
// process; reports the peak memory of such a load against what it must hold.
//   plugin_bench [runs] [plug-in file]    (default: the bundled plug-in beside the program)
#include <windows.h>
#include <shellapi.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "bench/WinBench.h"
#include "plugins/SPIBmp.h"
#include "plugins/SPIs.h"

namespace {

// The parent encodes two generated pictures into temporary files, and for each one starts itself
// again with --memory for the peak reading, then times both ways of decoding the file. The direct
// way ends in a plain 24-bit BGR buffer, the other in a TSPIBitmap. TSPIBitmap is given only a
// path, so the TSPIs object from LoadPlugin is kept alive around every load. COM has to be
// initialised before the factory is created, and InitializeSPIBmp runs before either role begins
// its work. A failed WIC call or an unusable plug-in ends the process with status 1.
template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    // Not copyable, because two holders would each release the same single reference.
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
    // Lets a holder be passed as a COM output parameter. It must still be empty then: a pointer
    // already held would be overwritten without a Release.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

void Check(HRESULT hr, const char* what) {
    // FAILED looks only at the sign, so success codes other than S_OK pass.
    if (FAILED(hr)) {
        std::printf("%s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
        std::exit(1);
    }
}

std::wstring TempPath(const wchar_t* name) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its result with a backslash, so the name can follow directly.
    return std::wstring(temp) + name;
}

// A picture with smooth gradients and some noise, so neither codec has it too easy.
std::vector<std::uint8_t> MakePixels(UINT width, UINT height) {
    std::vector<std::uint8_t> bgr(static_cast<size_t>(width) * height * 3);
    bench::SplitMix64 random{7};
    for (UINT y = 0; y < height; ++y) {
        std::uint8_t* row = bgr.data() + static_cast<size_t>(y) * width * 3;
        for (UINT x = 0; x < width; ++x) {
            // Drawn once per pixel, 0 to 23, and added to all three channels alike.
            const std::uint32_t noise = random.Below(24);
            // The mask wraps instead of clamping: 254 + 23 = 277 becomes 21, so bright edges get
            // sharp jumps as well as noise.
            row[3 * x] = static_cast<std::uint8_t>((x * 255 / width + noise) & 0xFF);
            row[3 * x + 1] = static_cast<std::uint8_t>((y * 255 / height + noise) & 0xFF);
            row[3 * x + 2] = static_cast<std::uint8_t>(((x + y) / 16 + noise) & 0xFF);
        }
    }
    return bgr;
}

void Encode(IWICImagingFactory* factory, const GUID& container, const std::wstring& path, UINT width, UINT height) {
    const std::vector<std::uint8_t> pixels = MakePixels(width, height);
    ComPtr<IWICStream> stream;
    Check(factory->CreateStream(&stream), "CreateStream");
    Check(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE), "InitializeFromFilename");
    ComPtr<IWICBitmapEncoder> encoder;
    Check(factory->CreateEncoder(container, nullptr, &encoder), "CreateEncoder");
    Check(encoder->Initialize(stream.p, WICBitmapEncoderNoCache), "Initialize");
    ComPtr<IWICBitmapFrameEncode> frame;
    Check(encoder->CreateNewFrame(&frame, nullptr), "CreateNewFrame");
    Check(frame->Initialize(nullptr), "frame Initialize");
    Check(frame->SetSize(width, height), "SetSize");
    // A variable, because SetPixelFormat writes back the format the encoder will really use. PNG
    // and JPEG both accept 24-bit BGR, the layout MakePixels produces.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    Check(frame->SetPixelFormat(&format), "SetPixelFormat");
    Check(frame->WritePixels(height, width * 3, static_cast<UINT>(pixels.size()), const_cast<BYTE*>(pixels.data())),
          "WritePixels");
    // The frame has to be committed before the encoder; only the encoder's commit completes the
    // file.
    Check(frame->Commit(), "frame Commit");
    Check(encoder->Commit(), "Commit");
}

std::vector<std::uint8_t> ReadFile(const std::wstring& path) {
    platform::TMemoryStream stream;
    stream.LoadFromFile(path);
    return std::vector<std::uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// What a program using WIC itself would do: the file in memory, its first frame converted to
// 24-bit BGR into a buffer of its own.
void DecodeDirectly(IWICImagingFactory* factory, const std::wstring& path) {
    // The WIC stream reads from this buffer without copying it. Being declared first, it is
    // destroyed last, after the converter, frame, decoder and stream that depend on it.
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    ComPtr<IWICStream> stream;
    Check(factory->CreateStream(&stream), "CreateStream");
    Check(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())),
          "InitializeFromMemory");
    ComPtr<IWICBitmapDecoder> decoder;
    Check(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder),
          "CreateDecoderFromStream");
    ComPtr<IWICBitmapFrameDecode> frame;
    Check(decoder->GetFrame(0, &frame), "GetFrame");
    ComPtr<IWICFormatConverter> converter;
    Check(factory->CreateFormatConverter(&converter), "CreateFormatConverter");
    Check(converter->Initialize(frame.p, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                WICBitmapPaletteTypeCustom),
          "converter Initialize");
    UINT width = 0, height = 0;
    Check(converter->GetSize(&width, &height), "GetSize");
    // Rounds the row up to a multiple of four bytes: a width of 5 gives 15 + 3 = 18, cut down to
    // 16.
    const UINT stride = (width * 3 + 3) & ~3u;
    std::unique_ptr<BYTE[]> pixels(new BYTE[static_cast<size_t>(stride) * height]);
    // WIC decodes on demand, so most of the work happens here and not in the calls above; a null
    // rectangle asks for the whole picture.
    Check(converter->CopyPixels(nullptr, stride, stride * height, pixels.get()), "CopyPixels");
    bench::g_sink = bench::g_sink + pixels[static_cast<size_t>(stride) * (height / 2)];
}

std::wstring DefaultPlugin() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self);
    // Keeps the folder with its trailing backslash.
    folder.resize(folder.find_last_of(L'\\') + 1);
    // SPIFileMask + 1 skips the mask's first character, and the rest serves as the file ending.
    return folder + L"..\\app\\quorvel_wic" + std::wstring(SPIFileMask + 1);
}

std::unique_ptr<TSPIs> LoadPlugin(const std::wstring& plugin) {
    auto spis = std::make_unique<TSPIs>(nullptr);
    spis->Search(plugin);
    // Search is given the path of one file, so any count but one means that this plug-in is not
    // there to be measured.
    if (spis->Count() != 1) {
        std::printf("cannot load the plug-in %s\n", platform::WideToUtf8(plugin).c_str());
        std::exit(1);
    }
    return spis;
}

int MemoryRun(const std::wstring& plugin, const std::wstring& path) {
    // Loaded before the first reading, so that the plug-in's own memory is not counted as part of
    // the load.
    std::unique_ptr<TSPIs> spis = LoadPlugin(plugin);
    const size_t before = bench::WorkingSet(false);
    const size_t peakBefore = bench::WorkingSet(true);
    auto bitmap = std::make_unique<TSPIBitmap>();
    bitmap->LoadFromFile(path);
    const size_t peak = bench::WorkingSet(true);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes);
    const double mib = 1048576.0;
    const double file = attributes.nFileSizeLow / mib;
    // A 4096 x 4096 bitmap at 24 bits takes 48 MiB, which makes the expected sum the file plus 144
    // MiB.
    const double image = bitmap->Layout().ImageSize() / mib;  // the plug-in's pixel block is as large
    // Input, the plug-in's pixel block, the BMP image made of it and the bitmap.
    std::printf("  peak extra during the load %.1f MiB; input %.1f + plug-in block %.1f + BMP image %.1f + bitmap %.1f = %.1f MiB%s\n",
                (peak - before) / mib, file, image, image, image, file + 3 * image,
                peakBefore > before ? " (an earlier peak may hide part of it)" : "");
    std::fflush(stdout);
    return 0;
}

void Compare(IWICImagingFactory* factory, const std::wstring& plugin, const std::wstring& path, const char* what,
             int runs) {
    std::printf("%s\n", what);
    // Both paths are quoted because either may contain spaces; the child needs them as its second
    // and third arguments.
    bench::RunSelf(L"--memory \"" + plugin + L"\" \"" + path + L"\"");
    // Both include the first write to the pages of their fresh buffers.
    const double direct = bench::Measure("  WIC directly", runs, [] {}, [&] { DecodeDirectly(factory, path); });
    // Done outside the timed part, so the ratio compares decoding and not the loading of the
    // plug-in.
    std::unique_ptr<TSPIs> spis = LoadPlugin(plugin);
    std::unique_ptr<TSPIBitmap> bitmap;
    // The previous bitmap is freed in the untimed step, so each run builds a new one and never
    // pays for releasing the old.
    const double host = bench::Measure("  through the host and the plug-in", runs, [&] { bitmap.reset(); }, [&] {
        bitmap = std::make_unique<TSPIBitmap>();
        bitmap->LoadFromFile(path);
    });
    std::printf("  ratio host / direct: %.2f (target at most 1.3)\n", host / direct);
}

}  // namespace

int main(int argc, char** argv) {
    int n = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &n);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InitializeSPIBmp();
    // Checked after both initialisations, since the child loads through the same host as the
    // parent.
    if (n > 3 && std::wcscmp(args[1], L"--memory") == 0) return MemoryRun(args[2], args[3]);
    // Text that is not a number counts as 0 and so becomes 3 runs, enough for a median that
    // ignores one outlier.
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
    const std::wstring plugin = n > 2 ? args[2] : DefaultPlugin();

    ComPtr<IWICImagingFactory> factory;
    Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)),
          "CoCreateInstance");
    const std::wstring png = TempPath(L"quorvel-plugin-bench.png");
    const std::wstring jpeg = TempPath(L"quorvel-plugin-bench.jpg");
    Encode(factory.p, GUID_ContainerFormatPng, png, 4096, 4096);
    Encode(factory.p, GUID_ContainerFormatJpeg, jpeg, 5472, 3648);
    Compare(factory.p, plugin, png, "PNG 4096 x 4096, 24 bits (generated)", runs);
    Compare(factory.p, plugin, jpeg, "JPEG 5472 x 3648 (20 megapixels, generated)", runs);
    DeleteFileW(png.c_str());
    DeleteFileW(jpeg.c_str());
    FinalizeSPIBmp();
    return 0;
}
