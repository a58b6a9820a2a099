// A list of rows in columns whose cells are asked for as they are shown (a virtual list view):
// a million rows cost nothing until they scroll into view, and screen readers and UI automation
// read every row through the system's own list control.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Controls.h"

namespace platform {

class TListView : public TControl {
public:
    explicit TListView(TComponent* AOwner);

    // Columns are added once, left to right; widths in pixels.
    void AddColumn(const std::wstring& caption, int width, bool rightAligned = false);
    int ColumnCount() const noexcept { return static_cast<int>(FColumns.size()); }
    // A column whose cells are painted in a colour (OnGetColor) instead of their text; the text
    // is still what screen readers read.
    void SetSwatchColumn(int column) { FSwatchColumn = column; }
    // The arrow in a column's header: the column the rows are sorted by (-1: none).
    void SetSortIndicator(int column, bool descending);

    // Sets the number of rows; the selection is cleared and every row is asked for again.
    void SetRowCount(std::size_t count);
    std::size_t RowCount() const noexcept { return FRowCount; }
    // Every shown row is asked for again (the data changed, the number of rows did not).
    void Refresh();

    std::size_t SelectedCount() const;
    // The selected rows in ascending order.
    std::vector<std::size_t> SelectedRows() const;
    bool Selected(std::size_t row) const;
    // The row with the focus rectangle, -1 when none.
    std::ptrdiff_t FocusedRow() const;
    // Selects only this row, gives it the focus rectangle and scrolls it into view.
    void SelectRow(std::size_t row);
    // Some list controls (Wine's) select many rows in time that grows with the square of their
    // number: 30 s for 300,000 rows. Callers limit what they select at once.
    void SelectAll();
    void ClearSelection();
    // The first row in view.
    std::size_t TopRow() const;

    // The text of one cell; asked for with every paint of the row and by screen readers.
    std::function<std::wstring(std::size_t Row, int Column)> OnGetText;
    // The colour (0x00BBGGRR) of the swatch cell of a row.
    std::function<COLORREF(std::size_t Row)> OnGetColor;
    std::function<void(TObject* Sender, int Column)> OnColumnClick;
    // The selection or the focused row changed. Heard once the control has finished with the
    // message that changed it (a click, a range, all rows), from the message loop.
    TNotifyEvent OnSelectionChange;

protected:
    void FillCreateParams(CreateParams& params) override;
    void HandleCreated() override;
    bool NotifyReflect(NMHDR* header, LRESULT& result) override;
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    struct Column {
        std::wstring caption;
        int width;
        bool right;
    };
    void InsertColumn(int index);
    LRESULT CustomDraw(NMLVCUSTOMDRAW& draw);
    void SelectionChanged();
    // Rows [from, to) selected or not, as the control reported it.
    void MarkRows(std::size_t from, std::size_t to, bool selected);

    std::vector<Column> FColumns;
    int FSwatchColumn = -1;
    int FSortColumn = -1;
    bool FSortDescending = false;
    std::size_t FRowCount = 0;
    std::wstring FTextBuffer;  // the last text handed out
    // The selection as ranges of rows (first -> one past the last), and the focused row, kept
    // from the control's notifications: asking the control walks its rows one by one, which for
    // millions of rows takes longer than the user waits.
    std::map<std::size_t, std::size_t> FSelected;
    std::size_t FSelectedCount = 0;
    std::ptrdiff_t FFocused = -1;
    bool FChangePosted = false;  // OnSelectionChange is on its way
    bool FBulk = false;          // a change of every row made here: its notifications are known
};

}  // namespace platform
