// The sample gauge: a horizontal progress bar with its percentage written in it.
#pragma once

#include <windows.h>

#include <string>

#include "platform/Controls.h"
#include "platform/Graphics.h"

namespace platform {

// Only the horizontal bar is drawn; the kind stays a property so callers name what they want.
enum class TGaugeKind { gkHorizontalBar };
inline constexpr TGaugeKind gkHorizontalBar = TGaugeKind::gkHorizontalBar;

enum class TBorderStyle { bsNone, bsSingle };
inline constexpr TBorderStyle bsNone = TBorderStyle::bsNone;
inline constexpr TBorderStyle bsSingle = TBorderStyle::bsSingle;

// A bar from MinValue to MaxValue in ForeColor on BackColor, with the percentage centred in it
// and an optional one-pixel black frame. The window text is always the percentage ("42%"), so
// screen readers can read the progress even when ShowText is off.
//
// Everything is drawn by Paint() through Canvas(); the canvas has a DC only while painting
// (WM_PAINT or WM_PRINTCLIENT), and a subclass may point it at another DC around the base Paint.
class TGauge : public TControl {
public:
    explicit TGauge(TComponent* AOwner);

    TGaugeKind Kind() const noexcept { return FKind; }
    void SetKind(TGaugeKind Value);
    // MinValue never exceeds MaxValue: moving one past the other drags the other along.
    int MinValue() const noexcept { return FMinValue; }
    void SetMinValue(int Value);
    int MaxValue() const noexcept { return FMaxValue; }
    void SetMaxValue(int Value);
    // Kept within MinValue..MaxValue.
    int Progress() const noexcept { return FCurValue; }
    void SetProgress(int Value);
    bool ShowText() const noexcept { return FShowText; }
    void SetShowText(bool Value);
    TBorderStyle BorderStyle() const noexcept { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);
    TColor ForeColor() const noexcept { return FForeColor; }
    void SetForeColor(TColor Value);
    TColor BackColor() const noexcept { return FBackColor; }
    void SetBackColor(TColor Value);

    // trunc((Progress - MinValue) * 100 / (MaxValue - MinValue)); 0 when the range is empty.
    int PercentDone() const noexcept;

    TCanvas& Canvas() noexcept { return FCanvas; }

protected:
    void FillCreateParams(CreateParams& params) override;
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Draws the whole client area through Canvas().
    virtual void Paint();

private:
    // Points the canvas at DC, runs Paint, and leaves the canvas without a DC again.
    void PaintOn(HDC DC);
    void ValuesChanged();

    TGaugeKind FKind = gkHorizontalBar;
    int FMinValue = 0;
    int FMaxValue = 100;
    int FCurValue = 0;
    bool FShowText = true;
    TBorderStyle FBorderStyle = bsSingle;
    TColor FForeColor = clBlack;
    TColor FBackColor = clWhite;
    TCanvas FCanvas;
};

}  // namespace platform
