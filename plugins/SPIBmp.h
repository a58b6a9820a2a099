// SPIBmp.h: the bitmap that loads pictures through Susie import plug-ins (TSPIBitmap) and the
// loader behind it (TInSPIAble): the input in memory, the order of readers, the calls into each
// plug-in, progress, and the bitmap made from what a plug-in returns.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "abi/SusieApi.h"
#include "core/DibImage.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"
#include "plugins/SPIs.h"

// What a plug-in told about a picture through GetPictureInfo.
struct TPictureInfoRec {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint16_t XDensity = 0;
    std::uint16_t YDensity = 0;
    std::int16_t ColorDepth = 0;
    std::wstring InfoText;
    bool Valid = false;  // GetPictureInfo succeeded and the fields above are its answer
};

// Receives a picture a plug-in decoded: the plan made of its two blocks (checked against their
// sizes), the BITMAPINFO block and the pixel block. When BitsMemory names a section, the pixels
// lie there at its offset, stored as the bitmap stores them, and the receiver may make its bitmap
// on that section (taking it over from Section) instead of copying them. Sets Done when it took
// the picture.
using TSPIPictureEvent = std::function<void(const core::DibImagePlan& Plan, const void* BitmapInfo, const void* Bits,
                                            const TPictureInfoRec& Info, platform::UniqueKernel& Section,
                                            const platform::TDibMemory& BitsMemory, bool& Done)>;
using TSPILoadFromStreamWithNameEvent = std::function<void(platform::TStream& Stream, const std::wstring& FileName)>;

// Loads a picture with the native reader or through the plug-ins, into the graphic it serves.
class TInSPIAble : public platform::TObject {
public:
    explicit TInSPIAble(platform::TGraphic* AGraphic) noexcept : FGraphic(AGraphic) {}

    void LoadFromFile(const std::wstring& FileName);
    void LoadFromStreamWithName(platform::TStream& Stream, const std::wstring& FileName);
    // Raises EInvalidGraphic "認識できない画像形式です" when nothing can read the data.
    void LoadFromStream(platform::TStream& Stream);
    // One plug-in on the whole data (and once more from byte 128); true when the picture was taken.
    bool LoadWithSPI(const std::uint8_t* Data, std::size_t Size, TInSPI* SPI);

    // Bound by the graphic that owns the loader.
    platform::TGraphic* FGraphic;
    std::wstring FSourceExt;   // during a load by name: the name's extension with its dot
    std::wstring FSourceName;  // during a load by name: the name
    std::wstring FNativeExt;   // tried with the native reader before the plug-ins ("BMP")
    std::function<void(const std::wstring& FileName)> FLoadFromFileProc;
    std::function<void(platform::TStream& Stream)> FLoadFromStreamProc;
    TSPIPictureEvent FOnPicture;
    TInSPI* FSPI = nullptr;
    platform::TProgressEvent FProgress;
    bool FTryOffset128 = false;

private:
    friend int WINAPI SPIProgressCallback(int Num, int Denom, SusieUserValue Data);

    template <class F>
    void LoadWithName(const std::wstring& FileName, F&& Load);
    // Reads File when given (the data are its mapped bytes), otherwise the data.
    bool TryNative(const std::uint8_t* Data, std::size_t Size, platform::TStream* File);
    bool TryPlugins(const std::uint8_t* Data, std::size_t Size);
    bool TryBuffer(const std::uint8_t* Data, std::size_t Size, TInSPI* SPI);
    void ReadPictureInfo(const std::uint8_t* Data, std::size_t Size, TInSPI* SPI, TPictureInfoRec& Info);
    void NotifyProgress(platform::TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow);

    // An error a progress notification raised inside the plug-in's call: kept until the plug-in
    // has returned, because nothing may unwind through its code.
    std::exception_ptr FCallbackError;
    // The messages of candidates that faulted during this load: the next candidate is tried, and
    // they are told once the load is over.
    std::vector<std::wstring> FFaults;
};

// The faults of plug-ins that loads which succeeded met on the way, for the caller to tell once
// the picture shows; taking them empties the list.
std::vector<std::wstring> TakePluginFaultReports();

// A bitmap that reads BMP itself and every other format through the plug-ins.
class TSPIBitmap : public platform::TBitmap {
public:
    using Inherited = platform::TBitmap;
    static constexpr wchar_t ClassName[] = L"TSPIBitmap";

    TSPIBitmap();
    ~TSPIBitmap() override;

    platform::TGraphicClass ClassType() const override { return platform::GraphicClassOf<TSPIBitmap>(); }
    void Assign(const platform::TGraphic* Source) override;
    void LoadFromFile(const std::wstring& FileName) override;
    void LoadFromStream(platform::TStream& Stream) override;
    virtual void LoadFromStreamWithName(platform::TStream& Stream, const std::wstring& FileName);

    // The one plug-in to use; nullptr (the default) asks the collection for candidates.
    TInSPI* SPI() const noexcept { return FSPI; }
    void SetSPI(TInSPI* Value) noexcept { FSPI = Value; }
    // Whether a plug-in that fails on the whole data is asked once more from byte 128 on.
    bool TryOffset128() const noexcept { return FTryOffset128; }
    void SetTryOffset128(bool Value) noexcept { FTryOffset128 = Value; }
    // Always this object's own LoadFromStreamWithName; writing it changes nothing.
    const TSPILoadFromStreamWithNameEvent& OnLoadFromStreamWithName() const noexcept { return FOnLoadFromStreamWithName; }
    void SetOnLoadFromStreamWithName(const TSPILoadFromStreamWithNameEvent&) noexcept {}

private:
    void LoadFromDIB(const core::DibImagePlan& Plan, const void* BitmapInfo, const void* Bits,
                     const TPictureInfoRec& Info, platform::UniqueKernel& Section,
                     const platform::TDibMemory& BitsMemory, bool& Done);

    std::unique_ptr<TInSPIAble> FInSPIAble;
    TInSPI* FSPI = nullptr;
    bool FTryOffset128 = false;
    TSPILoadFromStreamWithNameEvent FOnLoadFromStreamWithName;
};

// The progress callback given to every GetPicture call; Data is the loader.
int WINAPI SPIProgressCallback(int Num, int Denom, SusieUserValue Data);

// Unit start and end: TSPIBitmap becomes the class plug-in formats are registered under, and at
// the end every format registered for it is removed. Run them around the program's life.
void InitializeSPIBmp();
void FinalizeSPIBmp();
