// SPIBmp.cpp: loading pictures through Susie import plug-ins into an ordinary bitmap.
#include "plugins/SPIBmp.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "core/FileNames.h"
#include "core/ScopeExit.h"
#include "platform/Handles.h"

using namespace platform;

namespace {

// Some plug-ins skip a 128-byte header of another program before the picture.
constexpr std::size_t kRetryOffset = 128;

// Bytes of the picture-info record that a plug-in never wrote keep this value (see TextHandleOf).
constexpr std::uint8_t kUnwritten = 0xA5;

void PresetPictureInfo(SusiePictureInfo& rec) {
    // Zeroed, since some plug-ins leave the position untouched.
    std::memset(&rec, 0, sizeof rec);
#ifdef _WIN64
    std::memset(reinterpret_cast<std::uint8_t*>(&rec) + SUSIE_TEXT_HANDLE_OFFSET_32, kUnwritten,
                sizeof rec - SUSIE_TEXT_HANDLE_OFFSET_32);
#endif
}

// The text handle the plug-in stored, or nullptr. Some 64-bit plug-ins store it at offset 22,
// where a 32-bit plug-in does, instead of 24. A user-mode address has its top 17 bits clear, so
// the pattern preset from byte 22 on tells the three cases apart: a proper handle at 24 (or 0),
// a handle at 22 (bytes 30 and 31 then still hold the pattern), or nothing written at all.
// Anything else is not a handle, and is never freed.
HLOCAL TextHandleOf(const SusiePictureInfo& rec) {
#ifdef _WIN64
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&rec);
    std::uint64_t proper = 0, misplaced = 0;
    std::memcpy(&proper, bytes + SUSIE_TEXT_HANDLE_OFFSET, sizeof proper);
    std::memcpy(&misplaced, bytes + SUSIE_TEXT_HANDLE_OFFSET_32, sizeof misplaced);
    auto userAddress = [](std::uint64_t v) { return (v >> 47) == 0; };
    if (userAddress(proper)) return reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(proper));
    bool written = false;
    for (std::size_t i = SUSIE_TEXT_HANDLE_OFFSET_32; i < SUSIE_TEXT_HANDLE_OFFSET_32 + 8; ++i)
        written = written || bytes[i] != kUnwritten;
    if (written && userAddress(misplaced)) return reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(misplaced));
    return nullptr;
#else
    return rec.hInfo;
#endif
}

const wchar_t kUnrecognised[] = L"認識できない画像形式です";

}  // namespace

// --- Progress -------------------------------------------------------------------------------------

void TInSPIAble::NotifyProgress(TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow) {
    const RECT r{0, 0, FGraphic->Width(), FGraphic->Height()};
    if (FProgress) FProgress(FGraphic, Stage, PercentDone, RedrawNow, r, std::wstring());
}

int WINAPI SPIProgressCallback(int Num, int Denom, SusieUserValue Data) {
    if (Data == 0) return 0;
    auto* loader = reinterpret_cast<TInSPIAble*>(Data);
    // Once something failed, the answer stays "stop" however often the plug-in asks again.
    if (loader->FCallbackError) return 1;
    // 1 to 99 for 0 <= Num <= Denom, 0 for a zero Denom. Plug-ins that report past the end or
    // backwards are held within that range rather than wrapped into a byte.
    int percent = MulDiv(Num, 98, Denom) + 1;
    percent = percent < 0 ? 0 : (percent > 99 ? 99 : percent);
    try {
        loader->NotifyProgress(psRunning, static_cast<std::uint8_t>(percent), false);
    } catch (const EAbort&) {
        return 1;  // asks the plug-in to stop; this attempt fails and the load goes on
    } catch (...) {
        loader->FCallbackError = std::current_exception();
        return 1;
    }
    return 0;
}

// --- Loading --------------------------------------------------------------------------------------

// The name is known for the duration of one load, whichever way that load ends.
template <class F>
void TInSPIAble::LoadWithName(const std::wstring& FileName, F&& Load) {
    FSourceExt = core::ExtractFileExt(FileName);
    FSourceName = FileName;
    core::ScopeExit clear([&] {
        FSourceExt.clear();
        FSourceName.clear();
    });
    Load();
}

void TInSPIAble::LoadFromFile(const std::wstring& FileName) {
    LoadWithName(FileName, [&] { FLoadFromFileProc(FileName); });
}

void TInSPIAble::LoadFromStreamWithName(TStream& Stream, const std::wstring& FileName) {
    LoadWithName(FileName, [&] { LoadFromStream(Stream); });
}

void TInSPIAble::LoadFromStream(TStream& Stream) {
    // Plug-ins get the whole input as one block: a memory stream is used in place.
    auto* memory = dynamic_cast<TMemoryStream*>(&Stream);
    std::unique_ptr<TMemoryStream> copy;
    if (!memory) {
        copy = std::make_unique<TMemoryStream>();
        copy->LoadFromStream(Stream);
        memory = copy.get();
    }
    const std::wstring ext = FSourceExt.empty() ? std::wstring() : FSourceExt.substr(1);
    const bool pluginsFirst = !FSourceExt.empty() && core::AsciiUpper(ext) != core::AsciiUpper(FNativeExt);
    bool ok = pluginsFirst ? (TryPlugins(*memory) || TryNative(*memory)) : (TryNative(*memory) || TryPlugins(*memory));
    copy.reset();
    if (!ok) throw EInvalidGraphic(kUnrecognised);
}

bool TInSPIAble::TryNative(TMemoryStream& Stream) {
    Stream.SetPosition(0);
    try {
        FLoadFromStreamProc(Stream);
        return true;
    } catch (const Exception&) {
        return false;  // not a picture the native reader takes; the next reader may
    }
}

bool TInSPIAble::TryPlugins(TMemoryStream& Stream) {
    if (FSPI) return LoadWithSPI(Stream, FSPI);
    TSPIs* spis = GlobalSPIs();
    if (!spis) return false;
    std::vector<TSPI*> candidates;
    spis->CollectSPIs({SPIClassOf<TInSPI>()}, FSourceExt, candidates);
    for (TSPI* candidate : candidates) {
        // A plug-in that crashed once is not called again.
        if (candidate->Faulted()) continue;
        if (LoadWithSPI(Stream, static_cast<TInSPI*>(candidate))) return true;
    }
    return false;
}

bool TInSPIAble::LoadWithSPI(TMemoryStream& Stream, TInSPI* SPI) {
    NotifyProgress(psStarting, 0, false);
    core::ScopeExit ending([&] { NotifyProgress(psEnding, 100, true); });
    const std::uint8_t* data = Stream.Memory();
    const std::size_t size = static_cast<std::size_t>(Stream.Size());
    bool ok = TryBuffer(data, size, SPI);
    if (!ok && FTryOffset128 && size > kRetryOffset) ok = TryBuffer(data + kRetryOffset, size - kRetryOffset, SPI);
    return ok;
}

void TInSPIAble::ReadPictureInfo(const std::uint8_t* Data, std::size_t Size, TInSPI* SPI, TPictureInfoRec& Info) {
    SusiePictureInfo rec;
    PresetPictureInfo(rec);
    if (SPI->GetPictureInfo(reinterpret_cast<LPCSTR>(Data), static_cast<SusieLength>(Size), SUSIE_DATA_IN_MEMORY,
                            &rec) != 0)
        return;
    Info.Left = rec.left;
    Info.Top = rec.top;
    Info.Width = rec.width;
    Info.Height = rec.height;
    Info.XDensity = rec.xDensity;
    Info.YDensity = rec.yDensity;
    Info.ColorDepth = rec.colorDepth;
    if (HLOCAL text = TextHandleOf(rec)) {
        UniqueLocal owner(text);  // freed in any case, after the lock below is released
        LocalLockGuard lock(text);
        if (lock.Get()) Info.InfoText = AnsiToWide(core::BufferToString(lock.Get(), static_cast<std::ptrdiff_t>(LocalSize(text))));
    }
    Info.Valid = true;
}

bool TInSPIAble::TryBuffer(const std::uint8_t* Data, std::size_t Size, TInSPI* SPI) {
    bool result = false;
    TPictureInfoRec info;
    // IsSupported may read 2,048 bytes: shorter data goes in a zero-padded copy, its length unchanged.
    std::array<std::uint8_t, SUSIE_PROBE_SIZE> padded{};
    if (Size < SUSIE_PROBE_SIZE) {
        if (Size) std::memcpy(padded.data(), Data, Size);
        Data = padded.data();
    }
    const std::string name = WideToAnsi(FSourceName);
    if (SPI->IsSupported(name.c_str(), reinterpret_cast<SusieDataWord>(Data)) == 0) return false;

    ReadPictureInfo(Data, Size, SPI, info);

    HLOCAL infoHandle = nullptr, bitsHandle = nullptr;
    FCallbackError = nullptr;
    const int answer = SPI->GetPicture(reinterpret_cast<LPCSTR>(Data), static_cast<SusieLength>(Size),
                                       SUSIE_DATA_IN_MEMORY, &infoHandle, &bitsHandle, SPIProgressCallback,
                                       reinterpret_cast<SusieUserValue>(this));
    std::exception_ptr callbackError = std::exchange(FCallbackError, nullptr);
    if (answer != 0) {
        // A failed call leaves the handles to the plug-in.
        if (callbackError) std::rethrow_exception(callbackError);
        return false;
    }
    // Owned from here on every way out: unlocked (info, then bits), then freed (info, then bits).
    UniqueLocal bitsOwner(bitsHandle);
    UniqueLocal infoOwner(infoHandle);
    if (callbackError) std::rethrow_exception(callbackError);
    if (!infoHandle || !bitsHandle) return false;  // "success" without a picture
    LocalLockGuard bits(bitsHandle);
    LocalLockGuard bitmapInfo(infoHandle);
    if (!bits.Get() || !bitmapInfo.Get()) return false;

    // Nothing is read before both blocks are known to hold what the header says they do.
    const std::size_t infoSize = LocalSize(infoHandle);
    const std::size_t bitsSize = LocalSize(bitsHandle);
    core::DibImagePlan plan;
    switch (core::PlanDibImage(static_cast<const std::uint8_t*>(bitmapInfo.Get()), infoSize, bitsSize, plan)) {
    case core::DibImageResult::Ok: break;
    case core::DibImageResult::Unfit: return false;  // no bitmap takes it: a refusal like any other
    case core::DibImageResult::InfoBlockShort:
    case core::DibImageResult::PixelBlockShort:
        throw EInvalidGraphic(Format(L"Susie Plugin %s が返した画像データは、ヘッダーが示す大きさに足りません。",
                                     {SPI->FileName()}));
    }
    if (FOnPicture) FOnPicture(plan, bitmapInfo.Get(), bits.Get(), info, result);
    return result;
}

// --- TSPIBitmap -----------------------------------------------------------------------------------

TSPIBitmap::TSPIBitmap() : FInSPIAble(std::make_unique<TInSPIAble>(this)) {
    TInSPIAble& loader = *FInSPIAble;
    loader.FNativeExt = L"BMP";
    // The native loaders, called without virtual dispatch: the base file loader opens the file
    // and comes back through our LoadFromStream; the bitmap's own reader reads BMP.
    loader.FLoadFromFileProc = [this](const std::wstring& FileName) { TGraphic::LoadFromFile(FileName); };
    loader.FLoadFromStreamProc = [this](TStream& Stream) { TBitmap::LoadFromStream(Stream); };
    loader.FOnPicture = [this](const core::DibImagePlan& Plan, const void* BitmapInfo, const void* Bits,
                               const TPictureInfoRec& Info, bool& Done) { LoadFromDIB(Plan, BitmapInfo, Bits, Info, Done); };
    loader.FProgress = [this](TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                              const RECT& R, const std::wstring& Msg) {
        Progress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
    };
    FTryOffset128 = true;
    FOnLoadFromStreamWithName = [this](TStream& Stream, const std::wstring& FileName) {
        LoadFromStreamWithName(Stream, FileName);
    };
}

TSPIBitmap::~TSPIBitmap() = default;

void TSPIBitmap::Assign(const TGraphic* Source) {
    if (const auto* other = dynamic_cast<const TSPIBitmap*>(Source)) {
        FTryOffset128 = other->FTryOffset128;
        FSPI = other->FSPI;
    }
    TBitmap::Assign(Source);
}

void TSPIBitmap::LoadFromFile(const std::wstring& FileName) {
    FInSPIAble->FTryOffset128 = FTryOffset128;
    FInSPIAble->FSPI = FSPI;
    FInSPIAble->LoadFromFile(FileName);
}

void TSPIBitmap::LoadFromStream(TStream& Stream) {
    FInSPIAble->FTryOffset128 = FTryOffset128;
    FInSPIAble->FSPI = FSPI;
    FInSPIAble->LoadFromStream(Stream);
}

void TSPIBitmap::LoadFromStreamWithName(TStream& Stream, const std::wstring& FileName) {
    FInSPIAble->FTryOffset128 = FTryOffset128;
    FInSPIAble->FSPI = FSPI;
    FInSPIAble->LoadFromStreamWithName(Stream, FileName);
}

void TSPIBitmap::LoadFromDIB(const core::DibImagePlan& Plan, const void* BitmapInfo, const void* Bits,
                             const TPictureInfoRec&, bool& Done) {
    // The plan is the bitmap's own reading of the header: the section is made from it and the
    // pixels decoded from the plug-in's block where it lies.
    core::BmpMemorySource pixels(static_cast<const std::uint8_t*>(Bits), Plan.imageBytes);
    TBitmap::LoadFromDib(Plan.bmp, pixels);
    if (Plan.bitCount == 4 && Plan.colorCount > 0) {
        // The palette of a 16-colour picture is its colour table as the plug-in gave it.
        const std::uint8_t* table = static_cast<const std::uint8_t*>(BitmapInfo) + Plan.headerBytes + Plan.maskBytes;
        std::vector<std::uint8_t> memory(sizeof(LOGPALETTE) + Plan.colorCount * sizeof(PALETTEENTRY));
        auto* palette = reinterpret_cast<LOGPALETTE*>(memory.data());
        palette->palVersion = 0x300;
        palette->palNumEntries = static_cast<WORD>(Plan.colorCount > 0xFFFF ? 0xFFFF : Plan.colorCount);
        for (std::uint32_t i = 0; i < palette->palNumEntries; ++i)
            palette->palPalEntry[i] = PALETTEENTRY{table[4 * i + 2], table[4 * i + 1], table[4 * i], 0};
        UniquePalette created(CreatePalette(palette));
        if (created) SetPalette(std::move(created));
    }
    Done = true;
}

// --- Unit start and end ---------------------------------------------------------------------------

void InitializeSPIBmp() { TSPIs::SetSPIGraphicClass(GraphicClassOf<TSPIBitmap>()); }

void FinalizeSPIBmp() { TPicture::UnregisterGraphicClass(GraphicClassOf<TSPIBitmap>()); }
