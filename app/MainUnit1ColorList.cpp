// MainUnit1ColorList.cpp: the main window's side of the colour table: opening it, picking from
// it, highlighting its colours and going from pixel to pixel of them (F3).
#include "app/ColorListForm.h"
#include "app/MainUnit1.h"
#include "core/ColorCount.h"
#include "core/Format.h"

using namespace platform;

// Links the main window to the colour table window, in both directions. The table window is made
// on first use and kept in FColorList; code that should not create it tests that pointer instead
// of calling ColorList. Colours picked in the table go to the swatch and the occurrence labels,
// and F3 takes the table's selected colours, or else the swatch's colour, and searches the rows
// PictureRows returns. FMark carries the last pixel found from one search to the next.
TColorListForm* TColorCountMain::ColorList() {
    if (!FColorList) {
        FColorList = new TColorListForm(this);
        FColorList->PictureChanged();
    }
    return FColorList;
}

void TColorCountMain::ShowColorList() {
    TColorListForm* list = ColorList();
    list->Show();
    SetActiveWindow(list->Handle());
    // The table is built only when a picture is loaded and no table exists yet, so showing the
    // window again keeps the finished one.
    if (!list->Built() && !FFileName.empty()) list->Build();
}

void TColorCountMain::ColorList1Click(TObject*) { ShowColorList(); }

TColorCountMain::PixelRows TColorCountMain::PictureRows() {
    TBitmap* bitmap = Image1->Picture().Bitmap();
    if (!bitmap || bitmap->Empty()) throw EInvalidGraphic(L"画像がありません。");
    bitmap->SetPixelFormat(pf32bit);
    const DIBSECTION dib = bitmap->Dib();
    auto* bits = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
    // Signed because a bottom-up section negates it: with 3 rows of 400 bytes, the top row starts
    // at bits + 800 and the step is -400.
    const std::ptrdiff_t stride = dib.dsBm.bmWidthBytes;
    const std::int32_t width = dib.dsBm.bmWidth, height = dib.dsBm.bmHeight;
    // A section is bottom-up unless its height is given negative.
    if (dib.dsBmih.biHeight > 0) return {bits + (height - 1) * stride, -stride, width, height};
    return {bits, stride, width, height};
}

void TColorCountMain::PickFromTable(std::uint32_t Color, std::optional<std::uint64_t> Count) {
    const auto colorRef = static_cast<TColor>(core::ColorRefToPixel(Color));  // the swap goes both ways
    PickColor(colorRef);
    TBitmap* bitmap = Image1->Picture().Bitmap();
    if (!Count) {
        const PixelRows rows = PictureRows();
        Count = static_cast<std::uint64_t>(
            core::CountColorInRows(rows.top, rows.stride, rows.width, rows.height, Color, [](std::int32_t) {}));
    }
    // As the occurrence count writes them: the share of all pixels of the picture.
    ShowOccurrence(bitmap, *Count, colorRef);
}

void TColorCountMain::SetHighlight(std::vector<std::uint32_t> Colors) {
    PictureView()->SetHighlightColors(std::move(Colors));
}

bool TColorCountMain::FindHighlightedPixel(bool Forward) {
    if (FFileName.empty()) return false;
    std::vector<std::uint32_t> colours;
    // An unbuilt table counts as having no selection, so the search falls back to the swatch's
    // colour.
    if (FColorList && FColorList->Built()) colours = FColorList->SelectedColors();
    if (colours.empty()) colours.push_back(core::ColorRefToPixel(static_cast<std::uint32_t>(ColorPanel1->Color())) & 0xFFFFFFu);
    const PixelRows rows = PictureRows();
    const auto found = core::FindColorPixel(rows.top, rows.stride, rows.width, rows.height, core::ColorSet(colours), FMark,
                                            Forward);
    if (!found) {
        StatusBar1->Panels(0).SetText(colours.size() == 1 ? L"この色のピクセルはありません。" : L"これらの色のピクセルはありません。");
        MessageBeep(MB_ICONASTERISK);
        return false;
    }
    // Set only on a hit, so a failed search leaves the mark where it was and the next one starts
    // from there.
    FMark = found->at;
    StatusBar1->Panels(0).SetText(core::Format(found->wrapped ? (Forward ? L"(%d, %d) 先頭から" : L"(%d, %d) 末尾から")
                                                              : L"(%d, %d)",
                                               {found->at.x, found->at.y}));
    PictureView()->ShowPixel(found->at.x, found->at.y);
    return true;
}

bool TColorCountMain::ColorListShortCut(WORD Key, TShiftState Shift) {
    const TShiftState mods = Shift & (ssCtrl | ssAlt | ssShift);
    // Other modifiers with F3 fall through and return false. With none or Shift the key counts as
    // handled even when no pixel was found.
    if (Key == VK_F3 && (mods == 0 || mods == ssShift)) {
        FindHighlightedPixel(mods == 0);
        return true;
    }
    if (mods != ssCtrl) return false;
    if (Key == 'L') {
        // Ctrl+L is consumed even while the button is disabled; it just opens nothing.
        if (ColorList1->Enabled()) ShowColorList();
        return true;
    }
    // Before the table window exists Ctrl+H is not handled, rather than creating the window.
    if (Key == 'H' && FColorList) {
        FColorList->SetHighlighting(!FColorList->Highlighting());
        return true;
    }
    return false;
}
