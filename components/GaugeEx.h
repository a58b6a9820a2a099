// The framed progress gauge: the sample gauge inside a 3D frame, composed off screen, with a hook
// for drawing over the finished picture.
#pragma once

#include <functional>

#include "platform/Gauges.h"

// Frame width in pixels; never negative.
using TBorderWidth = int;
// Called with the gauge and the canvas of the off-screen picture, just before it is shown.
using TGaugeCustomDraw = std::function<void(platform::TObject* Sender, platform::TCanvas& Canvas)>;

// With the defaults (shadow on the left and top, highlight on the right and bottom, system
// colours) the frame looks sunken and follows the desktop's colour scheme.
class TGaugeEx : public platform::TGauge {
public:
    // Besides its own defaults, BackColor becomes clBtnFace and ForeColor clActiveCaption.
    explicit TGaugeEx(platform::TComponent* AOwner);

    // Setters of the frame repaint only when the value changes.
    platform::TColor BottomColor() const noexcept { return FBottomColor; }
    void SetBottomColor(platform::TColor Value);
    // Spelled so on purpose: BorderStyle is the inherited, unrelated border. Negative counts as 0.
    TBorderWidth BolderWidth() const noexcept { return FBolderWidth; }
    void SetBolderWidth(TBorderWidth Value);
    bool Ctrl3D() const noexcept { return FCtrl3D; }
    void SetCtrl3D(bool Value);
    platform::TColor TopColor() const noexcept { return FTopColor; }
    void SetTopColor(platform::TColor Value);

    // Kept for callers that assign them; the gauge never raises them.
    platform::TNotifyEvent OnMouseIn;
    platform::TNotifyEvent OnMouseOut;
    TGaugeCustomDraw OnCustomDraw;

protected:
    void Paint() override;

private:
    void DrawFrame(platform::TCanvas& Canvas, const RECT& Client);

    bool FCtrl3D = true;
    platform::TColor FBottomColor = platform::clBtnHighlight;
    platform::TColor FTopColor = platform::clBtnShadow;
    TBorderWidth FBolderWidth = 1;
};
