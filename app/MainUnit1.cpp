// MainUnit1.cpp: the main window's start and end, opening pictures, dropped files, the eyedropper
// and hand panning.
#include "app/MainUnit1.h"

#include <shellapi.h>

#include <algorithm>

#include "app/ColorListForm.h"
#include "components/GaugeEx.h"
#include "components/HelpCompo_1.h"
#include "core/FileMasks.h"
#include "core/FileNames.h"
#include "core/ScopeExit.h"
#include "plugins/SPIs.h"
#include "resources/Resource.h"

using namespace platform;

TColorCountMain* ColorCountMain = nullptr;

const wchar_t CopyrightLine[] = L"Copyright (C) 2026 The Quorvel Project";
const wchar_t VersionCaption[] = L"Quorvel Version 1.0";

const wchar_t* const PixelFormatNames[9] = {L"不明",  L"1bpp",  L"4bpp",  L"8bpp", L"15bpp",
                                            L"16bpp", L"24bpp", L"32bpp", L"不明"};

TColorCountMain::TColorCountMain(TComponent* AOwner) : TForm(AOwner) {
    BuildLayout();
    DoCreate();
}

// FormDestroy and the owned components' destruction see the whole window object.
TColorCountMain::~TColorCountMain() { Destroying(); }

void TColorCountMain::FormCreate(TObject*) {
    SortTypeBox1->SetItemIndex(0);

    // Metafiles and icons are no pictures to count colours in.
    TPicture::UnregisterGraphicClass(GraphicClassOf<TMetafile>());
    TPicture::UnregisterGraphicClass(GraphicClassOf<TIcon>());

    HINSTANCE instance = GetModuleHandleW(nullptr);
    Screen->SetCursors(crHandOpen, LoadCursorW(instance, res::CRHANDOPEN));
    Screen->SetCursors(crHandClose, LoadCursorW(instance, res::CRHANDCLOSE));
    Screen->SetCursors(crSpoitIcon, LoadCursorW(instance, res::CRSPOITICON));

    Image1->SetCursor(crHandOpen);

    FSPIs = new TSPIs(this);
    FSPIs->OnPictureRegister = [this](TObject* Sender, TInSPI* ASPI, const std::wstring& AExtension,
                                      const std::wstring& ADescription, TGraphicClass& AGraphicClass) {
        PictureRegister(Sender, ASPI, AExtension, ADescription, AGraphicClass);
    };
    // A plug-in that lacks a function of its kind ends the search. Its message is shown, and the
    // window is still set up whole with the plug-ins found so far: a broken file in the plug-in
    // folder should not cost the user the gauge, the caption, the command line or drops.
    // The 64-bit program reads 64-bit and 32-bit plug-ins, each kind in its own helper.
    GuardedCall([&] {
        for (const wchar_t* mask : SPIFileMasks) FSPIs->Search(mask);
    }, this);
    // A helper that could not start is said once; BMP and the other helper's plug-ins work on.
    for (const std::wstring& message : FSPIs->HelperErrors())
        Application->HandleException(plugins::EHelperUnavailable(message), this);

    OpenDialog1->SetFilter(TPicture::GraphicFilter(nullptr));

    FGauge = new TGaugeEx(this);

    // Created active with no texts, so no timer yet; the change of interval arms it.
    FCaptionAnime = new TCaptionAnimetion(this);
    FCaptionAnime->SetTarget(TCaptionAnimeTarget::catForm);
    FCaptionAnime->Strings().Add(CopyrightLine);
    FCaptionAnime->Strings().Add(VersionCaption);
    FCaptionAnime->SetInterval(4000);
    FCaptionAnime->SetActive(true);

    // The gauge covers status panel 0 while a measurement or a load runs.
    FGauge->SetParent(StatusBar1);
    FGauge->SetWidth(StatusBar1->Panels(0).Width());
    FGauge->SetHeight(StatusBar1->Height() - 2);
    FGauge->SetLeft(0);
    FGauge->SetTop(2);
    FGauge->Hide();

    FExtensions = new TStringList();
    FExtensions->SetSorted(true);
    const std::wstring masks = TPicture::GraphicFileMask(nullptr);
    for (std::wstring_view mask : core::SplitMasks(masks)) FExtensions->Add(std::wstring(mask));

    if (ParamCount() >= 1 && IsOpenable(ParamStr(1))) LoadImageFile(ParamStr(1));

    DragAcceptFiles(Handle(), TRUE);
}

void TColorCountMain::FormDestroy(TObject*) {
    delete FExtensions;
    FExtensions = nullptr;
}

void TColorCountMain::CloseBtn1Click(TObject*) { Close(); }

bool TColorCountMain::IsOpenable(const std::wstring& FileName) const {
    return FExtensions && FExtensions->IndexOf(L"*" + core::ExtractFileExt(FileName)) >= 0;
}

void TColorCountMain::LoadImageFile(const std::wstring& FileName) {
    Repaint();
    Image1->Picture().LoadFromFile(FileName);

    const int width = Image1->Picture().Width();
    const int height = Image1->Picture().Height();
    const auto format = static_cast<size_t>(Image1->Picture().Bitmap()->PixelFormat());
    FFileName = FileName;
    FSizeText = Format(L"%d x %d x %s", {width, height, PixelFormatNames[format < 9 ? format : 8]});
    FCountedWith.clear();
    FCountedColor.reset();
    FTimeOf.clear();
    FMark.reset();
    StatusBar1->Panels(1).SetText(Format(L"%s [%s]", {FileName, FSizeText}));
    // 64-bit product: a large 1-bit picture can hold more pixels than a 32-bit integer counts.
    Pix1->SetCaption(FormatFloat(L"#,##0", static_cast<double>(static_cast<std::int64_t>(width) * height)));

    All1->SetCaption(L"未計測");
    Sel1->SetCaption(L"未計測");
    Per1->SetCaption(L"未計測");
    Time1->SetCaption(L"未計測");

    Spoit1->SetEnabled(true);
    StartColorCount2->SetEnabled(true);
    CountOfColor1->SetEnabled(true);
    ColorList1->SetEnabled(true);

    Image1->Show();
    // With a picture to move around in, the view takes the keyboard too.
    ScrollBox1->SetTabStop(true);
    // The table was of the picture before.
    if (FColorList) FColorList->PictureChanged();
    ReportPluginFaults();
}

void TColorCountMain::Open2Click(TObject*) {
    if (!OpenDialog1->Execute(Handle())) return;
    Repaint();
    LoadImageFile(OpenDialog1->FileName());
}

void TColorCountMain::WMDropFiles(HDROP Drop) {
    Screen->SetCursor(crHourGlass);
    wchar_t buffer[512] = {};
    DragQueryFileW(Drop, 0, buffer, 511);
    DragAcceptFiles(Handle(), FALSE);
    core::ScopeExit release([&] {
        DragFinish(Drop);
        DragAcceptFiles(Handle(), TRUE);
        Screen->SetCursor(crDefault);
    });
    std::wstring name(buffer);
    if (IsOpenable(name)) LoadImageFile(name);
}

LRESULT TColorCountMain::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DROPFILES) {
        WMDropFiles(reinterpret_cast<HDROP>(wParam));
        return 0;
    }
    return TForm::WndProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Eyedropper and hand panning

void TColorCountMain::Spoit1Click(TObject*) {
    if (Spoit1->Down()) {
        Image1->SetCursor(crSpoitIcon);
    } else {
        StatusBar1->Panels(0).SetText(L"");
        Image1->SetCursor(crHandOpen);
    }
}

void TColorCountMain::PickColor(TColor Color) {
    ColorPanel1->SetColor(Color);
    RVal1->SetCaption(Format(L"R：%d", {Color & 0xFF}));
    GVal1->SetCaption(Format(L"G：%d", {(Color >> 8) & 0xFF}));
    BVal1->SetCaption(Format(L"B：%d", {(Color >> 16) & 0xFF}));
    ArrangeColorLabels();
}

// The three read-outs keep their places, unless a font draws them wider than the panel has room
// for ("B：255" with a full-width colon drawn full width): then they move left, as far as needed
// and no further, so that every digit shows and none runs into the next.
void TColorCountMain::ArrangeColorLabels() {
    const int gap = Scale(3);
    BVal1->SetLeft(std::min(Scale(95), Scale(127) - BVal1->Width()));
    GVal1->SetLeft(std::min(Scale(50), BVal1->Left() - gap - GVal1->Width()));
    RVal1->SetLeft(std::max(0, std::min(Scale(5), GVal1->Left() - gap - RVal1->Width())));
}

void TColorCountMain::Image1MouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
    if (Spoit1->Down() || Button != TMouseButton::mbLeft) return;
    FPanning = true;
    FPanStartX = X;
    FPanStartY = Y;
    Screen->SetCursor(crHandClose);
}

void TColorCountMain::Image1MouseMove(TObject*, TShiftState Shift, int X, int Y) {
    std::int64_t px = 0, py = 0;
    Image1->PixelAt(X, Y, px, py);
    ShowViewPosition(Image1->PixelInPicture(px, py), px, py);
    if (Spoit1->Down() && Image1->Picture().Graphic()) {
        TColor color = ColorAt(X, Y);
        StatusBar1->Panels(0).SetText(
            Format(L"R:%d, G:%d, B:%d", {color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF}));
        if (Shift & ssLeft) PickColor(color);
    } else if (FPanning) {
        ScrollBox1->SetHorzPosition(ScrollBox1->HorzPosition() + (FPanStartX - X));
        ScrollBox1->SetVertPosition(ScrollBox1->VertPosition() + (FPanStartY - Y));
    }
}

void TColorCountMain::Image1MouseUp(TObject*, TMouseButton, TShiftState, int X, int Y) {
    if (Spoit1->Down() && Image1->Picture().Graphic()) {
        PickColor(ColorAt(X, Y));
    } else {
        FPanning = false;
        Screen->SetCursor(crDefault);
    }
}
