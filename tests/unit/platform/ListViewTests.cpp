// The virtual list view: the selection it keeps from the control's notifications (single rows,
// all, none) and tells of once, cells read through the control, and a new number of rows.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "platform/ListView.h"

using namespace platform;

namespace {

class TListForm : public TForm {
public:
    explicit TListForm(TComponent* AOwner) : TForm(AOwner) {
        SetClientSize(300, 200);
        List = new TListView(this);
        List->SetBounds(0, 0, 300, 200);
        List->AddColumn(L"A", 80);
        List->AddColumn(L"B", 80, true);
        List->OnGetText = [](std::size_t row, int column) { return std::to_wstring(row * 10 + column); };
        List->OnSelectionChange = [this](TObject*) { ++changes; };
        List->SetParent(this);
        DoCreate();
    }
    ~TListForm() override { Destroying(); }
    TListView* List;
    int changes = 0;
};

void SetState(HWND list, int row, UINT state, UINT mask = LVIS_SELECTED) {
    LVITEMW item{};
    item.state = state;
    item.stateMask = mask;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

TEST(ListView, KeepsTheSelectionOfRowsRangesAllAndNone) {
    InitializeApplication();
    TListForm form(Application);
    TListView* list = form.List;
    list->SetRowCount(1000);
    const HWND h = list->Handle();
    for (const int row : {3, 4, 5, 10, 999}) SetState(h, row, LVIS_SELECTED);
    SetState(h, 4, 0);
    EXPECT_EQ(list->SelectedRows(), (std::vector<std::size_t>{3, 5, 10, 999}));
    EXPECT_EQ(list->SelectedCount(), 4u);
    EXPECT_TRUE(list->Selected(5));
    EXPECT_FALSE(list->Selected(4));
    // The handler hears of the changes once they are done, from the message loop: once for
    // however many rows changed.
    EXPECT_EQ(form.changes, 0);
    Application->ProcessMessages();
    EXPECT_EQ(form.changes, 1);
    // The control's own idea agrees.
    EXPECT_EQ(SendMessageW(h, LVM_GETSELECTEDCOUNT, 0, 0), 4);

    SetState(h, -1, LVIS_SELECTED);  // all, from outside
    EXPECT_EQ(list->SelectedCount(), 1000u);
    Application->ProcessMessages();
    EXPECT_EQ(form.changes, 2);
    SetState(h, -1, 0);
    list->SelectAll();  // and as Ctrl+A does it
    EXPECT_EQ(list->SelectedCount(), 1000u);
    EXPECT_EQ(SendMessageW(h, LVM_GETSELECTEDCOUNT, 0, 0), 1000);
    Application->ProcessMessages();
    EXPECT_EQ(form.changes, 3);
    SetState(h, 500, 0);
    EXPECT_EQ(list->SelectedCount(), 999u);
    EXPECT_FALSE(list->Selected(500));
    SetState(h, -1, 0);
    EXPECT_EQ(list->SelectedCount(), 0u);

    list->SelectRow(998);
    EXPECT_EQ(list->SelectedRows(), (std::vector<std::size_t>{998}));
    EXPECT_EQ(list->FocusedRow(), 998);
    EXPECT_EQ(SendMessageW(h, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 998);
    list->SelectRow(7);
    EXPECT_EQ(list->SelectedRows(), (std::vector<std::size_t>{7}));
    EXPECT_EQ(SendMessageW(h, LVM_GETSELECTEDCOUNT, 0, 0), 1);

    // Cells through the control, as a screen reader asks for them.
    wchar_t text[16] = {};
    LVITEMW item{};
    item.iSubItem = 1;
    item.pszText = text;
    item.cchTextMax = 16;
    SendMessageW(h, LVM_GETITEMTEXTW, 42, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(std::wstring(text), L"421");

    // Fewer rows: nothing stays selected.
    list->SetRowCount(5);
    EXPECT_EQ(list->SelectedCount(), 0u);
    EXPECT_EQ(SendMessageW(h, LVM_GETSELECTEDCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageW(h, LVM_GETITEMCOUNT, 0, 0), 5);
}

}  // namespace
