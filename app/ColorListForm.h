// The colour table window ("色の一覧"): every colour of the main window's picture with its pixel
// count and share, sorted and filtered, picked from, highlighted, copied and exported.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ColorFrequencies.h"
#include "core/PaletteFiles.h"
#include "platform/Controls.h"
#include "platform/Inputs.h"
#include "platform/ListView.h"

class TColorCountMain;

// The list's columns, left to right.
enum TColorListColumn { clcSwatch, clcHex, clcRed, clcGreen, clcBlue, clcCount, clcShare, clcColumns };

class TColorListForm : public platform::TForm {
public:
    // Owned by the main window, which destroys it with itself.
    explicit TColorListForm(TColorCountMain* Main);
    ~TColorListForm() override;

    platform::TPanel* TopPanel;
    platform::TLabel* PictureLabel;
    platform::TLabel* SummaryLabel;
    platform::TCheckBox* SkipTransparentBox;
    platform::TCheckBox* HighlightBox;
    platform::TLabel* FilterLabel;
    platform::TEdit* FilterEdit;
    platform::TLabel* ShownLabel;
    platform::TListView* List;
    platform::TPanel* BottomPanel;
    platform::TButton* BuildButton;
    platform::TButton* ExportButton;
    platform::TCheckBox* SelectedOnlyBox;
    platform::TLabel* KeysLabel;

    // Counts the colours of the main window's picture (converted to 32 bits a pixel, as the
    // measurements do) with the gauge showing; raises EInvalidGraphic without a picture.
    void Build();
    // Forgets the table: the main window has another picture.
    void PictureChanged();
    bool Built() const noexcept { return FBuilt; }

    const core::ColorFrequencies& Table() const noexcept { return FTable; }
    // The rows shown, in their order.
    std::size_t ShownCount() const noexcept { return FShown; }
    std::uint32_t RowColor(std::size_t Row) const { return FTable.Color(Row); }
    std::uint64_t RowCount(std::size_t Row) const { return FTable.Count(Row); }
    std::wstring CellText(std::size_t Row, int Column) const;
    // The colours (0x00RRGGBB) of the selected rows, in the rows' order.
    std::vector<std::uint32_t> SelectedColors() const;

    // A click on a column's header: by that column, the other way round when it already was.
    void ColumnClick(int Column);
    void SortBy(core::ColorColumn Column, bool Descending);
    core::ColorColumn SortColumn() const noexcept { return FSortColumn; }
    bool SortDescending() const noexcept { return FSortDescending; }

    // Writes the rows shown (or only the selected ones, with SelectedOnlyBox) in their order.
    // Raises a message for a format that cannot hold them, and for a file that cannot be
    // written; the file is then as it was before.
    void ExportTo(const std::wstring& FileName, core::PaletteFormat Format);
    void ExportClick();
    // Ctrl+C: the selected rows with a line of column names, as text and as an HTML table.
    void CopySelection();
    bool FormShortCut(WORD Key, platform::TShiftState Shift);
    // Whether the selected rows' pixels stand out in the main window's picture.
    bool Highlighting() const { return HighlightBox->Checked(); }
    void SetHighlighting(bool On);

    // The most rows Ctrl+C copies; more are for the export.
    static constexpr std::size_t MaxCopiedRows = 100000;
    // The most rows Ctrl+A selects: the list control selects many rows slowly (see SelectAll),
    // and every row shown is exported without selecting any.
    static constexpr std::size_t MaxSelectAllRows = 50000;

private:
    void BuildLayout();
    // Filter and order applied to the table, then the list and the summary shown again.
    void ShowRows();
    void ShowSummary();
    void FilterChanged();
    void SelectionChanged();
    // The rows an export or a copy takes.
    std::vector<core::ColorEntry> ExportedRows() const;

    TColorCountMain* FMain;
    core::ColorFrequencies FTable;
    bool FBuilt = false;
    std::size_t FShown = 0;
    std::optional<std::uint64_t> FMaxCount;
    core::ColorColumn FSortColumn = core::ColorColumn::Count;
    bool FSortDescending = true;
    // What the table was made of.
    std::wstring FPictureName;
    std::int32_t FPictureWidth = 0, FPictureHeight = 0;
    bool FSkippedTransparent = false;
    std::uint64_t FTransparentPixels = 0;
    std::optional<bool> FPictureHasAlpha;  // known once a table of the picture was made
};
