// Tests of the sample gauge and the framed gauge, judged by the pixels they paint.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "components/GaugeEx.h"
#include "platform/Controls.h"
#include "platform/Gauges.h"
#include "platform/Graphics.h"
#include "platform/Handles.h"

using namespace platform;

namespace {

// A colour neither gauge ever paints: left where a render did not reach.
constexpr COLORREF kUnpainted = RGB(1, 2, 3);

// Pixels run row by row from the top, so (x, y) sits at y * width + x. Access goes through
// vector::at, so reading a picture that Render had to return without pixels throws instead of
// reading stray memory. An x past the width is not caught; it lands in the next row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
    COLORREF At(int x, int y) const { return pixels.at(static_cast<size_t>(y * width + x)); }
};

// Theme-dependent colours such as clBtnShadow have to be resolved to a real RGB value before they
// can be compared with pixels read back from a bitmap.
COLORREF Rgb(TColor color) { return static_cast<COLORREF>(ColorToRGB(color)); }

// Asks the control to paint itself into a fresh 32-bit picture of its size.
Picture Render(TControl& control) {
    Picture picture;
    picture.width = control.Width();
    picture.height = control.Height();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;  // top-down: row y starts at y * width
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // Declared before the DC, so the DC is destroyed first and the bitmap after it.
    UniqueBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    UniqueMemoryDC dc(CreateCompatibleDC(nullptr));
    // ADD_FAILURE records the failure but does not leave the function, hence the second test of
    // the same condition. The picture then keeps its size and has no pixels.
    if (!bitmap || !dc) ADD_FAILURE() << "cannot make the render target";
    if (!bitmap || !dc) return picture;
    {
        SelectGuard select(dc.Get(), bitmap.Get());
        RECT all{0, 0, picture.width, picture.height};
        UniqueBrush fill(CreateSolidBrush(kUnpainted));
        // Everything gets the marker colour first, so a pixel the control leaves out differs from
        // the expected picture instead of matching by luck.
        FillRect(dc.Get(), &all, fill.Get());
        // The message carries the target DC, so the control draws into the bitmap even while the
        // host is hidden. SendMessageW returns after the handler has run, so the drawing has been
        // issued by the next line.
        SendMessageW(control.Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.Get()), PRF_CLIENT);
        // GDI may hold drawing calls back in a batch. They have to be flushed before the section's
        // memory is read directly.
        GdiFlush();
    }
    // This memory belongs to the bitmap and goes away with it, so the pixels are copied out before
    // returning.
    const auto* words = static_cast<const std::uint32_t*>(bits);
    // Rows of 32-bit pixels need no padding, so the whole picture can be read as one run of width
    // * height words.
    for (int i = 0; i < picture.width * picture.height; ++i) {
        const std::uint32_t w = words[i];  // 0x00RRGGBB
        // The section stores red in the high byte and COLORREF in the low one, so the channels are
        // taken apart and rebuilt: the word 0x00112233 becomes the COLORREF 0x00332211.
        picture.pixels.push_back(RGB((w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF));
    }
    return picture;
}

::testing::AssertionResult SamePicture(const Picture& actual, const Picture& expected) {
    // Checked first because the loops below use the actual size to index both pictures.
    if (actual.width != expected.width || actual.height != expected.height)
        return ::testing::AssertionFailure() << "sizes differ";
    // Counts all mismatches, while the text is formatted for the first one alone: the increment
    // sits behind the colour comparison and yields 0 just once.
    int differing = 0;
    std::string first;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            if (actual.At(x, y) != expected.At(x, y) && differing++ == 0) {
                char text[96];
                // The values are printed as raw COLORREFs, so the digits read blue, green, red:
                // pure red appears as 0000FF.
                std::snprintf(text, sizeof text, "(%d,%d) is %06lX, expected %06lX", x, y,
                              static_cast<unsigned long>(actual.At(x, y)),
                              static_cast<unsigned long>(expected.At(x, y)));
                first = text;
            }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ, first " << first;
}

// The gauges' parent: a top-level window without caption or frame. Under Wine such a window is
// not handed to a window manager, so destroying it does not wait for one that is not there.
class THost : public TControl {
public:
    // The bounds are set before the window is created, and the window is created at once so that
    // gauges get a parent that already has a handle.
    explicit THost(TComponent* AOwner) : TControl(AOwner) {
        SetBounds(0, 0, 320, 200);
        CreateHandle();
    }

protected:
    // CreateHandle is called from THost's own constructor body, where virtual calls already reach
    // this override. An override in a class derived from THost would not be reached from there.
    void FillCreateParams(CreateParams& params) override {
        params.className = OwnClass();
        // WS_VISIBLE is left out, so the host starts hidden; tests that look at update regions
        // have to show it first. WS_CLIPCHILDREN keeps the host's own painting off the gauges.
        params.style = WS_POPUP | WS_CLIPCHILDREN;
    }
};

// GoogleTest builds a new fixture object for each test, so no test sees another's host or gauges.
class GaugeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host = new THost(Application);
    }
    // The handler is cleared because Application outlives the test:
    // FailingHookReachesTheApplicationAndTheNextPaintWorks installs a lambda that refers to a
    // local variable, which is gone once the test body has ended.
    void TearDown() override {
        delete Host;
        Application->OnException = nullptr;
    }
    // Builds a gauge with the host as both owner and parent. Tests may delete the result early;
    // those that don't leave it to the host. The offset of 8 keeps the sizes used here within the
    // host's 320 x 200 area, so the gauge can really be painted.
    template <class T>
    T* Make(int width, int height) {
        auto* gauge = new T(Host);
        gauge->SetParent(Host);
        gauge->SetBounds(8, 8, width, height);
        return gauge;
    }
    // Gives both gauges the same picture-relevant settings.
    static void Configure(TGauge& gauge, int progress, bool showText) {
        // The two classes start with different colours, so both have to be set explicitly before
        // their pictures can be compared pixel by pixel. Taking a TGauge& lets the same settings
        // serve TGaugeEx.
        gauge.SetForeColor(clGreen);
        gauge.SetBackColor(clWhite);
        gauge.SetProgress(progress);
        gauge.SetShowText(showText);
    }
    THost* Host = nullptr;
};

// --- TGauge ------------------------------------------------------------------------------------

TEST_F(GaugeTest, DefaultsOfBothGauges) {
    // The caption is expected to read 0% straight away, before any setter has run.
    auto* plain = Make<TGauge>(100, 20);
    EXPECT_EQ(plain->Kind(), gkHorizontalBar);
    EXPECT_EQ(plain->MinValue(), 0);
    EXPECT_EQ(plain->MaxValue(), 100);
    EXPECT_EQ(plain->Progress(), 0);
    EXPECT_TRUE(plain->ShowText());
    EXPECT_EQ(plain->BorderStyle(), bsSingle);
    EXPECT_EQ(plain->ForeColor(), clBlack);
    EXPECT_EQ(plain->BackColor(), clWhite);
    EXPECT_EQ(plain->Caption(), L"0%");

    // The framed gauge shares the range, text and border defaults but has its own bar and
    // background colours, which is why the comparing tests call Configure.
    auto* framed = Make<TGaugeEx>(100, 20);
    EXPECT_EQ(framed->BottomColor(), clBtnHighlight);
    EXPECT_EQ(framed->BolderWidth(), 1);
    EXPECT_TRUE(framed->Ctrl3D());
    EXPECT_EQ(framed->TopColor(), clBtnShadow);
    EXPECT_FALSE(framed->OnMouseIn || framed->OnMouseOut || framed->OnCustomDraw);
    EXPECT_EQ(framed->BackColor(), clBtnFace);
    EXPECT_EQ(framed->ForeColor(), clActiveCaption);
    EXPECT_EQ(framed->MaxValue(), 100);
    EXPECT_EQ(framed->Progress(), 0);
    EXPECT_TRUE(framed->ShowText());
    EXPECT_EQ(framed->BorderStyle(), bsSingle);
}

// The table covers clamping at both ends, truncation and the two arithmetic extremes. For
// INT_MIN..INT_MAX at 0, the distance from the minimum is 2147483648 out of a span of 4294967295,
// which truncates to 50%; neither number fits in a signed 32-bit int.
TEST_F(GaugeTest, ProgressIsClampedAndItsTruncatedPercentIsTheWindowText) {
    struct Case {
        int min, max, set, progress;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, 100, 42, 42, L"42%"},
        {0, 100, 150, 100, L"100%"},
        {0, 100, -5, 0, L"0%"},
        {0, 3, 2, 2, L"66%"},                       // 66.67 truncates
        {-50, 50, 0, 0, L"50%"},
        {10, 20, 5, 10, L"0%"},
        {INT_MIN, INT_MAX, 0, 0, L"50%"},           // the span does not fit in 32 bits
        {INT_MIN, INT_MAX, INT_MAX, INT_MAX, L"100%"},
        {7, 7, 9, 7, L"0%"},                        // an empty range divides by nothing
    };
    for (const Case& c : cases) {
        auto* gauge = Make<TGauge>(100, 20);
        // The range goes in before the progress, because the clamp uses the bounds in force at
        // that moment. With 10..20, setting 5 gives 10, which is 0% of the range.
        gauge->SetMinValue(c.min);
        gauge->SetMaxValue(c.max);
        gauge->SetProgress(c.set);
        EXPECT_EQ(gauge->Progress(), c.progress) << c.min << ".." << c.max << " set " << c.set;
        // The text is fetched by message, as another program would see it. Sixteen characters
        // leave ample room for "100%" and its terminator.
        wchar_t text[16] = {};
        SendMessageW(gauge->Handle(), WM_GETTEXT, 16, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, c.text) << c.min << ".." << c.max << " set " << c.set;
        delete gauge;
    }

    // Narrowing the range pulls Progress along, and a bound moved past the other drags it too.
    auto* gauge = Make<TGauge>(100, 20);
    // 80 is pulled down to the new maximum of 50, which is then 100%. A minimum of 60 next lifts
    // both the maximum and the progress to 60.
    gauge->SetProgress(80);
    gauge->SetMaxValue(50);
    EXPECT_EQ(gauge->Progress(), 50);
    EXPECT_EQ(gauge->Caption(), L"100%");
    gauge->SetMinValue(60);
    EXPECT_EQ(gauge->MaxValue(), 60);
    EXPECT_EQ(gauge->Progress(), 60);
}

// Builds the expected picture by arithmetic and compares every pixel. The text is switched off,
// since glyphs would cover the edge between bar and background.
TEST_F(GaugeTest, BarFillsTheShareOfTheInsideThatProgressHasOfTheRange) {
    struct Case {
        TBorderStyle border;
        int progress;
    };
    for (const Case& c : {Case{bsNone, 50}, Case{bsSingle, 50}, Case{bsSingle, 25}}) {
        auto* gauge = Make<TGauge>(102, 10);
        Configure(*gauge, c.progress, false);
        gauge->SetBorderStyle(c.border);
        const int inset = c.border == bsSingle ? 1 : 0;
        // With a border the inside is 100 columns wide, so one column stands for one percent: at
        // 25 the split is 1 + 100 * 25 / 100 = 26, and columns 1 to 25 are bar. Without a border,
        // 50 gives 102 * 50 / 100 = 51.
        const int split = inset + (102 - 2 * inset) * c.progress / 100;
        Picture expected{102, 10, {}};
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 102; ++x) {
                const bool edge = x < inset || y < inset || x >= 102 - inset || y >= 10 - inset;
                // The edge is tested first because the left border columns also satisfy x < split.
                expected.pixels.push_back(edge ? RGB(0, 0, 0) : x < split ? Rgb(clGreen) : Rgb(clWhite));
            }
        EXPECT_TRUE(SamePicture(Render(*gauge), expected))
            << (c.border == bsSingle ? "bsSingle " : "bsNone ") << c.progress;
        delete gauge;
    }
}

TEST_F(GaugeTest, PercentageIsWrittenCentredInTheOtherPartsColour) {
    // At 0 the text lies on the background in the bar colour; at 100 on the bar in the background
    // colour. Without ShowText the picture is the plain fill.
    struct Case {
        // fill is the plain colour expected around the text and ink the colour of the glyphs. The
        // row without text leaves ink at 0, as it is not looked at there.
        int progress;
        bool showText;
        COLORREF fill, ink;
    };
    const Case cases[] = {
        {0, true, Rgb(clWhite), Rgb(clGreen)},
        {100, true, Rgb(clGreen), Rgb(clWhite)},
        {0, false, Rgb(clWhite), 0},
    };
    for (const Case& c : cases) {
        auto* gauge = Make<TGauge>(120, 24);
        Configure(*gauge, c.progress, c.showText);
        gauge->SetBorderStyle(bsNone);
        const Picture picture = Render(*gauge);
        // The picture holds its own copy of the pixels, so the gauge can go before they are
        // examined.
        delete gauge;
        // The extremes start beyond either end, so the first inked pixel sets both.
        int inkLeft = INT_MAX, inkRight = -1, inked = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                // Whatever is not the fill counts as text, blended glyph edges included.
                if (picture.At(x, y) == c.fill) continue;
                ++inked;
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
            }
        if (!c.showText) {
            EXPECT_EQ(inked, 0);
            continue;
        }
        EXPECT_GT(inked, 10) << "progress " << c.progress;
        // Columns run from 0 to 119, so their middle is 59.5. The tolerance allows for glyphs
        // whose ink is not symmetrical in their cells. The vertical position is not checked.
        EXPECT_NEAR((inkLeft + inkRight) / 2.0, 59.5, 3.0) << "progress " << c.progress;
        // Smoothed glyph edges may blend, but the text's own colour must be there.
        bool hasInk = false;
        for (COLORREF p : picture.pixels) hasInk = hasInk || p == c.ink;
        EXPECT_TRUE(hasInk) << "progress " << c.progress;
    }
}

// --- TGaugeEx ----------------------------------------------------------------------------------

// The plain gauge's picture with the frame's rings laid over its outer pixels.
Picture FramedPicture(const Picture& plain, int rings, COLORREF top, COLORREF bottom) {
    Picture expected = plain;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x) {
            // A pixel's ring is its distance to the nearest edge: in a 60 x 18 picture, (2, 5)
            // gives min(2, 5, 57, 12) = 2, the third ring.
            const int ring = std::min({x, y, plain.width - 1 - x, plain.height - 1 - y});
            if (ring >= rings) continue;
            // Decides who owns the corners: top right and bottom left go to the bottom colour, and
            // just the top left corner keeps the top colour.
            const bool rightOrBottom = x == plain.width - 1 - ring || y == plain.height - 1 - ring;
            expected.pixels[static_cast<size_t>(y * plain.width + x)] = rightOrBottom ? bottom : top;
        }
    return expected;
}

TEST_F(GaugeTest, FrameRingsCoverTheOuterPixelsOfThePlainGauge) {
    struct Case {
        int rings;
        bool defaultColors;
        int width, height;
    };
    // In the 30 x 8 case the innermost ring is number 3, so nine rings leave nothing of the plain
    // gauge visible.
    const Case cases[] = {
        {1, true, 60, 18},   // system shadow and highlight
        {3, false, 60, 18},
        {9, false, 30, 8},   // more rings than fit: they meet in the middle
    };
    for (const Case& c : cases) {
        auto* plain = Make<TGauge>(c.width, c.height);
        Configure(*plain, 50, true);
        auto* gauge = Make<TGaugeEx>(c.width, c.height);
        Configure(*gauge, 50, true);
        gauge->SetBolderWidth(c.rings);
        if (!c.defaultColors) {
            gauge->SetTopColor(clRed);
            gauge->SetBottomColor(clBlue);
        }
        // The expectation starts from the plain gauge's own rendering, so bar and text must match
        // exactly wherever the frame does not lie. The colours are read from the gauge so that the
        // case with default colours works too.
        const Picture expected =
            FramedPicture(Render(*plain), c.rings, Rgb(gauge->TopColor()), Rgb(gauge->BottomColor()));
        EXPECT_TRUE(SamePicture(Render(*gauge), expected)) << c.rings << " rings";
        delete plain;
        delete gauge;
    }
}

TEST_F(GaugeTest, WithoutFrameOrHookTheFramedGaugeLooksLikeThePlainOne) {
    struct Case {
        bool ctrl3D;
        int rings;
    };
    // Either condition alone must suppress the frame: Ctrl3D off whatever the width, or a width of
    // 0 with Ctrl3D on.
    for (const Case& c : {Case{false, 1}, Case{true, 0}, Case{false, 3}}) {
        auto* plain = Make<TGauge>(80, 20);
        Configure(*plain, 42, true);
        auto* gauge = Make<TGaugeEx>(80, 20);
        Configure(*gauge, 42, true);
        gauge->SetCtrl3D(c.ctrl3D);
        gauge->SetBolderWidth(c.rings);
        // Stored only: assigning them changes nothing that shows.
        int raised = 0;
        gauge->OnMouseIn = [&](TObject*) { ++raised; };
        gauge->OnMouseOut = [&](TObject*) { ++raised; };
        EXPECT_TRUE(SamePicture(Render(*gauge), Render(*plain))) << c.ctrl3D << " " << c.rings;
        EXPECT_EQ(raised, 0);
        delete plain;
        delete gauge;
    }
    auto* gauge = Make<TGaugeEx>(80, 20);
    // A negative width is stored as 0, so it means no frame.
    gauge->SetBolderWidth(-4);
    EXPECT_EQ(gauge->BolderWidth(), 0);
}

// The hook records what it finds and then draws. The checks afterwards tell apart what was on the
// canvas before it ran and what reached the final picture.
TEST_F(GaugeTest, HookDrawsOnTheOffScreenPictureAfterTheFrame) {
    constexpr int W = 50, H = 16;
    for (bool framed : {true, false}) {
        auto* gauge = Make<TGaugeEx>(W, H);
        Configure(*gauge, 30, false);
        gauge->SetCtrl3D(framed);
        gauge->SetTopColor(clRed);
        gauge->SetBottomColor(clBlue);
        int calls = 0;
        TObject* sender = nullptr;
        HDC hookDC = nullptr;
        DWORD hookDCType = 0;
        BITMAP target{};
        COLORREF cornerBeforeHook = 0;
        bool sameCanvasAsControl = true;
        gauge->OnCustomDraw = [&](TObject* Sender, TCanvas& Canvas) {
            ++calls;
            sender = Sender;
            hookDC = Canvas.Handle();
            hookDCType = GetObjectType(hookDC);
            // Measured inside the hook, while the bitmap is selected into the DC it was given. The
            // size shows that the bitmap covers the gauge exactly.
            GetObjectW(GetCurrentObject(hookDC, OBJ_BITMAP), sizeof target, &target);
            // Read before the hook draws anything, so it shows what the gauge had painted by then.
            cornerBeforeHook = static_cast<COLORREF>(Canvas.Pixels(0, 0));
            sameCanvasAsControl = &Canvas == &gauge->Canvas();
            Canvas.SetPixels(W - 1, H - 1, clYellow);  // over the frame's corner
            Canvas.Brush().SetColor(clFuchsia);
            // Right and bottom are excluded, so this covers columns 20 to 23 and rows 6 to 9. At
            // 30 percent the bar ends at column 14, so the fuchsia seen at (21, 7) comes from the
            // hook.
            Canvas.FillRect(RECT{20, 6, 24, 10});
        };
        const Picture picture = Render(*gauge);
        // Stops the test here if the hook did not run exactly once, since the recorded values
        // would then mean nothing.
        ASSERT_EQ(calls, 1);
        EXPECT_EQ(sender, gauge);
        EXPECT_FALSE(sameCanvasAsControl);
        EXPECT_EQ(hookDCType, static_cast<DWORD>(OBJ_MEMDC));
        EXPECT_EQ(target.bmWidth, W);
        EXPECT_EQ(target.bmHeight, H);
        // The frame is there before the hook runs; without it, the plain border is.
        EXPECT_EQ(cornerBeforeHook, framed ? Rgb(clRed) : RGB(0, 0, 0));
        EXPECT_EQ(picture.At(W - 1, H - 1), Rgb(clYellow));
        EXPECT_EQ(picture.At(21, 7), Rgb(clFuchsia));
        EXPECT_EQ(picture.At(0, H / 2), framed ? Rgb(clRed) : RGB(0, 0, 0));
        EXPECT_EQ(picture.At(2, H / 2), Rgb(clGreen));
        delete gauge;
    }
}

TEST_F(GaugeTest, PaintMessageComposesOffScreenAndLeavesTheCanvasWithoutDC) {
    // A hidden window collects no update region, so the host has to be shown. SW_SHOWNA does so
    // without activating it.
    ShowWindow(Host->Handle(), SW_SHOWNA);
    auto* gauge = Make<TGaugeEx>(60, 16);
    DWORD hookDCType = 0;
    int calls = 0;
    gauge->OnCustomDraw = [&](TObject*, TCanvas& Canvas) {
        ++calls;
        hookDCType = GetObjectType(Canvas.Handle());
    };
    // The count is checked directly afterwards with no message loop in between, so Repaint has to
    // finish painting before it returns.
    gauge->Repaint();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(hookDCType, static_cast<DWORD>(OBJ_MEMDC));  // never the window's own DC
    EXPECT_FALSE(gauge->Canvas().HandleAllocated());
    // A region still pending here would mean that the paint was not validated and the window would
    // be asked to paint again.
    EXPECT_FALSE(GetUpdateRect(gauge->Handle(), nullptr, FALSE));
}

TEST_F(GaugeTest, SettingAPropertyToItsCurrentValueCausesNoRepaint) {
    ShowWindow(Host->Handle(), SW_SHOWNA);
    auto* gauge = Make<TGaugeEx>(60, 16);
    // Puts the progress at the maximum, so that the Progress row's 500 clamps to the value already
    // held.
    gauge->SetProgress(100);
    struct Case {
        const char* name;
        std::function<void()> same, changed;
    };
    // The rows share one gauge and leave their changed values behind, so each "same" value must
    // still be current when its row runs. Ctrl3D is off from the second row on, so the frame
    // colours must ask for a repaint even while no frame shows.
    const Case cases[] = {
        {"BolderWidth", [&] { gauge->SetBolderWidth(1); }, [&] { gauge->SetBolderWidth(2); }},
        {"Ctrl3D", [&] { gauge->SetCtrl3D(true); }, [&] { gauge->SetCtrl3D(false); }},
        {"TopColor", [&] { gauge->SetTopColor(clBtnShadow); }, [&] { gauge->SetTopColor(clRed); }},
        {"BottomColor", [&] { gauge->SetBottomColor(clBtnHighlight); }, [&] { gauge->SetBottomColor(clRed); }},
        {"ForeColor", [&] { gauge->SetForeColor(clActiveCaption); }, [&] { gauge->SetForeColor(clRed); }},
        {"BackColor", [&] { gauge->SetBackColor(clBtnFace); }, [&] { gauge->SetBackColor(clRed); }},
        {"ShowText", [&] { gauge->SetShowText(true); }, [&] { gauge->SetShowText(false); }},
        {"BorderStyle", [&] { gauge->SetBorderStyle(bsSingle); }, [&] { gauge->SetBorderStyle(bsNone); }},
        {"MinValue", [&] { gauge->SetMinValue(0); }, [&] { gauge->SetMinValue(10); }},
        // Already at the top: a larger value clamps to the current one.
        {"Progress", [&] { gauge->SetProgress(500); }, [&] { gauge->SetProgress(20); }},
        {"MaxValue", [&] { gauge->SetMaxValue(100); }, [&] { gauge->SetMaxValue(90); }},
    };
    for (const Case& c : cases) {
        // Paints whatever the previous row left pending. The assertion below makes sure of it, or
        // an old region would be taken for a repaint caused by this row.
        gauge->Update();
        ASSERT_FALSE(GetUpdateRect(gauge->Handle(), nullptr, FALSE)) << c.name;
        c.same();
        EXPECT_FALSE(GetUpdateRect(gauge->Handle(), nullptr, FALSE)) << c.name << " repainted for its own value";
        c.changed();
        EXPECT_TRUE(GetUpdateRect(gauge->Handle(), nullptr, FALSE)) << c.name << " did not repaint";
    }
}

TEST_F(GaugeTest, FailingHookReachesTheApplicationAndTheNextPaintWorks) {
    std::wstring reported;
    Application->OnException = [&](TObject*, const std::exception& E) { reported = DescribeException(E); };
    auto* gauge = Make<TGaugeEx>(40, 12);
    Configure(*gauge, 0, false);
    gauge->SetTopColor(clRed);
    gauge->SetBottomColor(clBlue);
    gauge->OnCustomDraw = [](TObject*, TCanvas&) { throw Exception(L"描画に失敗しました"); };
    // The picture is of no interest; what counts is that the call returns normally, because the
    // exception must not travel out through the window procedure.
    Render(*gauge);
    EXPECT_EQ(reported, L"描画に失敗しました");
    EXPECT_FALSE(gauge->Canvas().HandleAllocated());

    // The same gauge is used again to show that the failed paint left nothing behind that disturbs
    // the next one.
    gauge->OnCustomDraw = nullptr;
    const Picture picture = Render(*gauge);
    EXPECT_EQ(picture.At(0, 0), Rgb(clRed));
    EXPECT_EQ(picture.At(39, 11), Rgb(clBlue));
    // Progress is 0, so the middle shows the background.
    EXPECT_EQ(picture.At(20, 6), Rgb(clWhite));
}

}  // namespace
