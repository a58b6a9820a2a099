// The colour table window driven as a user and a screen reader would: opened with Ctrl+L and the
// button, rows read through the list control, sorted by a click on a header, filtered, picked
// from, without transparent pixels, copied, exported, and F3 from pixel to pixel.
#include "gui/GuiTest.h"

#include <commctrl.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/ColorListForm.h"
#include "support/Emulation.h"

using namespace platform;
using namespace guitest;

namespace {

// 4 x 3: red 4 pixels, green 3, blue and 0x102030 2 each (a tie), white alone at (3, 2).
const std::vector<std::vector<std::uint32_t>> kPicture = {
    {0xFF0000, 0x00FF00, 0xFF0000, 0x0000FF},
    {0x00FF00, 0x0000FF, 0x102030, 0xFF0000},
    {0x102030, 0x00FF00, 0xFF0000, 0xFFFFFF},
};
// A row of the list as it reads: #RRGGBB, R, G, B, 出現数, 使用頻度.
using Row = std::vector<std::wstring>;

std::wstring ReadFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::wstring(bytes.begin(), bytes.end());
}

class ColorListTest : public MainWindowTest {
protected:
    TColorListForm* Open(const std::vector<std::vector<std::uint32_t>>& rows = kPicture) {
        Create({WriteFile(L"colours.bmp", Bmp24(rows))});
        SetFocus(form->Open2->Handle());
        Press('L', {VK_CONTROL});
        TColorListForm* list = form->ColorList();
        EXPECT_TRUE(IsWindowVisible(list->Handle()));
        return list;
    }
    HWND ListWindow() { return form->ColorList()->List->Handle(); }

    // The cells of a row through the control, as a screen reader asks for them.
    Row ReadRow(int row) {
        Row cells;
        for (int column = clcHex; column < clcColumns; ++column) {
            wchar_t text[64] = {};
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = text;
            item.cchTextMax = 64;
            SendMessageW(ListWindow(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
            cells.push_back(text);
        }
        return cells;
    }
    std::vector<Row> ReadRows() {
        std::vector<Row> rows;
        const auto n = static_cast<int>(SendMessageW(ListWindow(), LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) rows.push_back(ReadRow(i));
        return rows;
    }
    std::vector<std::wstring> FirstCells() {
        std::vector<std::wstring> cells;
        for (const Row& r : ReadRows()) cells.push_back(r[0]);
        return cells;
    }
    void ClickHeader(int column) {
        HWND header = reinterpret_cast<HWND>(SendMessageW(ListWindow(), LVM_GETHEADER, 0, 0));
        RECT r{};
        ASSERT_TRUE(SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&r)));
        const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(header, WM_LBUTTONUP, 0, at);
        Pump();
    }
    // Selects rows as the keyboard and mouse do, through the control's item states.
    void Select(std::initializer_list<int> rows) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(ListWindow(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
        for (const int row : rows) {
            state.state = LVIS_SELECTED | (row == *rows.begin() ? LVIS_FOCUSED : 0);
            state.stateMask = state.state;
            SendMessageW(ListWindow(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
        }
        Pump();
    }
    std::wstring Text(TControl* c) { return WindowText(c->Handle()); }
    // The colour (0x00BBGGRR) on the screen at picture pixel (x, y), the view at 1:1 and unscrolled.
    COLORREF OnScreen(int x, int y) {
        HWND view = form->PictureView()->Handle();
        UpdateWindow(view);
        HDC dc = GetDC(view);
        const COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(view, dc);
        return c;
    }
};

}  // namespace

TEST_F(ColorListTest, OpensWithItsTableMostPixelsFirstAndSortsByAClickedHeader) {
    TColorListForm* list = Open();
    EXPECT_EQ(GetWindow(list->Handle(), GW_OWNER), form->Handle()) << "owned by the main window";
    EXPECT_EQ(Text(list->PictureLabel), L"画像：colours.bmp (4 x 3)");
    EXPECT_EQ(Text(list->SummaryLabel), L"5 色　256 色以下：はい　16 色以下：はい　65,536 色以下：はい（透明度のない画像）");
    EXPECT_EQ(ReadRows(), (std::vector<Row>{{L"#FF0000", L"255", L"0", L"0", L"4", L"33.333%"},
                                            {L"#00FF00", L"0", L"255", L"0", L"3", L"25.0%"},
                                            {L"#0000FF", L"0", L"0", L"255", L"2", L"16.667%"},
                                            {L"#102030", L"16", L"32", L"48", L"2", L"16.667%"},
                                            {L"#FFFFFF", L"255", L"255", L"255", L"1", L"8.333%"}}));
    ClickHeader(clcGreen);  // G from 0 up, ties by colour value
    EXPECT_EQ(FirstCells(), (std::vector<std::wstring>{L"#0000FF", L"#FF0000", L"#102030", L"#00FF00", L"#FFFFFF"}));
    ClickHeader(clcGreen);  // and down
    EXPECT_EQ(FirstCells(), (std::vector<std::wstring>{L"#00FF00", L"#FFFFFF", L"#102030", L"#0000FF", L"#FF0000"}));
    ClickHeader(clcShare);  // the share sorts as the count: most first
    EXPECT_EQ(FirstCells(), (std::vector<std::wstring>{L"#FF0000", L"#00FF00", L"#0000FF", L"#102030", L"#FFFFFF"}));

    // The filter keeps the stray colours; anything but a number shows all again.
    list->FilterEdit->SetText(L"2");
    EXPECT_EQ(FirstCells(), (std::vector<std::wstring>{L"#0000FF", L"#102030", L"#FFFFFF"}));
    EXPECT_EQ(Text(list->ShownLabel), L"表示：3 色");
    list->FilterEdit->SetText(L"x");
    EXPECT_EQ(ReadRows().size(), 5u);

    // A new picture empties the table; Ctrl+L in the main window makes the new one.
    form->LoadImageFile(WriteFile(L"two.bmp", Bmp24({{0x123456, 0x123456}})));
    EXPECT_EQ(ReadRows().size(), 0u);
    EXPECT_EQ(Text(list->PictureLabel), L"画像：two.bmp（一覧はまだありません）");
    SetFocus(form->Open2->Handle());
    Press('L', {VK_CONTROL});
    EXPECT_EQ(ReadRows(), (std::vector<Row>{{L"#123456", L"18", L"52", L"86", L"2", L"100.0%"}}));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ColorListTest, APickedRowIsThePickedColourAsTheOccurrenceCountGivesIt) {
    Open();
    Select({3});
    EXPECT_EQ(form->ColorPanel1->Color(), 0x302010);
    const std::vector<std::wstring> fromTable = {Text(form->RVal1), Text(form->GVal1), Text(form->BVal1),
                                                 Text(form->Sel1), Text(form->Per1)};
    EXPECT_EQ(fromTable, (std::vector<std::wstring>{L"R：16", L"G：32", L"B：48", L"2", L"16.667%"}));
    SendMessageW(form->CountOfColor1->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(Text(form->Sel1), fromTable[3]);
    EXPECT_EQ(Text(form->Per1), fromTable[4]);
    // Ctrl+C in the table: the selected rows under the column names.
    Select({0, 4});
    SetFocus(ListWindow());
    Press('C', {VK_CONTROL});
    ASSERT_TRUE(OpenClipboard(nullptr));
    std::wstring copied;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        copied = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    const bool html = GetClipboardData(RegisterClipboardFormatW(L"HTML Format")) != nullptr;
    CloseClipboard();
    EXPECT_EQ(copied, L"#RRGGBB\tR\tG\tB\t出現数\t使用頻度\r\n"
                      L"#FF0000\t255\t0\t0\t4\t33.333%\r\n"
                      L"#FFFFFF\t255\t255\t255\t1\t8.333%\r\n");
    EXPECT_TRUE(html);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ColorListTest, TransparentPixelsLeftOutOfCountsAndSharesButNotOutOfThePickedCount) {
    // 32-bit pixels with alpha: three of the six are fully transparent, one of them red.
    bmptest::BmpRecipe recipe;
    recipe.width = 3;
    recipe.height = 2;
    recipe.bitCount = 32;
    recipe.rows = {{0xFFFF0000, 0x80FF0000, 0x00FF0000}, {0x000000FF, 0xFF0000FF, 0x00000000}};
    Create({WriteFile(L"alpha.bmp", bmptest::BuildBmp(recipe))});
    Press('L', {VK_CONTROL});
    TColorListForm* list = form->ColorList();
    ASSERT_TRUE(list->Built());
    EXPECT_TRUE(list->SkipTransparentBox->Enabled());
    EXPECT_EQ(ReadRows().size(), 3u);
    SendMessageW(list->SkipTransparentBox->Handle(), BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(ReadRows(), (std::vector<Row>{{L"#FF0000", L"255", L"0", L"0", L"2", L"66.667%"},
                                            {L"#0000FF", L"0", L"0", L"255", L"1", L"33.333%"}}));
    EXPECT_NE(Text(list->SummaryLabel).find(L"完全に透明なピクセル 3 個を除く"), std::wstring::npos);
    Select({0});
    // The occurrence count counts every pixel of the colour, the transparent one too.
    EXPECT_EQ(Text(form->Sel1), L"3");
    EXPECT_EQ(Text(form->Per1), L"50.0%");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ColorListTest, ExportsReadBackAndAFailedWriteLeavesNothing) {
    TColorListForm* list = Open();
    const std::wstring folder = form->FileName().substr(0, form->FileName().rfind(L'\\') + 1);
    list->FilterEdit->SetText(L"3");
    list->ExportTo(TestFile(L"rare.hex"), core::PaletteFormat::Hex);
    EXPECT_EQ(ReadFile(folder + L"rare.hex"), L"00ff00\n0000ff\n102030\nffffff\n");
    list->FilterEdit->SetText(L"");
    list->ExportTo(TestFile(L"all.pal"), core::PaletteFormat::Pal);
    EXPECT_EQ(ReadFile(folder + L"all.pal"),
              L"JASC-PAL\r\n0100\r\n5\r\n255 0 0\r\n0 255 0\r\n0 0 255\r\n16 32 48\r\n255 255 255\r\n");
    Select({1, 3});
    SendMessageW(list->SelectedOnlyBox->Handle(), BM_CLICK, 0, 0);
    list->ExportTo(TestFile(L"picked.csv"), core::PaletteFormat::Csv);
    EXPECT_EQ(ReadFile(folder + L"picked.csv"),
              L"colour,r,g,b,pixels,share\r\n#00FF00,0,255,0,3,25.0\r\n#102030,16,32,48,2,16.667\r\n");

    // A folder that is not there, and a name taken by a folder: a message, no file, no leftovers.
    const auto files = [&] {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do names.push_back(found.cFileName);
        while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    };
    const auto before = files();
    EXPECT_THROW(list->ExportTo(folder + L"missing\\x.gpl", core::PaletteFormat::Gpl), EFCreateError);
    CreateDirectoryW((folder + L"taken.gpl").c_str(), nullptr);
    const auto withFolder = files();
    try {
        list->ExportTo(folder + L"taken.gpl", core::PaletteFormat::Gpl);
        ADD_FAILURE() << "written over a folder";
    } catch (const Exception& e) {
        EXPECT_NE(std::wstring(e.Message()).find(L"taken.gpl"), std::wstring::npos);
    }
    EXPECT_EQ(files(), withFolder) << "no half file left beside it";
    EXPECT_EQ(before.size() + 1, withFolder.size());
    RemoveDirectoryW((folder + L"taken.gpl").c_str());
}

TEST_F(ColorListTest, AnAdobeColourTableRefusesMoreThan256Colours) {
    std::vector<std::vector<std::uint32_t>> rows(1, std::vector<std::uint32_t>(257));
    for (std::uint32_t i = 0; i < 257; ++i) rows[0][i] = i * 0x010203u & 0xFFFFFFu;
    TColorListForm* list = Open(rows);
    const std::wstring name = TestFile(L"colours.act");
    try {
        list->ExportTo(name, core::PaletteFormat::Act);
        ADD_FAILURE() << "257 colours written";
    } catch (const Exception& e) {
        EXPECT_NE(std::wstring(e.Message()).find(L"256 色まで"), std::wstring::npos) << Utf8(e.Message());
    }
    EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES) << "no cut file";
    list->FilterEdit->SetText(L"1");  // still 257 colours of one pixel each
    EXPECT_THROW(list->ExportTo(name, core::PaletteFormat::Act), Exception);
    Select({0, 1});
    SendMessageW(list->SelectedOnlyBox->Handle(), BM_CLICK, 0, 0);
    list->ExportTo(name, core::PaletteFormat::Act);
    EXPECT_EQ(ReadFile(name).size(), 772u);
}

TEST_F(ColorListTest, F3GoesFromPixelToPixelOfTheSelectedColoursAcrossRowsAndPastTheEnd) {
    TColorListForm* list = Open();
    Select({1});  // green: (1, 0), (0, 1), (1, 2)
    SetFocus(ListWindow());
    const auto mark = [&] { return form->PixelMark().value_or(core::PixelPosition{-1, -1}); };
    Press(VK_F3);
    EXPECT_EQ(mark(), (core::PixelPosition{1, 0}));
    EXPECT_TRUE(form->PictureView()->PixelMarked());
    Press(VK_F3);
    EXPECT_EQ(mark(), (core::PixelPosition{0, 1}));
    // In the main window the same keys go on from the same mark.
    SetFocus(form->Open2->Handle());
    Press(VK_F3);
    EXPECT_EQ(mark(), (core::PixelPosition{1, 2}));
    EXPECT_EQ(StatusText(form->StatusBar1, 0), L"(1, 2)");
    Press(VK_F3);
    EXPECT_EQ(mark(), (core::PixelPosition{1, 0}));
    EXPECT_EQ(StatusText(form->StatusBar1, 0), L"(1, 0) 先頭から");
    Press(VK_F3, {VK_SHIFT});
    EXPECT_EQ(mark(), (core::PixelPosition{1, 2}));
    // Two colours selected: the pixels of either.
    Select({1, 4});
    Press(VK_F3);
    EXPECT_EQ(mark(), (core::PixelPosition{3, 2}));
    EXPECT_TRUE(Errors().empty());
    (void)list;
}

TEST_F(ColorListTest, TheSelectedColoursStandOutOnScreenSwitchedByTheBoxAndCtrlH) {
    TColorListForm* list = Open();
    const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0), white = RGB(255, 255, 255);
    ASSERT_EQ(OnScreen(0, 0), red);
    Select({1});  // green
    SetFocus(ListWindow());
    Press('H', {VK_CONTROL});
    EXPECT_TRUE(list->HighlightBox->Checked());
    EXPECT_EQ(OnScreen(1, 0), green);
    const COLORREF dimmed = OnScreen(0, 0);
    EXPECT_NE(dimmed, red);
    EXPECT_LT(GetRValue(dimmed), 200) << "the other colours are darker";
    EXPECT_NE(OnScreen(3, 2), white);
    // Both selected colours stand out.
    Select({1, 4});
    EXPECT_EQ(OnScreen(3, 2), white);
    EXPECT_EQ(OnScreen(0, 1), green);
    // Ctrl+H in the main window switches it off, the box on again.
    SetFocus(form->Open2->Handle());
    Press('H', {VK_CONTROL});
    EXPECT_FALSE(list->HighlightBox->Checked());
    EXPECT_EQ(OnScreen(0, 0), red);
    SendMessageW(list->HighlightBox->Handle(), BM_CLICK, 0, 0);
    Pump();
    EXPECT_NE(OnScreen(0, 0), red);
    EXPECT_EQ(OnScreen(1, 2), green);
    // A new picture: nothing is highlighted in it.
    form->LoadImageFile(WriteFile(L"next.bmp", Bmp24(kPicture)));
    Pump();
    EXPECT_EQ(OnScreen(0, 0), red);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ColorListTest, CtrlASelectsEveryRowUpToItsLimit) {
    TColorListForm* list = Open();
    SetFocus(ListWindow());
    Press('A', {VK_CONTROL});
    EXPECT_EQ(list->SelectedColors().size(), 5u);
    EXPECT_EQ(SendMessageW(ListWindow(), LVM_GETSELECTEDCOUNT, 0, 0), 5);
    EXPECT_TRUE(Errors().empty());
    // One colour more than the limit: a message, and the selection stays as it was.
    const std::size_t side = 224;  // 50,176 colours
    ASSERT_GT(side * side, TColorListForm::MaxSelectAllRows);
    std::vector<std::vector<std::uint32_t>> rows(side, std::vector<std::uint32_t>(side));
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) rows[y][x] = static_cast<std::uint32_t>(y * side + x);
    form->LoadImageFile(WriteFile(L"many.bmp", Bmp24(rows)));
    form->ShowColorList();
    Select({2});
    SetFocus(ListWindow());
    Press('A', {VK_CONTROL});
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(L"50,000 行まで"), std::wstring::npos) << Utf8(Errors()[0]);
    EXPECT_EQ(list->SelectedColors().size(), 1u);
}

// As the open dialog's test: under the emulator the explorer-style dialog now and then stops
// answering altogether.
QUORVEL_NOT_UNDER_EMULATOR(ColorListTest, TheSaveDialogWritesTheChosenFormatAndAddsItsExtension,
                           "the file dialog opened from a window can block under the CPU emulator");
TEST_F(ColorListTest, TheSaveDialogWritesTheChosenFormatAndAddsItsExtension) {
    TColorListForm* list = Open();
    const std::wstring folder = form->FileName().substr(0, form->FileName().rfind(L'\\') + 1);
    const std::wstring typed = folder + L"palette";
    const std::wstring written = TestFile(L"palette.gpl");
    testsupport::DialogScript save;
    save.steps = {[&](HWND d) { return testsupport::TypeFileName(d, typed.c_str()); },
                  [](HWND d) { return testsupport::Press(d, IDOK); }};
    testsupport::RunWithDialogScript(save, [&] { SendMessageW(list->ExportButton->Handle(), BM_CLICK, 0, 0); });
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(ReadFile(written).substr(0, 36), L"GIMP Palette\nName: colours.bmp\nColum");
}
