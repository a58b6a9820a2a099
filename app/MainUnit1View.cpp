// MainUnit1View.cpp: the main window's picture view: its keys, the zoom wheel and the status
// panel that names the pixel under the mouse and the zoom.
#include "app/MainUnit1.h"

#include <climits>

using namespace platform;

namespace {

constexpr int kViewPanel = 2;

}  // namespace

TColor TColorCountMain::ColorAt(int X, int Y) {
    std::int64_t px = 0, py = 0;
    Image1->PixelAt(X, Y, px, py);
    // Off the picture the canvas answers its invalid colour; keep such points off it in 32 bits.
    if (!Image1->PixelInPicture(px, py)) return Image1->Canvas().Pixels(-1, -1);
    return Image1->Canvas().Pixels(static_cast<int>(px), static_cast<int>(py));
}

void TColorCountMain::ShowViewPosition(bool inside, std::int64_t PixelX, std::int64_t PixelY) {
    FViewPosition.clear();
    if (inside) {
        FViewPosition = Format(L"(%d, %d)", {PixelX, PixelY});
        const int alpha = Image1->PixelAlpha(PixelX, PixelY);
        if (alpha >= 0) FViewPosition += Format(L"  A:%d", {alpha});
    }
    ViewZoomChanged();
}

void TColorCountMain::ViewZoomChanged() {
    std::wstring text;
    if (Image1->Picture().Graphic()) {
        text = FormatFloat(L"0.##", core::ZoomPercent(Image1->Zoom())) + L"%";
        if (!FViewPosition.empty()) text = FViewPosition + L"  " + text;
    }
    if (StatusBar1->Panels(kViewPanel).Text() != text) StatusBar1->Panels(kViewPanel).SetText(text);
}

void TColorCountMain::PictureLeft() {
    // While a button holds the mouse, the image still reports where it is.
    if (GetCapture() == Image1->Handle()) return;
    if (Spoit1->Down() && !StatusBar1->Panels(0).Text().empty()) StatusBar1->Panels(0).SetText(L"");
    if (!FViewPosition.empty()) ShowViewPosition(false);
}

bool TColorCountMain::ScrollBox1MouseWheel(UINT Message, int Delta, TShiftState Shift, POINT Screen) {
    // Ctrl+wheel, which is also what a touchpad's pinch sends, zooms about the mouse.
    if (Message != WM_MOUSEWHEEL || !(Shift & ssCtrl) || !Image1->Picture().Graphic()) return false;
    FZoomWheel += Delta;
    POINT anchor = Screen;
    ScreenToClient(ScrollBox1->Handle(), &anchor);
    while (FZoomWheel >= WHEEL_DELTA || FZoomWheel <= -WHEEL_DELTA) {
        const int direction = FZoomWheel > 0 ? 1 : -1;
        FZoomWheel -= direction * WHEEL_DELTA;
        Image1->ZoomStep(direction, anchor);
    }
    return true;
}

bool TColorCountMain::ViewShortCut(WORD Key, TShiftState Shift) {
    if ((Shift & (ssCtrl | ssAlt)) != ssCtrl || !Image1->Picture().Graphic()) return false;
    switch (Key) {
    case VK_ADD:
    case VK_OEM_PLUS:  // "+" with "=" or with ";" (Japanese keyboards)
        Image1->ZoomStep(1);
        return true;
    case VK_SUBTRACT:
    case VK_OEM_MINUS:
        Image1->ZoomStep(-1);
        return true;
    case '0':
    case VK_NUMPAD0:
        Image1->SetZoom({1, 1});
        return true;
    case 'B':
        Image1->ZoomToFit();
        return true;
    case 'G':
        Image1->SetGrid(!Image1->Grid());
        return true;
    default:
        return false;
    }
}
