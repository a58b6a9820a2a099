// ColorListForm.cpp: the colour table window: its layout, the table of the picture, its orders and
// filter, picking and highlighting from it, the clipboard and the palette export.
#include "app/ColorListForm.h"

#include <algorithm>
#include <cwctype>
#include <new>

#include "app/MainUnit1.h"
#include "app/TableClipboard.h"
#include "components/GaugeEx.h"
#include "core/FileNames.h"
#include "core/Format.h"
#include "core/ScopeExit.h"
#include "platform/FileWrite.h"
#include "platform/SaveDialog.h"

using namespace platform;

namespace {

// The order follows TColorListColumn, since BuildLayout and CopySelection both index this array
// with those values. A column added or moved there has to be matched here and in the widths in
// BuildLayout.
const wchar_t* const kColumnNames[clcColumns] = {L"色", L"#RRGGBB", L"R", L"G", L"B", L"出現数", L"使用頻度"};

// Share is count divided by one total for the whole table, so sorting by count also sorts by
// share. The swatch and hex columns fall to the default and sort by the colour value.
core::ColorColumn ColumnOrder(int column) {
    switch (column) {
    case clcRed: return core::ColorColumn::Red;
    case clcGreen: return core::ColorColumn::Green;
    case clcBlue: return core::ColorColumn::Blue;
    case clcCount:
    case clcShare: return core::ColorColumn::Count;
    default: return core::ColorColumn::Color;
    }
}

// Six digits keep the leading zeros: 0x0000FF gives "#0000FF".
std::wstring Hex(std::uint32_t color) { return core::Format(L"#%s", {core::FormatArg(color).ToHex(6)}); }

std::wstring YesNo(bool v) { return v ? L"はい" : L"いいえ"; }

// The export formats in the order of the save dialog's filter.
struct ExportFormat {
    core::PaletteFormat format;
    const wchar_t* filter;
};
// The position matters: ExportClick joins the filters in this order and uses the dialog's filter
// index to find the format again.
const ExportFormat kExportFormats[] = {
    {core::PaletteFormat::Gpl, L"GIMP パレット (*.gpl)|*.gpl"},
    {core::PaletteFormat::Pal, L"JASC-PAL パレット (*.pal)|*.pal"},
    {core::PaletteFormat::Act, L"Adobe カラーテーブル (*.act)|*.act"},
    {core::PaletteFormat::Hex, L"16進の一覧 (*.hex)|*.hex"},
    {core::PaletteFormat::Csv, L"CSV (*.csv)|*.csv"},
};

}  // namespace

TColorListForm::TColorListForm(TColorCountMain* Main) : TForm(Main), FMain(Main) {
    BuildLayout();
    // Owned by the main window: above it, minimised and closed with it, never on the task bar
    // of its own.
    SetWindowLongPtrW(Handle(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(Main->Handle()));
    DoCreate();
}

// Called here because the members of this class are still alive; by the time the base destructor
// runs they are gone.
TColorListForm::~TColorListForm() { Destroying(); }

void TColorListForm::BuildLayout() {
    SetCaption(L"色の一覧 - Quorvel");
    SetFont(L"ＭＳ Ｐゴシック", Scale(12), SHIFTJIS_CHARSET);
    SetClientSize(Scale(560), Scale(460));
    SetMinSize(420, 300);
    SetPosition(TPosition::poScreenCenter);
    SetShowHint(true);

    // Positions and sizes are given in unscaled design units and go through Scale here, so callers
    // of place and label must not scale them first.
    const auto place = [this](TControl* c, TControl* parent, int left, int top, int width, int height) {
        c->SetBounds(Scale(left), Scale(top), Scale(width), Scale(height));
        c->SetParent(parent);
    };
    const auto label = [&](TControl* parent, int left, int top, const wchar_t* text) {
        auto* l = new TLabel(this);
        l->SetCaption(text);
        place(l, parent, left, top, 60, 12);
        return l;
    };

    TopPanel = new TPanel(this);
    place(TopPanel, this, 0, 0, 560, 100);
    TopPanel->SetAlign(TAlign::alTop);
    PictureLabel = label(TopPanel, 8, 8, L"画像：なし");
    SummaryLabel = label(TopPanel, 8, 28, L"一覧はまだありません。「一覧を作る」で作ります。");
    SkipTransparentBox = new TCheckBox(this);
    SkipTransparentBox->SetCaption(L"完全に透明なピクセルを除く(&T)");
    SkipTransparentBox->SetHint(L"アルファが 0 のピクセルを一覧、出現数、使用頻度から除きます。");
    SkipTransparentBox->SetTabOrder(0);
    place(SkipTransparentBox, TopPanel, 8, 46, 230, 20);
    SkipTransparentBox->OnClick = [this](TObject*) {
        // Without a table, ticking the box only sets what the next Build will do. With one, the
        // picture has to be counted again, because the table doesn't keep what was left out.
        if (FBuilt) Build();
    };
    HighlightBox = new TCheckBox(this);
    HighlightBox->SetCaption(L"選択した色を強調する(&H)");
    HighlightBox->SetHint(L"選択した行の色のピクセルを目立たせ、ほかを暗くします。Ctrl+H");
    HighlightBox->SetTabOrder(1);
    place(HighlightBox, TopPanel, 250, 46, 200, 20);
    HighlightBox->OnClick = [this](TObject*) { SelectionChanged(); };
    FilterLabel = label(TopPanel, 8, 76, L"出現数がこれ以下の色だけ(&F)：");
    FilterEdit = new TEdit(this);
    FilterEdit->SetHint(L"出現数がこの数以下の色だけを表示します。空欄ですべての色。");
    FilterEdit->SetTabOrder(2);
    place(FilterEdit, TopPanel, 170, 72, 90, 20);
    FilterLabel->SetFocusControl(FilterEdit);
    FilterEdit->OnChange = [this](TObject*) { FilterChanged(); };
    ShownLabel = label(TopPanel, 272, 76, L"");

    BottomPanel = new TPanel(this);
    place(BottomPanel, this, 0, 420, 560, 40);
    BottomPanel->SetAlign(TAlign::alBottom);
    BuildButton = new TButton(this);
    BuildButton->SetCaption(L"一覧を作る(&B)");
    BuildButton->SetHint(L"主ウィンドウの画像の色を数えて一覧にします。");
    BuildButton->SetTabOrder(0);
    place(BuildButton, BottomPanel, 8, 8, 100, 25);
    BuildButton->OnClick = [this](TObject*) { Build(); };
    ExportButton = new TButton(this);
    ExportButton->SetCaption(L"書き出し(&E)...");
    ExportButton->SetHint(L"表示中の色をパレットファイルや CSV に書き出します。");
    ExportButton->SetTabOrder(1);
    // Stays off until Build has finished a table; PictureChanged turns it off again.
    ExportButton->SetEnabled(false);
    place(ExportButton, BottomPanel, 114, 8, 100, 25);
    ExportButton->OnClick = [this](TObject*) { ExportClick(); };
    SelectedOnlyBox = new TCheckBox(this);
    SelectedOnlyBox->SetCaption(L"選択した行だけ(&O)");
    SelectedOnlyBox->SetTabOrder(2);
    place(SelectedOnlyBox, BottomPanel, 222, 10, 130, 20);
    KeysLabel = label(BottomPanel, 366, 14, L"F3 / Shift+F3：次 / 前のピクセルへ");
    List = new TListView(this);
    place(List, this, 0, 100, 560, 320);
    List->SetAlign(TAlign::alClient);
    List->SetTabOrder(1);
    TopPanel->SetTabOrder(0);
    BottomPanel->SetTabOrder(2);
    const int widths[clcColumns] = {44, 76, 40, 40, 40, 110, 90};
    for (int c = 0; c < clcColumns; ++c) List->AddColumn(kColumnNames[c], Scale(widths[c]), c >= clcRed);
    List->SetSwatchColumn(clcSwatch);
    // Has to agree with the initial values of FSortColumn and FSortDescending, which the first
    // ShowRows sorts by.
    List->SetSortIndicator(clcCount, true);
    // The list holds no texts of its own. It asks for them by row number, so whatever reorders the
    // table must also tell the list, as ShowRows and SortBy do through SetRowCount.
    List->OnGetText = [this](std::size_t row, int column) { return CellText(row, column); };
    List->OnGetColor = [this](std::size_t row) {
        const std::uint32_t c = RowColor(row);
        // Swaps red and blue, because the table holds 0x00RRGGBB and a COLORREF is 0x00BBGGRR:
        // 0x123456 becomes 0x12 | 0x3400 | 0x560000 = 0x563412.
        return static_cast<COLORREF>((c >> 16) | (c & 0xFF00) | (c & 0xFF) << 16);
    };
    List->OnColumnClick = [this](TObject*, int column) { ColumnClick(column); };
    List->OnSelectionChange = [this](TObject*) { SelectionChanged(); };

    OnShortCut = [this](WORD Key, TShiftState Shift) { return FormShortCut(Key, Shift); };
}

std::wstring TColorListForm::CellText(std::size_t Row, int Column) const {
    if (Row >= FShown) return {};
    const std::uint32_t c = RowColor(Row);
    switch (Column) {
    case clcSwatch:  // read out for the swatch, which shows no text
    case clcHex: return Hex(c);
    // Red needs no mask as long as the top byte is zero, which is how the table keeps its colours.
    // 0x0A141E reads as 10, 20 and 30 in the three columns.
    case clcRed: return std::to_wstring(c >> 16);
    case clcGreen: return std::to_wstring((c >> 8) & 0xFF);
    case clcBlue: return std::to_wstring(c & 0xFF);
    case clcCount: return FormatFloat(L"#,##0", static_cast<double>(RowCount(Row)));
    case clcShare:
        // At least one decimal and at most three are shown: 1 pixel of 8 gives 12.5%, 1 of 3 gives
        // 33.333%. The total is that of the counted pixels, so with transparent pixels left out
        // the shares refer to the remaining ones. A total of zero gives 0 instead of a division by
        // zero.
        return FormatFloat(L"#,##0.0##\"%\"",
                           FTable.Pixels() ? static_cast<double>(RowCount(Row)) / static_cast<double>(FTable.Pixels()) * 100.0 : 0.0);
    default: return {};
    }
}

// Doesn't count the new picture; the user asks for that with the button. Everything tied to the
// old picture goes, including the colours highlighted in the view.
void TColorListForm::PictureChanged() {
    FTable = core::ColorFrequencies();
    FBuilt = false;
    FShown = 0;
    // Unknown again, so ShowSummary enables the transparency box until the next Build has looked
    // at the new picture.
    FPictureHasAlpha.reset();
    List->SetRowCount(0);
    FMain->SetHighlight({});
    const std::wstring& name = FMain->FileName();
    PictureLabel->SetCaption(name.empty() ? std::wstring(L"画像：なし")
                                          : L"画像：" + core::ExtractFileName(name) + L"（一覧はまだありません）");
    ShowSummary();
    ExportButton->SetEnabled(false);
}

void TColorListForm::Build() {
    // Comes before any state is touched: if it raises, the cursor, the gauge and an existing table
    // stay as they were.
    const TColorCountMain::PixelRows rows = FMain->PictureRows();  // raises without a picture
    Screen->SetCursor(crHourGlass);
    TGaugeEx* gauge = FMain->Gauge();
    if (gauge) gauge->Show();
    // Runs on every way out, including the exceptions thrown below, so the hourglass and the gauge
    // never outlast the count.
    core::ScopeExit restore([&] {
        if (gauge) {
            gauge->Hide();
            gauge->SetProgress(0);
        }
        Screen->SetCursor(crDefault);
    });
    // Alpha is real when the top bytes say anything: a picture converted from 24 bits has zeros
    // throughout, and leaving those out would leave nothing.
    if (!FPictureHasAlpha) FPictureHasAlpha = FMain->PictureView()->HasAlpha();
    const bool skip = *FPictureHasAlpha && SkipTransparentBox->Checked();
    // The old table goes first: the new one may need the memory.
    FTable = core::ColorFrequencies();
    // Set back before counting and set again only after success. If CountColors throws, ExportTo
    // refuses, ExportClick does nothing and SelectionChanged picks no colour.
    FBuilt = false;
    List->SetRowCount(0);
    try {
        FTable = core::CountColors(rows.top, rows.stride, rows.width, rows.height, skip,
                                   [this](int percent) { FMain->SetGaugeProgress(percent); });
    } catch (const core::ColorTableTooLarge& e) {
        // A limit of the table, not a shortage of memory: more memory would not help.
        throw Exception(core::Format(L"この画像は大きすぎて色の一覧にできません (%s ピクセル。一覧にできるのは %s ピクセルまでです)。",
                                     {FormatFloat(L"#,##0", static_cast<double>(e.Pixels())),
                                      FormatFloat(L"#,##0", static_cast<double>(core::ColorTableTooLarge::MaxPixels()))}));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(L"色の一覧を作るためのメモリが足りません。");
    }
    FBuilt = true;
    // Keeps what was really done rather than the state of the box: with the box ticked on a
    // picture without alpha, skip is false and nothing was left out. ShowSummary and
    // SelectionChanged go by this value.
    FSkippedTransparent = skip;
    FPictureName = FMain->FileName();
    FPictureWidth = rows.width;
    FPictureHeight = rows.height;
    // Whatever the table didn't count was left out as transparent: a 100 x 50 picture with 4,900
    // counted pixels gives 100. Both factors are widened first so that the product can't overflow
    // 32 bits.
    FTransparentPixels = std::uint64_t(rows.width) * std::uint64_t(rows.height) - FTable.Pixels();
    PictureLabel->SetCaption(core::Format(L"画像：%s (%d x %d)", {core::ExtractFileName(FPictureName), rows.width, rows.height}));
    PictureLabel->SetHint(FPictureName);
    ExportButton->SetEnabled(true);
    // Must come after FBuilt and the fields above are set, because ShowSummary and
    // SelectionChanged read them.
    ShowRows();
}

void TColorListForm::ShowSummary() {
    // Disabled only once the picture is known to have no alpha; while that is unknown the box can
    // be used.
    SkipTransparentBox->SetEnabled(!FPictureHasAlpha || *FPictureHasAlpha);
    if (!FBuilt) {
        SummaryLabel->SetCaption(L"一覧はまだありません。「一覧を作る」で作ります。");
        ShownLabel->SetCaption(L"");
        return;
    }
    const std::size_t colours = FTable.Size();
    // The three answers are independent tests of one number: 300 colours give no for 256, no for
    // 16 and yes for 65,536.
    std::wstring text = core::Format(L"%s 色　256 色以下：%s　16 色以下：%s　65,536 色以下：%s",
                                     {FormatFloat(L"#,##0", static_cast<double>(colours)), YesNo(colours <= 256),
                                      YesNo(colours <= 16), YesNo(colours <= 65536)});
    if (FSkippedTransparent)
        text += core::Format(L"（完全に透明なピクセル %s 個を除く）", {FormatFloat(L"#,##0", static_cast<double>(FTransparentPixels))});
    else if (FPictureHasAlpha && !*FPictureHasAlpha)
        text += L"（透明度のない画像）";
    SummaryLabel->SetCaption(text);
    // Tests whether a limit is set, not its value, so a limit of 0 still counts as a filter.
    ShownLabel->SetCaption(FMaxCount ? core::Format(L"表示：%s 色", {FormatFloat(L"#,##0", static_cast<double>(FShown))})
                                     : std::wstring(L"表示：すべて"));
}

// Keeps the rule the rest of the window relies on: the rows shown are the first FShown entries of
// the table, in list order. Each call filters the whole table afresh, so raising or clearing the
// limit brings hidden colours back without another count.
void TColorListForm::ShowRows() {
    auto entries = FTable.Entries();
    FShown = FMaxCount ? core::KeepAtMost(entries, *FMaxCount) : entries.size();
    core::SortColorEntries(entries.first(FShown), FSortColumn, FSortDescending);
    List->SetRowCount(FShown);
    ShowSummary();
    SelectionChanged();
}

void TColorListForm::FilterChanged() {
    // Digits count; separators such as "1,000" or spaces are allowed and ignored. Anything else,
    // or an empty box, shows every colour.
    std::optional<std::uint64_t> limit;
    std::uint64_t value = 0;
    bool digits = false, other = false;
    for (const wchar_t c : FilterEdit->Text()) {
        if (c >= L'0' && c <= L'9') {
            digits = true;
            // Stops at the largest value instead of wrapping round. Up to (UINT64_MAX - 9) / 10
            // another digit is sure to fit; above that the value becomes UINT64_MAX and stays
            // there, so a very long number acts as a limit no count exceeds.
            value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<std::uint64_t>(c - L'0');
        } else if (c >= L'０' && c <= L'９') {
            digits = true;
            value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<std::uint64_t>(c - L'０');
        } else if (c != L',' && c != L' ' && c != L'　') {
            other = true;
        }
    }
    // "1,000" gives 1000 and "0" gives a limit of 0, while an empty box, a lone comma or "12a"
    // gives no limit.
    if (digits && !other) limit = value;
    FilterEdit->SetHint(other ? L"数字だけを入れてください。いまはすべての色を表示しています。"
                              : L"出現数がこの数以下の色だけを表示します。空欄ですべての色。");
    // Going from "1000" to "1,000" leaves the limit unchanged, so the rows aren't sorted again and
    // the selection is kept.
    if (limit == FMaxCount) return;
    FMaxCount = limit;
    if (FBuilt) ShowRows();
}

void TColorListForm::ColumnClick(int Column) {
    // Compares orders, not columns: a click on the share column while sorted by count turns the
    // direction round, as both map to Count.
    const core::ColorColumn order = ColumnOrder(Column);
    // A new column starts with what is usually wanted of it: counts most first, values from 0.
    const bool descending = order == FSortColumn ? !FSortDescending : order == core::ColorColumn::Count;
    SortBy(order, descending);
    // SortBy can only mark the count or hex column for its order. This puts the mark on the column
    // really clicked when that is share or the swatch.
    List->SetSortIndicator(Column, descending);
}

void TColorListForm::SortBy(core::ColorColumn Column, bool Descending) {
    FSortColumn = Column;
    FSortDescending = Descending;
    List->SetSortIndicator(Column == core::ColorColumn::Count ? clcCount
                           : Column == core::ColorColumn::Red ? clcRed
                           : Column == core::ColorColumn::Green ? clcGreen
                           : Column == core::ColorColumn::Blue ? clcBlue
                                                                : clcHex,
                           Descending);
    // The order is already stored, so a later Build shows its rows in it.
    if (!FBuilt) return;
    Screen->SetCursor(crHourGlass);
    core::ScopeExit restore([] { Screen->SetCursor(crDefault); });
    // Only the shown part is sorted. Sorting the whole table would bring colours hidden by the
    // filter into the first FShown rows.
    core::SortColorEntries(FTable.Entries().first(FShown), Column, Descending);
    // The rows stay where they are; what they show changes, so the selection goes.
    List->SetRowCount(FShown);
    SelectionChanged();
}

std::vector<std::uint32_t> TColorListForm::SelectedColors() const {
    std::vector<std::uint32_t> colours;
    for (const std::size_t row : List->SelectedRows())
        if (row < FShown) colours.push_back(RowColor(row));
    return colours;
}

void TColorListForm::SelectionChanged() {
    const std::ptrdiff_t focused = List->FocusedRow();
    // The focus can rest on a row that isn't selected, and such a row isn't picked. The sign is
    // tested before the cast, which would turn -1 into a huge row number.
    if (FBuilt && focused >= 0 && static_cast<std::size_t>(focused) < FShown &&
        List->Selected(static_cast<std::size_t>(focused))) {
        const auto row = static_cast<std::size_t>(focused);
        // A table without the transparent pixels has other counts than the occurrence count,
        // which counts every pixel: then the picked colour is counted as that measurement would.
        FMain->PickFromTable(RowColor(row), FSkippedTransparent ? std::nullopt : std::optional(RowCount(row)));
    }
    // Reached even when nothing was picked; the empty list takes the highlight away when the box
    // is off or no row is selected.
    FMain->SetHighlight(Highlighting() ? SelectedColors() : std::vector<std::uint32_t>{});
}

void TColorListForm::SetHighlighting(bool On) {
    HighlightBox->SetChecked(On);
    SelectionChanged();
}

std::vector<core::ColorEntry> TColorListForm::ExportedRows() const {
    const auto entries = FTable.Entries();
    // Entries past FShown are those the filter hides, so the copy stops there.
    if (!SelectedOnlyBox->Checked()) return std::vector<core::ColorEntry>(entries.begin(), entries.begin() + FShown);
    std::vector<core::ColorEntry> rows;
    for (const std::size_t row : List->SelectedRows())
        if (row < FShown) rows.push_back(entries[row]);
    return rows;
}

void TColorListForm::ExportTo(const std::wstring& FileName, core::PaletteFormat Format) {
    if (!FBuilt) throw EInvalidGraphic(L"書き出す色の一覧がありません。");
    const std::vector<core::ColorEntry> rows = ExportedRows();
    if (rows.empty()) throw Exception(L"書き出す色がありません。");
    // All refusals come before the writer is created, so a refused export doesn't touch the file.
    if (rows.size() > core::PaletteCapacity(Format))
        throw Exception(core::Format(L"Adobe カラーテーブル (.act) には %s 色までしか入りません。書き出す色は %s 色です。"
                                     L"「出現数がこれ以下の色だけ」で絞るか、256 色までの行を選んで「選択した行だけ」で書き出してください。",
                                     {std::to_wstring(core::PaletteCapacity(Format)),
                                      FormatFloat(L"#,##0", static_cast<double>(rows.size()))}));
    Screen->SetCursor(crHourGlass);
    core::ScopeExit restore([] { Screen->SetCursor(crDefault); });
    TFileWholeWriter file(FileName);
    // The total passed is that of the whole table, even when the filter or the selection leaves
    // rows out.
    core::WritePalette(Format, rows, FTable.Pixels(), WideToUtf8(core::ExtractFileName(FPictureName)),
                       [&](std::string_view bytes) { file.Write(bytes); });
    // Reached only when every write succeeded; an exception on the way leaves the function without
    // it.
    file.Commit();
}

void TColorListForm::ExportClick() {
    if (!FBuilt) return;
    TSaveDialog dialog;
    dialog.SetTitle(L"色の一覧の書き出し");
    std::wstring filter;
    for (const ExportFormat& f : kExportFormats) filter += (filter.empty() ? L"" : L"|") + std::wstring(f.filter);
    dialog.SetFilter(filter);
    std::wstring base = core::ExtractFileName(FPictureName);
    // "photo.png" suggests "photo-colours". If only an extension is there, nothing remains and the
    // plain "colours" is used.
    if (const std::wstring ext = core::ExtractFileExt(base); !ext.empty()) base.resize(base.size() - ext.size());
    dialog.SetFileName(base.empty() ? L"colours" : base + L"-colours");
    if (!dialog.Execute(Handle())) return;
    // The dialog counts filters from 1 and the array from 0, so index 2 gives the second format,
    // Pal. The clamp keeps a value out of range from reading outside the array.
    const int index = std::clamp(dialog.FilterIndex(), 1, static_cast<int>(std::size(kExportFormats))) - 1;
    const core::PaletteFormat format = kExportFormats[index].format;
    std::wstring name = dialog.FileName();
    // A name typed without the format's extension gets it.
    const std::wstring wanted(core::PaletteExtension(format));
    std::wstring ext = core::ExtractFileExt(name);
    for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    // With Pal chosen, "a.PAL" is kept, because the case was evened out above, and "a.txt" becomes
    // "a.txt.pal".
    if (ext != wanted) name += wanted;
    ExportTo(name, format);
}

void TColorListForm::CopySelection() {
    const std::vector<std::size_t> rows = List->SelectedRows();
    if (rows.empty()) return;
    if (rows.size() > MaxCopiedRows)
        throw Exception(core::Format(L"コピーできるのは %s 行までです (選択は %s 行)。多くの行は「書き出し」で CSV にしてください。",
                                     {FormatFloat(L"#,##0", MaxCopiedRows), FormatFloat(L"#,##0", static_cast<double>(rows.size()))}));
    TextTable table;
    table.push_back({});
    // Starts at clcHex because the swatch has no text of its own; the rows below must start at the
    // same column to stay under their names.
    for (int c = clcHex; c < clcColumns; ++c) table.back().push_back(kColumnNames[c]);
    for (const std::size_t row : rows) {
        table.push_back({});
        for (int c = clcHex; c < clcColumns; ++c) table.back().push_back(CellText(row, c));
    }
    CopyTableToClipboard(Handle(), table);
}

bool TColorListForm::FormShortCut(WORD Key, TShiftState Shift) {
    // Other bits of the shift state, such as pressed mouse buttons, are dropped so that the
    // comparisons below see the three modifier keys alone.
    const TShiftState mods = Shift & (ssCtrl | ssAlt | ssShift);
    if (Key == VK_F3 && (mods == 0 || mods == ssShift)) {
        FMain->FindHighlightedPixel(mods == 0);
        return true;
    }
    if (mods != ssCtrl) return false;
    // An edit box copies and selects its own text.
    const HWND focus = GetFocus();
    // Edit controls report DLGC_HASSETSEL in answer to this message, so the test works for the
    // filter box without naming it. Returning false then leaves Ctrl+C and Ctrl+A to the control.
    const bool inEdit = focus && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL);
    switch (Key) {
    case 'C':
        if (inEdit) return false;
        CopySelection();
        return true;
    case 'A':
        if (inEdit) return false;
        if (FShown > MaxSelectAllRows)
            throw Exception(core::Format(L"Ctrl+A で選べるのは %s 行までです (表示は %s 行)。表示中の行をすべて書き出すには、"
                                         L"「選択した行だけ」を外して「書き出し」を使ってください。",
                                         {FormatFloat(L"#,##0", MaxSelectAllRows), FormatFloat(L"#,##0", static_cast<double>(FShown))}));
        List->SelectAll();
        return true;
    case 'H':
        SetHighlighting(!Highlighting());
        return true;
    case 'L':
        return true;  // already here
    default: return false;
    }
}
