// The eyedropper, hand panning and the wheel, driven with mouse messages sent to the image and
// the scroll box, on small pictures and on pictures past what 16-bit window coordinates reach.
#include <algorithm>
#include <climits>

#include "core/ScopeExit.h"
#include "gui/GuiTest.h"

using namespace platform;
using namespace guitest;

namespace {

class EyedropperTest : public MainWindowTest {
protected:
    void LoadPicture(int width, int height, std::uint32_t corner = 0xFF0000) {
        bmptest::BmpRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.bitCount = 8;
        recipe.palette = {0x808080, corner, 0x0000FF};
        recipe.rows = {{1, 2}};  // top-left pixel is the corner colour, its right neighbour blue
        Create();
        form->LoadImageFile(WriteFile(L"pic.bmp", bmptest::BuildBmp(recipe)));
        Pump();
    }
    // A mouse message at picture point (x, y), sent as the system would: in the coordinates of
    // the image's window, wherever the view has scrolled that window's origin to.
    LRESULT Mouse(UINT msg, WPARAM keys, int x, int y) {
        return MouseInBox(msg, keys, x - form->ScrollBox1->HorzPosition(), y - form->ScrollBox1->VertPosition());
    }
    // The same at a point of the scroll box's client area.
    LRESULT MouseInBox(UINT msg, WPARAM keys, int x, int y) {
        POINT p{x, y};
        MapWindowPoints(form->ScrollBox1->Handle(), form->Image1->Handle(), &p, 1);
        return SendMessageW(form->Image1->Handle(), msg, keys, MAKELPARAM(static_cast<short>(p.x), static_cast<short>(p.y)));
    }
    void ToggleEyedropper() { SendMessageW(form->Spoit1->Handle(), BM_CLICK, 0, 0); }
    // The colour (0x00BBGGRR) the image's window shows at a point of the scroll box's client area.
    TColor Shown(int x, int y) {
        HWND image = form->Image1->Handle();
        RECT client{};
        GetClientRect(image, &client);
        TBitmap shot;
        shot.SetSize(client.right, client.bottom);
        SendMessageW(image, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.Canvas().Handle()), PRF_CLIENT);
        POINT p{x, y};
        MapWindowPoints(form->ScrollBox1->Handle(), image, &p, 1);
        return shot.Canvas().Pixels(p.x, p.y);
    }
    std::wstring Text(TControl* c) { return WindowText(c->Handle()); }
    void ExpectPicked(const wchar_t* r, const wchar_t* g, const wchar_t* b) {
        EXPECT_EQ(Text(form->RVal1), r);
        EXPECT_EQ(Text(form->GVal1), g);
        EXPECT_EQ(Text(form->BVal1), b);
    }
};

}  // namespace

TEST_F(EyedropperTest, ReadsOutAndPicksTheColourUnderTheMouse) {
    LoadPicture(4, 3);
    ToggleEyedropper();
    EXPECT_EQ(SendMessageW(form->Spoit1->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(form->Image1->Cursor(), crSpoitIcon);
    EXPECT_EQ(StatusText(form->StatusBar1, 0), L"");  // unchanged until the mouse moves

    Mouse(WM_MOUSEMOVE, 0, 0, 0);
    EXPECT_EQ(StatusText(form->StatusBar1, 0), L"R:255, G:0, B:0");
    ExpectPicked(L"R：0", L"G：0", L"B：0");  // a move without a button picks nothing
    EXPECT_EQ(form->ColorPanel1->Color(), clBlack);

    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, 0, 0);  // a press does nothing
    ExpectPicked(L"R：0", L"G：0", L"B：0");
    Mouse(WM_LBUTTONUP, 0, 0, 0);
    ExpectPicked(L"R：255", L"G：0", L"B：0");
    EXPECT_EQ(form->ColorPanel1->Color(), 0x0000FF);  // red in the lowest byte

    // Dragging with the left button picks as it goes.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, 0, 0);
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, 1, 0);
    ExpectPicked(L"R：0", L"G：0", L"B：255");
    EXPECT_EQ(StatusText(form->StatusBar1, 0), L"R:0, G:0, B:255");
    // The release outside the picture still arrives and picks the invalid colour.
    Mouse(WM_LBUTTONUP, 0, 50, 60);
    ExpectPicked(L"R：255", L"G：255", L"B：255");
    EXPECT_EQ(static_cast<std::uint32_t>(form->ColorPanel1->Color()), 0xFFFFFFFFu);

    // Any button's release picks.
    for (auto [down, up] : {std::pair{WM_RBUTTONDOWN, WM_RBUTTONUP}, std::pair{WM_MBUTTONDOWN, WM_MBUTTONUP}}) {
        Mouse(down, 0, 2, 2);
        Mouse(up, 0, 0, 0);
        ExpectPicked(L"R：255", L"G：0", L"B：0");
        form->ColorPanel1->SetColor(clBlack);
    }
    EXPECT_FALSE(form->Panning());

    ToggleEyedropper();
    EXPECT_EQ(SendMessageW(form->Spoit1->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(StatusText(form->StatusBar1, 0), L"");
    EXPECT_EQ(form->Image1->Cursor(), crHandOpen);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(EyedropperTest, PickedColourIsWhatTheOccurrenceCountCounts) {
    LoadPicture(3, 2);
    ToggleEyedropper();
    Mouse(WM_LBUTTONUP, 0, 0, 0);
    SendMessageW(form->CountOfColor1->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(Text(form->Sel1), L"1");
    EXPECT_EQ(Text(form->Per1), L"16.667%");
    // After the conversion the read-out still sees the same colours.
    Mouse(WM_MOUSEMOVE, 0, 1, 0);
    EXPECT_EQ(StatusText(form->StatusBar1, 0), L"R:0, G:0, B:255");
}

TEST_F(EyedropperTest, HandDragScrollsThePictureWithinItsRange) {
    LoadPicture(1500, 1200);
    auto* box = form->ScrollBox1;
    ASSERT_GT(box->HorzRange(), box->ClientWidth());

    // A click without movement scrolls nothing; the closed hand shows while the button is down.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, 100, 100);
    EXPECT_TRUE(form->Panning());
    EXPECT_EQ(Screen->Cursor(), crHandClose);
    Mouse(WM_LBUTTONUP, 0, 100, 100);
    EXPECT_FALSE(form->Panning());
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_EQ(box->HorzPosition(), 0);
    EXPECT_EQ(box->VertPosition(), 0);

    // Dragging up and left by (30, 20) scrolls by the same amounts.
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, 100, 100);
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, 70, 80);
    EXPECT_EQ(box->HorzPosition(), 30);
    EXPECT_EQ(box->VertPosition(), 20);
    EXPECT_EQ(form->Image1->Left(), -30);
    // The grabbed point is under the mouse again at (100, 100) in picture coordinates; dragging
    // right by 30 more from there stops at 0.
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, 160, 150);
    EXPECT_EQ(box->HorzPosition(), 0);
    EXPECT_EQ(box->VertPosition(), 0);
    // Far up and left: both positions stop at their maxima.
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, -5000, -5000);
    EXPECT_EQ(box->HorzPosition(), box->HorzRange() - box->ClientWidth());
    EXPECT_EQ(box->VertPosition(), box->VertRange() - box->ClientHeight());
    Mouse(WM_LBUTTONUP, 0, 0, 0);

    // A right or middle press starts no pan.
    Mouse(WM_RBUTTONDOWN, MK_RBUTTON, 10, 10);
    EXPECT_FALSE(form->Panning());
    Mouse(WM_RBUTTONUP, 0, 10, 10);
    Mouse(WM_MBUTTONDOWN, MK_MBUTTON, 10, 10);
    EXPECT_FALSE(form->Panning());
    Mouse(WM_MBUTTONUP, 0, 10, 10);

    // Releasing the right button during a left pan ends it: the left button alone scrolls nothing.
    const int h = box->HorzPosition(), v = box->VertPosition();
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, 300, 300);
    Mouse(WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, 300, 300);
    Mouse(WM_RBUTTONUP, MK_LBUTTON, 300, 300);
    EXPECT_FALSE(form->Panning());
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, 400, 400);
    EXPECT_EQ(box->HorzPosition(), h);
    EXPECT_EQ(box->VertPosition(), v);
    Mouse(WM_LBUTTONUP, 0, 400, 400);
}

TEST_F(EyedropperTest, WheelOverThePictureScrollsItWhereverTheFocusIs) {
    LoadPicture(1500, 1200);
    SetFocus(form->Open2->Handle());
    RECT box{};
    GetWindowRect(form->ScrollBox1->Handle(), &box);
    SetCursorPos(box.left + 20, box.top + 20);
    // As the system sends it: to the focused button, screen coordinates of the mouse.
    SendMessageW(form->Open2->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA),
                 MAKELPARAM(box.left + 20, box.top + 20));
    EXPECT_GT(form->ScrollBox1->VertPosition(), 0);
    const int v = form->ScrollBox1->VertPosition();
    SendMessageW(form->Open2->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(box.left + 20, box.top + 20));
    EXPECT_LT(form->ScrollBox1->VertPosition(), v);
}

TEST_F(EyedropperTest, SmallPictureDoesNotPan) {
    LoadPicture(20, 10);
    Mouse(WM_LBUTTONDOWN, MK_LBUTTON, 10, 5);
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, 0, 0);
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, 19, 9);
    Mouse(WM_LBUTTONUP, 0, 19, 9);
    EXPECT_EQ(form->ScrollBox1->HorzPosition(), 0);
    EXPECT_EQ(form->ScrollBox1->VertPosition(), 0);
    EXPECT_EQ(form->Image1->Left(), 0);
}

// Windows and mouse messages carry 16-bit coordinates; these pictures reach far past them, and
// their far end must be shown, read, picked, counted and panned as exactly as their start.
TEST_F(EyedropperTest, PicturesBeyondSixteenBitCoordinatesWorkToTheirFarEnd) {
    struct Case {
        const char* name;
        int width, height;
        std::vector<POINT> marks;  // pixels of the marked colour; the first is read and picked
    } cases[] = {
        {"tall", 16, 40000, {{3, 39990}, {15, 39999}, {0, 32768}}},
        {"wide", 40000, 16, {{39990, 3}, {39999, 15}, {32768, 0}}},
    };
    Create();
    auto* box = form->ScrollBox1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bmptest::BmpRecipe recipe;
        recipe.width = c.width;
        recipe.height = c.height;
        recipe.bitCount = 1;
        recipe.palette = {0x000000, 0x123456};
        recipe.rows.resize(static_cast<size_t>(c.height));
        for (POINT m : c.marks) {
            auto& row = recipe.rows[static_cast<size_t>(m.y)];
            row.resize(static_cast<size_t>(c.width));
            row[static_cast<size_t>(m.x)] = 1;
        }
        form->LoadImageFile(WriteFile(L"far.bmp", bmptest::BuildBmp(recipe)));
        Pump();
        EXPECT_EQ(box->HorzRange(), c.width);
        EXPECT_EQ(box->VertRange(), c.height);

        // View the far end.
        box->SetHorzPosition(INT_MAX);
        box->SetVertPosition(INT_MAX);
        const int endX = std::max(0, c.width - box->ClientWidth());
        const int endY = std::max(0, c.height - box->ClientHeight());
        EXPECT_EQ(box->HorzPosition(), endX);
        EXPECT_EQ(box->VertPosition(), endY);
        EXPECT_EQ(form->Image1->Left(), -endX);
        EXPECT_EQ(form->Image1->Top(), -endY);
        const POINT mark = c.marks[0];
        EXPECT_EQ(Shown(mark.x - endX, mark.y - endY), 0x563412);
        EXPECT_EQ(Shown(mark.x - endX + 1, mark.y - endY), 0x000000);

        // Read it out and pick it; its neighbour reads black.
        if (!form->Spoit1->Down()) ToggleEyedropper();
        Mouse(WM_MOUSEMOVE, 0, mark.x + 1, mark.y);
        EXPECT_EQ(StatusText(form->StatusBar1, 0), L"R:0, G:0, B:0");
        Mouse(WM_MOUSEMOVE, 0, mark.x, mark.y);
        EXPECT_EQ(StatusText(form->StatusBar1, 0), L"R:18, G:52, B:86");
        Mouse(WM_LBUTTONUP, 0, mark.x, mark.y);
        ExpectPicked(L"R：18", L"G：52", L"B：86");

        // Count it.
        SendMessageW(form->CountOfColor1->Handle(), BM_CLICK, 0, 0);
        EXPECT_EQ(Text(form->Sel1), std::to_wstring(c.marks.size()));

        // Pan from the mark by 25 pixels towards the start and back: the view follows exactly.
        ToggleEyedropper();
        const POINT at{mark.x - endX, mark.y - endY};
        MouseInBox(WM_LBUTTONDOWN, MK_LBUTTON, at.x, at.y);
        MouseInBox(WM_MOUSEMOVE, MK_LBUTTON, at.x + 25, at.y + 25);
        EXPECT_EQ(box->HorzPosition(), std::max(0, endX - 25));
        EXPECT_EQ(box->VertPosition(), std::max(0, endY - 25));
        MouseInBox(WM_MOUSEMOVE, MK_LBUTTON, at.x, at.y);
        EXPECT_EQ(box->HorzPosition(), endX);
        EXPECT_EQ(box->VertPosition(), endY);
        MouseInBox(WM_LBUTTONUP, 0, at.x, at.y);
        EXPECT_FALSE(form->Panning());
        EXPECT_EQ(Shown(at.x, at.y), 0x563412);
    }
    EXPECT_TRUE(Errors().empty());
}

// Fine-grained wheels and touchpads send a fraction of a notch at a time; the user's setting says
// how far a notch goes.
TEST_F(EyedropperTest, WheelFollowsTheSettingAndKeepsPartialTurns) {
    LoadPicture(1500, 1200);
    auto* box = form->ScrollBox1;
    UINT lines = 3, chars = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    SystemParametersInfoW(SPI_GETWHEELSCROLLCHARS, 0, &chars, 0);
    core::ScopeExit restore([&] {
        SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, lines, nullptr, 0);
        SystemParametersInfoW(SPI_SETWHEELSCROLLCHARS, chars, nullptr, 0);
    });
    const int page = -1;  // a page: the visible height
    struct Case {
        const char* name;
        UINT perNotch;  // lines and characters alike
        UINT msg;
        WORD keys;
        std::vector<int> deltas;
        int horz, vert;
    } cases[] = {
        {"a notch down", 3, WM_MOUSEWHEEL, 0, {-120}, 0, 48},
        {"a notch in thirds", 3, WM_MOUSEWHEEL, 0, {-40, -40, -40}, 0, 48},
        {"a third of a notch", 3, WM_MOUSEWHEEL, 0, {-40}, 0, 16},
        {"a notch in steps of 1", 3, WM_MOUSEWHEEL, 0, std::vector<int>(120, -1), 0, 48},
        {"down and half back", 3, WM_MOUSEWHEEL, 0, {-120, 60}, 0, 24},
        {"five lines", 5, WM_MOUSEWHEEL, 0, {-120}, 0, 80},
        {"a page", WHEEL_PAGESCROLL, WM_MOUSEWHEEL, 0, {-120}, 0, page},
        {"shift turns it sideways", 3, WM_MOUSEWHEEL, MK_SHIFT, {-120}, 48, 0},
        {"tilt right", 3, WM_MOUSEHWHEEL, 0, {120}, 48, 0},
        {"tilt in quarters", 3, WM_MOUSEHWHEEL, 0, {30, 30, 30, 30}, 48, 0},
    };
    RECT r{};
    GetWindowRect(box->Handle(), &r);
    const LPARAM at = MAKELPARAM(r.left + 20, r.top + 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, c.perNotch, nullptr, 0);
        SystemParametersInfoW(SPI_SETWHEELSCROLLCHARS, c.perNotch, nullptr, 0);
        box->SetHorzPosition(0);
        box->SetVertPosition(0);
        for (int delta : c.deltas)
            EXPECT_EQ(SendMessageW(box->Handle(), c.msg, MAKEWPARAM(c.keys, delta), at), 0) << "handled";
        EXPECT_EQ(box->HorzPosition(), c.horz);
        EXPECT_EQ(box->VertPosition(), c.vert == page ? box->ClientHeight() : c.vert);
    }
}
