// The picture view: an image control that zooms. It owns the mapping between picture pixels and
// its own (screen) pixels; drawing, picking, panning, highlighting and showing a pixel all go
// through it. It lies in a scroll box, which scrolls it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ViewMapping.h"
#include "core/ViewRender.h"
#include "platform/ExtCtrls.h"

namespace platform {

class TScrollBox;

class TPictureView : public TImage {
public:
    explicit TPictureView(TComponent* AOwner);
    ~TPictureView() override;

    core::Zoom Zoom() const noexcept { return FZoom; }
    // Whether the view follows the size of its scroll box, showing the whole picture.
    bool Fitted() const noexcept { return FFitted; }
    // Sets the zoom, keeping the picture point under `anchor` (the scroll box's client
    // coordinates) where it is. A zoom the picture cannot be shown at is ignored.
    void SetZoom(core::Zoom zoom, POINT anchor);
    // About the centre of the scroll box.
    void SetZoom(core::Zoom zoom);
    // One step up (direction > 0) or down, about `anchor` or about the centre.
    void ZoomStep(int direction, POINT anchor);
    void ZoomStep(int direction);
    // The whole picture in the scroll box; kept so while its size changes, until the next zoom.
    void ZoomToFit();
    // The scroll box changed its size.
    void ViewResized();

    bool Grid() const noexcept { return FStyle.grid; }
    void SetGrid(bool value);
    // Whether the grid can show at this zoom.
    bool GridShown() const noexcept { return FStyle.grid && FZoom.Compare(core::kGridZoom) >= 0; }

    // The picture pixel under a point of the control's own coordinates (as its mouse events
    // report them); outside the picture's rows and columns when the point is off it.
    void PixelAt(int X, int Y, std::int64_t& PixelX, std::int64_t& PixelY) const noexcept;
    bool PixelInPicture(std::int64_t PixelX, std::int64_t PixelY) const noexcept;
    // The stored alpha of a pixel inside the picture, or -1 when the picture has no transparency.
    int PixelAlpha(std::int64_t PixelX, std::int64_t PixelY);
    bool HasAlpha();

    // Colours 0x00RRGGBB shown as they are while every other pixel is dimmed; empty: none.
    void SetHighlightColors(std::vector<std::uint32_t> colors);
    // Scrolls picture pixel (x, y) into view (centred when it was outside) and frames it until
    // the next ShowPixel, ClearPixelMark or picture.
    void ShowPixel(std::int64_t x, std::int64_t y);
    void ClearPixelMark();
    bool PixelMarked() const noexcept { return FStyle.mark; }

    // Bytes the reduced copies hold now.
    std::size_t ReducedCopyBytes() const noexcept { return FCopies.Bytes(); }
    std::size_t ReducedCopyPixels() const noexcept { return FCopies.Pixels(); }
    std::size_t BufferBytes() const noexcept;

    // Zoom or grid changed, or a new picture came.
    TNotifyEvent OnZoomChange;
    // The mouse left the view's window (not while a button holds it).
    TNotifyEvent OnMouseLeave;

protected:
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void PictureChanged() override;
    void Paint(HDC dc, const RECT& area) override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;

private:
    TScrollBox* Box() const noexcept;
    core::ViewMapping Mapping() const;
    bool Source(core::PictureSource& source);
    // The scroll box's client size with no scroll bars showing.
    SIZE FullViewSize() const;
    void ApplyZoom(core::Zoom zoom, POINT anchor, bool fitted);
    void MakeBuffer(int width, int height);

    core::Zoom FZoom;
    bool FFitted = false;
    const TGraphic* FShownGraphic = nullptr;  // the graphic the zoom and mark belong to
    int FAlpha = -1;                          // unknown, 0 or 1 for the current pixels
    core::ReducedCopies FCopies;
    core::HighlightSet FHighlight;
    core::ViewStyle FStyle;
    // The view-sized buffer everything is drawn into before it goes to the screen.
    UniqueBitmap FBuffer;
    UniqueMemoryDC FBufferDC;
    HGDIOBJ FBufferOld = nullptr;
    std::uint32_t* FBufferBits = nullptr;
    int FBufferWidth = 0, FBufferHeight = 0;
    bool FTrackingLeave = false;
};

}  // namespace platform
