// PictureView.cpp: the zooming picture view.
#include "platform/PictureView.h"

#include <algorithm>
#include <cmath>

#include "platform/Controls.h"

namespace platform {

// Shows a picture at a chosen zoom inside a scroll box. The zoom setters and ZoomToFit meet in
// ApplyZoom, which gives the control the zoomed picture's size and then scrolls the box so that
// the anchored point stays put. Paint draws the exposed part into a buffer that covers the view
// and copies it to the screen. PictureChanged has to run when the picture's bits change, because
// it drops the reduced copies and the transparency answer kept from the old bits.
TPictureView::TPictureView(TComponent* AOwner) : TImage(AOwner) {}

// GDI does not delete a bitmap that is still selected into a device context, so the original
// object goes back before the members are released.
TPictureView::~TPictureView() {
    if (FBufferDC && FBufferOld) SelectObject(FBufferDC.Get(), FBufferOld);
}

TScrollBox* TPictureView::Box() const noexcept { return dynamic_cast<TScrollBox*>(Parent()); }

core::ViewMapping TPictureView::Mapping() const {
    return core::ViewMapping(Picture().Width(), Picture().Height(), FZoom);
}

bool TPictureView::Source(core::PictureSource& source) {
    auto* bitmap = dynamic_cast<TBitmap*>(Picture().Graphic());
    if (!bitmap || bitmap->Empty()) return false;
    const DIBSECTION dib = bitmap->Dib();
    if (!dib.dsBm.bmBits) return false;
    source.layout = &bitmap->Layout();
    source.bits = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
    // The pixels are examined for transparency once; -1 means not yet asked, and PictureChanged
    // sets it back.
    if (FAlpha < 0) FAlpha = core::HasRealAlpha(*source.layout, source.bits) ? 1 : 0;
    source.alpha = FAlpha == 1;
    return true;
}

bool TPictureView::HasAlpha() {
    core::PictureSource source;
    return Source(source) && source.alpha;
}

int TPictureView::PixelAlpha(std::int64_t PixelX, std::int64_t PixelY) {
    core::PictureSource source;
    if (!Source(source) || !source.alpha || !PixelInPicture(PixelX, PixelY)) return -1;
    std::uint32_t pixel = 0;
    core::ReadPixelSpan(*source.layout, source.bits, PixelY, PixelX, 1, &pixel);
    return static_cast<int>(pixel >> 24);
}

void TPictureView::PictureChanged() {
    const TGraphic* graphic = Picture().Graphic();
    // The same graphic converted in place keeps its look; only what was worked out from its
    // bits goes. A new picture starts at 1:1 with no mark.
    FCopies.Reset();
    FAlpha = -1;
    if (graphic != FShownGraphic) {
        FShownGraphic = graphic;
        FZoom = {};
        FFitted = false;
        FStyle.mark = false;
    }
    if (AutoSize() && graphic) {
        const core::ViewMapping m = Mapping();
        SetBounds(Left(), Top(), static_cast<int>(m.x.Extent()), static_cast<int>(m.y.Extent()));
    }
    Invalidate();
    if (OnZoomChange) OnZoomChange(this);
}

// Adds the bars now showing to the client area, so the answer does not depend on them: 783 by 583
// with two 17-pixel bars gives 800 by 600. Otherwise a fit would shift with the bars it makes
// appear or vanish.
SIZE TPictureView::FullViewSize() const {
    TScrollBox* box = Box();
    if (!box || !box->Handle()) return SIZE{0, 0};
    RECT client{};
    GetClientRect(box->Handle(), &client);
    const LONG_PTR style = GetWindowLongPtrW(box->Handle(), GWL_STYLE);
    SIZE size{client.right, client.bottom};
    if (style & WS_VSCROLL) size.cx += GetSystemMetrics(SM_CXVSCROLL);
    if (style & WS_HSCROLL) size.cy += GetSystemMetrics(SM_CYHSCROLL);
    return size;
}

void TPictureView::ApplyZoom(core::Zoom zoom, POINT anchor, bool fitted) {
    const std::int64_t width = Picture().Width(), height = Picture().Height();
    if (width <= 0 || height <= 0 || !core::ZoomFits(width, height, zoom)) return;
    // Stored before the test for an unchanged zoom, so choosing the current zoom by hand still
    // ends fitting.
    FFitted = fitted;
    TScrollBox* box = Box();
    if (zoom == FZoom && !fitted) return;
    // The picture point under the anchor, in picture pixels with fractions.
    const double pointX = (static_cast<double>(anchor.x - Left()) + 0.5) * static_cast<double>(FZoom.den) /
                          static_cast<double>(FZoom.num);
    // Both coordinates need the old zoom and the old position, so they are taken before FZoom and
    // the bounds change. The 0.5 aims at the centre of the screen pixel.
    const double pointY = (static_cast<double>(anchor.y - Top()) + 0.5) * static_cast<double>(FZoom.den) /
                          static_cast<double>(FZoom.num);
    FZoom = zoom;
    const core::ViewMapping m = Mapping();
    SetBounds(Left(), Top(), static_cast<int>(m.x.Extent()), static_cast<int>(m.y.Extent()));
    if (box) {
        // The point goes under the anchor's centre again.
        const double scale = static_cast<double>(zoom.num) / static_cast<double>(zoom.den);
        // From 1:1 to 3:1 with Left() at -100 and anchor.x at 50, pointX is 150.5 and the position
        // 451.5 - 0.5 - 50 = 401. The anchor then lies on the control's pixel 451, which is
        // picture pixel 150 as before. The clamp keeps the value from going negative or past int.
        box->SetHorzPosition(static_cast<int>(std::clamp(std::round(pointX * scale - 0.5 - anchor.x), 0.0, 2e9)));
        box->SetVertPosition(static_cast<int>(std::clamp(std::round(pointY * scale - 0.5 - anchor.y), 0.0, 2e9)));
    }
    Invalidate();
    if (OnZoomChange) OnZoomChange(this);
}

void TPictureView::SetZoom(core::Zoom zoom, POINT anchor) { ApplyZoom(zoom, anchor, false); }

void TPictureView::SetZoom(core::Zoom zoom) {
    const SIZE size = FullViewSize();
    TScrollBox* box = Box();
    const POINT centre = box ? POINT{box->ClientWidth() / 2, box->ClientHeight() / 2} : POINT{size.cx / 2, size.cy / 2};
    SetZoom(zoom, centre);
}

void TPictureView::ZoomStep(int direction, POINT anchor) {
    SetZoom(core::StepZoom(FZoom, direction, Picture().Width(), Picture().Height()), anchor);
}

void TPictureView::ZoomStep(int direction) {
    SetZoom(core::StepZoom(FZoom, direction, Picture().Width(), Picture().Height()));
}

void TPictureView::ZoomToFit() {
    const SIZE size = FullViewSize();
    // Passing true keeps FFitted set for ViewResized and takes ApplyZoom past its early return
    // when the zoom is unchanged.
    ApplyZoom(core::FitZoom(Picture().Width(), Picture().Height(), size.cx, size.cy), POINT{0, 0}, true);
}

void TPictureView::ViewResized() {
    if (FFitted) ZoomToFit();
}

void TPictureView::SetGrid(bool value) {
    if (FStyle.grid == value) return;
    FStyle.grid = value;
    Invalidate();
    if (OnZoomChange) OnZoomChange(this);
}

void TPictureView::PixelAt(int X, int Y, std::int64_t& PixelX, std::int64_t& PixelY) const noexcept {
    const core::ViewMapping m = Mapping();
    PixelX = m.x.ToPicture(X);
    PixelY = m.y.ToPicture(Y);
}

bool TPictureView::PixelInPicture(std::int64_t PixelX, std::int64_t PixelY) const noexcept {
    return PixelX >= 0 && PixelY >= 0 && PixelX < Picture().Width() && PixelY < Picture().Height();
}

void TPictureView::SetHighlightColors(std::vector<std::uint32_t> colors) {
    FHighlight.Assign(colors);
    // The style points at this object's own FHighlight; null stands for no highlighting.
    FStyle.highlight = FHighlight.Empty() ? nullptr : &FHighlight;
    Invalidate();
}

void TPictureView::ShowPixel(std::int64_t x, std::int64_t y) {
    if (!PixelInPicture(x, y)) return;
    FStyle.mark = true;
    FStyle.markX = x;
    FStyle.markY = y;
    if (TScrollBox* box = Box()) {
        const core::ViewMapping m = Mapping();
        // The pixel's block on screen, and where the box shows the picture from.
        auto scrollTo = [](const core::AxisMapping& a, std::int64_t p, int position, int page) {
            // When zoomed out, a picture pixel can be narrower than a screen pixel. If both its
            // edges map to 10, the block becomes [9, 10), one pixel wide, rather than empty.
            const std::int64_t from = std::min(a.ToScreen(p), a.ToScreen(p + 1) - 1);
            const std::int64_t to = std::max(a.ToScreen(p + 1), from + 1);
            // A block wholly in view keeps the position. Otherwise it is centred: [800, 804) with
            // a page of 400 gives 802 - 200 = 602.
            if (from >= position && to <= position + page) return position;
            return static_cast<int>(std::clamp<std::int64_t>((from + to) / 2 - page / 2, 0, core::kMaxZoomedExtent));
        };
        const int h = scrollTo(m.x, x, box->HorzPosition(), box->ClientWidth());
        const int v = scrollTo(m.y, y, box->VertPosition(), box->ClientHeight());
        box->SetHorzPosition(h);
        box->SetVertPosition(v);
    }
    Invalidate();
}

void TPictureView::ClearPixelMark() {
    if (!FStyle.mark) return;
    FStyle.mark = false;
    Invalidate();
}

void TPictureView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    // A click on the picture gives the view the keyboard, as a click on any control does.
    if (TScrollBox* box = Box(); box && box->Handle() && box->TabStop() && GetFocus() != box->Handle())
        SetFocus(box->Handle());
    TImage::MouseDown(button, shift, x, y);
}

LRESULT TPictureView::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_MOUSEMOVE && !FTrackingLeave) {
        // A leave request is good for one WM_MOUSELEAVE, so the flag falls there and the next move
        // asks again. A failed request leaves it false too.
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Handle(), 0};
        FTrackingLeave = TrackMouseEvent(&track) != FALSE;
    } else if (msg == WM_MOUSELEAVE) {
        FTrackingLeave = false;
        if (OnMouseLeave) OnMouseLeave(this);
        return 0;
    }
    return TImage::WndProc(msg, wParam, lParam);
}

std::size_t TPictureView::BufferBytes() const noexcept {
    return static_cast<std::size_t>(FBufferWidth) * static_cast<std::size_t>(FBufferHeight) * 4;
}

void TPictureView::MakeBuffer(int width, int height) {
    // Reuses the buffer while the view fits in it and needs more than half of each side, so small
    // size changes need no new bitmap and a far too large one is let go. For a buffer 1000 wide,
    // widths 501 to 1000 pass and 500 does not.
    if (FBuffer && width <= FBufferWidth && height <= FBufferHeight && width * 2 > FBufferWidth &&
        height * 2 > FBufferHeight)
        return;
    if (FBufferDC && FBufferOld) SelectObject(FBufferDC.Get(), FBufferOld);
    FBufferOld = nullptr;
    FBuffer.Reset();
    FBufferBits = nullptr;
    // Cleared before the new bitmap is made: if that throws, the zero size sends the next call
    // through here again.
    FBufferWidth = FBufferHeight = 0;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, as the drawing writes it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    FBuffer.Reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!FBuffer || !bits) {
        FBuffer.Reset();
        throw EOutOfResources(L"画像を表示するためのメモリが足りません。");
    }
    if (!FBufferDC) FBufferDC.Reset(CreateCompatibleDC(nullptr));
    if (!FBufferDC) throw EOutOfResources(L"画像を表示するためのメモリが足りません。");
    FBufferOld = SelectObject(FBufferDC.Get(), FBuffer.Get());
    FBufferBits = static_cast<std::uint32_t*>(bits);
    FBufferWidth = width;
    FBufferHeight = height;
}

void TPictureView::Paint(HDC dc, const RECT& area) {
    core::PictureSource source;
    if (!Source(source)) {
        TImage::Paint(dc, area);
        return;
    }
    const RECT client = ClientRect();
    RECT r{};
    if (!IntersectRect(&r, &area, &client)) return;
    const int width = r.right - r.left, height = r.bottom - r.top;
    MakeBuffer(client.right, client.bottom);
    const POINT origin = ViewOrigin();
    core::ViewStyle style = FStyle;
    style.background = ColorToRGB(clBtnFace);
    // Red and blue change places, from the 0x00BBGGRR of a COLORREF to the 0x00RRGGBB of the
    // buffer's pixels: 0x00C8D0D4 becomes 0x00D4D0C8.
    style.background = ((style.background & 0xFF) << 16) | (style.background & 0xFF00) | ((style.background >> 16) & 0xFF);
    // GDI may hold drawing back in a batch; it has to finish with the bitmap before the renderer
    // writes the bits directly.
    GdiFlush();
    try {
        // The target starts at r's corner in the buffer. Rows lie FBufferWidth apart, not width,
        // since the buffer may be wider than the view.
        core::RenderView(source, FCopies, Mapping(), origin.x + r.left, origin.y + r.top, width, height,
                         FBufferBits + static_cast<std::ptrdiff_t>(r.top) * FBufferWidth + r.left, FBufferWidth, style);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(L"画像を縮小して表示するためのメモリが足りません。");
    }
    // The scroll box's focus frame, where the picture covers the box's edges.
    if (TScrollBox* box = Box(); box && box->Handle() && GetFocus() == box->Handle()) {
        RECT frame{};
        GetClientRect(box->Handle(), &frame);
        MapWindowPoints(box->Handle(), Handle(), reinterpret_cast<POINT*>(&frame), 2);
        // DrawFocusRect inverts pixels, so a second call over the same ones would erase the frame.
        // The part copied out below was rendered anew just before, so its pixels are inverted
        // once.
        DrawFocusRect(FBufferDC.Get(), &frame);
    }
    BitBlt(dc, r.left, r.top, width, height, FBufferDC.Get(), r.left, r.top, SRCCOPY);
}

}  // namespace platform
