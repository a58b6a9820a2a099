// Windows and controls of the component layer: every control owns a real HWND, so screen readers
// and UI automation can read every text the program shows.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Base.h"
#include "platform/Handles.h"

namespace platform {

using TCursor = int;
// Standard cursors (negative) and the default, which lets each control choose its own.
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeAll = -22;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crHandPoint = -21;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TMouseButton { mbLeft, mbRight, mbMiddle };

using TShiftState = unsigned;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

class TForm;

// A control: one child or top-level window. Properties set before the window exists are kept and
// applied when it is made, which happens as soon as the control has a parent with a window.
class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    // Borrowed; valid while the control lives. Null until the control has a window.
    HWND Handle() const noexcept { return FHandle; }
    bool HandleAllocated() const noexcept { return FHandle != nullptr; }
    static TControl* FromHandle(HWND wnd) noexcept;

    TControl* Parent() const noexcept { return FParent; }
    void SetParent(TControl* AParent);
    int ControlCount() const noexcept { return static_cast<int>(FControls.size()); }
    TControl* Controls(int index) const { return FControls.at(static_cast<size_t>(index)); }

    int Left() const noexcept { return FLeft; }
    int Top() const noexcept { return FTop; }
    int Width() const noexcept { return FWidth; }
    int Height() const noexcept { return FHeight; }
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    RECT ClientRect() const;
    int ClientWidth() const { return ClientRect().right; }
    int ClientHeight() const { return ClientRect().bottom; }

    bool Visible() const noexcept { return FVisible; }
    virtual void SetVisible(bool v);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool v);

    std::wstring Caption() const;
    virtual void SetCaption(const std::wstring& text);
    TAlign Align() const noexcept { return FAlign; }
    void SetAlign(TAlign a);
    TCursor Cursor() const noexcept { return FCursor; }
    void SetCursor(TCursor c);
    const std::wstring& Hint() const noexcept { return FHint; }
    void SetHint(const std::wstring& hint);
    int TabOrder() const noexcept { return FTabOrder; }
    void SetTabOrder(int order);
    bool TabStop() const noexcept { return FTabStop; }
    void SetTabStop(bool v);

    // Where the window's client area begins in the control's own coordinates: (0, 0) except for
    // a control whose window shows only the part of it that its parent shows (SetClipToParent).
    POINT ViewOrigin() const noexcept { return FViewOrigin; }

    // Invalidate and paint at once, without waiting for the message loop.
    void Repaint();
    void Invalidate();
    void Update();

    LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);
    // A label whose accelerator moves the focus to another control names it here.
    virtual TControl* FocusTarget() const { return nullptr; }

    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

protected:
    struct CreateParams {
        const wchar_t* className = nullptr;  // one of ours (see RegisterOwnClass / Superclass)
        DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
        DWORD exStyle = 0;
    };
    virtual void FillCreateParams(CreateParams& params) = 0;
    // Called once the window exists, before it is shown.
    virtual void HandleCreated() {}
    virtual LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT DefaultHandler(UINT msg, WPARAM wParam, LPARAM lParam);
    void CreateHandle();
    void DestroyHandle() noexcept;

    // Notifications a parent reflects back to the child that sent them.
    virtual void CommandNotify(WORD code) {}
    virtual bool NotifyReflect(NMHDR* header, LRESULT& result) { return false; }
    virtual bool DrawItem(const DRAWITEMSTRUCT& item) { return false; }

    virtual void Click();
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    // Children positions changed: containers lay out or adapt scroll ranges.
    virtual void AlignControls();
    virtual void ChildBoundsChanged(TControl* child) {}

    HFONT FontHandle() const;
    TForm* ParentForm() const;
    void UpdateBoundsFromWindow();
    // Windows and mouse messages are limited to 16-bit coordinates, so a control that can be far
    // larger than its parent (a picture 40,000 pixels high) keeps its bounds here, in 32 bits,
    // and gives its window only the part that lies in the parent's client area. Mouse positions
    // reach MouseDown/Move/Up in the control's own coordinates; painting offsets by ViewOrigin().
    void SetClipToParent(bool v);

    // Window classes: our own (one window procedure for all) and superclasses of system controls.
    static const wchar_t* OwnClass();
    static const wchar_t* Superclass(const wchar_t* systemClass);

private:
    static LRESULT CALLBACK StaticWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static WNDPROC BaseProcOf(HWND wnd);
    // Detaches the object from its window (no further message reaches it).
    void Unbind() noexcept;
    void ApplyTabOrder();
    // The window's place: the bounds, cut to the parent's client area for a clipped control.
    RECT WindowBounds(POINT& origin) const;
    void ApplyWindowBounds();
    void UpdateHintTool();
    void MoveHintTool();
    void RemoveHintTool() noexcept;
    bool HandleSetCursor(WPARAM wParam, LPARAM lParam);

    HWND FHandle = nullptr;
    WNDPROC FBaseProc = nullptr;
    TControl* FParent = nullptr;
    std::vector<TControl*> FControls;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
    bool FEnabled = true;
    bool FTabStop = false;
    int FTabOrder = -1;
    std::wstring FCaption;
    TAlign FAlign = TAlign::alNone;
    TCursor FCursor = crDefault;
    std::wstring FHint;
    int FMouseButtons = 0;
    bool FInBoundsUpdate = false;
    bool FClipToParent = false;
    POINT FViewOrigin{0, 0};
    HWND FHintTooltip = nullptr;     // the tooltip holding our hint tools, when registered
    HWND FHintToolParent = nullptr;  // the window they are registered on

    friend class TForm;
    friend class TScreen;
};

// The screen: the cursor table and the global cursor, which, while it is not crDefault, overrides
// every control's own cursor.
class TScreen : public TComponent {
public:
    explicit TScreen(TComponent* AOwner);
    HCURSOR Cursors(TCursor index) const;
    // Cursors from LoadCursor are shared with their module: the table does not destroy them.
    void SetCursors(TCursor index, HCURSOR cursor);
    TCursor Cursor() const noexcept { return FCursor; }
    void SetCursor(TCursor c);
    int Width() const;
    int Height() const;
    ~TScreen() override;

private:
    std::map<TCursor, HCURSOR> FCursors;   // loaded by us, destroyed with the screen
    TCursor FCursor = crDefault;
};

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

// The application: title, main window, message loop and the default exception handler.
class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* AOwner);
    void Initialize();
    const std::wstring& Title() const noexcept { return FTitle; }
    void SetTitle(const std::wstring& title) { FTitle = title; }
    TForm* MainForm() const noexcept { return FMainForm; }
    template <class T>
    T* CreateForm() {
        auto* form = new T(this);
        if (!FMainForm) FMainForm = form;
        return form;
    }
    void Run();
    void Terminate();
    bool Terminated() const noexcept { return FTerminated; }
    // Dispatches every waiting message and returns.
    void ProcessMessages();
    // Shows the message of E in a message box (nothing for EAbort); the program goes on.
    // Sender is what OnException receives (the application itself when nullptr). Nothing
    // escapes: a failure of OnException or of the message box is swallowed.
    void HandleException(const std::exception& E, TObject* Sender = nullptr) noexcept;
    void HandleUnknownException(TObject* Sender = nullptr) noexcept;
    void ShowException(const std::exception& E);
    // Replaces the message box, for example in tests.
    TExceptionEvent OnException;

private:
    bool ProcessMessage(MSG& msg);
    std::wstring FTitle;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    friend class TForm;
};

extern TApplication* Application;
extern TScreen* Screen;

// The one boundary between our code and the system's: window procedures, timer and hidden-window
// procedures and everything else the system calls back. Hands the exception in flight to the
// application's handler, which swallows whatever it raises in turn, so nothing unwinds into the
// caller. Meant for catch blocks; with no exception in flight it does nothing.
void HandleCurrentException(TObject* Sender = nullptr) noexcept;

// Runs Action; an exception it raises goes to HandleCurrentException. True when Action returned.
template <class F>
bool GuardedCall(F&& Action, TObject* Sender = nullptr) noexcept {
    try {
        Action();
        return true;
    } catch (...) {
        HandleCurrentException(Sender);
        return false;
    }
}

// MessageBoxW, but the box closes without waiting for the window manager (see Controls.cpp).
int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// Makes the global Application and Screen objects (once per process).
void InitializeApplication();

// The program's outermost boundary. Makes Application and Screen, runs Body (start-up and the
// message loop) and frees them, with every form they own, on every path. An exception that
// leaves Body is shown like any other and makes the result 1; otherwise the result is 0.
int RunApplication(const std::function<void()>& Body) noexcept;

enum class TPosition { poDesigned, poScreenCenter };

// A top-level window. The derived class builds its controls in its constructor and then calls
// DoCreate(), which runs OnCreate; an exception there goes to the application's handler and the
// window is still made. Its destructor calls Destroying() first, so OnDestroy sees the whole
// object. Like a dialog, the form keeps the keyboard focus on one of its controls: the first in
// the tab order when it is first activated, and the one that had it when it is activated again.
class TForm : public TControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    void SetClientSize(int width, int height);
    void SetMinSize(int width, int height) { FMinWidth = width; FMinHeight = height; }
    void SetPosition(TPosition p) { FPosition = p; }
    void SetFont(const std::wstring& name, int pixelHeight, BYTE charset);
    HFONT Font() const noexcept { return FFont.Get(); }
    void SetShowHint(bool v) { FShowHint = v; }
    bool ShowHint() const noexcept { return FShowHint; }
    void SetIcon(HICON icon);
    void Close();
    void SetVisible(bool v) override;

    // Design sizes are in pixels at 96 dots per inch; this scales them for the screen.
    int Scale(int designPixels) const { return MulDiv(designPixels, FDpi, 96); }
    int Dpi() const noexcept { return FDpi; }

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    // Asked by the message loop about every key pressed in the form, before the focused
    // control or the keyboard navigation sees it; true when the form took the key. Shift holds
    // the modifier keys down at the time.
    std::function<bool(WORD Key, TShiftState Shift)> OnShortCut;

    HWND HintWindow() const noexcept { return FHintWindow; }

protected:
    void FillCreateParams(CreateParams& params) override;
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void DoCreate();
    // Runs OnDestroy (once), then destroys the owned components and the window. A derived form
    // calls it first in its destructor, while all of it is still alive; ~TForm calls it too.
    void Destroying() noexcept;

private:
    void SaveFocus();
    void RestoreFocus();

    UniqueFont FFont;
    HWND FHintWindow = nullptr;
    HWND FFocusedControl = nullptr;  // the control to give the focus back to on activation
    int FMinWidth = 0, FMinHeight = 0;
    TPosition FPosition = TPosition::poDesigned;
    bool FShownOnce = false;
    bool FShowHint = false;
    bool FDestroying = false;
    bool FForwardingWheel = false;
    int FDpi = 96;
    friend class TControl;
};

// Status bar with panels; the last panel runs to the right edge.
class TStatusPanel {
public:
    const std::wstring& Text() const noexcept { return FText; }
    void SetText(const std::wstring& text);
    int Width() const noexcept { return FWidth; }
    void SetWidth(int width);

private:
    friend class TStatusBar;
    class TStatusBar* FOwner = nullptr;
    int FIndex = 0;
    int FWidth = 50;
    std::wstring FText;
};

class TStatusBar : public TControl {
public:
    explicit TStatusBar(TComponent* AOwner);
    void SetPanelCount(int count);
    // The panel that takes the width the others leave (the last one unless set); the panels
    // after it keep their widths at the right edge.
    void SetFillPanel(int index);
    int PanelCount() const noexcept { return static_cast<int>(FPanels.size()); }
    TStatusPanel& Panels(int index) { return *FPanels.at(static_cast<size_t>(index)); }

protected:
    void FillCreateParams(CreateParams& params) override;
    void HandleCreated() override;
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    friend class TStatusPanel;
    void UpdateParts();
    void UpdateText(int index);
    std::vector<std::unique_ptr<TStatusPanel>> FPanels;
    int FFillPanel = -1;
};

// Scrolls its content; scroll ranges follow the children's extent. It takes the keyboard focus
// when it is a tab stop: the arrow keys, Page Up/Down and Home/End scroll it then. With no child
// shown it shows its caption, centred.
class TScrollBox : public TControl {
public:
    explicit TScrollBox(TComponent* AOwner);
    // Asked first about every turn of either wheel over the box or its content (delta as the
    // message gives it, the keys held, the mouse in screen coordinates); true when it took it.
    std::function<bool(UINT Message, int Delta, TShiftState Shift, POINT Screen)> OnMouseWheel;
    // The client area changed its size.
    TNotifyEvent OnResize;
    int HorzPosition() const noexcept { return FPos[0]; }
    int VertPosition() const noexcept { return FPos[1]; }
    // Kept between 0 and the content size less the visible size.
    void SetHorzPosition(int pos) { SetPosition(0, pos); }
    void SetVertPosition(int pos) { SetPosition(1, pos); }
    int HorzRange() const noexcept { return FRange[0]; }
    int VertRange() const noexcept { return FRange[1]; }

protected:
    void FillCreateParams(CreateParams& params) override;
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void ChildBoundsChanged(TControl* child) override;

private:
    void SetPosition(int bar, int pos);
    void UpdateScrollBars();
    void Scroll(int bar, UINT code);
    bool KeyDown(WPARAM key);
    // Draws the bars' new state a moment later, once for any number of changes meanwhile.
    void ScheduleBars();
    void PaintEmpty(HDC dc);
    // Both wheel messages end here: scrolls `bar` by `delta` (WHEEL_DELTA per notch, positive
    // towards the end) as far as the user's setting makes a notch go.
    void Wheel(int bar, int delta);
    int FPos[2] = {0, 0};
    int FRange[2] = {0, 0};
    // What the wheels turned that has not yet made a whole pixel: fine-grained wheels and
    // touchpads send a fraction of a notch at a time.
    long long FWheelRest[2] = {0, 0};
    bool FUpdating = false;
    bool FBarsPending = false;  // the bars show an old position until the timer draws them
    static constexpr UINT_PTR kBarTimer = 1;
    static constexpr UINT kBarDelay = 30;
};

class TPanel : public TControl {
public:
    explicit TPanel(TComponent* AOwner);
    // A colour 0x00BBGGRR or a system colour (high bit set, index in the low byte).
    std::int32_t Color() const noexcept { return FColor; }
    void SetColor(std::int32_t color);
    void SetBorder(bool singleLine);

protected:
    void FillCreateParams(CreateParams& params) override;
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    std::int32_t FColor;
    bool FBorder = false;
};

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// A static text that sizes itself to its text; right-aligned labels keep their right edge.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* AOwner);
    void SetAlignment(TAlignment a);
    void SetAutoSize(bool v);
    void SetCaption(const std::wstring& text) override;
    void SetFocusControl(TControl* control);
    TControl* FocusTarget() const override { return FFocusControl; }

protected:
    void FillCreateParams(CreateParams& params) override;
    void HandleCreated() override;

private:
    void AdjustSize();
    TControl* FFocusControl = nullptr;
    TAlignment FAlignment = TAlignment::taLeftJustify;
    bool FAutoSize = true;
};

// One etched line along the top of its band.
class TBevel : public TControl {
public:
    explicit TBevel(TComponent* AOwner);

protected:
    void FillCreateParams(CreateParams& params) override;
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

class TButton : public TControl {
public:
    explicit TButton(TComponent* AOwner);

protected:
    void FillCreateParams(CreateParams& params) override;
    void CommandNotify(WORD code) override;
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// A flat-looking button with a glyph that stays down when it belongs to a group.
class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent* AOwner);
    bool Down() const noexcept { return FDown; }
    void SetDown(bool v);
    void SetGroupIndex(int v) { FGroupIndex = v; }
    void SetAllowAllUp(bool v) { FAllowAllUp = v; }
    // A bitmap resource; the colour of its lower-left pixel marks the transparent parts.
    void LoadGlyph(HINSTANCE instance, const wchar_t* resourceName);

protected:
    void FillCreateParams(CreateParams& params) override;
    void CommandNotify(WORD code) override;
    bool DrawItem(const DRAWITEMSTRUCT& item) override;
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void Click() override;

private:
    bool FDown = false;
    int FGroupIndex = 0;
    bool FAllowAllUp = false;
    UniqueBitmap FGlyph;       // 32-bit, transparent parts already cleared
    UniqueBitmap FGlyphMask;   // monochrome: 1 where transparent
    int FGlyphWidth = 0, FGlyphHeight = 0;
};

// Drop-down list only: no typing.
class TComboBox : public TControl {
public:
    explicit TComboBox(TComponent* AOwner);
    void AddItem(const std::wstring& text);
    int ItemCount() const;
    std::wstring Items(int index) const;
    int ItemIndex() const;
    void SetItemIndex(int index);

protected:
    void FillCreateParams(CreateParams& params) override;
    void HandleCreated() override;

private:
    std::vector<std::wstring> FItems;
    int FItemIndex = -1;
};

}  // namespace platform
