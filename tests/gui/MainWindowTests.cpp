// The main window from start: its state, loading from the command line, drops, the dialog filter,
// the status texts of a load, resizing, hints and the keyboard focus.
#include "gui/GuiTest.h"

#include <commctrl.h>

#include "support/Emulation.h"

using namespace platform;
using namespace guitest;

namespace {

// Red and green above blue and white: four pixels of four different colours. Loaded, it gives "[2
// x 2 x 24bpp]" in the status bar and 4 in Pix1, which many tests below look for.
const std::vector<std::vector<std::uint32_t>> kTwoByTwo = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}};

// Builds a BMP of any depth from rows of raw pixel values. The width comes from the first row, so
// `rows` must not be empty. Masks count only when exactly three are given, in the order red,
// green, blue; otherwise the recipe keeps its own.
std::vector<std::uint8_t> Bmp(int bits, std::uint32_t compression, std::vector<std::uint32_t> masks,
                              std::vector<std::vector<std::uint32_t>> rows, std::vector<std::uint32_t> palette = {}) {
    bmptest::BmpRecipe recipe;
    recipe.width = static_cast<std::int32_t>(rows[0].size());
    recipe.height = static_cast<std::int32_t>(rows.size());
    recipe.bitCount = static_cast<std::uint16_t>(bits);
    recipe.compression = compression;
    if (masks.size() == 3) {
        recipe.redMask = masks[0];
        recipe.greenMask = masks[1];
        recipe.blueMask = masks[2];
    }
    recipe.rows = std::move(rows);
    recipe.palette = std::move(palette);
    return bmptest::BuildBmp(recipe);
}

}  // namespace

TEST_F(MainWindowTest, StartsWithoutPictureAndEverythingUnmeasured) {
    Create();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(WindowText(form->Handle()), L"Quorvel Version 1.0");
    EXPECT_FALSE(IsWindowVisible(form->Image1->Handle()));
    EXPECT_FALSE(IsWindowEnabled(form->Spoit1->Handle()));
    EXPECT_FALSE(IsWindowEnabled(form->StartColorCount2->Handle()));
    EXPECT_FALSE(IsWindowEnabled(form->CountOfColor1->Handle()));
    EXPECT_TRUE(IsWindowEnabled(form->Open2->Handle()));
    EXPECT_TRUE(IsWindowEnabled(form->CloseBtn1->Handle()));
    EXPECT_TRUE(IsWindowEnabled(form->SortTypeBox1->Handle()));
    EXPECT_EQ(SendMessageW(form->Spoit1->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    for (TLabel* label : {form->Pix1, form->All1, form->Sel1, form->Per1, form->Time1})
        EXPECT_EQ(WindowText(label->Handle()), L"未計測");
    EXPECT_EQ(WindowText(form->RVal1->Handle()), L"R：0");
    EXPECT_EQ(WindowText(form->GVal1->Handle()), L"G：0");
    EXPECT_EQ(WindowText(form->BVal1->Handle()), L"B：0");
    EXPECT_EQ(form->ColorPanel1->Color(), clBlack);
    EXPECT_EQ(StatusText(form->StatusBar1, 0), L"");
    EXPECT_EQ(StatusText(form->StatusBar1, 1), L"");
    EXPECT_EQ(form->SortTypeBox1->ItemIndex(), 0);
    EXPECT_EQ(WindowText(form->SortTypeBox1->Handle()), L"クイック");
    EXPECT_EQ(form->Image1->Cursor(), crHandOpen);
    // Handles are compared here, so a custom cursor index that merely yields the arrow fails.
    for (TCursor c : {crHandOpen, crHandClose, crSpoitIcon}) EXPECT_NE(Screen->Cursors(c), Screen->Cursors(crArrow));
    // Every text is in a window that screen readers can read.
    EXPECT_EQ(WindowText(form->Label4->Handle()), L"総Pixel：");
    EXPECT_EQ(WindowText(form->Open2->Handle()), L"画像を開く(&O)...");
    EXPECT_EQ(WindowText(form->StartColorCount2->Handle()), L"計測開始(&S)");
    EXPECT_EQ(WindowText(form->CountOfColor1->Handle()), L"出現数の計測(&C)");
    EXPECT_EQ(WindowText(form->CloseBtn1->Handle()), L"終了(&X)");
    EXPECT_EQ(WindowText(form->Label6->Handle()), L"ソート関数選択(&A):");
    // Drops are accepted from the start.
    EXPECT_TRUE(GetWindowLongPtrW(form->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    // Centred on the screen's work area.
    RECT work{}, window{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(form->Handle(), &window);
    // Equal margins on both sides mean centred. One pixel of difference is allowed for an odd
    // remainder: a window 600 wide in an area of 1001 has margins of 200 and 201.
    EXPECT_NEAR(window.left - work.left, work.right - window.right, 1);
    EXPECT_NEAR(window.top - work.top, work.bottom - window.bottom, 1);
}

TEST_F(MainWindowTest, OnlyBitmapsAreOpenableWithoutPlugins) {
    Create();
    ASSERT_NE(form->Extensions(), nullptr);
    // Each entry of the list ends with a line break, the last one too, so a single pattern still
    // carries "\r\n".
    EXPECT_EQ(form->Extensions()->Text(), L"*.bmp\r\n");
    EXPECT_EQ(form->OpenDialog1->Filter(), L"ビットマップ (*.bmp)|*.bmp");
    EXPECT_TRUE(form->IsOpenable(L"C:\\pics\\A.BMP"));
    // The folder named "a.bmp" checks that the extension is taken from the last part of the path
    // only. The empty name must be refused as well, without an exception.
    for (const wchar_t* name : {L"x.wmf", L"x.emf", L"x.ico", L"x.txt", L"noext", L"C:\\a.bmp\\noext", L""})
        EXPECT_FALSE(form->IsOpenable(name)) << Utf8(name);
}

TEST_F(MainWindowTest, CommandLineLoadsFirstArgumentWhenOpenable) {
    std::wstring first = WriteFile(L"First.BMP", Bmp24(kTwoByTwo));
    // A single pixel, so that loading this file by mistake would show "1 x 1" and a count of 1 in
    // place of "2 x 2" and 4.
    std::wstring second = WriteFile(L"second.bmp", Bmp24({{0}}));
    Create({first, second});
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(StatusText(form->StatusBar1, 1), first + L" [2 x 2 x 24bpp]");
    EXPECT_EQ(WindowText(form->Pix1->Handle()), L"4");
    EXPECT_TRUE(IsWindowVisible(form->Image1->Handle()));
    EXPECT_TRUE(IsWindowEnabled(form->Spoit1->Handle()));
    EXPECT_TRUE(IsWindowEnabled(form->StartColorCount2->Handle()));
    EXPECT_TRUE(IsWindowEnabled(form->CountOfColor1->Handle()));
}

TEST_F(MainWindowTest, CommandLineIgnoresWhatIsNotOpenable) {
    std::wstring text = WriteFile(L"notes.txt", {'h', 'i'});
    // The content is a valid BMP, so only the missing extension can be the reason for ignoring it.
    std::wstring bare = WriteFile(L"noext", Bmp24(kTwoByTwo));
    for (const auto& name : {text, bare}) {
        Create({name});
        EXPECT_TRUE(Errors().empty());
        EXPECT_EQ(StatusText(form->StatusBar1, 1), L"");
        EXPECT_FALSE(IsWindowVisible(form->Image1->Handle()));
        // Create overwrites `form`, and TearDown deletes just the last one, so each round deletes
        // its own window. The null keeps TearDown from deleting it a second time.
        delete form;
        form = nullptr;
    }
}

TEST_F(MainWindowTest, DamagedCommandLinePictureShowsErrorAndStopsStartUp) {
    std::vector<std::uint8_t> bytes = Bmp24(kTwoByTwo);
    // The BMP file header takes 14 bytes and a BITMAPINFOHEADER 40 more, so a file of 40 bytes
    // breaks off before any pixel.
    bytes.resize(40);
    Create({WriteFile(L"broken.bmp", bytes)});
    // An ASSERT, because the next line reads element 0, which an empty list does not have.
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_FALSE(Errors()[0].empty());
    EXPECT_EQ(StatusText(form->StatusBar1, 1), L"");
    // The last start-up step did not run: no drops for the rest of this run.
    EXPECT_FALSE(GetWindowLongPtrW(form->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

TEST_F(MainWindowTest, DropLoadsOnlyTheFirstFile) {
    Create();
    std::wstring a = WriteFile(L"a.bmp", Bmp24(kTwoByTwo));
    // The three files differ in size (2 x 2, 3 x 1 and 1 x 1), so the status text alone tells
    // which of them was loaded.
    std::wstring b = WriteFile(L"b.bmp", Bmp24({{0, 0, 0}}));
    std::wstring c = WriteFile(L"c.bmp", Bmp24({{0}}));
    Drop({a, b, c});
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(StatusText(form->StatusBar1, 1), a + L" [2 x 2 x 24bpp]");
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_TRUE(GetWindowLongPtrW(form->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

TEST_F(MainWindowTest, DropOfCapitalsLoadsAndUnknownIsIgnored) {
    Create();
    Drop({WriteFile(L"notes.txt", {'x'})});
    // BMP bytes under another extension: the drop is judged by its name, and a refused name is
    // passed over silently, with no entry in Errors().
    Drop({WriteFile(L"pic.ico", Bmp24(kTwoByTwo))});
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(StatusText(form->StatusBar1, 1), L"");
    std::wstring upper = WriteFile(L"大文字UPPER.BMP", Bmp24(kTwoByTwo));
    Drop({upper});
    EXPECT_EQ(StatusText(form->StatusBar1, 1), upper + L" [2 x 2 x 24bpp]");
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_TRUE(GetWindowLongPtrW(form->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

TEST_F(MainWindowTest, DamagedDropKeepsPreviousPictureAndNextDropWorks) {
    Create();
    std::wstring good = WriteFile(L"good.bmp", Bmp24(kTwoByTwo));
    Drop({good});
    std::vector<std::uint8_t> bytes = Bmp24(kTwoByTwo);
    // Each row has 2 x 3 = 6 bytes, padded to 8, so the pixels take 16 bytes. Cutting 9 leaves the
    // headers whole and 7 bytes of pixels: the load gets past the headers and fails on the data.
    bytes.resize(bytes.size() - 9);
    Drop({WriteFile(L"bad.bmp", bytes)});
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(StatusText(form->StatusBar1, 1), good + L" [2 x 2 x 24bpp]");
    // The picture itself must have survived, not just the texts that describe it.
    EXPECT_EQ(form->Image1->Picture().Width(), 2);
    EXPECT_EQ(WindowText(form->Pix1->Handle()), L"4");
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_TRUE(GetWindowLongPtrW(form->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    // A size not used before in this test, 3 x 1, shows that the new file really replaced the old
    // picture.
    std::wstring other = WriteFile(L"other.bmp", Bmp24({{1, 2, 3}}));
    Drop({other});
    EXPECT_EQ(StatusText(form->StatusBar1, 1), other + L" [3 x 1 x 24bpp]");
}

TEST_F(MainWindowTest, UnregisteredExtensionRaisesTheFormatError) {
    Create();
    // The inner catch checks the text and throws again, so that EXPECT_THROW can check the type.
    // LoadImageFile is called directly here, so the exception reaches the test and not the
    // application's handler. The message repeats the extension as written, ".Jpg", with its
    // capital.
    EXPECT_THROW(
        {
            try {
                form->LoadImageFile(WriteFile(L"x.Jpg", {0}));
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), L"拡張子 .Jpg の画像形式は処理できません");
                throw;
            }
        },
        EInvalidGraphic);
}

TEST_F(MainWindowTest, StatusTextNamesEachPixelFormat) {
    Create();
    // The depth shown follows the pixel format, not just the file's bit count. A 16-bit file
    // without masks is 5-5-5 and shows 15bpp; with the masks F800, 7E0 and 1F it is 5-6-5 and
    // shows 16bpp. A 32-bit file with masks shows 不明, although its masks are the usual ones.
    struct Case {
        const wchar_t* file;
        std::vector<std::uint8_t> bytes;
        const wchar_t* expected;
    } cases[] = {
        {L"p8.bmp", Bmp(8, bmptest::kBiRgb, {}, {{1}}, {0, 0xFF0000}), L" [1 x 1 x 8bpp]"},
        {L"p555.bmp", Bmp(16, bmptest::kBiRgb, {}, {{0x7C00, 0}}), L" [2 x 1 x 15bpp]"},
        {L"p565.bmp", Bmp(16, bmptest::kBiBitFields, {0xF800, 0x7E0, 0x1F}, {{0xF800, 0}}), L" [2 x 1 x 16bpp]"},
        {L"p32.bmp", Bmp(32, bmptest::kBiRgb, {}, {{0xFF0000}}), L" [1 x 1 x 32bpp]"},
        {L"p32m.bmp", Bmp(32, bmptest::kBiBitFields, {0xFF0000, 0xFF00, 0xFF}, {{0xFF0000}}), L" [1 x 1 x 不明]"},
        {L"p1.bmp", Bmp(1, bmptest::kBiRgb, {}, {{1, 0, 1}}, {0, 0xFFFFFF}), L" [3 x 1 x 1bpp]"},
        {L"p4.bmp", Bmp(4, bmptest::kBiRgb, {}, {{1, 0}}, {0, 0xFFFFFF}), L" [2 x 1 x 4bpp]"},
    };
    for (auto& c : cases) {
        std::wstring path = WriteFile(c.file, c.bytes);
        form->LoadImageFile(path);
        EXPECT_EQ(StatusText(form->StatusBar1, 1), path + c.expected);
    }
    // Left by the last case, p4.bmp: 2 x 1 pixels.
    EXPECT_EQ(WindowText(form->Pix1->Handle()), L"2");
}

TEST_F(MainWindowTest, PixelCountUsesThousandsSeparators) {
    Create();
    bmptest::BmpRecipe recipe;
    // 1200 x 1100 = 1,320,000, large enough to need two separators.
    recipe.width = 1200;
    recipe.height = 1100;
    recipe.bitCount = 8;
    recipe.palette = {0};
    recipe.rows = {{0}};
    form->LoadImageFile(WriteFile(L"big.bmp", bmptest::BuildBmp(recipe)));
    EXPECT_EQ(WindowText(form->Pix1->Handle()), L"1,320,000");
    // The right-aligned value keeps its right edge.
    EXPECT_EQ(form->Pix1->Left() + form->Pix1->Width(), form->Scale(123));
}

TEST_F(MainWindowTest, SecondLoadResetsResultsAndKeepsPickedColour) {
    Create();
    form->LoadImageFile(WriteFile(L"a.bmp", Bmp24(kTwoByTwo)));
    // No measurement runs in this test. The results are planted by hand, so that the second load
    // has something to reset; the colour and the R value are planted to show that they stay.
    form->All1->SetCaption(L"4");
    form->Sel1->SetCaption(L"1");
    form->Per1->SetCaption(L"25.0%");
    form->Time1->SetCaption(L"0ms");
    form->ColorPanel1->SetColor(clRed);
    form->RVal1->SetCaption(L"R：255");
    form->LoadImageFile(WriteFile(L"b.bmp", Bmp24({{0, 0, 0}})));
    for (TLabel* label : {form->All1, form->Sel1, form->Per1, form->Time1})
        EXPECT_EQ(WindowText(label->Handle()), L"未計測");
    EXPECT_EQ(WindowText(form->Pix1->Handle()), L"3");
    EXPECT_EQ(form->ColorPanel1->Color(), clRed);
    EXPECT_EQ(WindowText(form->RVal1->Handle()), L"R：255");
}

TEST_F(MainWindowTest, ResizingGrowsOnlyTheImageArea) {
    Create();
    const int panelWidth = form->Panel1->Width();
    const int statusHeight = form->StatusBar1->Height();
    EXPECT_EQ(panelWidth, form->Scale(130));
    EXPECT_EQ(statusHeight, form->Scale(19));
    EXPECT_EQ(form->ClientWidth(), form->Scale(556));
    // 30 pixels taller than the layout's 373: room for the colour table's button below 終了.
    EXPECT_EQ(form->ClientHeight(), form->Scale(403));
    EXPECT_EQ(form->ColorList1->Top(), form->CloseBtn1->Top() + form->Scale(30));
    EXPECT_LE(form->ColorList1->Top() + form->ColorList1->Height(), form->Panel1->Height());
    const int boxWidth = form->ScrollBox1->Width();
    const int boxHeight = form->ScrollBox1->Height();
    // The growth is in plain pixels, not passed through Scale, and the image area must take up all
    // of it: 200 across and 100 down. The panel keeps its width at the right edge and the status
    // bar its height at the bottom.
    form->SetBounds(form->Left(), form->Top(), form->Width() + 200, form->Height() + 100);
    Pump();
    EXPECT_EQ(form->ScrollBox1->Width(), boxWidth + 200);
    EXPECT_EQ(form->ScrollBox1->Height(), boxHeight + 100);
    EXPECT_EQ(form->Panel1->Width(), panelWidth);
    EXPECT_EQ(form->Panel1->Left() + panelWidth, form->ClientWidth());
    EXPECT_EQ(form->StatusBar1->Height(), statusHeight);
    EXPECT_EQ(form->StatusBar1->Top() + statusHeight, form->ClientHeight());
    // The smallest size holds.
    MINMAXINFO info{};
    // The structure starts zeroed, so the expected limits must be filled in while the message is
    // handled.
    SendMessageW(form->Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, form->Scale(460));
    EXPECT_EQ(info.ptMinTrackSize.y, form->Scale(430));
}

TEST_F(MainWindowTest, CloseButtonClosesTheWindow) {
    Create();
    SendMessageW(form->CloseBtn1->Handle(), BM_CLICK, 0, 0);
    // Closing must leave the form object alive: this line still asks it for its handle, and
    // TearDown deletes it.
    EXPECT_FALSE(IsWindowVisible(form->Handle()));
}

// Under the emulator the explorer-style dialog opened from the main window now and then stops
// answering altogether (its thread blocks, so no watchdog can close it); the platform tests drive
// the same dialog there.
QUORVEL_NOT_UNDER_EMULATOR(MainWindowTest, OpenButtonLoadsTheChosenPictureAndReportsBadNames,
                           "the file dialog opened from the main window can block under the CPU emulator");
TEST_F(MainWindowTest, OpenButtonLoadsTheChosenPictureAndReportsBadNames) {
    Create();
    std::wstring picture = WriteFile(L"選んだ画像.bmp", Bmp24(kTwoByTwo));
    WriteFile(L"readme.txt", {'x'});
    // The + 1 keeps the trailing backslash of the folder. The dialog starts there, so the steps
    // can type bare file names.
    form->OpenDialog1->SetInitialDir(picture.substr(0, picture.rfind(L'\\') + 1));
    std::wstring title;
    testsupport::DialogScript choose;
    // The steps are prepared before the click, because the click does not return until the dialog
    // has closed. The title is copied in the first step, as the dialog is gone by the time it is
    // compared.
    choose.steps = {[&](HWND d) {
                        wchar_t text[128] = {};
                        GetWindowTextW(d, text, 128);
                        title = text;
                        return testsupport::TypeFileName(d, L"選んだ画像.bmp");
                    },
                    [](HWND d) { return testsupport::Press(d, IDOK); }};
    testsupport::RunWithDialogScript(choose, [&] { SendMessageW(form->Open2->Handle(), BM_CLICK, 0, 0); });
    EXPECT_EQ(title, L"読み込ませたい画像を選択してください");
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(StatusText(form->StatusBar1, 1), picture + L" [2 x 2 x 24bpp]");

    // The dialog applies no openable test: a name of another format reaches the load and fails.
    testsupport::DialogScript typed;
    typed.steps = {[](HWND d) { return testsupport::TypeFileName(d, L"readme.txt"); },
                   [](HWND d) { return testsupport::Press(d, IDOK); }};
    testsupport::RunWithDialogScript(typed, [&] { SendMessageW(form->Open2->Handle(), BM_CLICK, 0, 0); });
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], L"拡張子 .txt の画像形式は処理できません");
    // The failed load leaves the earlier picture's text in place.
    EXPECT_EQ(StatusText(form->StatusBar1, 1), picture + L" [2 x 2 x 24bpp]");

    testsupport::DialogScript cancel;
    cancel.steps = {[](HWND d) { return testsupport::Press(d, IDCANCEL); }};
    testsupport::RunWithDialogScript(cancel, [&] { SendMessageW(form->Open2->Handle(), BM_CLICK, 0, 0); });
    // Errors() is not cleared between the parts of this test, so a count still at 1 means that
    // cancelling added none.
    EXPECT_EQ(Errors().size(), 1u);
    EXPECT_EQ(StatusText(form->StatusBar1, 1), picture + L" [2 x 2 x 24bpp]");
}

TEST_F(MainWindowTest, KeyboardOrderFollowsTheTabOrder) {
    Create();
    std::vector<HWND> order;
    // Child windows are walked in z-order, which is the order the Tab key follows. The filter
    // looks at the WS_TABSTOP style only, so the two buttons that are disabled without a picture
    // are listed as well.
    for (HWND w = GetWindow(form->Panel1->Handle(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
        if (GetWindowLongPtrW(w, GWL_STYLE) & WS_TABSTOP) order.push_back(w);
    std::vector<HWND> expected = {form->Open2->Handle(), form->StartColorCount2->Handle(),
                                  form->CountOfColor1->Handle(), form->CloseBtn1->Handle(),
                                  form->SortTypeBox1->Handle(), form->ColorList1->Handle()};
    EXPECT_EQ(order, expected);
    // Alt+A on the label reaches the combo box: the label comes right before it.
    EXPECT_EQ(GetWindow(form->Label6->Handle(), GW_HWNDNEXT), form->SortTypeBox1->Handle());
    // The image area comes before the panel.
    EXPECT_EQ(GetWindow(form->ScrollBox1->Handle(), GW_HWNDNEXT), form->Panel1->Handle());
}

// The system sends a disabled control's mouse messages to its parent; the hints of the buttons
// that are disabled until a picture is open must show all the same.
TEST_F(MainWindowTest, HintsShowOverDisabledAndEnabledButtons) {
    Create();
    HWND tip = form->HintWindow();
    ASSERT_NE(tip, nullptr);
    // Returns the text of the tip on screen, or an empty string when the tip is hidden or has no
    // current tool, so that a poll can compare it with the expected hint at any moment.
    auto shownText = [&]() -> std::wstring {
        if (!IsWindowVisible(tip)) return L"";
        wchar_t text[256] = {};
        TTTOOLINFOW info{};
        // This size leaves out the trailing lpReserved member; older versions of the common
        // controls accept it too.
        info.cbSize = TTTOOLINFOW_V2_SIZE;
        info.lpszText = text;
        if (!SendMessageW(tip, TTM_GETCURRENTTOOLW, 0, reinterpret_cast<LPARAM>(&info))) return L"";
        return text;
    };
    struct Case {
        TButton* button;
        bool enabled;
        const wchar_t* hint;
    } cases[] = {
        {form->StartColorCount2, false, L"総色数、出現数、使用頻度を計測します。"},
        {form->CountOfColor1, false, L"出現数、使用頻度を計測します。"},
        {form->Open2, true, L"測定対象となる画像を開きます。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.hint));
        // Checks the premise of the case: without a picture the first two buttons are disabled and
        // Open2 is not.
        ASSERT_EQ(IsWindowEnabled(c.button->Handle()) != FALSE, c.enabled);
        // Takes down the tip of the previous case, so that the text found below belongs to this
        // button.
        SendMessageW(tip, TTM_POP, 0, 0);
        RECT r{};
        GetWindowRect(c.button->Handle(), &r);
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        SetCursorPos(p.x, p.y);
        // Moved as the system moves it: to the window it finds under the mouse.
        HWND receiver = WindowFromPoint(p);
        // WindowFromPoint passes over disabled windows, so for those buttons the panel behind them
        // gets the message and has to find the hint itself.
        EXPECT_EQ(receiver, c.enabled ? c.button->Handle() : form->Panel1->Handle());
        // Converts `p` in place from screen to client coordinates, which WM_MOUSEMOVE expects. It
        // has to come after WindowFromPoint, which needs screen coordinates.
        ScreenToClient(receiver, &p);
        SendMessageW(receiver, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
        // A tip appears only after a delay, so the test keeps dispatching messages until the text
        // matches.
        EXPECT_TRUE(PumpUntil([&] { return shownText() == c.hint; }, std::chrono::milliseconds(30000)))
            << "shown: " << Utf8(shownText());
    }
    SendMessageW(tip, TTM_POP, 0, 0);
}

TEST_F(MainWindowTest, FocusStartsOnTheFirstControlAndReturnsAfterSwitchingAway) {
    Create();
    EXPECT_EQ(GetFocus(), form->Open2->Handle());
    SetFocus(form->SortTypeBox1->Handle());
    // Another window takes over, then the user comes back.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    // The other window belongs to this same thread, so activation moves between the two without
    // any other program, and GetFocus can see the result.
    SetActiveWindow(other);
    EXPECT_EQ(GetActiveWindow(), other);
    EXPECT_NE(GetFocus(), form->SortTypeBox1->Handle());
    SetActiveWindow(form->Handle());
    EXPECT_EQ(GetFocus(), form->SortTypeBox1->Handle());
    // A control that can no longer take the focus hands it to the first one in the tab order.
    SetActiveWindow(other);
    // Disabled while the other window is active, so the remembered control is unusable when the
    // form is activated again. The focus must then go to Open2, not get lost.
    form->SortTypeBox1->SetEnabled(false);
    SetActiveWindow(form->Handle());
    EXPECT_EQ(GetFocus(), form->Open2->Handle());
    // TearDown deletes only the form, so the test removes its own window.
    DestroyWindow(other);
}
