// MainUnit1Layout.cpp: the main window's layout: every control with its place, texts and events.
#include <windows.h>

#include "app/MainUnit1.h"
#include "resources/Resource.h"

using namespace platform;

namespace {

// Places are left, top, width, height in pixels at 96 dots per inch.
struct Place {
    int left, top, width, height;
};

// T needs a constructor taking the form. The control gets its scaled bounds before its parent, so
// it joins the parent already in place.
template <class T>
T* Make(TForm* form, TControl* parent, Place p) {
    auto* control = new T(form);
    control->SetBounds(form->Scale(p.left), form->Scale(p.top), form->Scale(p.width), form->Scale(p.height));
    control->SetParent(parent);
    return control;
}

// With right set, the text is aligned to the right edge of the place, which is how the value
// labels line up.
TLabel* MakeLabel(TForm* form, TControl* parent, Place p, const wchar_t* text, bool right = false) {
    auto* label = new TLabel(form);
    if (right) label->SetAlignment(TAlignment::taRightJustify);
    label->SetBounds(form->Scale(p.left), form->Scale(p.top), form->Scale(p.width), form->Scale(p.height));
    label->SetCaption(text);
    label->SetParent(parent);
    return label;
}

// A null hint leaves the button without one. tabOrder counts among the controls of the same
// parent.
TButton* MakeButton(TForm* form, TControl* parent, Place p, const wchar_t* text, const wchar_t* hint, int tabOrder) {
    auto* button = Make<TButton>(form, parent, p);
    button->SetCaption(text);
    if (hint) button->SetHint(hint);
    button->SetTabOrder(tabOrder);
    return button;
}

}  // namespace

// Creates the controls and connects their events. The control pointers have no initial value in
// the class, so nothing may use them before this has run. Parents come before their children,
// since each child is handed its parent's pointer. The handlers capture only this and read the
// members when they fire, not when they are assigned.
void TColorCountMain::BuildLayout() {
    SetCaption(VersionCaption);
    SetFont(L"ＭＳ Ｐゴシック", Scale(12), SHIFTJIS_CHARSET);
    // The side panel is 30 pixels taller than it was for the colour table's button below 終了.
    SetClientSize(Scale(556), Scale(403));
    // Room for a view that still shows something and for the status bar's three panels.
    SetMinSize(460, 430);
    SetPosition(TPosition::poScreenCenter);
    SetShowHint(true);
    SetIcon(LoadIconW(GetModuleHandleW(nullptr), res::MAINICON));

    // The places tile the 556 by 403 client area: 384 + 19 gives its height, and 426 + 130 for the
    // scroll box and side panel gives its width. Changing one means changing its neighbours and
    // SetClientSize.
    StatusBar1 = Make<TStatusBar>(this, this, {0, 384, 556, 19});
    // Panel 0 shows the steps of a measurement and the F3 results, panel 1 the file or the plug-in
    // decoding notice, panel 2 the view's position and zoom.
    StatusBar1->SetPanelCount(3);
    StatusBar1->Panels(0).SetWidth(Scale(140));
    StatusBar1->Panels(1).SetWidth(Scale(50));
    // The view's panel (pixel position and zoom) keeps its width at the right; the file's takes the rest.
    StatusBar1->Panels(2).SetWidth(Scale(140));
    StatusBar1->SetFillPanel(1);
    StatusBar1->SetAlign(TAlign::alBottom);

    Panel1 = Make<TPanel>(this, this, {426, 0, 130, 384});
    Panel1->SetAlign(TAlign::alRight);
    Panel1->SetTabOrder(1);

    ScrollBox1 = Make<TScrollBox>(this, this, {0, 0, 426, 384});
    ScrollBox1->SetAlign(TAlign::alClient);
    ScrollBox1->SetTabOrder(0);
    ScrollBox1->SetCaption(L"「画像を開く」で画像を開くか、ここに画像ファイルをドロップしてください。");
    ScrollBox1->OnMouseWheel = [this](UINT m, int d, TShiftState sh, POINT p) { return ScrollBox1MouseWheel(m, d, sh, p); };
    // Moves over the bare area around the picture count as having left it, just as Image1's own
    // OnMouseLeave does.
    ScrollBox1->OnMouseMove = [this](TObject*, TShiftState, int, int) { PictureLeft(); };
    // Image1 is assigned just below, so nothing in between may resize the scroll box.
    ScrollBox1->OnResize = [this](TObject*) { Image1->ViewResized(); };

    Image1 = new TPictureView(this);
    Image1->SetBounds(0, 0, Scale(106), Scale(116));
    Image1->SetVisible(false);
    Image1->SetAutoSize(true);
    Image1->SetParent(ScrollBox1);
    Image1->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) { Image1MouseDown(s, b, sh, x, y); };
    Image1->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) { Image1MouseMove(s, sh, x, y); };
    Image1->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) { Image1MouseUp(s, b, sh, x, y); };
    Image1->OnZoomChange = [this](TObject*) { ViewZoomChanged(); };
    Image1->OnMouseLeave = [this](TObject*) { PictureLeft(); };
    Image1->SetHint(L"Ctrl+ホイール、Ctrl++、Ctrl+-: 拡大・縮小\r\nCtrl+0: 100%　Ctrl+B: 全体を表示\r\n"
                    L"Ctrl+G: ピクセルの格子 (800% 以上)");
    // Can be connected before the gauge exists, because Image1Progress returns at once while
    // FGauge is null.
    Image1->OnProgress = [this](TObject* s, TProgressStage st, std::uint8_t p, bool r, const RECT& rc,
                                const std::wstring& m) { Image1Progress(s, st, p, r, rc, m); };

    FOpenDialog = std::make_unique<TOpenPictureDialog>();
    // A plain alias: FOpenDialog owns the dialog, so OpenDialog1 must not be deleted.
    OpenDialog1 = FOpenDialog.get();
    OpenDialog1->SetTitle(L"読み込ませたい画像を選択してください");

    // The panel on the right, top to bottom.
    Label4 = MakeLabel(this, Panel1, {5, 5, 43, 12}, L"総Pixel：");
    // The value labels share one column, 87 + 36 = 123 at its right edge, and read 未計測 until a
    // figure is written. Rows are 25 pixels apart (5, 30, 55, 80, 105) with a bevel 15 below each,
    // so an extra row shifts everything under it.
    Pix1 = MakeLabel(this, Panel1, {87, 5, 36, 12}, L"未計測", true);
    Bevel4 = Make<TBevel>(this, Panel1, {4, 20, 121, 6});
    Label1 = MakeLabel(this, Panel1, {5, 30, 42, 12}, L"総色数：");
    All1 = MakeLabel(this, Panel1, {87, 30, 36, 12}, L"未計測", true);
    Bevel1 = Make<TBevel>(this, Panel1, {5, 45, 121, 6});
    Label2 = MakeLabel(this, Panel1, {5, 55, 42, 12}, L"出現数：");
    Sel1 = MakeLabel(this, Panel1, {87, 55, 36, 12}, L"未計測", true);
    Bevel2 = Make<TBevel>(this, Panel1, {5, 70, 121, 6});
    Label3 = MakeLabel(this, Panel1, {5, 80, 54, 12}, L"使用頻度：");
    Per1 = MakeLabel(this, Panel1, {87, 80, 36, 12}, L"未計測", true);
    Bevel3 = Make<TBevel>(this, Panel1, {5, 95, 121, 6});
    Label5 = MakeLabel(this, Panel1, {5, 105, 54, 12}, L"処理時間：");
    Time1 = MakeLabel(this, Panel1, {87, 105, 36, 12}, L"未計測", true);
    Bevel5 = Make<TBevel>(this, Panel1, {4, 120, 121, 6});

    ColorPanel1 = new TPanel(this);
    ColorPanel1->SetBounds(Scale(5), Scale(130), Scale(91), Scale(26));
    ColorPanel1->SetBorder(true);
    // The swatch is state as well as display: MeasureColorOccurrence and FindHighlightedPixel read
    // the picked colour from it. Black agrees with the zeros the R, G and B labels start with.
    ColorPanel1->SetColor(clBlack);
    ColorPanel1->SetTabOrder(0);
    ColorPanel1->SetParent(Panel1);

    Spoit1 = new TSpeedButton(this);
    Spoit1->SetBounds(Scale(100), Scale(130), Scale(26), Scale(26));
    Spoit1->SetGroupIndex(1);
    // A grouped speed button stays down after a click. Being alone in its group, it can be
    // released by a second click only because all-up is allowed.
    Spoit1->SetAllowAllUp(true);
    Spoit1->SetEnabled(false);
    // Not drawn (the glyph is the face); it names the button for screen readers.
    Spoit1->SetCaption(L"スポイト");
    Spoit1->SetParent(Panel1);
    Spoit1->LoadGlyph(GetModuleHandleW(nullptr), res::SPOITGLYPH);
    Spoit1->OnClick = [this](TObject* s) { Spoit1Click(s); };

    RVal1 = MakeLabel(this, Panel1, {5, 160, 20, 12}, L"R：0");
    GVal1 = MakeLabel(this, Panel1, {50, 160, 20, 12}, L"G：0");
    BVal1 = MakeLabel(this, Panel1, {95, 160, 20, 12}, L"B：0");
    Bevel6 = Make<TBevel>(this, Panel1, {4, 175, 121, 6});
    Label6 = MakeLabel(this, Panel1, {5, 185, 96, 12}, L"ソート関数選択(&A):");

    // The height of 200 includes the dropped-down list, as Win32 combo boxes take it; the closed
    // box ends above Open2 at 235.
    SortTypeBox1 = Make<TComboBox>(this, Panel1, {5, 205, 121, 200});
    // The order must match kQuickSort, kMergeSort and kRadixSort (0, 1, 2): MeasureTotalColors
    // picks the routine by item index and takes its name from the item's text.
    SortTypeBox1->AddItem(L"クイック");
    SortTypeBox1->AddItem(L"マージ");
    SortTypeBox1->AddItem(L"基数");
    SortTypeBox1->SetTabOrder(5);
    // Lets Alt+A on the label move the focus to the combo box, which has no caption of its own.
    Label6->SetFocusControl(SortTypeBox1);

    // The letters after & must stay distinct across the panel: O, S, C, X and L on the buttons, A
    // on Label6.
    Open2 = MakeButton(this, Panel1, {5, 235, 121, 25}, L"画像を開く(&O)...", L"測定対象となる画像を開きます。", 1);
    Open2->OnClick = [this](TObject* s) { Open2Click(s); };
    StartColorCount2 =
        MakeButton(this, Panel1, {5, 265, 121, 25}, L"計測開始(&S)", L"総色数、出現数、使用頻度を計測します。", 2);
    // Both measurements raise EInvalidGraphic without a picture, so their buttons start disabled.
    StartColorCount2->SetEnabled(false);
    StartColorCount2->OnClick = [this](TObject* s) { StartColorCount2Click(s); };
    CountOfColor1 = MakeButton(this, Panel1, {5, 295, 121, 25}, L"出現数の計測(&C)", L"出現数、使用頻度を計測します。", 3);
    CountOfColor1->SetEnabled(false);
    CountOfColor1->OnClick = [this](TObject* s) { CountOfColor1Click(s); };
    CloseBtn1 = MakeButton(this, Panel1, {5, 325, 121, 25}, L"終了(&X)", nullptr, 4);
    CloseBtn1->OnClick = [this](TObject* s) { CloseBtn1Click(s); };
    ColorList1 = MakeButton(this, Panel1, {5, 355, 121, 25}, L"色の一覧(&L)...",
                            L"画像の色を出現数の順に一覧にします。Ctrl+L", 6);
    // This state also governs the keyboard: ColorListShortCut opens the table on Ctrl+L only while
    // the button is enabled.
    ColorList1->SetEnabled(false);
    ColorList1->OnClick = [this](TObject* s) { ColorList1Click(s); };

    // The returned bool tells the form whether the key was used up, so FormShortCut's answer has
    // to be passed on.
    OnShortCut = [this](WORD Key, TShiftState Shift) { return FormShortCut(Key, Shift); };
    OnCreate = [this](TObject* s) { FormCreate(s); };
    OnDestroy = [this](TObject* s) { FormDestroy(s); };
}
