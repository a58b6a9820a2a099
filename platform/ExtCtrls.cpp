// ExtCtrls.cpp: the image control.
#include "platform/ExtCtrls.h"

namespace platform {

TImage::TImage(TComponent* AOwner) : TControl(AOwner), FPicture(std::make_unique<TPicture>()) {
    // A picture may be far larger than a window can be; the window covers what the parent shows.
    SetClipToParent(true);
    FPicture->OnChange = [this](TObject*) { PictureChanged(); };
    FPicture->OnProgress = [this](TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                                  const RECT& R, const std::wstring& Msg) {
        if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
    };
}

TImage::~TImage() = default;

TCanvas& TImage::Canvas() { return FPicture->Bitmap()->Canvas(); }

void TImage::SetAutoSize(bool v) {
    FAutoSize = v;
    PictureChanged();
}

void TImage::PictureChanged() {
    if (FAutoSize && FPicture->Graphic()) SetBounds(Left(), Top(), FPicture->Width(), FPicture->Height());
    Invalidate();
}

void TImage::Paint(HDC dc, const RECT&) {
    TGraphic* graphic = FPicture->Graphic();
    if (!graphic || graphic->Empty()) return;
    // The window shows the picture from ViewOrigin() on.
    const POINT origin = ViewOrigin();
    graphic->Draw(dc, RECT{-origin.x, -origin.y, graphic->Width() - origin.x, graphic->Height() - origin.y});
}

void TImage::FillCreateParams(CreateParams& params) {
    params.className = OwnClass();
    params.style = WS_CHILD | WS_CLIPSIBLINGS;
}

LRESULT TImage::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_ERASEBKGND:
        if (FPicture->Graphic() && !FPicture->Graphic()->Empty()) return 1;  // the picture covers us
        break;
    case WM_PAINT: {
        PaintDC dc(Handle());
        Paint(dc.Get(), dc.Rect());
        return 0;
    }
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wParam), ClientRect());
        return 0;
    default:
        break;
    }
    return TControl::WndProc(msg, wParam, lParam);
}

}  // namespace platform
