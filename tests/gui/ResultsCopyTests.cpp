// The third sort routine reached by mouse and keyboard, and Ctrl+C putting the results on the
// clipboard, driven through the window's own message loop.
#include "gui/GuiTest.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>


using namespace platform;
using namespace guitest;

namespace {

std::wstring ClipboardText() {
    if (!OpenClipboard(nullptr)) return L"(clipboard not opened)";
    std::wstring text = L"(no text)";
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        text = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

std::string ClipboardHtml() {
    std::string html;
    if (!OpenClipboard(nullptr)) return html;
    if (HANDLE data = GetClipboardData(RegisterClipboardFormatW(L"HTML Format"))) {
        html = static_cast<const char*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return html;
}

void SetClipboardText(const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
}

// The number after "name:" in the header of an HTML clipboard block.
size_t HtmlOffset(const std::string& html, const std::string& name) {
    const size_t at = html.find(name + ":");
    return at == std::string::npos ? std::string::npos : std::stoul(html.substr(at + name.size() + 1, 10));
}

const std::vector<std::vector<std::uint32_t>> kFourColours = {{0xFF0000, 0x00FF00, 0xFF0000}, {0x0000FF, 0x0000FF, 0x123456}};

class ResultsCopyTest : public MainWindowTest {
protected:
    std::wstring Text(TControl* c) { return WindowText(c->Handle()); }

    // A 3 x 2 picture: four colours, two pixels of pure red.
    std::wstring LoadPicture(const std::wstring& name) {
        const std::wstring path = WriteFile(name, Bmp24(kFourColours));
        Create({path});
        return path;
    }
    // The same picture loaded again into the window made already.
    void LoadPictureInto(const std::wstring& name) {
        form->LoadImageFile(WriteFile(name, Bmp24(kFourColours)));
    }
};

}  // namespace

TEST_F(ResultsCopyTest, RadixChosenWithTheMouseCounts) {
    LoadPicture(L"mouse.bmp");
    HWND combo = form->SortTypeBox1->Handle();
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetComboBoxInfo(combo, &info));
    // Open the list with a click on the box, then click the third item.
    const POINT inBox{(info.rcButton.left + info.rcButton.right) / 2, (info.rcButton.top + info.rcButton.bottom) / 2};
    SendMessageW(combo, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(inBox.x, inBox.y));
    SendMessageW(combo, WM_LBUTTONUP, 0, MAKELPARAM(inBox.x, inBox.y));
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(info.hwndList) != FALSE; }));
    RECT item{};
    ASSERT_NE(SendMessageW(info.hwndList, LB_GETITEMRECT, kRadixSort, reinterpret_cast<LPARAM>(&item)), LB_ERR);
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageW(info.hwndList, WM_MOUSEMOVE, 0, at);
    SendMessageW(info.hwndList, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(info.hwndList, WM_LBUTTONUP, 0, at);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(info.hwndList); }));
    EXPECT_EQ(form->SortTypeBox1->ItemIndex(), kRadixSort);
    EXPECT_EQ(Text(form->SortTypeBox1), L"基数");

    SendMessageW(form->StartColorCount2->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(Text(form->All1), L"4");
    EXPECT_NE(Text(form->Time1).find(L"ms"), std::wstring::npos);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ResultsCopyTest, RadixChosenWithTheKeyboardCountsAndCtrlCCopiesTheResults) {
    const std::wstring path = LoadPicture(L"keys.bmp");
    // Started with a picture, the view is the first control to have the keyboard.
    ASSERT_EQ(GetFocus(), form->ScrollBox1->Handle());
    // Alt+A moves to the sort choice, two steps down reach the third routine, Alt+S measures.
    Press('A', {VK_MENU});
    ASSERT_EQ(GetFocus(), form->SortTypeBox1->Handle());
    Press(VK_DOWN);
    Press(VK_DOWN);
    EXPECT_EQ(form->SortTypeBox1->ItemIndex(), kRadixSort);
    Press('S', {VK_MENU});
    EXPECT_EQ(Text(form->All1), L"4");
    const std::wstring countTime = Text(form->Time1);
    EXPECT_NE(countTime.find(L"ms"), std::wstring::npos);

    form->ColorPanel1->SetColor(clRed);
    SendMessageW(form->CountOfColor1->Handle(), BM_CLICK, 0, 0);
    ASSERT_EQ(Text(form->Sel1), L"2");
    // Changing the choice afterwards does not change which routine gave the count.
    form->SortTypeBox1->SetItemIndex(kQuickSort);

    SetClipboardText(L"before");
    Press('C', {VK_CONTROL});
    EXPECT_EQ(ClipboardText(), L"ファイル名\t" + path +
                                   L"\r\n"
                                   L"画像サイズ\t3 x 2 x 24bpp\r\n"
                                   L"総Pixel\t6\r\n"
                                   L"総色数\t4\r\n"
                                   L"ソート関数\t基数\r\n"
                                   L"出現数\t2\r\n"
                                   L"使用頻度\t33.333%\r\n"
                                   L"出現数の色\t255, 0, 0\r\n"
                                   L"出現数の色 (16進)\t#FF0000\r\n"
                                   L"選択色\t255, 0, 0\r\n"
                                   L"選択色 (16進)\t#FF0000\r\n"
                                   L"処理時間\t" +
                                   Text(form->Time1) +
                                   L"\r\n"
                                   L"処理時間の計測\t出現数の計測\r\n");
    // Ctrl+C did not reach the focused control as a character, nor move the focus.
    EXPECT_EQ(GetFocus(), form->SortTypeBox1->Handle());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ResultsCopyTest, AfterANewPickTheCountKeepsItsOwnColourAndTheTimeSaysWhoseItIs) {
    LoadPicture(L"pick.bmp");
    form->ColorPanel1->SetColor(clRed);
    SendMessageW(form->CountOfColor1->Handle(), BM_CLICK, 0, 0);
    // Another colour picked, then the total count measured: 出現数 is still red's, the time the
    // total count's.
    form->ColorPanel1->SetColor(clBlue);
    SendMessageW(form->StartColorCount2->Handle(), BM_CLICK, 0, 0);
    form->CopyResults();
    const std::wstring text = ClipboardText();
    for (const wchar_t* line : {L"出現数\t2\r\n", L"使用頻度\t33.333%\r\n", L"出現数の色\t255, 0, 0\r\n",
                                L"出現数の色 (16進)\t#FF0000\r\n", L"選択色\t0, 0, 255\r\n", L"選択色 (16進)\t#0000FF\r\n",
                                L"ソート関数\tクイック\r\n", L"処理時間の計測\t総色数の計測\r\n"})
        EXPECT_NE(text.find(line), std::wstring::npos) << Utf8(line) << " in\n" << Utf8(text);

    // A new picture: nothing of the old one's measurements is said to be measured.
    LoadPictureInto(L"next.bmp");
    form->CopyResults();
    const std::wstring fresh = ClipboardText();
    EXPECT_NE(fresh.find(L"出現数の色\t未計測\r\n"), std::wstring::npos) << Utf8(fresh);
    EXPECT_NE(fresh.find(L"処理時間の計測\t未計測\r\n"), std::wstring::npos) << Utf8(fresh);
}

TEST_F(ResultsCopyTest, SpreadsheetsGetTextCellsAndUnmeasuredValuesCopyAsShown) {
    const std::wstring path = LoadPicture(L"R&D.bmp");
    form->CopyResults();
    const std::wstring text = ClipboardText();
    EXPECT_NE(text.find(L"総色数\t未計測\r\n"), std::wstring::npos) << Utf8(text);
    EXPECT_NE(text.find(L"ソート関数\t未計測\r\n"), std::wstring::npos) << Utf8(text);
    EXPECT_NE(text.find(L"選択色 (16進)\t#000000\r\n"), std::wstring::npos) << Utf8(text);

    // The HTML block's offsets frame its fragment, and every cell is marked as text so that
    // "#000000" or "1,234" stay as written.
    const std::string html = ClipboardHtml();
    ASSERT_FALSE(html.empty());
    const size_t start = HtmlOffset(html, "StartFragment"), end = HtmlOffset(html, "EndFragment");
    ASSERT_LT(start, end);
    ASSERT_LE(end, html.size());
    EXPECT_EQ(HtmlOffset(html, "EndHTML"), html.size());
    EXPECT_EQ(html.substr(HtmlOffset(html, "StartHTML"), 6), "<html>");
    const std::string fragment = html.substr(start, end - start);
    EXPECT_EQ(fragment.substr(0, 7), "<table>");
    EXPECT_EQ(fragment.substr(fragment.size() - 8), "</table>");
    EXPECT_NE(fragment.find("R&amp;D.bmp</td>"), std::string::npos) << fragment;
    EXPECT_NE(fragment.find("sdnum=\"1033;0;@\">#000000</td>"), std::string::npos) << fragment;
    size_t cells = 0;
    for (size_t at = 0; (at = fragment.find("<td style=\"mso-number-format:'\\@'\"", at)) != std::string::npos; ++at)
        ++cells;
    EXPECT_EQ(cells, 2 * static_cast<size_t>(std::count(text.begin(), text.end(), L'\n')));
}

TEST_F(ResultsCopyTest, CtrlCWithoutPictureCopiesNothing) {
    Create();
    SetClipboardText(L"before");
    Press('C', {VK_CONTROL});
    EXPECT_EQ(ClipboardText(), L"before");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ResultsCopyTest, AnEditBoxKeepsItsOwnCopy) {
    LoadPicture(L"edit.bmp");
    HWND edit = CreateWindowExW(0, L"EDIT", L"own text", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 80, 20,
                                form->Panel1->Handle(), nullptr, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SetClipboardText(L"before");
    Press('C', {VK_CONTROL});
    EXPECT_EQ(ClipboardText(), L"own text");
    DestroyWindow(edit);
}
