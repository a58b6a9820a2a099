// SPIBmp.cpp: loading pictures through Susie import plug-ins into an ordinary bitmap.
#include "plugins/SPIBmp.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/ByteReader.h"
#include "core/FileNames.h"
#include "core/ScopeExit.h"
#include "platform/Handles.h"
#include "helperprotocol/PictureInfoRecord.h"
#include "plugins/PluginHelper.h"

using namespace platform;

namespace {

// Some plug-ins skip a 128-byte header of another program before the picture.
constexpr std::size_t kRetryOffset = 128;
// Files from this size on are mapped for the plug-ins rather than read: past the probe's 2,048
// bytes, so that no short file's padding reads a view.
constexpr std::size_t kMapFilesFrom = 64 * 1024;

const wchar_t kUnrecognised[] = L"認識できない画像形式です";

std::mutex g_reportsLock;
std::vector<std::wstring> g_reports;

std::wstring JoinLines(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += (text.empty() ? L"" : L"\r\n") + line;
    return text;
}

}  // namespace

std::vector<std::wstring> TakePluginFaultReports() {
    std::lock_guard<std::mutex> lock(g_reportsLock);
    return std::exchange(g_reports, {});
}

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
    // A stop asked for belongs to one load: not to an earlier one, nor to what comes after.
    plugins::ClearStopRequest();
    core::ScopeExit forgetStop([] { plugins::ClearStopRequest(); });
    FFaults.clear();
    // Plug-ins get the whole input as one block, in shared memory that their helper maps rather
    // than copies: a file's own bytes, mapped, where that can be done; otherwise the stream read
    // into a block once. Small files are read: a copy of them costs less than a mapping.
    Stream.SetPosition(0);
    const std::int64_t end = Stream.Size();
    const std::uint64_t remaining = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    if (remaining > std::numeric_limits<std::size_t>::max() / 2) throw EInvalidGraphic(kUnrecognised);
    const std::size_t size = static_cast<std::size_t>(remaining);
    std::unique_ptr<plugins::SharedBytes> bytes;
    if (auto* file = dynamic_cast<TFileStream*>(&Stream); file && size >= kMapFilesFrom)
        bytes = plugins::SharedBytes::MapFile(file->Handle(), size, file->FileName());
    if (!bytes) {
        bytes = std::make_unique<plugins::SharedBytes>(size);
        if (size) Stream.ReadBuffer(bytes->Data(), size);
    }
    const std::wstring ext = FSourceExt.empty() ? std::wstring() : FSourceExt.substr(1);
    const bool pluginsFirst = !FSourceExt.empty() && core::AsciiUpper(ext) != core::AsciiUpper(FNativeExt);
    const std::uint8_t* data = bytes->Data();
    // The native reader reads a mapped file from the file: a view read outside a plug-in call
    // must not fault, and the file may change under it.
    TStream* native = bytes->Mapped() ? &Stream : nullptr;
    // A load the user stopped tries no further reader.
    const bool ok = pluginsFirst ? (TryPlugins(data, size) || (!plugins::StopRequested() && TryNative(data, size, native)))
                                 : (TryNative(data, size, native) || TryPlugins(data, size));
    // A plug-in's fault is told once: as the load's error when nothing read the picture,
    // otherwise after the load, so that the picture shows.
    std::vector<std::wstring> faults = std::exchange(FFaults, {});
    if (!ok && !faults.empty()) throw ESPIPluginFault(JoinLines(faults));
    if (!ok && plugins::StopRequested()) throw plugins::ELoadStopped();
    if (!ok) throw EInvalidGraphic(kUnrecognised);
    if (!faults.empty()) {
        std::lock_guard<std::mutex> lock(g_reportsLock);
        g_reports.insert(g_reports.end(), faults.begin(), faults.end());
    }
}

bool TInSPIAble::TryNative(const std::uint8_t* Data, std::size_t Size, TStream* File) {
    TBorrowedMemoryStream memory(Data, Size);
    TStream& stream = File ? *File : memory;
    try {
        stream.SetPosition(0);
        FLoadFromStreamProc(stream);
        return true;
    } catch (const Exception&) {
        return false;  // not a picture the native reader takes; the next reader may
    }
}

bool TInSPIAble::TryPlugins(const std::uint8_t* Data, std::size_t Size) {
    // A candidate that faults fails like any other, and the next one gets its turn.
    auto tryOne = [&](TInSPI* spi) {
        try {
            return LoadWithSPI(Data, Size, spi);
        } catch (const ESPIPluginFault& e) {
            FFaults.push_back(e.Message());
            return false;
        }
    };
    if (FSPI) return tryOne(FSPI);
    TSPIs* spis = GlobalSPIs();
    if (!spis) return false;
    std::vector<TSPI*> candidates;
    spis->CollectSPIs({SPIClassOf<TInSPI>()}, FSourceExt, candidates);
    for (TSPI* candidate : candidates) {
        // A plug-in that crashed once is not called again.
        if (candidate->Faulted()) continue;
        if (tryOne(static_cast<TInSPI*>(candidate))) return true;
        if (plugins::StopRequested()) break;
    }
    return false;
}

bool TInSPIAble::LoadWithSPI(const std::uint8_t* Data, std::size_t Size, TInSPI* SPI) {
    NotifyProgress(psStarting, 0, false);
    core::ScopeExit ending([&] { NotifyProgress(psEnding, 100, true); });
    bool ok = TryBuffer(Data, Size, SPI);
    if (!ok && FTryOffset128 && Size > kRetryOffset) ok = TryBuffer(Data + kRetryOffset, Size - kRetryOffset, SPI);
    return ok;
}

void TInSPIAble::ReadPictureInfo(const std::uint8_t* Data, std::size_t Size, TInSPI* SPI, TPictureInfoRec& Info) {
    SusiePictureInfo rec;
    plugins::PresetPictureInfo(rec);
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
    if (HLOCAL text = plugins::TextHandleOf(rec)) {
        UniqueLocal owner(text);  // freed in any case, after the lock below is released
        LocalLockGuard lock(text);
        if (lock.Get()) Info.InfoText = AnsiToWide(core::BufferToString(lock.Get(), static_cast<std::ptrdiff_t>(LocalSize(text))));
    }
    Info.Valid = true;
}

bool TInSPIAble::TryBuffer(const std::uint8_t* Data, std::size_t Size, TInSPI* SPI) {
    bool result = false;
    TPictureInfoRec info;
    // IsSupported may read 2,048 bytes: shorter data goes in a zero-padded copy, its length
    // unchanged, which the other calls are given too.
    std::unique_ptr<plugins::SharedBytes> padded;
    if (Size < SUSIE_PROBE_SIZE) {
        padded = std::make_unique<plugins::SharedBytes>(SUSIE_PROBE_SIZE);
        std::memset(padded->Data(), 0, SUSIE_PROBE_SIZE);
        if (Size) std::memcpy(padded->Data(), Data, Size);
        Data = padded->Data();
    }
    const std::string name = WideToAnsi(FSourceName);
    if (SPI->IsSupported(name.c_str(), reinterpret_cast<SusieDataWord>(Data)) == 0) return false;

    ReadPictureInfo(Data, Size, SPI, info);

    plugins::SharedPicture picture;
    FCallbackError = nullptr;
    const int answer = SPI->GetPicture(reinterpret_cast<LPCSTR>(Data), static_cast<SusieLength>(Size),
                                       SUSIE_DATA_IN_MEMORY, picture, SPIProgressCallback,
                                       reinterpret_cast<SusieUserValue>(this));
    std::exception_ptr callbackError = std::exchange(FCallbackError, nullptr);
    if (callbackError) std::rethrow_exception(callbackError);
    if (answer != 0) return false;
    if (!picture.View) return false;  // "success" without a picture

    // Nothing is read before both blocks are known to hold what the header says they do.
    core::DibImagePlan plan;
    switch (core::PlanDibImage(picture.Info(), picture.InfoSize(), picture.BitsSize, plan)) {
    case core::DibImageResult::Ok: break;
    case core::DibImageResult::Unfit: return false;  // no bitmap takes it: a refusal like any other
    case core::DibImageResult::InfoBlockShort:
    case core::DibImageResult::PixelBlockShort:
        throw EInvalidGraphic(Format(L"Susie Plugin %s が返した画像データは、ヘッダーが示す大きさに足りません。",
                                     {SPI->FileName()}));
    }
    // The bitmap may be made on the section itself when its rows are the plug-in's, byte for byte,
    // and all of them lie inside it.
    TDibMemory memory;
    const std::optional<DWORD> offset = core::CheckedCast<DWORD>(picture.BitsOffset);
    if (core::PixelsStoredAsIs(plan.bmp) && offset && *offset % 4 == 0 &&
        plan.bmp.layout.ImageSize() <= picture.SectionSize - picture.BitsOffset)
        memory = TDibMemory{picture.Section.Get(), *offset};
    if (FOnPicture) FOnPicture(plan, picture.Info(), picture.Bits(), info, picture.Section, memory, result);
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
                               const TPictureInfoRec& Info, UniqueKernel& Section, const TDibMemory& BitsMemory,
                               bool& Done) { LoadFromDIB(Plan, BitmapInfo, Bits, Info, Section, BitsMemory, Done); };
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
                             const TPictureInfoRec&, UniqueKernel& Section, const TDibMemory& BitsMemory, bool& Done) {
    // The plan is the bitmap's own reading of the header. Rows stored as the bitmap stores them
    // stay where the helper put them and the bitmap is made on them; others are decoded from the
    // plug-in's block into a section of the bitmap's own.
    if (BitsMemory.Section && BitsMemory.Section == Section.Get()) {
        TBitmap::AdoptDib(Plan.bmp, std::move(Section), BitsMemory.Offset);
    } else {
        core::BmpMemorySource pixels(static_cast<const std::uint8_t*>(Bits), Plan.imageBytes);
        TBitmap::LoadFromDib(Plan.bmp, pixels);
    }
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
