// Tests of the open-picture dialog: the preview's fitting, loading and painting, and the real
// dialog driven by a timer inside its modal loop.
#include <windows.h>
#include <commctrl.h>
#include <dlgs.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "support/BmpBuilder.h"
#include "support/DialogScript.h"
#include "support/TempFolder.h"

using namespace platform;

namespace {

using testsupport::TempFolder;

// A w x h BMP of one colour 0xRRGGBB.
std::vector<std::uint8_t> SolidBmp(int w, int h, std::uint32_t rrggbb) {
    bmptest::BmpRecipe recipe;
    recipe.width = w;
    recipe.height = h;
    recipe.bitCount = 24;
    // The recipe takes a colour per pixel, so h rows of w equal values must match the width and
    // height set above.
    recipe.rows.assign(static_cast<std::size_t>(h), std::vector<std::uint32_t>(static_cast<std::size_t>(w), rrggbb));
    return bmptest::BuildBmp(recipe);
}

// RECT has no operator== of its own, so the four edges are compared one by one, with no tolerance.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Show(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

}  // namespace

// FitRect scales by the tighter side and centres the result. 200 x 100 in a 100 x 100 area halves
// to 100 x 50, leaving 25 above and below. 1000 x 1 would scale to a height of 0.1, which is held
// at 1 and starts at 49. An area away from the origin keeps its offset: a 50 wide picture in
// 10..110 starts at 10 + 25 = 35.
TEST(PicturePreview, FitRectShrinksKeepingTheAspectRatioAndNeverEnlarges) {
    const RECT square{0, 0, 100, 100};
    const struct {
        int w, h;
        RECT area, expected;
    } cases[] = {
        {200, 100, square, {0, 25, 100, 75}},
        {100, 200, square, {25, 0, 75, 100}},
        {50, 20, square, {25, 40, 75, 60}},         // small: own size, centred
        {100, 100, square, {0, 0, 100, 100}},
        {1000, 1, square, {0, 49, 100, 50}},        // never thinner than a pixel
        {100, 100, {10, 20, 110, 70}, {35, 20, 85, 70}},
        {0, 10, square, {50, 50, 50, 50}},           // nothing to draw
        {10, 10, {5, 5, 5, 5}, {5, 5, 5, 5}},
    };
    for (const auto& c : cases) {
        const RECT got = TPicturePreview::FitRect(c.w, c.h, c.area);
        EXPECT_TRUE(SameRect(got, c.expected)) << c.w << "x" << c.h << " in " << Show(c.area) << " gave " << Show(got);
    }
}

TEST(PicturePreview, CaptionSaysTheSizeOrWhyThereIsNoPicture) {
    TempFolder folder;
    std::vector<std::uint8_t> damaged = SolidBmp(4, 4, 0x123456);
    // A row of four 24-bit pixels takes 12 bytes, so losing 10 leaves the pixel data short while
    // the headers still promise four rows.
    damaged.resize(damaged.size() - 10);
    const struct {
        std::wstring file;
        const wchar_t* caption;
        bool picture;
    } cases[] = {
        {folder.Write(L"wide.bmp", SolidBmp(7, 3, 0x123456)), L"7 x 3", true},
        {folder.Write(L"damaged.bmp", damaged), L"プレビューできません", false},
        {folder.Write(L"notes.txt", {'h', 'i'}), L"プレビューできません", false},
        {folder.Path(), L"(なし)", false},
        {folder.Path() + L"missing.bmp", L"(なし)", false},
        {L"", L"(なし)", false},
    };
    // One preview serves all the cases in order, so the damaged file, loaded right after a good
    // one, also shows that a failed load drops the earlier picture and caption.
    TPicturePreview preview;
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.file));
        preview.Load(c.file);
        EXPECT_EQ(preview.Caption(), c.caption);
        EXPECT_EQ(preview.Graphic() != nullptr, c.picture);
    }
}

TEST(PicturePreview, PaintsThePictureFittedOnTheFaceColour) {
    TempFolder folder;
    TPicturePreview preview;
    // 40 x 20 halves to 20 x 10 in the 20 x 20 target, covering rows 5 to 14. The pixels read
    // below lie on both sides of those edges.
    preview.Load(folder.Write(L"big.bmp", SolidBmp(40, 20, 0xFF0000)));
    ASSERT_NE(preview.Graphic(), nullptr);
    TBitmap target;
    target.SetSize(20, 20);
    preview.Paint(target.Canvas().Handle(), RECT{0, 0, 20, 20});
    // clBtnFace names a system colour, while a pixel reads back as a plain RGB value, so it is
    // resolved before comparing.
    const TColor face = ColorToRGB(clBtnFace);
    EXPECT_EQ(target.Canvas().Pixels(10, 2), face);     // above the 20 x 10 picture
    EXPECT_EQ(target.Canvas().Pixels(10, 10), clRed);
    EXPECT_EQ(target.Canvas().Pixels(0, 5), clRed);
    EXPECT_EQ(target.Canvas().Pixels(10, 16), face);

    // The target still holds the red picture, so face colour at its centre proves that Paint
    // clears the old content even with nothing to draw.
    preview.Load(L"");
    preview.Paint(target.Canvas().Handle(), RECT{0, 0, 20, 20});
    EXPECT_EQ(target.Canvas().Pixels(10, 10), face);
}

// --- The real dialog -------------------------------------------------------------------------

namespace {

using testsupport::DialogScript;

// Execute blocks until the dialog closes, so the script has to be in place before it starts. The
// steps run inside that call, which lets them capture the test's locals by reference.
bool RunDialog(TOpenPictureDialog& dialog, DialogScript& script) {
    bool result = false;
    testsupport::RunWithDialogScript(script, [&] { result = dialog.Execute(nullptr); });
    return result;
}

// The control with this id anywhere inside the dialog (the preview lives in a child dialog).
struct ControlSearch {
    int id;
    HWND found;
};

// Returning TRUE goes on to the next window and FALSE ends the enumeration, so the first match
// wins.
BOOL CALLBACK MatchControlId(HWND wnd, LPARAM p) {
    auto* s = reinterpret_cast<ControlSearch*>(p);
    if (GetDlgCtrlID(wnd) != s->id) return TRUE;
    s->found = wnd;
    return FALSE;
}

// EnumChildWindows also visits nested children, which GetDlgItem does not. The answer is null when
// no control has the id.
HWND FindControl(HWND dialog, int id) {
    ControlSearch search{id, nullptr};
    EnumChildWindows(dialog, MatchControlId, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The file list is recognised by its window class, so the search does not depend on a control id.
BOOL CALLBACK MatchListView(HWND wnd, LPARAM p) {
    wchar_t cls[32] = {};
    GetClassNameW(wnd, cls, 32);
    if (std::wcscmp(cls, WC_LISTVIEWW) != 0) return TRUE;
    *reinterpret_cast<HWND*>(p) = wnd;
    return FALSE;
}

HWND FindListView(HWND dialog) {
    HWND found = nullptr;
    EnumChildWindows(dialog, MatchListView, reinterpret_cast<LPARAM>(&found));
    return found;
}

// A missing control gives an empty string, so a failed search shows up as a text mismatch in the
// test. Text beyond 63 characters is cut.
std::wstring ControlText(HWND control) {
    wchar_t text[64] = {};
    if (control) GetWindowTextW(control, text, 64);
    return text;
}

using testsupport::Press;
using testsupport::TypeFileName;

}  // namespace

TEST(OpenPictureDialog, TypingANameAndPressingOKChoosesTheFile) {
    TempFolder folder;
    const std::wstring file = folder.Write(L"選択.bmp", SolidBmp(3, 2, 0x00FF00));
    TOpenPictureDialog dialog;
    dialog.SetTitle(L"画像を開く");
    dialog.SetInitialDir(folder.Path());
    // A filter entry is a description and its mask, parted by a bar.
    EXPECT_NE(dialog.Filter().find(L"ビットマップ (*.bmp)|*.bmp"), std::wstring::npos);

    DialogScript script;
    std::wstring title;
    bool nameHasFocus = false;
    script.steps = {
        [&](HWND d) {
            wchar_t text[64] = {};
            GetWindowTextW(d, text, 64);
            title = text;
            // The keyboard starts in the file name box, so that typing gives a name.
            HWND name = GetDlgItem(d, cmb13);
            // The name box may be a combo box (cmb13) or a plain edit (edt1). In a combo box the
            // focus sits on the inner edit, hence the IsChild check.
            if (!name || !IsWindowVisible(name)) name = GetDlgItem(d, edt1);
            nameHasFocus = name && (GetFocus() == name || IsChild(name, GetFocus()));
            return TypeFileName(d, L"選択.bmp");
        },
        [&](HWND d) { return Press(d, IDOK); },
    };
    // The checks after this need a chosen file, so the test stops here if the dialog was not
    // accepted.
    ASSERT_TRUE(RunDialog(dialog, script));
    EXPECT_TRUE(nameHasFocus);
    EXPECT_EQ(title, L"画像を開く");
    EXPECT_EQ(dialog.FileName(), file);
    EXPECT_EQ(dialog.Preview().Graphic(), nullptr) << "the preview's picture is let go with the dialog";
}

TEST(OpenPictureDialog, CancelLeavesTheFileNameAlone) {
    TempFolder folder;
    folder.Write(L"a.bmp", SolidBmp(1, 1, 0));
    TOpenPictureDialog dialog;
    dialog.SetInitialDir(folder.Path());
    // A name set beforehand tells an untouched FileName from one that was cleared.
    dialog.SetFileName(L"before.bmp");
    DialogScript script;
    script.steps = {[&](HWND d) { return Press(d, IDCANCEL); }};
    EXPECT_FALSE(RunDialog(dialog, script));
    EXPECT_EQ(dialog.FileName(), L"before.bmp");
}

TEST(OpenPictureDialog, SelectingAFileShowsItsSizeUnderThePreview) {
    TempFolder folder;
    folder.Write(L"photo.bmp", SolidBmp(12, 5, 0x0000FF));
    TOpenPictureDialog dialog;
    dialog.SetInitialDir(folder.Path());
    // With this mask and a single file in the folder, row 0 of the list can be nothing but
    // photo.bmp.
    dialog.SetFilter(L"ビットマップ (*.bmp)|*.bmp");

    DialogScript script;
    std::wstring before, after, previewCaption;
    bool previewVisible = false;
    script.steps = {
        [&](HWND d) {
            HWND list = FindListView(d);
            // The shell fills the list after the dialog opens. Answering false reports the step as
            // not done yet, so nothing is selected too early.
            if (!list || ListView_GetItemCount(list) < 1) return false;  // still filling
            // The label has to be read before the selection below changes it.
            before = ControlText(FindControl(d, TOpenPictureDialog::SizeLabelId));
            // Setting the state makes the control notify its parent of the change, as a user's
            // selection does. The last argument is the mask of the bits to change.
            ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            return true;
        },
        [&](HWND d) {
            // Reading in a second step gives the dialog's message loop a turn to handle the
            // selection first.
            after = ControlText(FindControl(d, TOpenPictureDialog::SizeLabelId));
            // The caption and visibility are taken while the dialog is open, since its windows are
            // gone once Execute returns.
            previewCaption = dialog.Preview().Caption();
            HWND preview = FindControl(d, TOpenPictureDialog::PreviewControlId);
            previewVisible = preview && IsWindowVisible(preview);
            return Press(d, IDCANCEL);
        },
    };
    // The script ends with Cancel, so false is the expected answer here and the findings are in
    // the captured variables.
    EXPECT_FALSE(RunDialog(dialog, script));
    EXPECT_EQ(before, L"(なし)");
    EXPECT_EQ(after, L"12 x 5");
    EXPECT_EQ(previewCaption, L"12 x 5");
    EXPECT_TRUE(previewVisible);
}
