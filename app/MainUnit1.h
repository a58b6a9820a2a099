// The main window: its controls, start-up, opening pictures, the eyedropper and the measurements.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ColorSort.h"
#include "core/PixelSearch.h"
#include "platform/Classes.h"
#include "platform/Controls.h"
#include "platform/Dialogs.h"
#include "platform/ExtCtrls.h"
#include "platform/Graphics.h"
#include "platform/PictureView.h"

class TCaptionAnimetion;
class TColorListForm;
class TGaugeEx;
class TInSPI;
class TSPIs;

// Custom entries of the screen's cursor table.
constexpr platform::TCursor crHandOpen = 5;
constexpr platform::TCursor crHandClose = 6;
constexpr platform::TCursor crSpoitIcon = 7;

// The caption alternates between this line and the version.
extern const wchar_t CopyrightLine[];
extern const wchar_t VersionCaption[];

// The text the status bar shows for each pixel format a bitmap reports.
extern const wchar_t* const PixelFormatNames[9];

// The sort routines of the distinct-colour count (portable, in core).
using core::MergeSortColors;
using core::QuickSortColors;
using core::RadixSortColors;
using core::SelectionSortColors;

// Item indexes of SortTypeBox1; no selection sorts like the first.
constexpr int kQuickSort = 0;
constexpr int kMergeSort = 1;
constexpr int kRadixSort = 2;

class TColorCountMain : public platform::TForm {
public:
    explicit TColorCountMain(platform::TComponent* AOwner);
    ~TColorCountMain() override;

    platform::TStatusBar* StatusBar1;
    platform::TScrollBox* ScrollBox1;
    platform::TPictureView* Image1;
    platform::TOpenPictureDialog* OpenDialog1;
    platform::TPanel* Panel1;
    platform::TLabel* Label1;
    platform::TLabel* Label2;
    platform::TLabel* Label3;
    platform::TPanel* ColorPanel1;
    platform::TLabel* All1;
    platform::TLabel* Sel1;
    platform::TLabel* Per1;
    platform::TSpeedButton* Spoit1;
    platform::TBevel* Bevel1;
    platform::TBevel* Bevel2;
    platform::TBevel* Bevel3;
    platform::TLabel* RVal1;
    platform::TLabel* GVal1;
    platform::TLabel* BVal1;
    platform::TLabel* Label4;
    platform::TLabel* Pix1;
    platform::TBevel* Bevel4;
    platform::TButton* StartColorCount2;
    platform::TButton* CountOfColor1;
    platform::TButton* Open2;
    platform::TButton* CloseBtn1;
    platform::TLabel* Label5;
    platform::TLabel* Time1;
    platform::TBevel* Bevel5;
    platform::TComboBox* SortTypeBox1;
    platform::TBevel* Bevel6;
    platform::TLabel* Label6;
    platform::TButton* ColorList1;

    // Event handlers, wired to the controls by the layout.
    void FormCreate(platform::TObject* Sender);
    void FormDestroy(platform::TObject* Sender);
    void CloseBtn1Click(platform::TObject* Sender);
    void Open2Click(platform::TObject* Sender);
    void StartColorCount2Click(platform::TObject* Sender);
    void CountOfColor1Click(platform::TObject* Sender);
    void ColorList1Click(platform::TObject* Sender);
    void Spoit1Click(platform::TObject* Sender);
    void Image1MouseDown(platform::TObject* Sender, platform::TMouseButton Button, platform::TShiftState Shift, int X,
                         int Y);
    void Image1MouseMove(platform::TObject* Sender, platform::TShiftState Shift, int X, int Y);
    void Image1MouseUp(platform::TObject* Sender, platform::TMouseButton Button, platform::TShiftState Shift, int X,
                       int Y);
    void Image1Progress(platform::TObject* Sender, platform::TProgressStage Stage, std::uint8_t PercentDone,
                        bool RedrawNow, const RECT& R, const std::wstring& Msg);
    // Refuses the audio and video types some plug-ins declare: no picture to count there.
    void PictureRegister(platform::TObject* Sender, TInSPI* ASPI, const std::wstring& AExtension,
                         const std::wstring& ADescription, platform::TGraphicClass& AGraphicClass);

    // The window's operations; public so the in-process tests can drive them directly.
    void LoadImageFile(const std::wstring& FileName);
    void MeasureTotalColors(platform::TBitmap* Bitmap);
    void MeasureColorOccurrence(platform::TBitmap* Bitmap);
    void SetGaugeProgress(int Value);
    // Ctrl+C: the results as text on the clipboard, unless the focused control copies by itself.
    bool FormShortCut(WORD Key, platform::TShiftState Shift);
    // The colour table's keys in the main window: Ctrl+L, F3 and Shift+F3, Ctrl+H.
    bool ColorListShortCut(WORD Key, platform::TShiftState Shift);
    // Puts the results of the picture on the clipboard, one "label<TAB>value" line each, and as a
    // table of text cells for spreadsheets. Without a picture it leaves the clipboard alone.
    void CopyResults();
    // Whether "*" + the name's extension is among the openable masks.
    bool IsOpenable(const std::wstring& FileName) const;

    // The picture view: zoom, highlighting and showing a pixel, for the windows that work with it.
    platform::TPictureView* PictureView() const noexcept { return Image1; }
    // The view's keys (zoom, fit, grid) wherever the focus is; true when the key was one of them.
    bool ViewShortCut(WORD Key, platform::TShiftState Shift);
    // The colour table window (made on first use), and Ctrl+L: it shown, with the table of the
    // picture made if it has none.
    TColorListForm* ColorList();
    void ShowColorList();
    // The loaded picture's file name, empty before the first load.
    const std::wstring& FileName() const noexcept { return FFileName; }
    // The picture's rows at 32 bits a pixel, top row first (the bitmap is converted as the
    // measurements convert it); raises EInvalidGraphic without a picture.
    struct PixelRows {
        const std::uint8_t* top;
        std::ptrdiff_t stride;
        std::int32_t width, height;
    };
    PixelRows PictureRows();
    // A colour (0x00RRGGBB) picked from the table: the swatch and R, G, B labels, and 出現数 and
    // 使用頻度 as the occurrence count gives them (counted here when `Count` is not known).
    void PickFromTable(std::uint32_t Color, std::optional<std::uint64_t> Count);
    // The colours (0x00RRGGBB) whose pixels stand out in the view; empty: none.
    void SetHighlight(std::vector<std::uint32_t> Colors);
    // F3 / Shift+F3: the next (previous) pixel of the table's selected colours, or of the picked
    // colour when the table has none selected, shown and marked. False when there is none.
    bool FindHighlightedPixel(bool Forward);
    std::optional<core::PixelPosition> PixelMark() const noexcept { return FMark; }

    TGaugeEx* Gauge() const noexcept { return FGauge; }
    TSPIs* SPIs() const noexcept { return FSPIs; }
    TCaptionAnimetion* CaptionAnime() const noexcept { return FCaptionAnime; }
    const platform::TStringList* Extensions() const noexcept { return FExtensions; }
    bool Panning() const noexcept { return FPanning; }

protected:
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void BuildLayout();
    void WMDropFiles(HDROP Drop);
    void PickColor(platform::TColor Color);
    // 出現数 and 使用頻度 of `Count` pixels of the picture in `Bitmap`, and whose colour they are.
    void ShowOccurrence(platform::TBitmap* Bitmap, std::uint64_t Count, platform::TColor Color);
    void ArrangeColorLabels();
    // The stored colour of the picture pixel under a point of Image1 (0xFFFFFFFF off the picture).
    platform::TColor ColorAt(int X, int Y);
    // The view's status panel: the pixel under the mouse (none when `inside` is false) and the zoom.
    void ShowViewPosition(bool inside, std::int64_t PixelX = 0, std::int64_t PixelY = 0);
    void ViewZoomChanged();
    bool ScrollBox1MouseWheel(UINT Message, int Delta, platform::TShiftState Shift, POINT Screen);
    // The mouse left the picture: what was read under it no longer holds.
    void PictureLeft();
    // Tells the faults of plug-ins that a load which succeeded met on the way.
    void ReportPluginFaults();
    // The lines CopyResults puts on the clipboard; empty without a picture.
    std::vector<std::pair<std::wstring, std::wstring>> ResultLines() const;

    TGaugeEx* FGauge = nullptr;
    TCaptionAnimetion* FCaptionAnime = nullptr;
    TSPIs* FSPIs = nullptr;
    bool FPanning = false;
    std::int32_t FPanStartX = 0;
    std::int32_t FPanStartY = 0;
    platform::TStringList* FExtensions = nullptr;
    // The loaded picture's file name and its "W x H x bpp" (empty before the first load), and the
    // sort routine of the last distinct-colour count since (empty before one).
    std::wstring FFileName;
    std::wstring FSizeText;
    std::wstring FCountedWith;
    std::unique_ptr<platform::TOpenPictureDialog> FOpenDialog;
    // The position part of the view's panel ("(12, 7)", and the alpha), empty off the picture.
    std::wstring FViewPosition;
    // What the zoom wheel turned that has not yet made a step.
    int FZoomWheel = 0;
    TColorListForm* FColorList = nullptr;
    // The colour 出現数 and 使用頻度 were counted for, and which measurement 処理時間 is of
    // (both empty when nothing was measured since the load).
    std::optional<platform::TColor> FCountedColor;
    std::wstring FTimeOf;
    // The pixel F3 went to last.
    std::optional<core::PixelPosition> FMark;
};

extern TColorCountMain* ColorCountMain;
