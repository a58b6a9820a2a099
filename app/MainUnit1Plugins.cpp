// MainUnit1Plugins.cpp: the main window's use of the plug-in formats: refusing the audio and video
// types plug-ins declare, showing a plug-in's decoding progress on the gauge (Escape stops it),
// and telling the faults of plug-ins a load passed by.
#include <windows.h>

#include <algorithm>
#include <iterator>

#include "app/MainUnit1.h"
#include "components/GaugeEx.h"
#include "plugins/PluginHelper.h"
#include "plugins/SPIBmp.h"
#include "plugins/SPIs.h"

using namespace platform;

namespace {

// Sound, music and video types: some plug-ins read them, but they hold no picture to count.
const wchar_t* const kRefusedExtensions[] = {L"WAV", L"MP3", L"MPG", L"MPEG", L"MID", L"SMF",
                                             L"RCP", L"AVI", L"MOV", L"AIFF", L"RIFF"};

// Upper case by the user's locale, as the rest of the window compares names.
std::wstring LocaleUpper(const std::wstring& s) {
    if (s.empty()) return s;
    const int n = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return s;
    std::wstring upper(static_cast<std::size_t>(n), L'\0');
    LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, s.c_str(), static_cast<int>(s.size()), upper.data(), n);
    return upper;
}

// What the status bar's file panel said before a plug-in load took it over.
std::wstring g_statusBeforeLoad;

const wchar_t kDecodingStatus[] = L"Susie Plugin で読み込んでいます。Esc キーで中止します。";

}  // namespace

void TColorCountMain::PictureRegister(TObject*, TInSPI*, const std::wstring& AExtension, const std::wstring&,
                                      TGraphicClass& AGraphicClass) {
    const std::wstring upper = LocaleUpper(AExtension);
    if (std::find(std::begin(kRefusedExtensions), std::end(kRefusedExtensions), upper) != std::end(kRefusedExtensions))
        AGraphicClass = nullptr;
}

void TColorCountMain::Image1Progress(TObject*, TProgressStage Stage, std::uint8_t PercentDone, bool, const RECT&,
                                     const std::wstring&) {
    if (!FGauge) return;
    switch (Stage) {
    case psStarting:
        FGauge->SetProgress(0);
        FGauge->Show();
        // While a plug-in decodes, Escape asks it to stop; the status says so.
        plugins::SetStopKey(VK_ESCAPE);
        g_statusBeforeLoad = StatusBar1->Panels(1).Text();
        StatusBar1->Panels(1).SetText(kDecodingStatus);
        break;
    case psRunning:
        // At most 21 repaints for a run from 0 to 100, however often the plug-in reports.
        if (PercentDone % 5 == 0) SetGaugeProgress(PercentDone);
        break;
    case psEnding:
        FGauge->SetProgress(0);
        FGauge->Hide();
        StatusBar1->Panels(1).SetText(g_statusBeforeLoad);
        break;
    }
}

void TColorCountMain::ReportPluginFaults() {
    for (const std::wstring& message : TakePluginFaultReports()) Application->HandleException(ESPIPluginFault(message), this);
}
