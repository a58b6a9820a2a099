// The mapping between picture and screen pixels at a zoom, and the zoom steps.
#include "core/ViewMapping.h"

#include <iterator>
#include <numeric>

namespace core {

Zoom ReducedZoom(std::int64_t num, std::int64_t den) noexcept {
    if (num <= 0 || den <= 0) return {};
    const std::int64_t g = std::gcd(num, den);
    return {num / g, den / g};
}

bool ZoomFits(std::int64_t width, std::int64_t height, Zoom zoom) noexcept {
    return AxisMapping{width, zoom}.Extent() <= kMaxZoomedExtent && AxisMapping{height, zoom}.Extent() <= kMaxZoomedExtent;
}

Zoom FitZoom(std::int64_t width, std::int64_t height, std::int64_t viewWidth, std::int64_t viewHeight) noexcept {
    if (width <= 0 || height <= 0 || viewWidth <= 0 || viewHeight <= 0) return {};
    // The side that runs out of room first decides: viewWidth / width against viewHeight / height.
    const Zoom zoom = viewWidth * height <= viewHeight * width ? ReducedZoom(viewWidth, width)
                                                               : ReducedZoom(viewHeight, height);
    return zoom.Compare(kMaxZoom) > 0 ? kMaxZoom : zoom;
}

Zoom StepZoom(Zoom zoom, int direction, std::int64_t width, std::int64_t height) noexcept {
    if (direction > 0) {
        for (const Zoom& step : kZoomSteps)
            if (step.Compare(zoom) > 0) return ZoomFits(width, height, step) ? step : zoom;
    } else if (direction < 0) {
        for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
            if (it->Compare(zoom) < 0) return *it;
    }
    return zoom;
}

double ZoomPercent(Zoom zoom) noexcept {
    return static_cast<double>(zoom.num) * 100.0 / static_cast<double>(zoom.den);
}

}  // namespace core
