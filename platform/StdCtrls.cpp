// StdCtrls.cpp: the simple controls (status bar, scroll box, panel, label, bevel, buttons, combo box).
#include "platform/Controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>

#include "platform/Graphics.h"

namespace platform {

// ---------------------------------------------------------------------------------------------
// TStatusBar

void TStatusPanel::SetText(const std::wstring& text) {
    FText = text;
    if (FOwner) FOwner->UpdateText(FIndex);
}

// The width of the last panel is stored but has no visible effect while it is last, because
// UpdateParts stretches that panel to the right edge.
void TStatusPanel::SetWidth(int width) {
    FWidth = width;
    if (FOwner) FOwner->UpdateParts();
}

// Starting with one panel means FPanels is not empty when UpdateParts builds its list of edges.
TStatusBar::TStatusBar(TComponent* AOwner) : TControl(AOwner) { SetPanelCount(1); }

// Grows or shrinks the list at its end, so the remaining panels keep their index, text and width.
// Panels cut off are destroyed, and pointers to them become invalid. A count of zero or less
// leaves one panel.
void TStatusBar::SetPanelCount(int count) {
    while (static_cast<int>(FPanels.size()) < count) {
        auto panel = std::make_unique<TStatusPanel>();
        panel->FOwner = this;
        // The index is taken before the push, so it equals the position the panel is about to get:
        // the third panel gets 2.
        panel->FIndex = static_cast<int>(FPanels.size());
        FPanels.push_back(std::move(panel));
    }
    FPanels.resize(static_cast<size_t>(std::max(1, count)));
    UpdateParts();
}

void TStatusBar::FillCreateParams(CreateParams& params) {
    params.className = Superclass(STATUSCLASSNAMEW);
    // We place it ourselves (aligned to the bottom), so it must not move or size itself.
    params.style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | SBARS_SIZEGRIP | CCS_NORESIZE |
                   CCS_NOPARENTALIGN | CCS_NODIVIDER;
}

void TStatusBar::HandleCreated() {
    // The parts must exist before their texts can be set. Texts and widths given before the window
    // existed were kept in the panels and reach the control here.
    UpdateParts();
    for (int i = 0; i < PanelCount(); ++i) UpdateText(i);
}

void TStatusBar::SetFillPanel(int index) {
    FFillPanel = index;
    UpdateParts();
}

void TStatusBar::UpdateParts() {
    if (!Handle()) return;
    const size_t count = FPanels.size();
    const size_t fill = FFillPanel >= 0 && static_cast<size_t>(FFillPanel) < count ? static_cast<size_t>(FFillPanel)
                                                                                   : count - 1;
    // The panels after the filling one are measured from the right edge.
    int right = 0;
    for (size_t i = fill + 1; i < count; ++i) right += FPanels[i]->FWidth;
    RECT client{};
    GetClientRect(Handle(), &client);
    std::vector<int> edges;
    int x = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i + 1 == count) {
            edges.push_back(-1);  // the last panel runs to the right edge
        } else if (i == fill) {
            x = std::max(x, static_cast<int>(client.right) - right);
            edges.push_back(x);
        } else {
            x += FPanels[i]->FWidth;
            edges.push_back(x);
        }
    }
    SendMessageW(Handle(), SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
}

void TStatusBar::UpdateText(int index) {
    if (!Handle()) return;
    SendMessageW(Handle(), SB_SETTEXTW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(FPanels[static_cast<size_t>(index)]->FText.c_str()));
}

LRESULT TStatusBar::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SIZE) {
        UpdateParts();
        // The bar paints only what a resize uncovers, so the size grip's marks and the panels'
        // old edges would stay where they were drawn: all of it is painted again.
        InvalidateRect(Handle(), nullptr, TRUE);
    }
    return TControl::WndProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// TScrollBox

TScrollBox::TScrollBox(TComponent* AOwner) : TControl(AOwner) {}

void TScrollBox::FillCreateParams(CreateParams& params) {
    params.className = OwnClass();
    params.style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_HSCROLL | WS_VSCROLL;
    // Not a control parent: the box itself takes the focus, its content never does.
    params.exStyle = WS_EX_CLIENTEDGE;
}

void TScrollBox::ChildBoundsChanged(TControl*) {
    if (!FUpdating) UpdateScrollBars();
}

void TScrollBox::UpdateScrollBars() {
    if (!Handle()) return;
    FUpdating = true;
    int extent[2] = {0, 0};
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        if (!c->Visible()) continue;
        extent[0] = std::max(extent[0], c->Left() + FPos[0] + c->Width());
        extent[1] = std::max(extent[1], c->Top() + FPos[1] + c->Height());
    }
    // Content that fits the box with no bars at all needs none, though it would not fit beside
    // the bars showing now.
    RECT client{};
    GetClientRect(Handle(), &client);
    const LONG_PTR style = GetWindowLongPtrW(Handle(), GWL_STYLE);
    const int fullWidth = client.right + ((style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0);
    const int fullHeight = client.bottom + ((style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0);
    const bool fitsBare = extent[0] <= fullWidth && extent[1] <= fullHeight;
    // Showing one scroll bar shrinks the client area and may call for the other: settle twice.
    for (int pass = 0; pass < 2; ++pass) {
        GetClientRect(Handle(), &client);
        int page[2] = {client.right, client.bottom};
        if (fitsBare) {
            page[0] = fullWidth;
            page[1] = fullHeight;
        }
        for (int bar = 0; bar < 2; ++bar) {
            FRange[bar] = extent[bar];
            SCROLLINFO si{};
            si.cbSize = sizeof(si);
            si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
            si.nMax = std::max(0, extent[bar] - 1);
            si.nPage = static_cast<UINT>(std::max(0, page[bar]));
            si.nPos = FPos[bar];
            SetScrollInfo(Handle(), bar == 0 ? SB_HORZ : SB_VERT, &si, FALSE);
        }
    }
    FUpdating = false;
    ScheduleBars();
    // A grown window or a smaller picture may leave a position past the new end.
    SetPosition(0, FPos[0]);
    SetPosition(1, FPos[1]);
}

void TScrollBox::SetPosition(int bar, int pos) {
    int page = 0;
    if (Handle()) {
        RECT client{};
        GetClientRect(Handle(), &client);
        page = bar == 0 ? client.right : client.bottom;
    }
    int maxPos = std::max(0, FRange[bar] - page);
    pos = std::clamp(pos, 0, maxPos);
    int delta = FPos[bar] - pos;
    if (delta == 0) return;
    FPos[bar] = pos;
    if (!Handle()) return;
    FUpdating = true;
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        c->SetBounds(c->Left() + (bar == 0 ? delta : 0), c->Top() + (bar == 1 ? delta : 0), c->Width(), c->Height());
    }
    FUpdating = false;
    // The content is drawn at once; the bars follow a moment later, at most every kBarDelay ms:
    // a drag moves both at every step, and drawing one costs as much as drawing the whole view.
    SetScrollPos(Handle(), bar == 0 ? SB_HORZ : SB_VERT, pos, FALSE);
    ScheduleBars();
}

void TScrollBox::ScheduleBars() {
    if (!FBarsPending) FBarsPending = SetTimer(Handle(), kBarTimer, kBarDelay, nullptr) != 0;
    if (!FBarsPending) RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_NOCHILDREN);
}

namespace {
// One line of the scroll bars' arrows, and of the wheel's lines, in pixels.
constexpr int kScrollLine = 16;
}

// The codes for left and right have the same values as those for up and down, so one switch serves
// both bars. Targets past either end are left to SetPosition to clamp.
void TScrollBox::Scroll(int bar, UINT code) {
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    GetScrollInfo(Handle(), bar == 0 ? SB_HORZ : SB_VERT, &si);
    int pos = FPos[bar];
    switch (code) {
    case SB_LINEUP: pos -= kScrollLine; break;
    case SB_LINEDOWN: pos += kScrollLine; break;
    case SB_PAGEUP: pos -= static_cast<int>(si.nPage); break;
    case SB_PAGEDOWN: pos += static_cast<int>(si.nPage); break;
    case SB_THUMBTRACK:  // the content follows the thumb while it is dragged
    // nTrackPos is a full 32-bit position, while the scroll message itself carries just 16 bits
    // and would wrap in content taller than 65535 pixels.
    case SB_THUMBPOSITION: pos = si.nTrackPos; break;
    case SB_TOP: pos = 0; break;
    case SB_BOTTOM: pos = FRange[bar]; break;
    // Other codes, such as SB_ENDSCROLL at the end of a drag, carry no movement.
    default: return;
    }
    SetPosition(bar, pos);
}

// A positive delta moves towards the end of the content, for either bar; WndProc turns the signs
// of the messages to fit. The remainder is kept per bar, so the two directions do not mix.
void TScrollBox::Wheel(int bar, int delta) {
    // The user's setting: lines per notch for the vertical wheel, characters per notch for the
    // horizontal one, or a page per notch.
    UINT perNotch = 3;
    // If the call fails, perNotch keeps its preset value of 3.
    SystemParametersInfoW(bar == 1 ? SPI_GETWHEELSCROLLLINES : SPI_GETWHEELSCROLLCHARS, 0, &perNotch, 0);
    RECT client{};
    GetClientRect(Handle(), &client);
    const long long page = bar == 0 ? client.right : client.bottom;
    // WHEEL_PAGESCROLL is the largest UINT, so it has to be caught before the multiplication.
    const long long pixelsPerNotch = perNotch == WHEEL_PAGESCROLL ? page : static_cast<long long>(perNotch) * kScrollLine;
    // Kept in units of 1/WHEEL_DELTA pixel, so nothing a small delta turns is lost.
    FWheelRest[bar] += static_cast<long long>(delta) * pixelsPerNotch;
    // With 3 lines per notch a notch is 48 pixels. A delta of 1 adds 48 units, less than the 120
    // of one pixel, so nothing moves; the third such delta makes 144, which scrolls 1 pixel and
    // leaves 24. Division truncates towards zero, so a negative remainder works the same way.
    const long long pixels = FWheelRest[bar] / WHEEL_DELTA;
    FWheelRest[bar] -= pixels * WHEEL_DELTA;
    // The sum is clamped while still 64 bits wide, so the cast to int cannot overflow. SetPosition
    // applies the real upper limit.
    if (pixels != 0) SetPosition(bar, static_cast<int>(std::clamp<long long>(FPos[bar] + pixels, 0, INT_MAX)));
}

bool TScrollBox::KeyDown(WPARAM key) {
    RECT client{};
    GetClientRect(Handle(), &client);
    switch (key) {
    case VK_LEFT: SetPosition(0, FPos[0] - kScrollLine); return true;
    case VK_RIGHT: SetPosition(0, FPos[0] + kScrollLine); return true;
    case VK_UP: SetPosition(1, FPos[1] - kScrollLine); return true;
    case VK_DOWN: SetPosition(1, FPos[1] + kScrollLine); return true;
    case VK_PRIOR: SetPosition(1, FPos[1] - std::max<int>(kScrollLine, client.bottom - kScrollLine)); return true;
    case VK_NEXT: SetPosition(1, FPos[1] + std::max<int>(kScrollLine, client.bottom - kScrollLine)); return true;
    // The start and the end of the content: the top left and the bottom right corner.
    case VK_HOME:
        SetPosition(0, 0);
        SetPosition(1, 0);
        return true;
    case VK_END:
        SetPosition(0, FRange[0]);
        SetPosition(1, FRange[1]);
        return true;
    default: return false;
    }
}

void TScrollBox::PaintEmpty(HDC dc) {
    RECT r{};
    GetClientRect(Handle(), &r);
    UniqueBrush brush(CreateSolidBrush(GetSysColor(COLOR_BTNFACE)));
    FillRect(dc, &r, brush.Get());
    // The keyboard's place: a dotted frame along the edges, drawn by the content over its part.
    if (GetFocus() == Handle()) DrawFocusRect(dc, &r);
    for (int i = 0; i < ControlCount(); ++i)
        if (Controls(i)->Visible()) return;
    const std::wstring text = Caption();
    if (text.empty()) return;
    HFONT font = FontHandle();
    SelectGuard select(dc, font);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    InflateRect(&r, -8, -8);
    RECT measure = r;
    DrawTextW(dc, text.c_str(), -1, &measure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
    OffsetRect(&r, 0, std::max<LONG>(0, ((r.bottom - r.top) - (measure.bottom - measure.top)) / 2));
    DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_WORDBREAK);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
}

LRESULT TScrollBox::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        break;
    case WM_TIMER:
        if (wParam != kBarTimer) break;
        KillTimer(Handle(), kBarTimer);
        FBarsPending = false;
        RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_NOCHILDREN);
        return 0;
    case WM_KEYDOWN:
        if (KeyDown(wParam)) return 0;
        break;
    case WM_ERASEBKGND:
        PaintEmpty(reinterpret_cast<HDC>(wParam));
        return 1;
    case WM_LBUTTONDOWN:
        if (TabStop()) SetFocus(Handle());
        break;
    case WM_HSCROLL:
        Scroll(0, LOWORD(wParam));
        return 0;
    case WM_VSCROLL:
        Scroll(1, LOWORD(wParam));
        return 0;
    // Turning the wheel away from the user scrolls up (left with Shift); tilting it to the right
    // scrolls right. Both messages are answered 0, meaning handled.
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        if (OnMouseWheel) {
            const WORD keys = GET_KEYSTATE_WPARAM(wParam);
            TShiftState shift = 0;
            if (keys & MK_SHIFT) shift |= ssShift;
            if (keys & MK_CONTROL) shift |= ssCtrl;
            if (keys & MK_LBUTTON) shift |= ssLeft;
            if (OnMouseWheel(msg, GET_WHEEL_DELTA_WPARAM(wParam), shift, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}))
                return 0;
        }
        if (msg == WM_MOUSEHWHEEL) {
            Wheel(0, GET_WHEEL_DELTA_WPARAM(wParam));
            return 0;
        }
        if (GET_KEYSTATE_WPARAM(wParam) & MK_SHIFT)
            Wheel(0, -GET_WHEEL_DELTA_WPARAM(wParam));
        else
            Wheel(1, -GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    case WM_SIZE: {
        LRESULT r = TControl::WndProc(msg, wParam, lParam);
        if (!FUpdating) UpdateScrollBars();
        // The centred caption moves with the size.
        InvalidateRect(Handle(), nullptr, TRUE);
        if (OnResize && !FUpdating) OnResize(this);
        return r;
    }
    default:
        break;
    }
    return TControl::WndProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// TPanel

TPanel::TPanel(TComponent* AOwner) : TControl(AOwner), FColor(clBtnFace) {}

void TPanel::SetColor(std::int32_t color) {
    FColor = color;
    Invalidate();
}

// Before the window exists only FBorder changes, and FillCreateParams applies it later.
void TPanel::SetBorder(bool singleLine) {
    FBorder = singleLine;
    if (Handle()) {
        LONG_PTR style = GetWindowLongPtrW(Handle(), GWL_STYLE);
        SetWindowLongPtrW(Handle(), GWL_STYLE, singleLine ? (style | WS_BORDER) : (style & ~WS_BORDER));
        // Windows caches the frame, so a new WS_BORDER bit shows only after SWP_FRAMECHANGED makes
        // it recalculate the client area. The other flags leave position, size and order alone.
        SetWindowPos(Handle(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
}

void TPanel::FillCreateParams(CreateParams& params) {
    params.className = OwnClass();
    params.style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (FBorder ? WS_BORDER : 0);
    params.exStyle = WS_EX_CONTROLPARENT;
}

LRESULT TPanel::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ERASEBKGND) {
        RECT r{};
        GetClientRect(Handle(), &r);
        UniqueBrush brush(CreateSolidBrush(ColorToRGB(FColor)));
        FillRect(reinterpret_cast<HDC>(wParam), &r, brush.Get());
        // A nonzero answer tells Windows the background is done, so it does not erase again with
        // the class brush.
        return 1;
    }
    return TControl::WndProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {}

void TLabel::FillCreateParams(CreateParams& params) {
    params.className = Superclass(L"STATIC");
    params.style = WS_CHILD | WS_CLIPSIBLINGS |
                   (FAlignment == TAlignment::taRightJustify ? SS_RIGHT
                    : FAlignment == TAlignment::taCenter     ? SS_CENTER
                                                             : SS_LEFT);
}

// AdjustSize does nothing without a window, so a caption or auto-size setting made earlier takes
// effect here.
void TLabel::HandleCreated() { AdjustSize(); }

void TLabel::SetAlignment(TAlignment a) { FAlignment = a; }

void TLabel::SetAutoSize(bool v) {
    FAutoSize = v;
    AdjustSize();
}

void TLabel::SetFocusControl(TControl* control) {
    FFocusControl = control;
    if (Parent() && control && control->Parent() == Parent()) control->SetTabOrder(control->TabOrder());
}

void TLabel::SetCaption(const std::wstring& text) {
    TControl::SetCaption(text);
    AdjustSize();
}

void TLabel::AdjustSize() {
    if (!FAutoSize || !Handle()) return;
    WindowDC dc(Handle());
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0));
    // WM_GETFONT answers null when the control uses the system font. The guard then selects
    // nothing, and measuring goes on with the font already in the DC.
    SelectGuard select(dc.Get(), font);
    RECT r{0, 0, 0, 0};
    std::wstring text = Caption();
    // An empty caption is measured as one space to get the height of a line; its width is then set
    // to 0. The label thus keeps its height when the text is cleared.
    DrawTextW(dc.Get(), text.empty() ? L" " : text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
    int width = text.empty() ? 0 : r.right;
    int height = r.bottom;
    // A right-aligned label keeps its right edge and grows to the left.
    int left = FAlignment == TAlignment::taRightJustify ? Left() + Width() - width : Left();
    SetBounds(left, Top(), width, height);
    InvalidateRect(Handle(), nullptr, TRUE);
}

// ---------------------------------------------------------------------------------------------
// TBevel

TBevel::TBevel(TComponent* AOwner) : TControl(AOwner) {}

void TBevel::FillCreateParams(CreateParams& params) {
    params.className = OwnClass();
    params.style = WS_CHILD | WS_CLIPSIBLINGS;
}

LRESULT TBevel::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PaintDC dc(Handle());
        RECT r{};
        GetClientRect(Handle(), &r);
        // BF_TOP draws just the upper edge, so the bevel appears as a horizontal etched line
        // whatever its height.
        DrawEdge(dc.Get(), &r, EDGE_ETCHED, BF_TOP);
        return 0;
    }
    // Makes mouse input pass through to the window of the same thread lying underneath.
    if (msg == WM_NCHITTEST) return HTTRANSPARENT;
    return TControl::WndProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* AOwner) : TControl(AOwner) { SetTabStop(true); }

void TButton::FillCreateParams(CreateParams& params) {
    params.className = Superclass(L"BUTTON");
    params.style = WS_CHILD | WS_CLIPSIBLINGS | BS_PUSHBUTTON;
}

// A click by mouse or keyboard comes as BN_CLICKED and a programmatic one as BM_CLICK in WndProc.
// Both end in Click, so behaviour added there covers the two paths.
void TButton::CommandNotify(WORD code) {
    if (code == BN_CLICKED) Click();
}

LRESULT TButton::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // A programmatic click is a click, whichever window is active.
    if (msg == BM_CLICK) {
        // Calling Click directly skips the control's own handling, so the disabled state has to be
        // tested here.
        if (IsWindowEnabled(Handle())) Click();
        return 0;
    }
    return TControl::WndProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// TSpeedButton

TSpeedButton::TSpeedButton(TComponent* AOwner) : TControl(AOwner) {}

void TSpeedButton::FillCreateParams(CreateParams& params) {
    params.className = Superclass(L"BUTTON");
    // With BS_OWNERDRAW the system button paints nothing itself; face, glyph and focus rectangle
    // all come from DrawItem.
    params.style = WS_CHILD | WS_CLIPSIBLINGS | BS_OWNERDRAW;
}

void TSpeedButton::SetDown(bool v) {
    if (FDown == v) return;
    FDown = v;
    Invalidate();
}

// Group 0 makes a plain push button whose FDown is not touched. In another group a click presses
// the button, and a click on a pressed one releases it only if FAllowAllUp is set. The state
// changes before TControl::Click runs, so code called from there sees the new one.
void TSpeedButton::Click() {
    if (FGroupIndex != 0) {
        if (!FDown)
            SetDown(true);
        else if (FAllowAllUp)
            SetDown(false);
    }
    TControl::Click();
}

void TSpeedButton::CommandNotify(WORD code) {
    if (code == BN_CLICKED) Click();
}

// Splits the bitmap into a mask and a picture, which DrawItem later combines with AND and OR.
// Raises an error if the resource cannot be loaded, before any member has changed.
void TSpeedButton::LoadGlyph(HINSTANCE instance, const wchar_t* resourceName) {
    UniqueBitmap source(static_cast<HBITMAP>(LoadImageW(instance, resourceName, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    if (!source) RaiseLastOSError(L"ボタンの絵を読み込めません。");
    BITMAP bm{};
    GetObjectW(source.Get(), sizeof(bm), &bm);
    FGlyphWidth = bm.bmWidth;
    FGlyphHeight = bm.bmHeight;
    UniqueMemoryDC sourceDC(CreateCompatibleDC(nullptr));
    SelectGuard selectSource(sourceDC.Get(), source.Get());
    COLORREF transparent = GetPixel(sourceDC.Get(), 0, FGlyphHeight - 1);
    // The mask: white where the lower-left pixel's colour marks transparency, black elsewhere.
    FGlyphMask.Reset(CreateBitmap(FGlyphWidth, FGlyphHeight, 1, 1, nullptr));
    UniqueMemoryDC maskDC(CreateCompatibleDC(nullptr));
    {
        SelectGuard selectMask(maskDC.Get(), FGlyphMask.Get());
        // When a colour bitmap is copied to a monochrome one, pixels equal to the source DC's
        // background colour turn white and the rest black. This assignment is what picks out the
        // transparent pixels.
        SetBkColor(sourceDC.Get(), transparent);
        BitBlt(maskDC.Get(), 0, 0, FGlyphWidth, FGlyphHeight, sourceDC.Get(), 0, 0, SRCCOPY);
        // The picture with its transparent parts black, ready to be ORed over the masked face.
        SetBkColor(sourceDC.Get(), RGB(0, 0, 0));
        // Copying from monochrome to colour maps white to the background colour and black to the
        // text colour of the target. ANDing therefore blackens the transparent pixels and leaves
        // the others as they were.
        SetTextColor(sourceDC.Get(), RGB(255, 255, 255));
        BitBlt(sourceDC.Get(), 0, 0, FGlyphWidth, FGlyphHeight, maskDC.Get(), 0, 0, SRCAND);
    }
    // Ownership moves while the bitmap is still selected; selectSource holds the DC and the
    // previous object, so it still deselects it correctly at the end of the method.
    FGlyph = std::move(source);
    Invalidate();
}

// Paints in layers, and the order matters: frame, checked face, glyph, focus rectangle. Each would
// be covered if drawn before the one preceding it.
bool TSpeedButton::DrawItem(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    const bool pressed = FDown || (item.itemState & ODS_SELECTED);
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
    if (FDown) {
        // A button that stays down shows the checked, lighter face.
        RECT inner = r;
        InflateRect(&inner, -2, -2);
        WORD pattern[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
        UniqueBitmap patternBitmap(CreateBitmap(8, 8, 1, 1, pattern));
        UniqueBrush brush(CreatePatternBrush(patternBitmap.Get()));
        // A monochrome pattern brush takes its two colours from the DC when it fills, so they are
        // set just before FillRect and put back afterwards, as the DC belongs to the caller.
        COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_BTNFACE));
        COLORREF oldBack = SetBkColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        FillRect(dc, &inner, brush.Get());
        SetTextColor(dc, oldText);
        SetBkColor(dc, oldBack);
    }
    if (FGlyph) {
        // Centres the glyph and shifts it one pixel right when pressed. In a button 26 wide a 16
        // wide glyph starts at 5, or 6 when pressed.
        int x = r.left + (r.right - r.left - FGlyphWidth) / 2 + (pressed ? 1 : 0);
        int y = r.top + (r.bottom - r.top - FGlyphHeight) / 2 + (pressed ? 1 : 0);
        if (disabled) {
            // The disabled look is made from the mask alone, so it shows the glyph's shape without
            // its colours.
            DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(FGlyphMask.Get()), 0, x, y, FGlyphWidth,
                       FGlyphHeight, DST_BITMAP | DSS_DISABLED);
        } else {
            UniqueMemoryDC memDC(CreateCompatibleDC(dc));
            {
                SelectGuard select(memDC.Get(), FGlyphMask.Get());
                // Black text and white background make the mask keep the face where it is white
                // and cut a black hole where the glyph goes. Other colours in the DC would tint
                // the result.
                COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
                COLORREF oldBack = SetBkColor(dc, RGB(255, 255, 255));
                BitBlt(dc, x, y, FGlyphWidth, FGlyphHeight, memDC.Get(), 0, 0, SRCAND);
                SetTextColor(dc, oldText);
                SetBkColor(dc, oldBack);
            }
            // The inner block has ended, so the mask is already deselected when the picture goes
            // into the same DC. SRCPAINT ORs it in: its black transparent parts leave the face
            // unchanged, and its colours fill the hole.
            SelectGuard select(memDC.Get(), FGlyph.Get());
            BitBlt(dc, x, y, FGlyphWidth, FGlyphHeight, memDC.Get(), 0, 0, SRCPAINT);
        }
    }
    if (item.itemState & ODS_FOCUS) {
        RECT focus = r;
        InflateRect(&focus, -3, -3);
        DrawFocusRect(dc, &focus);
    }
    return true;
}

LRESULT TSpeedButton::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case BM_CLICK:
        if (IsWindowEnabled(Handle())) Click();
        return 0;
    // Screen readers and tests read the toggle state like a check box's.
    case BM_GETCHECK:
        return FDown ? BST_CHECKED : BST_UNCHECKED;
    case BM_GETSTATE:
        // The toggle state is added to the control's own answer, which still reports such things
        // as focus and the mouse button being held.
        return (FDown ? BST_CHECKED | BST_PUSHED : 0) | DefaultHandler(msg, wParam, lParam);
    case WM_ERASEBKGND:
        // DrawItem covers the whole face, so erasing first would only cause flicker.
        return 1;
    default:
        break;
    }
    return TControl::WndProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// TComboBox

TComboBox::TComboBox(TComponent* AOwner) : TControl(AOwner) { SetTabStop(true); }

void TComboBox::FillCreateParams(CreateParams& params) {
    params.className = Superclass(WC_COMBOBOXW);
    // Without CBS_SORT the list keeps the order of insertion, so an index in the control means the
    // same item as in FItems.
    params.style = WS_CHILD | WS_CLIPSIBLINGS | WS_VSCROLL | CBS_DROPDOWNLIST;
}

// Fills the new control from FItems before selecting, since an index can be selected only once its
// item exists.
void TComboBox::HandleCreated() {
    for (const auto& item : FItems) SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    SendMessageW(Handle(), CB_SETCURSEL, static_cast<WPARAM>(FItemIndex), 0);
}

void TComboBox::AddItem(const std::wstring& text) {
    FItems.push_back(text);
    if (Handle()) SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

int TComboBox::ItemCount() const { return static_cast<int>(FItems.size()); }

// at() throws std::out_of_range for a bad index. That includes -1, the answer of ItemIndex when
// nothing is selected, because the cast turns it into a huge number.
std::wstring TComboBox::Items(int index) const { return FItems.at(static_cast<size_t>(index)); }

int TComboBox::ItemIndex() const {
    // Once the window exists the control is asked, because the user can change the selection
    // without FItemIndex being updated.
    if (!Handle()) return FItemIndex;
    return static_cast<int>(SendMessageW(Handle(), CB_GETCURSEL, 0, 0));
}

void TComboBox::SetItemIndex(int index) {
    FItemIndex = index;
    // An index of -1 clears the selection.
    if (Handle()) SendMessageW(Handle(), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

}  // namespace platform
