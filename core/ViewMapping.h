// The mapping between picture pixels and the view's screen pixels at a zoom, and the zoom steps.
#pragma once

#include <cstdint>

namespace core {

// Screen pixels per picture pixel, num / den, both > 0 and in lowest terms.
struct Zoom {
    std::int64_t num = 1;
    std::int64_t den = 1;
    bool operator==(const Zoom&) const = default;
    bool Enlarges() const noexcept { return num >= den; }
    // A zoom compared with another: negative, zero or positive as this one is smaller, equal or larger.
    int Compare(const Zoom& other) const noexcept {
        const std::int64_t a = num * other.den, b = other.num * den;
        return a < b ? -1 : a > b ? 1 : 0;
    }
};

// The steps Ctrl+plus and Ctrl+minus go through.
inline constexpr Zoom kZoomSteps[] = {{1, 16}, {1, 8}, {1, 4}, {1, 3}, {1, 2}, {2, 3}, {1, 1}, {2, 1},
                                      {3, 1},  {4, 1}, {6, 1}, {8, 1}, {12, 1}, {16, 1}, {24, 1}, {32, 1}};
inline constexpr Zoom kMinStepZoom{1, 16};
inline constexpr Zoom kMaxZoom{32, 1};
// Window and scroll coordinates are 32-bit: a zoom that makes either side of the picture longer
// than this is not offered.
inline constexpr std::int64_t kMaxZoomedExtent = 0x3FFFFFFF;

// Floor of a / b for b > 0, also for negative a.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
constexpr std::int64_t CeilDiv(std::int64_t a, std::int64_t b) noexcept { return -FloorDiv(-a, b); }

Zoom ReducedZoom(std::int64_t num, std::int64_t den) noexcept;

// One axis of the mapping. Screen coordinates are those of the enlarged or reduced picture, 0 at
// its first pixel; a screen pixel shows the picture pixel under its centre, so a pick, the
// nearest-neighbour drawing and the grid all agree on which pixel a screen pixel belongs to.
struct AxisMapping {
    std::int64_t pixels = 0;  // the picture's length on this axis
    Zoom zoom;

    // The picture's length on screen, at least 1 for a picture that has pixels.
    std::int64_t Extent() const noexcept {
        if (pixels <= 0) return 0;
        const std::int64_t e = pixels * zoom.num / zoom.den;
        return e < 1 ? 1 : e;
    }
    // The picture pixel that screen pixel s shows (outside 0..pixels-1 when s is off the picture).
    // A reduced picture's last screen pixel may cover fewer pixels than the others: it shows the
    // last one rather than one past the end.
    std::int64_t ToPicture(std::int64_t s) const noexcept {
        const std::int64_t p = FloorDiv((2 * s + 1) * zoom.den, 2 * zoom.num);
        return p >= pixels && s >= 0 && s < Extent() ? pixels - 1 : p;
    }
    // The first screen pixel that shows picture pixel p or a later one.
    std::int64_t ToScreen(std::int64_t p) const noexcept {
        return CeilDiv(2 * p * zoom.num - zoom.den, 2 * zoom.den);
    }
};

struct ViewMapping {
    AxisMapping x, y;
    ViewMapping() = default;
    ViewMapping(std::int64_t width, std::int64_t height, Zoom zoom) : x{width, zoom}, y{height, zoom} {}
};

// Whether a picture of this size can be shown at the zoom (its sides stay within kMaxZoomedExtent).
bool ZoomFits(std::int64_t width, std::int64_t height, Zoom zoom) noexcept;

// The largest zoom, at most kMaxZoom, at which the whole picture fits into a view of this size;
// below kMinStepZoom when the picture needs it. 1:1 for an empty picture or view.
Zoom FitZoom(std::int64_t width, std::int64_t height, std::int64_t viewWidth, std::int64_t viewHeight) noexcept;

// The next step above (direction > 0) or below the zoom, which need not be a step itself (fit
// gives any zoom); the zoom itself when there is none or the picture would not fit at it.
Zoom StepZoom(Zoom zoom, int direction, std::int64_t width, std::int64_t height) noexcept;

// A zoom as the status bar shows it: "400%", "33.3%", "6.25%".
double ZoomPercent(Zoom zoom) noexcept;

}  // namespace core
