// Tests of the picture-to-screen mapping at every zoom, the zoom steps and fit, and the drawing of
// the visible part: hard edges, averages, the checkerboard, the grid, highlighting and the mark.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/ViewMapping.h"
#include "core/ViewRender.h"

using namespace core;

namespace {

using Pixels = std::vector<std::uint32_t>;

// A picture of 32-bit words given top row first, stored bottom-up as a section stores it.
struct Picture {
    DibLayout layout;
    std::vector<std::uint8_t> bits;
    Picture(std::int32_t w, std::int32_t h, const Pixels& topDown, std::uint16_t bitCount = 32) {
        layout.width = w;
        layout.height = h;
        layout.bitCount = bitCount;
        bits.assign(layout.ImageSize(), 0);
        const std::size_t bpp = bitCount / 8;
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                const std::uint32_t c = topDown[static_cast<std::size_t>(y * w + x)];
                std::uint8_t* p = bits.data() + static_cast<std::size_t>(h - 1 - y) * layout.Stride() + bpp * x;
                for (std::size_t b = 0; b < bpp; ++b) p[b] = static_cast<std::uint8_t>(c >> (8 * b));
            }
    }
    PictureSource Source() const { return {&layout, bits.data(), HasRealAlpha(layout, bits.data())}; }
};

Pixels Render(const Picture& pic, Zoom zoom, std::int64_t left, std::int64_t top, int w, int h,
              const ViewStyle& style = {}) {
    ReducedCopies copies;
    Pixels out(static_cast<std::size_t>(w * h), 0xDEADBEEF);
    RenderView(pic.Source(), copies, ViewMapping(pic.layout.width, pic.layout.height, zoom), left, top, w, h,
               out.data(), w, style);
    return out;
}

}  // namespace

// Every screen pixel of the picture's extent shows a pixel inside it, the first and the last
// screen pixel show its first and last pixel, and ToScreen finds where each pixel starts.
TEST(ViewMapping, ScreenPixelsMapOntoThePictureAtEveryZoom) {
    struct Case {
        const char* name;
        std::int64_t pixels;
        Zoom zoom;
        std::vector<std::pair<std::int64_t, std::int64_t>> picks;  // screen pixel -> picture pixel
    } cases[] = {
        {"1/16", 37, {1, 16}, {{0, 8}, {1, 24}}},
        {"1/3", 37, {1, 3}, {{0, 1}, {1, 4}, {11, 34}}},
        {"1", 37, {1, 1}, {{0, 0}, {36, 36}, {-1, -1}, {37, 37}}},
        {"3", 37, {3, 1}, {{0, 0}, {2, 0}, {3, 1}, {110, 36}, {-1, -1}, {111, 37}}},
        {"32", 37, {32, 1}, {{31, 0}, {32, 1}, {1183, 36}}},
        {"fit 37 into 100", 37, FitZoom(37, 37, 100, 100), {{0, 0}, {99, 36}}},
        {"fit 40000 into 426", 40000, FitZoom(40000, 16, 426, 354), {{0, 46}, {425, 39953}}},
        {"1/3 of 40000", 40000, {1, 3}, {{13332, 39997}, {13333, 40000}}},
        // One screen pixel for 3 pixels at 1/16: the last of them, not one past the end.
        {"1/16 of 3", 3, {1, 16}, {{0, 2}, {1, 24}}},
        {"32 of 40000", 40000, {32, 1}, {{40000 * 32 - 1, 39999}, {32768 * 32, 32768}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AxisMapping m{c.pixels, c.zoom};
        for (auto [s, p] : c.picks) EXPECT_EQ(m.ToPicture(s), p) << "screen " << s;
        EXPECT_GE(m.ToPicture(0), 0);
        EXPECT_LT(m.ToPicture(m.Extent() - 1), c.pixels);
        if (c.zoom.Enlarges()) {
            EXPECT_EQ(m.ToPicture(0), 0);
            EXPECT_EQ(m.ToPicture(m.Extent() - 1), c.pixels - 1);
            // Each pixel starts where the one before ends.
            for (std::int64_t p : {std::int64_t{0}, std::int64_t{1}, c.pixels / 2, c.pixels - 1}) {
                EXPECT_EQ(m.ToPicture(m.ToScreen(p)), p);
                EXPECT_EQ(m.ToPicture(m.ToScreen(p) - 1), p - 1);
            }
        }
    }
    // The fit of a picture past 32,767 pixels fills the view exactly.
    EXPECT_EQ((AxisMapping{40000, FitZoom(40000, 16, 426, 354)}.Extent()), 426);
}

TEST(ViewMapping, FitAndSteps) {
    EXPECT_EQ(FitZoom(1000, 500, 500, 500), (Zoom{1, 2}));
    EXPECT_EQ(FitZoom(500, 1000, 500, 500), (Zoom{1, 2}));
    EXPECT_EQ(FitZoom(16, 16, 426, 354), (Zoom{177, 8}));  // enlarges small pictures, up to 32x
    EXPECT_EQ(FitZoom(2, 2, 426, 354), kMaxZoom);
    EXPECT_EQ(FitZoom(0, 5, 100, 100), (Zoom{1, 1}));

    struct Step {
        Zoom from;
        int direction;
        Zoom to;
    } steps[] = {
        {{1, 1}, 1, {2, 1}},   {{1, 1}, -1, {2, 3}},  {{2, 3}, -1, {1, 2}},   {{1, 16}, -1, {1, 16}},
        {{32, 1}, 1, {32, 1}}, {{3, 10}, 1, {1, 3}},  {{3, 10}, -1, {1, 4}},  {{1, 100}, 1, {1, 16}},
        {{1, 100}, -1, {1, 100}},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(StepZoom(s.from, s.direction, 100, 100), s.to) << s.from.num << "/" << s.from.den << " " << s.direction;
    }
    // A zoom that would make the picture longer than window coordinates reach is not offered.
    EXPECT_EQ(StepZoom({16, 1}, 1, 60'000'000, 1), (Zoom{16, 1}));
    EXPECT_DOUBLE_EQ(ZoomPercent({1, 16}), 6.25);
}

TEST(ViewRender, EnlargedPicturesHaveHardEdgesAndReducedOnesAverage) {
    // 24-bit, 3 x 2: odd width, rows padded.
    const Picture pic(3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0xFFFFFF, 0x808080}, 24);
    const Pixels x3 = Render(pic, {3, 1}, 0, 0, 9, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(x3[static_cast<std::size_t>(y * 9 + x)], (std::vector<std::uint32_t>{
                0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0xFFFFFF, 0x808080})[static_cast<std::size_t>(y / 3 * 3 + x / 3)])
                << x << "," << y;
    // Only the asked part is drawn: one screen pixel from the middle of the last pixel.
    EXPECT_EQ(Render(pic, {3, 1}, 7, 4, 1, 1), (Pixels{0x808080}));
    // Past the picture: the background.
    ViewStyle style;
    style.background = 0x123456;
    EXPECT_EQ(Render(pic, {1, 1}, 2, 1, 2, 1, style), (Pixels{0x808080, 0x123456}));

    // 1/2 of a 4 x 2 picture: each screen pixel is its 2 x 2 block's average, at 1/4 the whole.
    const Picture grey(4, 2, {0x000000, 0x404040, 0xFFFFFF, 0xFFFFFF, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000});
    EXPECT_EQ(Render(grey, {1, 2}, 0, 0, 2, 1), (Pixels{0x606060, 0xBFBFBF}));
    EXPECT_EQ(Render(grey, {1, 4}, 0, 0, 1, 1), (Pixels{0x909090}));
    // 2/3 averages one or two pixels of the picture itself.
    const Picture wide(6, 1, {0x000000, 0x202020, 0x404040, 0x606060, 0xFFFFFF, 0x000000});
    EXPECT_EQ(Render(wide, {2, 3}, 0, 0, 4, 1), (Pixels{0x000000, 0x303030, 0x606060, 0x808080}));
}

// A 2 x 2 picture with real alpha: opaque red, transparent, half-transparent blue, and opaque
// white, over the light checkerboard.
TEST(ViewRender, TransparentPixelsAreLaidOverTheCheckerboard) {
    const Picture pic(2, 2, {0xFFFF0000, 0x00123456, 0x800000FF, 0xFFFFFFFF});
    ASSERT_TRUE(pic.Source().alpha);
    const int size = 2 * kCheckerSize;
    const Pixels out = Render(pic, {kCheckerSize, 1}, 0, 0, size, size);
    auto at = [&](int x, int y) { return out[static_cast<std::size_t>(y * size + x)]; };
    EXPECT_EQ(at(0, 0), 0xFF0000u);
    EXPECT_EQ(at(kCheckerSize, 0), kCheckerDark);    // transparent: the square under it
    EXPECT_EQ(at(0, kCheckerSize), 0x6C6CECu);       // half blue over the dark square
    EXPECT_EQ(at(kCheckerSize, kCheckerSize), 0xFFFFFFu);
    // Padding bytes that are all zero (or all opaque) are no transparency.
    EXPECT_FALSE(Picture(2, 1, {0x00FF0000, 0x0000FF00}).Source().alpha);
    EXPECT_FALSE(Picture(2, 1, {0xFFFF0000, 0xFF00FF00}).Source().alpha);
    EXPECT_FALSE(Picture(2, 1, {0x00FF0000, 0x8000FF00}, 24).Source().alpha);
}

TEST(ViewRender, GridLinesFrom8xOnAndOnlyWhenAsked) {
    const Picture pic(2, 1, {0xFFFFFF, 0x000000});
    ViewStyle grid;
    grid.grid = true;
    const Pixels at8 = Render(pic, {8, 1}, 0, 0, 16, 2, grid);
    EXPECT_EQ(at8[0], 0x7F7F7Fu);   // the first column and row of each pixel, darker on white
    EXPECT_EQ(at8[8], 0x808080u);   // lighter on black
    EXPECT_EQ(at8[16 + 1], 0xFFFFFFu);
    EXPECT_EQ(at8[16 + 9], 0x000000u);
    EXPECT_EQ(Render(pic, {6, 1}, 0, 0, 1, 1, grid), (Pixels{0xFFFFFF}));
    EXPECT_EQ(Render(pic, {8, 1}, 0, 0, 1, 1), (Pixels{0xFFFFFF}));
}

TEST(ViewRender, HighlightKeepsItsColoursAndDimsTheRest) {
    // A lone red pixel among grey ones.
    Pixels pixels(16 * 16, 0x808080);
    pixels[5 * 16 + 9] = 0xFF0000;
    const Picture pic(16, 16, pixels, 24);
    HighlightSet set;
    set.Assign({0xFF0000});
    ViewStyle style;
    style.highlight = &set;
    for (Zoom zoom : {Zoom{1, 1}, Zoom{4, 1}, Zoom{1, 2}, Zoom{1, 4}, Zoom{1, 16}}) {
        SCOPED_TRACE(zoom.den);
        const AxisMapping m{16, zoom};
        const int n = static_cast<int>(m.Extent());
        const Pixels out = Render(pic, zoom, 0, 0, n, n, style);
        // The red pixel keeps its colour even where it is averaged with fifteen others.
        const std::int64_t sx = zoom.Enlarges() ? m.ToScreen(9) : 9 * zoom.num / zoom.den;
        const std::int64_t sy = zoom.Enlarges() ? m.ToScreen(5) : 5 * zoom.num / zoom.den;
        EXPECT_EQ(out[static_cast<std::size_t>(sy * n + sx)], 0xFF0000u);
        int dimmed = 0;
        for (std::uint32_t v : out) dimmed += v != 0xFF0000 && v != 0x808080;
        EXPECT_EQ(dimmed, n * n - (zoom.Enlarges() ? static_cast<int>(zoom.num * zoom.num) : 1));
    }
    // Emptied, nothing is dimmed.
    set.Assign({});
    EXPECT_EQ(Render(pic, {1, 1}, 0, 0, 1, 1, style), (Pixels{0x808080}));
}

TEST(ViewRender, MarkFramesThePixelAtEveryZoom) {
    const Picture pic(512, 512, Pixels(512 * 512, 0x808080), 24);
    ViewStyle style;
    style.mark = true;
    style.markX = 200;
    style.markY = 300;
    for (Zoom zoom : {Zoom{1, 16}, Zoom{1, 3}, Zoom{1, 1}, Zoom{8, 1}}) {
        SCOPED_TRACE(zoom.num * 100 / zoom.den);
        const AxisMapping m{512, zoom};
        // A window of 64 x 64 screen pixels around the pixel.
        const std::int64_t left = zoom.Enlarges() ? m.ToScreen(200) - 32 : 200 * zoom.num / zoom.den - 32;
        const std::int64_t top = zoom.Enlarges() ? m.ToScreen(300) - 32 : 300 * zoom.num / zoom.den - 32;
        const Pixels out = Render(pic, zoom, left, top, 64, 64, style);
        int black = 0, white = 0;
        for (std::uint32_t v : out) {
            black += v == 0x000000;
            white += v == 0xFFFFFF;
        }
        // Two rings around a block of at least 5 x 5 screen pixels.
        const int block = std::max<int>(5, static_cast<int>(zoom.num / zoom.den));
        EXPECT_EQ(white, 4 * (block + 1));
        EXPECT_EQ(black, 4 * (block + 3) + 4 * (block + 5));
    }
}

TEST(ViewRender, ReducedCopiesStayWithinAThirdOfThePicture) {
    const std::int32_t w = 1001, h = 333;
    const Picture pic(w, h, Pixels(static_cast<std::size_t>(w) * h, 0x00FF00), 24);
    ReducedCopies copies;
    const auto& last = copies.Get(pic.Source(), ReducedCopies::MaxLevel(w, h));
    EXPECT_EQ(last.width, 1);
    EXPECT_EQ(last.height, 1);
    EXPECT_EQ(last.At(0, 0), 0xFF00FF00u);
    // A third of the picture's pixels, and a row and a column more where a side is odd; three
    // bytes each for a picture without transparency, as the picture has.
    EXPECT_LE(copies.Pixels(), static_cast<std::size_t>(w * h / 3 + w + h));
    EXPECT_EQ(copies.Bytes(), copies.Pixels() * 3);
    // Odd sides: the last column and row of a copy average what is there.
    const auto& half = copies.Get(pic.Source(), 1);
    EXPECT_EQ(half.width, 501);
    EXPECT_EQ(half.At(half.width - 1, half.height - 1), 0xFF00FF00u);
    // With transparency, four bytes and the alpha averaged too.
    const Picture clear(2, 2, {0xFF0000FF, 0x00000000, 0xFF0000FF, 0x00000000});
    ReducedCopies alphaCopies;
    EXPECT_EQ(alphaCopies.Get(clear.Source(), 1).At(0, 0), 0x80000080u);
    EXPECT_EQ(alphaCopies.Bytes(), 4u);
}
