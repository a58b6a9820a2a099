// The picture view in the real window: what the eyedropper picks at each zoom, zooming about the
// mouse, the keyboard, the grid, transparency as the screen shows it, the view's status panel,
// highlighting and showing a pixel, and the status bar after a resize.
#include <algorithm>
#include <climits>

#include "gui/GuiTest.h"

#include <commctrl.h>

using namespace platform;
using namespace guitest;

namespace {

class ViewTest : public MainWindowTest {
protected:
    // A picture whose every pixel tells where it is: 0xRRGGBB = (y << 16) | x.
    void LoadPositions(int width, int height) {
        bmptest::BmpRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.bitCount = 24;
        recipe.rows.assign(static_cast<size_t>(height), std::vector<std::uint32_t>(static_cast<size_t>(width)));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                recipe.rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = (static_cast<std::uint32_t>(y) << 16) | x;
        Load(bmptest::BuildBmp(recipe));
    }
    void Load(const std::vector<std::uint8_t>& bmp) {
        if (!form) Create();
        form->LoadImageFile(WriteFile(L"view.bmp", bmp));
        Pump();
    }
    TPictureView* View() { return form->PictureView(); }
    // A mouse message at a point of the scroll box's client area, sent as the system sends it: to
    // the image's window, in its coordinates.
    void MouseInBox(UINT msg, WPARAM keys, int x, int y) {
        POINT p{x, y};
        MapWindowPoints(form->ScrollBox1->Handle(), View()->Handle(), &p, 1);
        SendMessageW(View()->Handle(), msg, keys, MAKELPARAM(static_cast<short>(p.x), static_cast<short>(p.y)));
    }
    // The colour (0x00BBGGRR) on the screen at a point of the scroll box's client area.
    TColor OnScreen(int x, int y) {
        UpdateWindow(View()->Handle());
        POINT p{x, y};
        MapWindowPoints(form->ScrollBox1->Handle(), View()->Handle(), &p, 1);
        HDC dc = GetDC(View()->Handle());
        const COLORREF c = GetPixel(dc, p.x, p.y);
        ReleaseDC(View()->Handle(), dc);
        return static_cast<TColor>(c);
    }
    void ToggleEyedropper() { SendMessageW(form->Spoit1->Handle(), BM_CLICK, 0, 0); }
    std::wstring Panel(int i) { return StatusText(form->StatusBar1, i); }
    static std::wstring ReadOut(std::int64_t x, std::int64_t y) {
        return Format(L"R:%d, G:%d, B:%d", {y & 0xFF, (x >> 8) & 0xFF, x & 0xFF});
    }
};

}  // namespace

// Zoom x mouse position -> the pixel read out and named, on an odd-sized picture and at the far
// end of one wider than 16-bit coordinates reach.
TEST_F(ViewTest, EyedropperPicksThePixelUnderTheMouseAtEveryZoom) {
    struct Case {
        const char* name;
        int width, height;
        core::Zoom zoom;  // {0, 0}: fit
        bool farEnd;      // scrolled to the far right
        int x, y;         // in the scroll box; -1 for its last visible pixel of the picture
        std::int64_t px, py;
        const wchar_t* zoomText;
    } cases[] = {
        {"1/16", 37, 23, {1, 16}, false, 1, 0, 24, 8, L"6.25%"},
        {"1/3", 37, 23, {1, 3}, false, 2, 1, 7, 4, L"33.33%"},
        {"1", 37, 23, {1, 1}, false, 36, 22, 36, 22, L"100%"},
        {"3", 37, 23, {3, 1}, false, 7, 5, 2, 1, L"300%"},
        {"32", 37, 23, {32, 1}, false, 33, 95, 1, 2, L"3200%"},
        {"fit, first", 37, 23, {0, 0}, false, 0, 0, 0, 0, nullptr},
        {"fit, last", 37, 23, {0, 0}, false, -1, 0, 36, 0, nullptr},
        {"wide at 32, far end", 40000, 3, {32, 1}, true, -1, 0, 39999, 0, L"3200%"},
        // Three rows make one screen row: the middle one, or the last when fewer than the zoom.
        {"wide at 1/3, far end", 40000, 3, {1, 3}, true, -1, 0, 39997, 1, L"33.33%"},
        {"wide at 1/16, far end", 40000, 3, {1, 16}, true, -1, 0, 39992, 2, L"6.25%"},
        {"wide at 1, past 32767", 40000, 3, {1, 1}, true, -1, 2, 39999, 2, L"100%"},
    };
    int loadedWidth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.width != loadedWidth) {
            LoadPositions(c.width, c.height);
            loadedWidth = c.width;
            if (!form->Spoit1->Down()) ToggleEyedropper();
        }
        if (c.zoom.num == 0)
            View()->ZoomToFit();
        else
            View()->SetZoom(c.zoom, POINT{0, 0});
        form->ScrollBox1->SetHorzPosition(c.farEnd ? INT_MAX : 0);
        form->ScrollBox1->SetVertPosition(0);
        const int x = c.x >= 0 ? c.x : std::min(form->ScrollBox1->ClientWidth(), View()->Left() + View()->Width()) - 1;
        MouseInBox(WM_MOUSEMOVE, 0, x, c.y);
        EXPECT_EQ(Panel(0), ReadOut(c.px, c.py));
        const std::wstring position = Format(L"(%d, %d)  ", {c.px, c.py});
        EXPECT_EQ(Panel(2).substr(0, position.size()), position);
        if (c.zoomText) {
            EXPECT_EQ(Panel(2), position + c.zoomText);
        }
        // The pick takes the same pixel.
        MouseInBox(WM_LBUTTONUP, 0, x, c.y);
        EXPECT_EQ(WindowText(form->BVal1->Handle()), Format(L"B：%d", {c.px & 0xFF}));
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ViewTest, ReadOutClearsOffThePictureAndTheNewPanelNamesThePosition) {
    LoadPositions(20, 10);
    // In hand mode the position shows too; the colour read-out is the eyedropper's.
    MouseInBox(WM_MOUSEMOVE, 0, 3, 4);
    EXPECT_EQ(Panel(2), L"(3, 4)  100%");
    EXPECT_EQ(Panel(0), L"");
    ToggleEyedropper();
    MouseInBox(WM_MOUSEMOVE, 0, 3, 4);
    EXPECT_EQ(Panel(0), ReadOut(3, 4));
    // Into the empty part of the view: both clear, the zoom stays.
    SendMessageW(form->ScrollBox1->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(200, 150));
    EXPECT_EQ(Panel(0), L"");
    EXPECT_EQ(Panel(2), L"100%");
    // Out of the window's view altogether.
    MouseInBox(WM_MOUSEMOVE, 0, 5, 5);
    SendMessageW(View()->Handle(), WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(Panel(0), L"");
    EXPECT_EQ(Panel(2), L"100%");
    // A new picture opens at 100 % again.
    View()->SetZoom({4, 1});
    EXPECT_EQ(Panel(2), L"400%");
    LoadPositions(20, 10);
    EXPECT_EQ(View()->Zoom(), (core::Zoom{1, 1}));
    EXPECT_EQ(Panel(2), L"100%");
}

TEST_F(ViewTest, CtrlWheelZoomsAboutTheMouse) {
    LoadPositions(2000, 1500);
    // Far enough from the edges that no zoom below has to stop at one.
    form->ScrollBox1->SetHorzPosition(800);
    form->ScrollBox1->SetVertPosition(600);
    auto pixelUnder = [&](POINT inBox) {
        std::int64_t px = 0, py = 0;
        View()->PixelAt(inBox.x - View()->Left(), inBox.y - View()->Top(), px, py);
        return std::pair{px, py};
    };
    struct Turn {
        POINT at;
        int delta;
        core::Zoom zoom;
    } turns[] = {
        {{150, 140}, WHEEL_DELTA, {2, 1}},  {{200, 100}, WHEEL_DELTA, {3, 1}}, {{200, 100}, 60, {3, 1}},
        {{200, 100}, 60, {4, 1}},           {{250, 200}, -WHEEL_DELTA, {3, 1}}, {{250, 200}, -3 * WHEEL_DELTA, {2, 3}},
        {{180, 150}, -WHEEL_DELTA, {1, 2}},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.zoom.num * 100 / t.zoom.den);
        const auto before = pixelUnder(t.at);
        POINT screen = t.at;
        ClientToScreen(form->ScrollBox1->Handle(), &screen);
        // As the form hands it on: to the window under the mouse, the picture's.
        SendMessageW(View()->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, t.delta), MAKELPARAM(screen.x, screen.y));
        EXPECT_EQ(View()->Zoom(), t.zoom);
        const auto after = pixelUnder(t.at);
        // Reduced, a screen pixel covers several: the one it names stays within them.
        const std::int64_t slack = t.zoom.Enlarges() ? 0 : t.zoom.den / t.zoom.num;
        EXPECT_LE(std::abs(after.first - before.first), slack);
        EXPECT_LE(std::abs(after.second - before.second), slack);
    }
    // Without Ctrl the wheel scrolls as before.
    const int v = form->ScrollBox1->VertPosition();
    SendMessageW(View()->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    EXPECT_GT(form->ScrollBox1->VertPosition(), v);
    EXPECT_EQ(View()->Zoom(), (core::Zoom{1, 2}));
}

TEST_F(ViewTest, KeysScrollZoomAndFitWhileTheViewHasTheFocus) {
    LoadPositions(1500, 1200);
    auto* box = form->ScrollBox1;
    // Tab reaches the view: it follows the last control. A dotted frame shows where it is.
    SetFocus(form->ColorList1->Handle());
    Pump();
    const TColor corner[2] = {OnScreen(0, 0), OnScreen(1, 0)};
    Press(VK_TAB);
    ASSERT_EQ(GetFocus(), box->Handle());
    EXPECT_TRUE(OnScreen(0, 0) != corner[0] || OnScreen(1, 0) != corner[1]) << "no focus frame";
    struct Key {
        WORD key;
        int horz, vert;  // -1: the end of the range
    } keys[] = {
        {VK_RIGHT, 16, 0}, {VK_DOWN, 16, 16}, {VK_LEFT, 0, 16}, {VK_UP, 0, 0},
        {VK_END, -1, -1},  {VK_HOME, 0, 0},   {VK_NEXT, 0, box->ClientHeight() - 16},
        {VK_PRIOR, 0, 0},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.key);
        Press(k.key);
        EXPECT_EQ(box->HorzPosition(), k.horz < 0 ? box->HorzRange() - box->ClientWidth() : k.horz);
        EXPECT_EQ(box->VertPosition(), k.vert < 0 ? box->VertRange() - box->ClientHeight() : k.vert);
        EXPECT_EQ(GetFocus(), box->Handle());
    }
    EXPECT_EQ(form->SortTypeBox1->ItemIndex(), kQuickSort);

    // Ctrl+plus and Ctrl+minus step about the centre, Ctrl+0 is 1:1 and Ctrl+B fits.
    Press(VK_OEM_PLUS, {VK_CONTROL});
    EXPECT_EQ(View()->Zoom(), (core::Zoom{2, 1}));
    Press(VK_ADD, {VK_CONTROL});
    EXPECT_EQ(View()->Zoom(), (core::Zoom{3, 1}));
    Press(VK_OEM_MINUS, {VK_CONTROL});
    Press(VK_SUBTRACT, {VK_CONTROL});
    Press(VK_SUBTRACT, {VK_CONTROL});
    EXPECT_EQ(View()->Zoom(), (core::Zoom{2, 3}));
    Press('0', {VK_CONTROL});
    EXPECT_EQ(View()->Zoom(), (core::Zoom{1, 1}));
    Press('B', {VK_CONTROL});
    EXPECT_TRUE(View()->Fitted());
    EXPECT_LE(View()->Width(), box->ClientWidth());
    EXPECT_LE(View()->Height(), box->ClientHeight());
    EXPECT_TRUE(View()->Width() == box->ClientWidth() || View()->Height() == box->ClientHeight());
    // Fitted, the view follows the window's size.
    form->SetBounds(form->Left(), form->Top(), form->Width() + 100, form->Height() + 60);
    Pump();
    EXPECT_TRUE(View()->Width() == box->ClientWidth() || View()->Height() == box->ClientHeight());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ViewTest, GridSwitchesWithCtrlGAndShowsFrom8xOn) {
    LoadPositions(40, 30);
    const int edge = 3 * 8, inside = 3 * 8 + 4;  // column 3's first screen pixel and one inside
    View()->SetZoom({8, 1}, POINT{0, 0});
    const TColor plain = OnScreen(edge, inside);
    EXPECT_EQ(plain, OnScreen(inside, inside));
    Press('G', {VK_CONTROL});
    EXPECT_TRUE(View()->Grid());
    EXPECT_NE(OnScreen(edge, inside), plain);
    EXPECT_EQ(OnScreen(inside, inside), plain);
    // Below 8x the switch stays on but shows nothing.
    View()->SetZoom({6, 1}, POINT{0, 0});
    EXPECT_EQ(OnScreen(3 * 6, 3 * 6 + 3), OnScreen(3 * 6 + 3, 3 * 6 + 3));
    View()->SetZoom({8, 1}, POINT{0, 0});
    Press('G', {VK_CONTROL});
    EXPECT_FALSE(View()->Grid());
    EXPECT_EQ(OnScreen(edge, inside), plain);
}

// Opaque red, transparent, half-transparent blue and opaque white, at 16x: each transparent
// pixel covers four squares of the checkerboard.
TEST_F(ViewTest, TransparentPixelsShowOverTheCheckerboardAndReadAsStored) {
    bmptest::BmpRecipe recipe;
    recipe.width = 2;
    recipe.height = 2;
    recipe.bitCount = 32;
    recipe.rows = {{0xFFFF0000, 0x00123456}, {0x800000FF, 0xFFFFFFFF}};
    Load(bmptest::BuildBmp(recipe));
    View()->SetZoom({16, 1}, POINT{0, 0});
    EXPECT_EQ(OnScreen(4, 4), 0x0000FF);     // red (0x00BBGGRR)
    EXPECT_EQ(OnScreen(20, 4), 0xFFFFFF);    // transparent: the light square
    EXPECT_EQ(OnScreen(28, 4), 0xD8D8D8);    // and the dark one beside it
    EXPECT_EQ(OnScreen(4, 20), 0xFF7F7F);    // half blue over light
    EXPECT_EQ(OnScreen(12, 20), 0xEC6C6C);   // and over dark
    EXPECT_EQ(OnScreen(20, 20), 0xFFFFFF);
    // The eyedropper reads the stored colour; the view's panel adds the alpha.
    ToggleEyedropper();
    MouseInBox(WM_MOUSEMOVE, 0, 20, 4);
    EXPECT_EQ(Panel(0), L"R:18, G:52, B:86");
    EXPECT_EQ(Panel(2), L"(1, 0)  A:0  1600%");
    MouseInBox(WM_MOUSEMOVE, 0, 4, 20);
    EXPECT_EQ(Panel(2), L"(0, 1)  A:128  1600%");
    // A picture without transparency names no alpha.
    LoadPositions(4, 4);
    MouseInBox(WM_MOUSEMOVE, 0, 1, 1);
    EXPECT_EQ(Panel(2), L"(1, 1)  100%");
}

TEST_F(ViewTest, HighlightingDimsTheOtherColoursOnScreen) {
    Load(Bmp24({{0xFF0000, 0x00FF00, 0xFF0000, 0x0000FF}}));
    View()->SetZoom({8, 1}, POINT{0, 0});
    View()->SetHighlightColors({0xFF0000});
    EXPECT_EQ(OnScreen(4, 4), 0x0000FF);
    EXPECT_EQ(OnScreen(20, 4), 0x0000FF);
    for (int x : {12, 28}) {
        const TColor c = OnScreen(x, 5);
        EXPECT_EQ(c & 0xFF, (c >> 8) & 0xFF) << "grey";
        EXPECT_EQ(c & 0xFF, (c >> 16) & 0xFF) << "grey";
    }
    View()->SetHighlightColors({});
    EXPECT_EQ(OnScreen(12, 5), 0x00FF00);
}

TEST_F(ViewTest, ShowPixelScrollsItIntoViewAndFramesIt) {
    LoadPositions(3000, 2000);
    auto* box = form->ScrollBox1;
    View()->ShowPixel(2500, 1800);
    EXPECT_TRUE(View()->PixelMarked());
    // Centred: the pixel sits in the middle of the box.
    const int cx = 2500 - box->HorzPosition(), cy = 1800 - box->VertPosition();
    EXPECT_NEAR(cx, box->ClientWidth() / 2, 1);
    EXPECT_NEAR(cy, box->ClientHeight() / 2, 1);
    // The frame: white next to the pixel's block (5 x 5 at the least), black further out.
    EXPECT_EQ(OnScreen(cx - 3, cy), 0xFFFFFF);
    EXPECT_EQ(OnScreen(cx - 4, cy), 0x000000);
    EXPECT_EQ(OnScreen(cx + 5, cy), 0x000000);
    // A pixel in view is marked where it is.
    const int h = box->HorzPosition(), v = box->VertPosition();
    View()->ShowPixel(2500 + 20, 1800 - 20);
    EXPECT_EQ(box->HorzPosition(), h);
    EXPECT_EQ(box->VertPosition(), v);
    EXPECT_NE(OnScreen(cx - 4, cy), 0x000000);
    EXPECT_EQ(OnScreen(cx + 20 - 4, cy - 20), 0x000000);
    View()->ClearPixelMark();
    EXPECT_FALSE(View()->PixelMarked());
    EXPECT_NE(OnScreen(cx + 20 - 4, cy - 20), 0x000000);
    // A new picture drops the mark.
    View()->ShowPixel(10, 10);
    LoadPositions(30, 30);
    EXPECT_FALSE(View()->PixelMarked());
}

// The bar paints only what a resize uncovers unless told otherwise; the grip's marks then stayed.
TEST_F(ViewTest, StatusBarIsRepaintedWholeAfterAResize) {
    Create();
    Pump();
    HWND bar = form->StatusBar1->Handle();
    UpdateWindow(bar);
    form->SetBounds(form->Left(), form->Top(), form->Width() + 150, form->Height());
    RECT update{}, client{};
    GetUpdateRect(bar, &update, FALSE);
    GetClientRect(bar, &client);
    EXPECT_EQ(update.left, 0);
    EXPECT_EQ(update.right, client.right);
    // The view's panel keeps its width at the right; the file's takes the rest.
    RECT parts[3]{};
    for (int i = 0; i < 3; ++i) SendMessageW(bar, SB_GETRECT, i, reinterpret_cast<LPARAM>(&parts[i]));
    EXPECT_EQ(parts[0].right - parts[0].left, form->Scale(140));
    EXPECT_EQ(parts[2].right, client.right);
    EXPECT_GE(parts[1].right - parts[1].left, form->Scale(140));
    // The empty view says what to do.
    EXPECT_NE(WindowText(form->ScrollBox1->Handle()).find(L"ドロップ"), std::wstring::npos);
}

// The widest pick read-outs end inside the panel and apart, whatever the font makes of the
// full-width colon.
TEST_F(ViewTest, PickedBlueShowsAllItsDigits) {
    Load(Bmp24({{0xFFFFFF}}));
    ToggleEyedropper();
    MouseInBox(WM_LBUTTONUP, 0, 0, 0);
    ASSERT_EQ(WindowText(form->BVal1->Handle()), L"B：255");
    EXPECT_LE(form->BVal1->Left() + form->BVal1->Width(), form->Panel1->ClientWidth());
    EXPECT_GT(form->BVal1->Left(), form->GVal1->Left() + form->GVal1->Width());
    EXPECT_GT(form->GVal1->Left(), form->RVal1->Left() + form->RVal1->Width());
    EXPECT_GE(form->RVal1->Left(), 0);
}
