// The virtual list view: rows asked for as they are shown, a colour swatch column, sort arrows.
#include "platform/ListView.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/Handles.h"

namespace platform {

// Wraps the system's report list in its owner-data form: the control knows the number of rows and
// asks for a cell's text through NotifyReflect when it needs it. Columns, row count and sort arrow
// live in fields, so they can be set before the window exists; HandleCreated then sends them.
// Selection flows the other way: the control's notifications update FSelected, FSelectedCount and
// FFocused, and the queries read those. OnSelectionChange is called from a message the list posts
// to itself, so several changes can end in one call.
TListView::TListView(TComponent* AOwner) : TControl(AOwner) { SetTabStop(true); }

void TListView::FillCreateParams(CreateParams& params) {
    params.className = Superclass(WC_LISTVIEWW);
    params.style = WS_CHILD | WS_CLIPSIBLINGS | WS_BORDER | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS;
}

void TListView::HandleCreated() {
    SendMessageW(Handle(), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_GRIDLINES,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_GRIDLINES);
    for (int i = 0; i < ColumnCount(); ++i) InsertColumn(i);
    SendMessageW(Handle(), LVM_SETITEMCOUNT, static_cast<WPARAM>(FRowCount), 0);
    SetSortIndicator(FSortColumn, FSortDescending);
}

void TListView::AddColumn(const std::wstring& caption, int width, bool rightAligned) {
    FColumns.push_back({caption, width, rightAligned});
    if (Handle()) InsertColumn(ColumnCount() - 1);
}

// Column i of the control has to match FColumns[i], because clicks, text requests and custom
// drawing name a column by the iSubItem set here.
void TListView::InsertColumn(int index) {
    const Column& c = FColumns[static_cast<std::size_t>(index)];
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    // The first column of a list view is always left-aligned.
    column.fmt = c.right && index > 0 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    column.cx = c.width;
    column.pszText = const_cast<wchar_t*>(c.caption.c_str());
    column.iSubItem = index;
    SendMessageW(Handle(), LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

void TListView::SetSortIndicator(int column, bool descending) {
    FSortColumn = column;
    FSortDescending = descending;
    if (!Handle()) return;
    HWND header = reinterpret_cast<HWND>(SendMessageW(Handle(), LVM_GETHEADER, 0, 0));
    if (!header) return;
    for (int i = 0; i < ColumnCount(); ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        // Reading the format first keeps its other bits, such as the alignment set by
        // InsertColumn; writing the arrow bits alone would drop them.
        if (!SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item))) continue;
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (i == column) item.fmt |= descending ? HDF_SORTDOWN : HDF_SORTUP;
        SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
}

void TListView::SetRowCount(std::size_t count) {
    // Runs while FRowCount is still the old count, because ClearSelection gives that count back to
    // the control after emptying it.
    ClearSelection();
    FRowCount = count;
    if (!Handle()) return;
    SendMessageW(Handle(), LVM_SETITEMCOUNT, static_cast<WPARAM>(count), 0);
    if (count) SendMessageW(Handle(), LVM_ENSUREVISIBLE, 0, FALSE);
    Invalidate();
}

void TListView::ClearSelection() {
    FSelected.clear();
    FSelectedCount = 0;
    FFocused = -1;
    if (!Handle() || SendMessageW(Handle(), LVM_GETSELECTEDCOUNT, 0, 0) == 0) return;
    // Without rows nothing is selected or focused. Setting the state of every row (item -1) does
    // the same, but some list controls visit each row for it: seconds for millions of rows.
    SendMessageW(Handle(), LVM_SETITEMCOUNT, 0, 0);
    SendMessageW(Handle(), LVM_SETITEMCOUNT, static_cast<WPARAM>(FRowCount), LVSICF_NOSCROLL);
    SelectionChanged();
}

void TListView::Refresh() {
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

std::size_t TListView::SelectedCount() const { return FSelectedCount; }

std::vector<std::size_t> TListView::SelectedRows() const {
    std::vector<std::size_t> rows;
    rows.reserve(FSelectedCount);
    for (const auto& [from, to] : FSelected)
        for (std::size_t i = from; i < to; ++i) rows.push_back(i);
    return rows;
}

std::ptrdiff_t TListView::FocusedRow() const { return FFocused; }

bool TListView::Selected(std::size_t row) const {
    // upper_bound finds the first range starting after row, so the one before it is the only range
    // that can hold row. With [2, 5) selected, row 4 passes because 5 > 4; row 5 fails because the
    // end is exclusive.
    auto at = FSelected.upper_bound(row);
    return at != FSelected.begin() && std::prev(at)->second > row;
}

// Keeps FSelected free of ranges that overlap or touch, and FSelectedCount equal to the sum of
// their lengths. Selecting [5, 8) between [2, 5) and [8, 10) removes both, adds [2, 10) and takes
// the count from 5 to 8. Clearing [4, 6) from [2, 10) leaves [2, 4) and [6, 10), count 6.
void TListView::MarkRows(std::size_t from, std::size_t to, bool selected) {
    to = std::min(to, FRowCount);
    if (from >= to) return;
    // Take out every range that meets [from, to), keep what lies outside it, then add the range
    // itself when it is selected, joined with its neighbours.
    auto at = FSelected.upper_bound(from);
    // The test is >= so that a range ending exactly at from is met too and can be joined.
    if (at != FSelected.begin() && std::prev(at)->second >= from) --at;
    std::size_t joinedFrom = from, joinedTo = to;
    while (at != FSelected.end() && at->first <= to) {
        const auto [first, last] = *at;
        FSelectedCount -= last - first;
        at = FSelected.erase(at);
        if (first < from) {
            if (selected) joinedFrom = first;
            else FSelected.emplace(first, from), FSelectedCount += from - first;
        }
        if (last > to) {
            if (selected) joinedTo = last;
            else FSelected.emplace(to, last), FSelectedCount += last - to;
        }
    }
    if (selected) {
        FSelected.emplace(joinedFrom, joinedTo);
        FSelectedCount += joinedTo - joinedFrom;
    }
}

void TListView::SelectRow(std::size_t row) {
    if (!Handle() || row >= FRowCount) return;
    // The old selection goes first. The new row then reaches FSelected and FFocused through the
    // LVN_ITEMCHANGED that LVM_SETITEMSTATE causes, not through code here.
    ClearSelection();
    LVITEMW state{};
    state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(Handle(), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    SendMessageW(Handle(), LVM_ENSUREVISIBLE, row, FALSE);
}

void TListView::SelectAll() {
    if (!Handle() || FRowCount == 0) return;
    LVITEMW state{};
    state.stateMask = state.state = LVIS_SELECTED;
    // Every row changes; what the selection becomes is known without a notification for each.
    FBulk = true;
    // SendMessageW returns after the control has handled the message, so the notifications sent
    // meanwhile find FBulk set and skip MarkRows.
    SendMessageW(Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    FBulk = false;
    FSelected.clear();
    FSelected.emplace(0, FRowCount);
    FSelectedCount = FRowCount;
    SelectionChanged();
}

std::size_t TListView::TopRow() const {
    return Handle() ? static_cast<std::size_t>(std::max<LRESULT>(0, SendMessageW(Handle(), LVM_GETTOPINDEX, 0, 0))) : 0;
}

namespace {
// Posted to the list itself: the selection changed since OnSelectionChange was last heard.
constexpr UINT kSelectionChanged = WM_APP + 0x51;
}  // namespace

void TListView::SelectionChanged() {
    // Changing every row is one notification for each row in some list controls: millions of
    // them for Ctrl+A, and a handler that looks at the whole selection each time would make that
    // quadratic. The handler hears of all of them once.
    if (FChangePosted || !Handle()) return;
    // A failed post leaves the flag false, so the next change tries again instead of waiting for a
    // message that will not come.
    FChangePosted = PostMessageW(Handle(), kSelectionChanged, 0, 0) != FALSE;
}

LRESULT TListView::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kSelectionChanged) {
        // Lowered before the handler runs, so that a selection change made inside the handler
        // posts a new message.
        FChangePosted = false;
        if (OnSelectionChange) OnSelectionChange(this);
        return 0;
    }
    return TControl::WndProc(msg, wParam, lParam);
}

bool TListView::NotifyReflect(NMHDR* header, LRESULT& result) {
    switch (header->code) {
    case LVN_GETDISPINFOW: {
        auto& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
        if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
            FTextBuffer = OnGetText && item.iItem >= 0 && static_cast<std::size_t>(item.iItem) < FRowCount
                              ? OnGetText(static_cast<std::size_t>(item.iItem), item.iSubItem)
                              : std::wstring();
            // One place is held for the terminator: a buffer of 260 characters takes at most 259
            // of text, and longer text is cut.
            const std::size_t n = std::min(FTextBuffer.size(), static_cast<std::size_t>(item.cchTextMax - 1));
            std::copy_n(FTextBuffer.c_str(), n, item.pszText);
            item.pszText[n] = L'\0';
        }
        return true;
    }
    case LVN_COLUMNCLICK:
        if (OnColumnClick) OnColumnClick(this, reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
        return true;
    case LVN_ITEMCHANGED: {
        const auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        // XOR leaves the bits that flipped. Going from selected and focused to focused gives
        // LVIS_SELECTED, so the ranges change and FFocused stays.
        const UINT changed = (change->uNewState ^ change->uOldState) & (LVIS_SELECTED | LVIS_FOCUSED);
        if (FBulk || !(change->uChanged & LVIF_STATE) || !changed) return true;
        // Item -1: every row.
        const bool all = change->iItem < 0;
        const auto row = static_cast<std::size_t>(all ? 0 : change->iItem);
        if (changed & LVIS_SELECTED)
            MarkRows(row, all ? FRowCount : row + 1, (change->uNewState & LVIS_SELECTED) != 0);
        if (changed & LVIS_FOCUSED) {
            // A row losing the focus resets FFocused only while it is still the recorded one; a
            // loss reported after another row's gain must not wipe the new value.
            if (change->uNewState & LVIS_FOCUSED) FFocused = all ? -1 : change->iItem;
            else if (all || FFocused == change->iItem) FFocused = -1;
        }
        SelectionChanged();
        return true;
    }
    case LVN_ODSTATECHANGED: {
        // iTo is the last row of the range itself, while MarkRows wants one past it: rows 3 to 7
        // become [3, 8).
        const auto* change = reinterpret_cast<NMLVODSTATECHANGE*>(header);
        if (!FBulk && ((change->uNewState ^ change->uOldState) & LVIS_SELECTED))
            MarkRows(static_cast<std::size_t>(std::max(0, change->iFrom)), static_cast<std::size_t>(change->iTo) + 1,
                     (change->uNewState & LVIS_SELECTED) != 0);
        SelectionChanged();
        return true;
    }
    case NM_CUSTOMDRAW:
        result = CustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(header));
        return true;
    default:
        return false;
    }
}

LRESULT TListView::CustomDraw(NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
    // Without a swatch column the control is not asked for item stages, which spares a callback
    // for each row painted.
    case CDDS_PREPAINT: return FSwatchColumn >= 0 ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
    case CDDS_ITEMPREPAINT: return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        if (draw.iSubItem != FSwatchColumn || !OnGetColor) return CDRF_DODEFAULT;
        const auto row = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
        if (row >= FRowCount) return CDRF_DODEFAULT;
        RECT cell{};
        // LVM_GETSUBITEMRECT reads its input from the rectangle: top is the column, left the part
        // wanted. For column 0 LVIR_BOUNDS means the whole row, so LVIR_LABEL is used there.
        cell.top = draw.iSubItem;
        cell.left = draw.iSubItem == 0 ? LVIR_LABEL : LVIR_BOUNDS;
        if (!SendMessageW(Handle(), LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell))) return CDRF_DODEFAULT;
        // The row's background (selected or not) around a framed block of the colour.
        const bool selected = SendMessageW(Handle(), LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED;
        FillRect(draw.nmcd.hdc, &cell, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        RECT swatch = cell;
        // A cell of 60 by 20 leaves a block of 54 by 16. A column 6 pixels wide or less leaves
        // none, and just the background is painted.
        InflateRect(&swatch, -3, -2);
        if (swatch.right > swatch.left && swatch.bottom > swatch.top) {
            UniqueBrush brush(CreateSolidBrush(OnGetColor(row)));
            FillRect(draw.nmcd.hdc, &swatch, brush.Get());
            FrameRect(draw.nmcd.hdc, &swatch, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
        return CDRF_SKIPDEFAULT;
    }
    default: return CDRF_DODEFAULT;
    }
}

}  // namespace platform
