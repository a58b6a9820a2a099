// Gauges.cpp: the sample gauge (bar, percentage text, border) and its painting.
#include "platform/Gauges.h"

#include <algorithm>
#include <cstdint>

#include "core/ScopeExit.h"

namespace platform {

namespace {

std::wstring PercentText(int percent) { return std::to_wstring(percent) + L"%"; }

}  // namespace

TGauge::TGauge(TComponent* AOwner) : TControl(AOwner) { SetCaption(PercentText(PercentDone())); }

void TGauge::FillCreateParams(CreateParams& params) {
    params.className = OwnClass();
    params.style = WS_CHILD | WS_CLIPSIBLINGS;
}

int TGauge::PercentDone() const noexcept {
    if (FMaxValue <= FMinValue) return 0;
    // 64-bit: the span of two ints times 100 does not fit in 32 bits.
    const std::int64_t done = static_cast<std::int64_t>(FCurValue) - FMinValue;
    const std::int64_t span = static_cast<std::int64_t>(FMaxValue) - FMinValue;
    return static_cast<int>(done * 100 / span);
}

void TGauge::ValuesChanged() {
    const std::wstring text = PercentText(PercentDone());
    if (text != Caption()) SetCaption(text);
    Invalidate();
}

void TGauge::SetKind(TGaugeKind Value) {
    if (Value == FKind) return;
    FKind = Value;
    Invalidate();
}

void TGauge::SetMinValue(int Value) {
    if (Value == FMinValue) return;
    FMinValue = Value;
    FMaxValue = std::max(FMaxValue, Value);
    FCurValue = std::clamp(FCurValue, FMinValue, FMaxValue);
    ValuesChanged();
}

void TGauge::SetMaxValue(int Value) {
    if (Value == FMaxValue) return;
    FMaxValue = Value;
    FMinValue = std::min(FMinValue, Value);
    FCurValue = std::clamp(FCurValue, FMinValue, FMaxValue);
    ValuesChanged();
}

void TGauge::SetProgress(int Value) {
    Value = std::clamp(Value, FMinValue, FMaxValue);
    if (Value == FCurValue) return;
    FCurValue = Value;
    ValuesChanged();
}

void TGauge::SetShowText(bool Value) {
    if (Value == FShowText) return;
    FShowText = Value;
    Invalidate();
}

void TGauge::SetBorderStyle(TBorderStyle Value) {
    if (Value == FBorderStyle) return;
    FBorderStyle = Value;
    Invalidate();
}

void TGauge::SetForeColor(TColor Value) {
    if (Value == FForeColor) return;
    FForeColor = Value;
    Invalidate();
}

void TGauge::SetBackColor(TColor Value) {
    if (Value == FBackColor) return;
    FBackColor = Value;
    Invalidate();
}

void TGauge::Paint() {
    TCanvas& canvas = Canvas();
    RECT r = ClientRect();
    canvas.Brush().SetStyle(bsSolid);
    if (FBorderStyle == bsSingle) {
        canvas.Brush().SetColor(clBlack);
        canvas.FrameRect(r);
        InflateRect(&r, -1, -1);
    }
    if (r.right <= r.left || r.bottom <= r.top) return;
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;

    // The bar covers the same share of the inside as Progress has of the range.
    int filled = 0;
    if (FMaxValue > FMinValue) {
        const std::int64_t done = static_cast<std::int64_t>(FCurValue) - FMinValue;
        const std::int64_t span = static_cast<std::int64_t>(FMaxValue) - FMinValue;
        filled = static_cast<int>(done * width / span);
    }
    const RECT bar{r.left, r.top, r.left + filled, r.bottom};
    const RECT rest{r.left + filled, r.top, r.right, r.bottom};
    canvas.Brush().SetColor(FForeColor);
    canvas.FillRect(bar);
    canvas.Brush().SetColor(FBackColor);
    canvas.FillRect(rest);

    if (!FShowText) return;
    const std::wstring text = PercentText(PercentDone());
    canvas.Font().SetHandle(FontHandle());
    const SIZE extent = canvas.TextExtent(text);
    const int x = r.left + (width - extent.cx) / 2;
    const int y = r.top + (height - extent.cy) / 2;
    // Each part of the text takes the colour of the other part of the bar, so it stays readable
    // where the bar passes under it.
    canvas.Brush().SetStyle(bsClear);
    canvas.Font().SetColor(FBackColor);
    canvas.TextRect(bar, x, y, text);
    canvas.Font().SetColor(FForeColor);
    canvas.TextRect(rest, x, y, text);
    canvas.Brush().SetStyle(bsSolid);
}

void TGauge::PaintOn(HDC DC) {
    // The canvas must not keep a DC that is gone once painting ends, whatever Paint does.
    const HDC previous = FCanvas.HandleAllocated() ? FCanvas.Handle() : nullptr;
    core::ScopeExit restore([&] { FCanvas.SetHandle(previous); });
    FCanvas.SetHandle(DC);
    Paint();
}

LRESULT TGauge::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;  // Paint covers the whole client area
    case WM_PAINT: {
        PaintDC dc(Handle());
        if (dc.Get()) PaintOn(dc.Get());
        return 0;
    }
    case WM_PRINTCLIENT:
        if (wParam) PaintOn(reinterpret_cast<HDC>(wParam));
        return 0;
    default:
        break;
    }
    return TControl::WndProc(msg, wParam, lParam);
}

}  // namespace platform
