// GaugeEx.cpp: the framed progress gauge's setters and its off-screen painting.
#include "components/GaugeEx.h"

#include <algorithm>

#include "core/ScopeExit.h"

using platform::TBitmap;
using platform::TCanvas;
using platform::TColor;

// The frame's own defaults are the fields' initial values; the two inherited colours go through
// the gauge's setters.
TGaugeEx::TGaugeEx(platform::TComponent* AOwner) : TGauge(AOwner) {
    SetBackColor(platform::clBtnFace);
    SetForeColor(platform::clActiveCaption);
}

void TGaugeEx::SetBottomColor(TColor Value) {
    if (Value == FBottomColor) return;
    FBottomColor = Value;
    Invalidate();
}

void TGaugeEx::SetBolderWidth(TBorderWidth Value) {
    Value = std::max(0, Value);
    if (Value == FBolderWidth) return;
    FBolderWidth = Value;
    Invalidate();
}

void TGaugeEx::SetCtrl3D(bool Value) {
    if (Value == FCtrl3D) return;
    FCtrl3D = Value;
    Invalidate();
}

void TGaugeEx::SetTopColor(TColor Value) {
    if (Value == FTopColor) return;
    FTopColor = Value;
    Invalidate();
}

void TGaugeEx::Paint() {
    const bool framed = FCtrl3D && FBolderWidth > 0;
    if (!framed && !OnCustomDraw) {
        TGauge::Paint();
        return;
    }
    if (Width() <= 0 || Height() <= 0) return;  // nothing to show, and no bitmap can be made

    TCanvas& canvas = Canvas();
    const RECT client = ClientRect();
    // Only the part that needs painting goes to the screen; a DC handed to us for printing may
    // be larger than the gauge, and the picture has nothing outside it.
    RECT dirty = canvas.ClipRect();
    IntersectRect(&dirty, &dirty, &client);

    // The whole gauge is composed here first, so the screen never shows it half drawn.
    // Freed on every way out of this function.
    TBitmap picture;
    picture.SetSize(Width(), Height());
    TCanvas& composed = picture.Canvas();
    {
        // The gauge's own drawing goes to the picture; its canvas gets its DC back on every way out.
        const HDC target = composed.Handle();
        const HDC previous = canvas.Handle();
        canvas.SetHandle(target);
        core::ScopeExit restore([&] { canvas.SetHandle(previous); });
        TGauge::Paint();
        if (framed) DrawFrame(canvas, client);
    }
    if (OnCustomDraw) OnCustomDraw(this, composed);
    canvas.CopyRect(dirty, composed, dirty);
}

// BolderWidth rings of one pixel from the outer edge inward. Left and top edges in TopColor,
// right and bottom edges in BottomColor; the top-right and bottom-left corners belong to the
// right and bottom edges. Lines leave out their end point, hence the one-pixel overshoots.
void TGaugeEx::DrawFrame(TCanvas& Canvas, const RECT& Client) {
    Canvas.Pen().SetWidth(1);
    for (int ring = 0; ring < FBolderWidth; ++ring) {
        const int left = Client.left + ring;
        const int top = Client.top + ring;
        const int right = Client.right - 1 - ring;
        const int bottom = Client.bottom - 1 - ring;
        if (left > right || top > bottom) break;  // the rings have met in the middle
        Canvas.Pen().SetColor(FTopColor);
        Canvas.MoveTo(left, bottom - 1);
        Canvas.LineTo(left, top - 1);
        Canvas.MoveTo(left, top);
        Canvas.LineTo(right, top);
        Canvas.Pen().SetColor(FBottomColor);
        Canvas.MoveTo(right, top);
        Canvas.LineTo(right, bottom + 1);
        Canvas.MoveTo(left, bottom);
        Canvas.LineTo(right + 1, bottom);
    }
}
