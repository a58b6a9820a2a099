// The image control: shows one picture, sizes itself to it, reports mouse and load progress.
// Its bounds may exceed what a window can be; its window covers only what its parent shows.
#pragma once

#include <memory>

#include "platform/Controls.h"
#include "platform/Graphics.h"

namespace platform {

class TImage : public TControl {
public:
    explicit TImage(TComponent* AOwner);
    ~TImage() override;

    TPicture& Picture() noexcept { return *FPicture; }
    const TPicture& Picture() const noexcept { return *FPicture; }
    // The canvas of the picture's bitmap (the picture is made to hold a bitmap if it does not).
    TCanvas& Canvas();
    bool AutoSize() const noexcept { return FAutoSize; }
    void SetAutoSize(bool v);

    // Progress of a picture load; Sender is the graphic being loaded.
    TProgressEvent OnProgress;

protected:
    void FillCreateParams(CreateParams& params) override;
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The picture changed (a new one, or the same one converted): auto size and repaint.
    virtual void PictureChanged();
    // Paints the part of the window in `area` (window coordinates).
    virtual void Paint(HDC dc, const RECT& area);

private:
    std::unique_ptr<TPicture> FPicture;
    bool FAutoSize = false;
};

}  // namespace platform
