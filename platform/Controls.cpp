// Controls.cpp: the control base, window classes, screen, application and form.
#include "platform/Controls.h"

#include <commctrl.h>
#include <objbase.h>
#include <windowsx.h>

#include <algorithm>

#include "core/ScopeExit.h"

namespace platform {

// Both are null until InitializeApplication makes them and again after RunApplication has deleted
// them.
TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

// The control whose window is being made: bound on the window's first message, which may come
// before WM_NCCREATE (WM_GETMINMAXINFO does for top-level windows).
thread_local TControl* g_creating = nullptr;

const wchar_t kOwnClassName[] = L"Quorvel.Window";

struct SuperclassEntry {
    std::wstring name;
    WNDPROC baseProc = nullptr;
};

// A std::map leaves its entries in place when others are added, so the name pointers that
// Superclass hands out stay valid.
std::map<std::wstring, SuperclassEntry>& Superclasses() {
    static std::map<std::wstring, SuperclassEntry> classes;
    return classes;
}

TShiftState ShiftFromWParam(WPARAM wParam) {
    TShiftState s = 0;
    if (wParam & MK_SHIFT) s |= ssShift;
    if (wParam & MK_CONTROL) s |= ssCtrl;
    if (wParam & MK_LBUTTON) s |= ssLeft;
    if (wParam & MK_RBUTTON) s |= ssRight;
    if (wParam & MK_MBUTTON) s |= ssMiddle;
    // The wParam of a mouse message has no flag for Alt, so the key state is asked; a negative
    // value means the key is down.
    if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
    return s;
}

LPCWSTR StandardCursorId(TCursor c) {
    switch (c) {
    case crCross: return IDC_CROSS;
    case crIBeam: return IDC_IBEAM;
    case crSizeAll: return IDC_SIZEALL;
    case crNo: return IDC_NO;
    case crAppStart: return IDC_APPSTARTING;
    case crHourGlass: return IDC_WAIT;
    case crHandPoint: return IDC_HAND;
    default: return IDC_ARROW;
    }
}

// Counts up so that child windows get different ids: HintTool tells the rectangle tools of one
// parent apart by them.
int g_nextControlId = 100;

// Hiding a top-level window makes the system ask the window manager to take it off the screen and
// wait for the answer; under Wine with no window manager (a bare X display) the wait runs to its
// limit of two seconds, at every close and after every message box. A window that is about to go
// needs no hiding: marked invisible, it is taken off the screen by its destruction, at once.
void ForgetVisible(HWND wnd) noexcept {
    const LONG_PTR style = GetWindowLongPtrW(wnd, GWL_STYLE);
    if (!(style & WS_CHILD) && (style & WS_VISIBLE)) SetWindowLongPtrW(wnd, GWL_STYLE, style & ~WS_VISIBLE);
}

// While a message box is up: its window is kept from hiding itself when it closes, so that its
// destruction, which follows at once, takes it off the screen without the wait above.
LRESULT CALLBACK MessageBoxProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto base = reinterpret_cast<WNDPROC>(GetPropW(wnd, L"Quorvel.BaseProc"));
    if (msg == WM_WINDOWPOSCHANGING) {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        if (pos->flags & SWP_HIDEWINDOW) {
            pos->flags &= ~SWP_HIDEWINDOW;
            ForgetVisible(wnd);
        }
    } else if (msg == WM_NCDESTROY && base) {
        SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
        RemovePropW(wnd, L"Quorvel.BaseProc");
    }
    return base ? CallWindowProcW(base, wnd, msg, wParam, lParam) : DefWindowProcW(wnd, msg, wParam, lParam);
}

LRESULT CALLBACK MessageBoxHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        auto* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam);
        // The dialog class of a message box.
        if (create->lpcs->lpszClass == MAKEINTATOM(32770) ||
            (!IS_INTRESOURCE(create->lpcs->lpszClass) && lstrcmpiW(create->lpcs->lpszClass, L"#32770") == 0)) {
            const HWND wnd = reinterpret_cast<HWND>(wParam);
            const auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(wnd, GWLP_WNDPROC));
            if (SetPropW(wnd, L"Quorvel.BaseProc", reinterpret_cast<HANDLE>(base)))
                SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MessageBoxProc));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    HHOOK hook = SetWindowsHookExW(WH_CBT, MessageBoxHook, nullptr, GetCurrentThreadId());
    const int result = MessageBoxW(owner, text, caption, type);
    if (hook) UnhookWindowsHookEx(hook);
    return result;
}

// ---------------------------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
    // Children outlive nothing of ours: they must not reach back into a parent being destroyed.
    for (TControl* child : FControls) child->FParent = nullptr;
    FControls.clear();
    if (FParent) {
        auto& siblings = FParent->FControls;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    DestroyHandle();
}

TControl* TControl::FromHandle(HWND wnd) noexcept {
    if (!wnd) return nullptr;
    wchar_t name[64] = {};
    GetClassNameW(wnd, name, 64);
    // Other windows may use their user data for something else, so the class name is checked
    // before the value is read as a TControl. Even one of ours gives null before it is bound and
    // after Unbind.
    if (wcsncmp(name, L"Quorvel.", 8) != 0) return nullptr;
    return reinterpret_cast<TControl*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
}

const wchar_t* TControl::OwnClass() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        // Without CS_DBLCLKS the second press of a double click would arrive as an ordinary
        // button-down, and ssDouble would not be set.
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = StaticWndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kOwnClassName;
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            RaiseLastOSError(L"ウィンドウ クラスを登録できません。");
        registered = true;
    }
    return kOwnClassName;
}

// Makes a class that behaves like systemClass but sends its messages to StaticWndProc first: the
// system's class data is copied and its procedure kept as baseProc, for DefaultHandler to call.
// Later calls find the stored entry.
const wchar_t* TControl::Superclass(const wchar_t* systemClass) {
    auto& classes = Superclasses();
    auto it = classes.find(systemClass);
    if (it != classes.end()) return it->second.name.c_str();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    if (!GetClassInfoExW(nullptr, systemClass, &wc)) RaiseLastOSError(L"ウィンドウ クラスが見つかりません。");
    SuperclassEntry entry;
    entry.name = std::wstring(L"Quorvel.") + systemClass;
    entry.baseProc = wc.lpfnWndProc;
    // Stored before the registration because lpszClassName and the returned pointer refer to the
    // map's string, not to the local entry.
    auto& stored = classes[systemClass] = entry;
    wc.lpfnWndProc = StaticWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = stored.name.c_str();
    wc.style &= ~CS_GLOBALCLASS;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        RaiseLastOSError(L"ウィンドウ クラスを登録できません。");
    return stored.name.c_str();
}

// Our own class has no entry in the map and gets DefWindowProcW, which WndProc takes as the sign
// to handle the mouse itself.
WNDPROC TControl::BaseProcOf(HWND wnd) {
    wchar_t name[64] = {};
    GetClassNameW(wnd, name, 64);
    for (const auto& [system, entry] : Superclasses())
        if (entry.name == name) return entry.baseProc;
    return DefWindowProcW;
}

LRESULT CALLBACK TControl::StaticWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TControl*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    if (!self && g_creating) {
        // g_creating is emptied as it is taken, so that another window made while this one is
        // being created is not bound to the same control. Later messages find the object in the
        // user data.
        self = std::exchange(g_creating, nullptr);
        self->FHandle = wnd;
        self->FBaseProc = BaseProcOf(wnd);
        SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self) return CallWindowProcW(BaseProcOf(wnd), wnd, msg, wParam, lParam);
    LRESULT result = 0;
    // An exception must not unwind into the system code that called us. When WndProc does not
    // finish, result keeps its 0.
    GuardedCall([&] { result = self->WndProc(msg, wParam, lParam); }, self);
    // The window's last message, whether or not its handling failed: the object lets go of it.
    if (msg == WM_NCDESTROY) self->Unbind();
    return result;
}

// Cuts the link in both directions: StaticWndProc finds no object for later messages, and the
// object's methods see no window. A second call does nothing.
void TControl::Unbind() noexcept {
    if (!FHandle) return;
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    FHandle = nullptr;
}

LRESULT TControl::DefaultHandler(UINT msg, WPARAM wParam, LPARAM lParam) {
    return CallWindowProcW(FBaseProc ? FBaseProc : DefWindowProcW, FHandle, msg, wParam, lParam);
}

// Makes the window from FillCreateParams and the stored fields, then the windows of the children.
// A child control whose parent has no window yet is left without one; the parent's own
// CreateHandle comes back to it in the loop at the end.
void TControl::CreateHandle() {
    if (FHandle) return;
    CreateParams params;
    FillCreateParams(params);
    HWND parentWnd = nullptr;
    HMENU id = nullptr;
    if (params.style & WS_CHILD) {
        if (!FParent || !FParent->FHandle) return;  // made later, when the parent has a window
        parentWnd = FParent->FHandle;
        id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(g_nextControlId++));
        if (FVisible) params.style |= WS_VISIBLE;
    }
    if (!FEnabled) params.style |= WS_DISABLED;
    if (FTabStop) params.style |= WS_TABSTOP;
    const RECT place = WindowBounds(FViewOrigin);
    g_creating = this;
    HWND wnd = CreateWindowExW(params.exStyle, params.className, FCaption.c_str(), params.style, place.left,
                               place.top, place.right - place.left, place.bottom - place.top, parentWnd, id,
                               GetModuleHandleW(nullptr), this);
    // Usually null already, taken by the window's first message. A creation that failed before any
    // message would otherwise leave the next window to be bound to this control.
    g_creating = nullptr;
    if (!wnd) RaiseLastOSError(L"ウィンドウを作成できません。");
    if (HFONT font = FontHandle()) SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HandleCreated();
    // The window may have settled for another size than asked for, so the fields are read back
    // before the children are made.
    UpdateBoundsFromWindow();
    UpdateHintTool();
    for (TControl* child : FControls) child->CreateHandle();
    ApplyTabOrder();
}

void TControl::DestroyHandle() noexcept {
    if (!FHandle) return;
    RemoveHintTool();
    // Unbound first: the messages of the window's destruction (and of its children's) go to
    // the system's handling, never to an object that may be partly destroyed already.
    HWND wnd = FHandle;
    Unbind();
    ForgetVisible(wnd);
    DestroyWindow(wnd);
}

// Moves the control from one list of children to the other, then brings its window along, or makes
// it if there is none. With a null parent the window is only hidden; it stays a child of the old
// parent's window.
void TControl::SetParent(TControl* AParent) {
    if (AParent == FParent) return;
    if (FParent) {
        auto& siblings = FParent->FControls;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    FParent = AParent;
    if (!FParent) {
        if (FHandle) ShowWindow(FHandle, SW_HIDE);
        return;
    }
    FParent->FControls.push_back(this);
    if (FHandle) {
        ::SetParent(FHandle, FParent->FHandle);
        if (FClipToParent) ApplyWindowBounds();
        // Hint tools are registered on the parent's window, so a new parent needs new ones.
        UpdateHintTool();
    } else {
        CreateHandle();
    }
    FParent->ApplyTabOrder();
    FParent->ChildBoundsChanged(this);
    if (FAlign != TAlign::alNone) FParent->AlignControls();
}

// Negative sizes become 0. Once there is a window the fields are read back from it, as it may have
// settled for another size, such as a form's minimum; a clipped control keeps the values given.
// The parent is told here, because FInBoundsUpdate silences the notice in WndProc.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    FLeft = ALeft;
    FTop = ATop;
    FWidth = std::max(0, AWidth);
    FHeight = std::max(0, AHeight);
    if (FHandle) {
        ApplyWindowBounds();
        UpdateBoundsFromWindow();
    }
    if (FParent) FParent->ChildBoundsChanged(this);
}

void TControl::SetClipToParent(bool v) {
    FClipToParent = v;
    if (FHandle) ApplyWindowBounds();
}

// Gives the rectangle the window is to take. For a clipped control that is the part inside the
// parent's client area, and origin is the point of the control where that part starts. With FLeft
// -50, FWidth 300 and a client width of 200, left is 0, the far edge 250 is cut to 200 and
// origin.x is 50.
RECT TControl::WindowBounds(POINT& origin) const {
    origin = POINT{0, 0};
    if (!FClipToParent || !FParent || !FParent->FHandle) return RECT{FLeft, FTop, FLeft + FWidth, FTop + FHeight};
    // In 64 bits: the far edge of a large picture can lie past what an int holds.
    RECT client{};
    GetClientRect(FParent->FHandle, &client);
    const long long left = std::clamp<long long>(FLeft, 0, client.right);
    const long long top = std::clamp<long long>(FTop, 0, client.bottom);
    // With left as the lower limit the width cannot go negative: FLeft -500 and FWidth 300 end at
    // -200, which is raised to 0 and gives an empty window.
    const long long right = std::clamp<long long>(static_cast<long long>(FLeft) + FWidth, left, client.right);
    const long long bottom = std::clamp<long long>(static_cast<long long>(FTop) + FHeight, top, client.bottom);
    origin = POINT{static_cast<LONG>(left - FLeft), static_cast<LONG>(top - FTop)};
    return RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right), static_cast<LONG>(bottom)};
}

void TControl::ApplyWindowBounds() {
    POINT origin{};
    const RECT r = WindowBounds(origin);
    const bool shifted = origin.x != FViewOrigin.x || origin.y != FViewOrigin.y;
    FViewOrigin = origin;
    RECT now{};
    GetWindowRect(FHandle, &now);
    if (HWND parent = GetParent(FHandle); parent && (GetWindowLongPtrW(FHandle, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&now), 2);
    // A clipped control that scrolls keeps its window where it is; moving it there all the same
    // costs as much as drawing it (the system copies its old bits), so it is left alone then.
    if (!EqualRect(&now, &r)) {
        FInBoundsUpdate = true;
        SetWindowPos(FHandle, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | (shifted ? SWP_NOCOPYBITS : 0));
        FInBoundsUpdate = false;
    }
    // The window may stay where it is while what it shows moves under it.
    if (shifted) InvalidateRect(FHandle, nullptr, FALSE);
}

void TControl::UpdateBoundsFromWindow() {
    // A clipped control's window shows only part of it: its own bounds are the ones to keep.
    if (!FHandle || FClipToParent) return;
    RECT r{};
    GetWindowRect(FHandle, &r);
    // For a top-level window GetParent could give the owner, while its position has to stay in
    // screen coordinates; hence the test of the style.
    HWND parent = (GetWindowLongPtrW(FHandle, GWL_STYLE) & WS_CHILD) ? GetParent(FHandle) : nullptr;
    if (parent) MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    FLeft = r.left;
    FTop = r.top;
    FWidth = r.right - r.left;
    FHeight = r.bottom - r.top;
}

RECT TControl::ClientRect() const {
    RECT r{0, 0, FWidth, FHeight};
    if (FHandle) GetClientRect(FHandle, &r);
    return r;
}

void TControl::SetVisible(bool v) {
    FVisible = v;
    if (FHandle) ShowWindow(FHandle, v ? SW_SHOWNA : SW_HIDE);
    // The rectangle tool exists only while the control is shown, so the tools are rebuilt. The
    // parent aligns again because hidden controls take no space there.
    if (FHintTooltip || !FHint.empty()) UpdateHintTool();
    if (FParent && FAlign != TAlign::alNone) FParent->AlignControls();
    if (FParent) FParent->ChildBoundsChanged(this);
}

void TControl::SetEnabled(bool v) {
    FEnabled = v;
    if (FHandle) EnableWindow(FHandle, v);
}

// With a window, its own text is the answer, as it can change without SetCaption, by typing in an
// edit box for example. The buffer has one character more for the terminator, which is cut off
// afterwards.
std::wstring TControl::Caption() const {
    if (!FHandle) return FCaption;
    int n = GetWindowTextLengthW(FHandle);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(FHandle, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

void TControl::SetCaption(const std::wstring& text) {
    FCaption = text;
    if (FHandle) SetWindowTextW(FHandle, FCaption.c_str());
}

void TControl::SetAlign(TAlign a) {
    FAlign = a;
    if (FParent) FParent->AlignControls();
}

void TControl::SetCursor(TCursor c) {
    FCursor = c;
    // Show the new cursor at once when the mouse is over us.
    if (FHandle && Screen) {
        POINT p{};
        GetCursorPos(&p);
        // Setting the screen cursor to the value it already has makes the choice anew: with
        // crDefault, WM_SETCURSOR goes to the window under the mouse and so to HandleSetCursor.
        if (WindowFromPoint(p) == FHandle) Screen->SetCursor(Screen->Cursor());
    }
}

void TControl::SetHint(const std::wstring& hint) {
    FHint = hint;
    UpdateHintTool();
}

void TControl::SetTabOrder(int order) {
    FTabOrder = order;
    if (FParent) FParent->ApplyTabOrder();
}

void TControl::SetTabStop(bool v) {
    FTabStop = v;
    if (FHandle) {
        LONG_PTR style = GetWindowLongPtrW(FHandle, GWL_STYLE);
        SetWindowLongPtrW(FHandle, GWL_STYLE, v ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
    }
}

// Keyboard navigation follows the window order: arrange the children so that those with a tab
// order come first, in that order, each preceded by any control that names it as focus target.
void TControl::ApplyTabOrder() {
    if (!FHandle) return;
    std::vector<TControl*> ordered;
    for (TControl* c : FControls)
        if (c->FTabOrder >= 0) ordered.push_back(c);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](TControl* a, TControl* b) { return a->FTabOrder < b->FTabOrder; });
    std::vector<TControl*> sequence;
    // Given P with no order, A with 1, B with 0 and a label L without an order whose focus target
    // is A, the sequence becomes P, B, L, A. L must stand just before A because Alt+letter moves
    // on from the label to the next control.
    for (TControl* c : FControls)
        if (c->FTabOrder < 0 && !c->FocusTarget()) sequence.push_back(c);
    for (TControl* c : ordered) {
        for (TControl* label : FControls)
            if (label->FocusTarget() == c) sequence.push_back(label);
        sequence.push_back(c);
    }
    // What is left are controls without an order whose focus target is not among the ordered ones;
    // they go to the end.
    for (TControl* c : FControls)
        if (std::find(sequence.begin(), sequence.end(), c) == sequence.end()) sequence.push_back(c);
    // Each window is put directly behind the one before it, so the window order, which the
    // system's Tab navigation follows, ends up equal to the sequence.
    HWND after = HWND_TOP;
    for (TControl* c : sequence) {
        if (!c->FHandle) continue;
        SetWindowPos(c->FHandle, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = c->FHandle;
    }
}

// Paints the control and its children before it returns. Invalidate only marks the area for a
// later WM_PAINT, and Update paints at once what is already marked.
void TControl::Repaint() {
    if (FHandle) RedrawWindow(FHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TControl::Invalidate() {
    if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
}

void TControl::Update() {
    if (FHandle) UpdateWindow(FHandle);
}

LRESULT TControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
    return FHandle ? SendMessageW(FHandle, msg, wParam, lParam) : 0;
}

HFONT TControl::FontHandle() const {
    TForm* form = ParentForm();
    return form ? form->Font() : nullptr;
}

TForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c->FParent) c = c->FParent;
    return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

namespace {

// One of the two tools that carry a control's hint, registered on its parent's window: the
// control's own window, or the control's rectangle on the parent.
TTTOOLINFOW HintTool(HWND parent, HWND control, bool rectangle) {
    TTTOOLINFOW info{};
    info.cbSize = TTTOOLINFOW_V2_SIZE;
    info.hwnd = parent;
    if (rectangle) {
        // TTF_SUBCLASS lets the tooltip watch the window's mouse messages itself. The parent and
        // uId together name a tool, so adding, moving and removing all build them here in order to
        // reach the same one.
        info.uFlags = TTF_SUBCLASS;
        info.uId = static_cast<UINT_PTR>(GetDlgCtrlID(control));
        GetWindowRect(control, &info.rect);
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&info.rect), 2);
    } else {
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.uId = reinterpret_cast<UINT_PTR>(control);
    }
    return info;
}

}  // namespace

// The control's own window gets the mouse messages while it is enabled; a disabled window gets
// none (the system gives them to its parent), so the hint is also a rectangle on the parent,
// there while the control is shown.
void TControl::UpdateHintTool() {
    // Removing first lets this be called after any change of hint, visibility or parent without
    // adding a tool twice.
    RemoveHintTool();
    TForm* form = ParentForm();
    if (!FHandle || !FParent || !FParent->FHandle || !form || !form->FHintWindow || FHint.empty()) return;
    for (bool rectangle : {false, true}) {
        if (rectangle && !FVisible) break;
        TTTOOLINFOW info = HintTool(FParent->FHandle, FHandle, rectangle);
        info.lpszText = FHint.data();
        SendMessageW(form->FHintWindow, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
    FHintTooltip = form->FHintWindow;
    FHintToolParent = FParent->FHandle;
}

// Only the rectangle has to follow a move, as the other tool is the window itself. It is in the
// parent's coordinates, so moving the parent changes nothing.
void TControl::MoveHintTool() {
    if (!FHintTooltip || !FHandle) return;
    TTTOOLINFOW info = HintTool(FHintToolParent, FHandle, true);
    SendMessageW(FHintTooltip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&info));
}

void TControl::RemoveHintTool() noexcept {
    // The tooltip is owned by the form's window and destroyed with it, perhaps before this control
    // lets go, so IsWindow is asked. The tools are looked up on the remembered parent, since
    // FParent may be another by now.
    if (FHintTooltip && FHandle && IsWindow(FHintTooltip)) {
        for (bool rectangle : {false, true}) {
            TTTOOLINFOW info = HintTool(FHintToolParent, FHandle, rectangle);
            SendMessageW(FHintTooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
        }
    }
    FHintTooltip = nullptr;
    FHintToolParent = nullptr;
}

bool TControl::HandleSetCursor(WPARAM wParam, LPARAM lParam) {
    if (!Screen) return false;
    if (Screen->Cursor() != crDefault) {
        ::SetCursor(Screen->Cursors(Screen->Cursor()));
        return true;
    }
    // WM_SETCURSOR is also offered to the parents of the window under the mouse; comparing with
    // FHandle keeps a parent from putting its cursor over a child's. Outside the client area the
    // system chooses.
    if (reinterpret_cast<HWND>(wParam) == FHandle && LOWORD(lParam) == HTCLIENT && FCursor != crDefault) {
        ::SetCursor(Screen->Cursors(FCursor));
        return true;
    }
    return false;
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

// Cuts strips off the client rectangle in a fixed order and gives alClient the rest; hidden
// children are passed over. In 400 by 300 with a top of 30, a bottom of 20 and a left of 100, the
// left one gets 100 by 250 at (0, 30) and the client one 300 by 250 at (100, 30).
void TControl::AlignControls() {
    if (!FHandle) return;
    RECT r = ClientRect();
    auto place = [&](TAlign which) {
        for (TControl* c : FControls) {
            if (c->FAlign != which || !c->FVisible) continue;
            switch (which) {
            case TAlign::alTop:
                c->SetBounds(r.left, r.top, r.right - r.left, c->FHeight);
                // SetBounds may have ended with another height than it was given; using the field
                // read back starts the next strip at the real edge.
                r.top += c->FHeight;
                break;
            case TAlign::alBottom:
                c->SetBounds(r.left, r.bottom - c->FHeight, r.right - r.left, c->FHeight);
                r.bottom -= c->FHeight;
                break;
            case TAlign::alLeft:
                c->SetBounds(r.left, r.top, c->FWidth, r.bottom - r.top);
                r.left += c->FWidth;
                break;
            case TAlign::alRight:
                c->SetBounds(r.right - c->FWidth, r.top, c->FWidth, r.bottom - r.top);
                r.right -= c->FWidth;
                break;
            case TAlign::alClient:
                c->SetBounds(r.left, r.top, std::max(0L, r.right - r.left), std::max(0L, r.bottom - r.top));
                break;
            case TAlign::alNone: break;
            }
        }
    };
    place(TAlign::alTop);
    place(TAlign::alBottom);
    place(TAlign::alLeft);
    place(TAlign::alRight);
    place(TAlign::alClient);
}

LRESULT TControl::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    const bool own = FBaseProc == DefWindowProcW || FBaseProc == nullptr;
    switch (msg) {
    case WM_COMMAND:
        // System controls report to their parent's window; the notice is passed back so that each
        // control handles its own. A zero lParam means a menu or an accelerator.
        if (lParam) {
            TControl* child = FromHandle(reinterpret_cast<HWND>(lParam));
            if (child && child != this) {
                child->CommandNotify(HIWORD(wParam));
                return 0;
            }
        }
        break;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        TControl* child = FromHandle(header->hwndFrom);
        LRESULT result = 0;
        if (child && child != this && child->NotifyReflect(header, result)) return result;
        break;
    }
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        // For a menu item hwndItem holds a menu handle, so it cannot be looked up as a window.
        if (item->CtlType != ODT_MENU) {
            TControl* child = FromHandle(item->hwndItem);
            if (child && child->DrawItem(*item)) return TRUE;
        }
        break;
    }
    case WM_SETCURSOR:
        if (HandleSetCursor(wParam, lParam)) return TRUE;
        break;
    case WM_WINDOWPOSCHANGED: {
        // The default handling comes first because it sends WM_SIZE and WM_MOVE; returning its
        // result here keeps it from running twice. A mere change of window order, as ApplyTabOrder
        // makes, has both flags set and updates nothing.
        LRESULT r = DefaultHandler(msg, wParam, lParam);
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!(pos->flags & SWP_NOSIZE) || !(pos->flags & SWP_NOMOVE)) {
            UpdateBoundsFromWindow();
            MoveHintTool();
            if (!FInBoundsUpdate && FParent) FParent->ChildBoundsChanged(this);
        }
        return r;
    }
    case WM_SIZE:
        AlignControls();
        // The visible part of a clipped control depends on this client area, so it is worked out
        // again.
        for (TControl* c : FControls)
            if (c->FClipToParent && c->FHandle) c->ApplyWindowBounds();
        break;
    default:
        break;
    }
    // Windows of our own class turn mouse messages into the virtual methods. A control made from a
    // system class needs the messages for its own work, so they go on to its base procedure.
    if (own) {
        auto button = TMouseButton::mbLeft;
        switch (msg) {
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            // The right and middle cases only set button and fall through to the left one, whose
            // code serves all three.
            button = TMouseButton::mbRight;
            [[fallthrough]];
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK:
            if (msg == WM_MBUTTONDOWN || msg == WM_MBUTTONDBLCLK) button = TMouseButton::mbMiddle;
            [[fallthrough]];
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            // Keep the mouse while a button is held, so moves and the release outside still arrive.
            SetCapture(FHandle);
            TShiftState shift = ShiftFromWParam(wParam);
            if (msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDBLCLK || msg == WM_MBUTTONDBLCLK) shift |= ssDouble;
            // The message counts from the window's corner; adding FViewOrigin gives the control's
            // own coordinates. With an origin.x of 50, a press at 10 is reported as 60.
            MouseDown(button, shift, GET_X_LPARAM(lParam) + FViewOrigin.x, GET_Y_LPARAM(lParam) + FViewOrigin.y);
            return 0;
        }
        case WM_MOUSEMOVE:
            MouseMove(ShiftFromWParam(wParam), GET_X_LPARAM(lParam) + FViewOrigin.x,
                      GET_Y_LPARAM(lParam) + FViewOrigin.y);
            return 0;
        case WM_RBUTTONUP:
            button = TMouseButton::mbRight;
            [[fallthrough]];
        case WM_MBUTTONUP:
            if (msg == WM_MBUTTONUP) button = TMouseButton::mbMiddle;
            [[fallthrough]];
        case WM_LBUTTONUP:
            // wParam tells which buttons are still down after this release. The capture goes with
            // the last of them, and only if it is still ours.
            if (!(wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) && GetCapture() == FHandle) ReleaseCapture();
            MouseUp(button, ShiftFromWParam(wParam), GET_X_LPARAM(lParam) + FViewOrigin.x,
                    GET_Y_LPARAM(lParam) + FViewOrigin.y);
            return 0;
        default:
            break;
        }
    }
    return DefaultHandler(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// TScreen

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

TScreen::~TScreen() = default;

// A cursor registered with SetCursors goes before the standard one of the same index; a null entry
// brings the standard one back.
HCURSOR TScreen::Cursors(TCursor index) const {
    auto it = FCursors.find(index);
    if (it != FCursors.end() && it->second) return it->second;
    return LoadCursorW(nullptr, StandardCursorId(index));
}

// Cursors from LoadCursor are shared with their module and are not destroyed.
void TScreen::SetCursors(TCursor index, HCURSOR cursor) { FCursors[index] = cursor; }

void TScreen::SetCursor(TCursor c) {
    FCursor = c;
    if (c != crDefault) {
        ::SetCursor(Cursors(c));
        return;
    }
    // Back to each control's own cursor: let the window under the mouse choose again.
    POINT p{};
    GetCursorPos(&p);
    HWND wnd = WindowFromPoint(p);
    // Only a window of this thread is asked, since SendMessageW to another thread's window would
    // wait for that thread. WM_SETCURSOR carries a hit-test code in its low word, hence
    // WM_NCHITTEST first.
    if (wnd && GetWindowThreadProcessId(wnd, nullptr) == GetCurrentThreadId()) {
        LRESULT hit = SendMessageW(wnd, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
        SendMessageW(wnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(wnd), MAKELPARAM(hit, WM_MOUSEMOVE));
    } else {
        ::SetCursor(Cursors(crArrow));
    }
}

int TScreen::Width() const { return GetSystemMetrics(SM_CXSCREEN); }
int TScreen::Height() const { return GetSystemMetrics(SM_CYSCREEN); }

// ---------------------------------------------------------------------------------------------
// TApplication

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

void InitializeApplication() {
    if (Application) return;
    Application = new TApplication(nullptr);
    Screen = new TScreen(Application);
}

// Call this before the first form is made: its constructor creates a tooltip, which is one of the
// common controls.
void TApplication::Initialize() {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    // The file dialog hosts shell views, which want a single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
}

bool TApplication::ProcessMessage(MSG& msg) {
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    if (msg.message == WM_QUIT) {
        FTerminated = true;
        return true;
    }
    // Keys go to the form of the window they are for: the main window or another of ours.
    TForm* target = nullptr;
    if (msg.hwnd) target = dynamic_cast<TForm*>(TControl::FromHandle(GetAncestor(msg.hwnd, GA_ROOT)));
    if (target && target->Handle()) {
        const HWND form = target->Handle();
        if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && target->OnShortCut) {
            TShiftState shift = 0;
            if (GetKeyState(VK_SHIFT) < 0) shift |= ssShift;
            if (GetKeyState(VK_CONTROL) < 0) shift |= ssCtrl;
            if (GetKeyState(VK_MENU) < 0) shift |= ssAlt;
            // A shortcut that failed has shown its message: the key is spent all the same.
            bool taken = true;
            GuardedCall([&] { taken = target->OnShortCut(static_cast<WORD>(msg.wParam), shift); }, target);
            if (taken) return true;
        }
        // Tab, arrow keys and Alt+letter move between the controls of the form.
        if (IsDialogMessageW(form, &msg)) return true;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    return true;
}

// Handles what is waiting and does not wait for more. A WM_QUIT met here sets FTerminated, so Run
// ends once control is back there.
void TApplication::ProcessMessages() {
    MSG msg;
    while (ProcessMessage(msg)) {
    }
}

void TApplication::Run() {
    if (FMainForm) FMainForm->Show();
    MSG msg;
    while (!FTerminated) {
        // WaitMessage is reached only with an empty queue and sleeps until something arrives,
        // instead of spinning.
        if (!ProcessMessage(msg)) WaitMessage();
    }
}

void TApplication::Terminate() {
    // FTerminated is set later, when ProcessMessage takes out the WM_QUIT; messages already posted
    // are handled before that.
    if (!FTerminated) PostQuitMessage(0);
}

// EAbort ends an operation without a message. For other exceptions OnException, when set, takes
// the place of the message box, with the application as sender if there is no other.
void TApplication::HandleException(const std::exception& E, TObject* Sender) noexcept {
    try {
        if (dynamic_cast<const EAbort*>(&E)) return;
        if (OnException) {
            OnException(Sender ? Sender : this, E);
            return;
        }
        ShowException(E);
    } catch (...) {
        // The handler itself failed (no memory for the message, say): there is nobody left to
        // tell, and unwinding into the system's code would be worse than saying nothing.
    }
}

void TApplication::HandleUnknownException(TObject* Sender) noexcept {
    try {
        HandleException(Exception(L"予期しないエラーが発生しました。"), Sender);
    } catch (...) {
        // Not even the message could be made; see HandleException.
    }
}

// To be called while an exception is being handled: throwing it again lets its type choose the
// branch. The check comes first because a bare throw with no current exception would end the
// program.
void HandleCurrentException(TObject* Sender) noexcept {
    if (!Application || !std::current_exception()) return;
    try {
        throw;
    } catch (const std::exception& e) {
        Application->HandleException(e, Sender);
    } catch (...) {
        Application->HandleUnknownException(Sender);
    }
}

int RunApplication(const std::function<void()>& Body) noexcept {
    core::ScopeExit free([] {
        delete Application;  // and with it Screen and every form
        Application = nullptr;
        Screen = nullptr;
    });
    try {
        InitializeApplication();
        Body();
        return 0;
    } catch (...) {
        if (Application)
            HandleCurrentException();
        else
            MessageBoxW(nullptr, L"プログラムを開始できません。メモリが不足しています。", nullptr, MB_OK | MB_ICONERROR);
        return 1;
    }
}

void TApplication::ShowException(const std::exception& E) {
    std::wstring text = DescribeException(E);
    HWND owner = GetActiveWindow();
    if (!owner && FMainForm) owner = FMainForm->Handle();
    ShowMessageBox(owner, text.c_str(), FTitle.c_str(), MB_OK | MB_ICONERROR);
}

// ---------------------------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* AOwner) : TControl(AOwner) {
    FVisible = false;
    {
        WindowDC screen(nullptr);
        FDpi = GetDeviceCaps(screen.Get(), LOGPIXELSY);
        if (FDpi <= 0) FDpi = 96;
    }
    CreateHandle();
    FHintWindow = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (FHintWindow) {
        SendMessageW(FHintWindow, TTM_ACTIVATE, FALSE, 0);
        // Long hints wrap (and may break lines) instead of running off the screen.
        SendMessageW(FHintWindow, TTM_SETMAXTIPWIDTH, 0, Scale(360));
    }
}

TForm::~TForm() {
    // Done here and not left to ~TControl, so that OnDestroy still gets a TForm whose members
    // exist.
    Destroying();
    if (Application && Application->FMainForm == this) Application->FMainForm = nullptr;
}

void TForm::Destroying() noexcept {
    // Lets OnDestroy run just once, even when this was called before the destructor, which calls
    // it again.
    if (FDestroying) return;
    FDestroying = true;
    if (OnDestroy) GuardedCall([this] { OnDestroy(this); }, this);
    // Owned components go while the window still exists, newest first; then the window.
    DestroyComponents();
    DestroyHandle();
}

void TForm::FillCreateParams(CreateParams& params) {
    params.className = OwnClass();
    params.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    params.exStyle = WS_EX_CONTROLPARENT;
}

void TForm::DoCreate() {
    if (OnCreate) GuardedCall([this] { OnCreate(this); }, this);
}

void TForm::SetClientSize(int width, int height) {
    RECT r{0, 0, width, height};
    // SetBounds wants the outer size, so the borders and title that the window's present styles
    // call for are added; FALSE means no menu bar.
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_EXSTYLE)));
    SetBounds(Left(), Top(), r.right - r.left, r.bottom - r.top);
}

// Controls take the font from FontHandle when their windows are created, so set it before adding
// them. A negative lfHeight asks for the height of the characters, not of the whole line cell.
void TForm::SetFont(const std::wstring& name, int pixelHeight, BYTE charset) {
    LOGFONTW lf{};
    lf.lfHeight = -pixelHeight;
    lf.lfCharSet = charset;
    lf.lfQuality = DEFAULT_QUALITY;
    // Copies at most LF_FACESIZE - 1 characters; lf was zeroed, so the last one remains the
    // terminator.
    wcsncpy(lf.lfFaceName, name.c_str(), LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&lf);
    if (!font) RaiseLastOSError(L"フォントを作成できません。");
    FFont.Reset(font);
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void TForm::SetIcon(HICON icon) {
    SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

// Centres the form only the first time it is shown, so later showings leave it where the user put
// it. A work area 1920 wide from 0 and a form 800 wide give x 560. A form wider than the area
// would start left of it; max puts it at the edge.
void TForm::SetVisible(bool v) {
    if (v && !FShownOnce && FPosition == TPosition::poScreenCenter) {
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        int x = work.left + ((work.right - work.left) - Width()) / 2;
        int y = work.top + ((work.bottom - work.top) - Height()) / 2;
        SetBounds(std::max<int>(work.left, x), std::max<int>(work.top, y), Width(), Height());
    }
    if (v) FShownOnce = true;
    FVisible = v;
    if (Handle()) {
        ShowWindow(Handle(), v ? SW_SHOW : SW_HIDE);
        if (v) UpdateWindow(Handle());
    }
    if (FHintWindow) SendMessageW(FHintWindow, TTM_ACTIVATE, (v && FShowHint) ? TRUE : FALSE, 0);
}

void TForm::SaveFocus() {
    HWND focus = GetFocus();
    // Focus outside the form's children leaves the control noted earlier in place.
    if (focus && IsChild(Handle(), focus)) FFocusedControl = focus;
}

// The control that had the focus when the form was last deactivated, or, at first and when that
// one can no longer take it, the first control in the tab order (as a dialog does).
void TForm::RestoreFocus() {
    HWND target = FFocusedControl;
    // IsChild is also false for a window that no longer exists, so a control removed in the
    // meantime gives way to the first in the tab order.
    if (!target || !IsChild(Handle(), target) || !IsWindowVisible(target) || !IsWindowEnabled(target))
        target = GetNextDlgTabItem(Handle(), nullptr, FALSE);
    if (target && IsChild(Handle(), target)) SetFocus(target);
}

void TForm::Close() {
    if (Handle()) SendMessageW(Handle(), WM_CLOSE, 0, 0);
}

LRESULT TForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        if (FMinWidth > 0) info->ptMinTrackSize.x = Scale(FMinWidth);
        if (FMinHeight > 0) info->ptMinTrackSize.y = Scale(FMinHeight);
        return 0;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        // The wheel goes to the focused control and climbs to us; the user means the control
        // under the mouse (the picture's scroll box, say), so hand it there once.
        if (!FForwardingWheel) {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            HWND target = WindowFromPoint(p);
            if (target && target != Handle() && IsChild(Handle(), target)) {
                FForwardingWheel = true;
                SendMessageW(target, msg, wParam, lParam);
                FForwardingWheel = false;
                return 0;
            }
        }
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            SaveFocus();
            break;
        }
        // The system would focus the form itself, which takes no input: a control gets it instead.
        if (!HIWORD(wParam)) {
            RestoreFocus();
            return 0;
        }
        break;
    case WM_SETFOCUS:
        RestoreFocus();
        return 0;
    case WM_NEXTDLGCTL: {
        // The keyboard navigation asks the form to move the focus as it would ask a dialog: a
        // label's Alt+letter focuses the label, then asks for the next control after it.
        HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                     : GetNextDlgTabItem(Handle(), GetFocus(), wParam != 0);
        if (target) SetFocus(target);
        return 0;
    }
    case WM_CLOSE:
        // The main window's close ends the application; the window goes with the form object,
        // which takes it off the screen (see ForgetVisible).
        if (Application && Application->MainForm() == this) {
            FVisible = false;
            ForgetVisible(Handle());
            if (FHintWindow) SendMessageW(FHintWindow, TTM_ACTIVATE, FALSE, 0);
            Application->Terminate();
        } else {
            SetVisible(false);
        }
        return 0;
    default:
        break;
    }
    return TControl::WndProc(msg, wParam, lParam);
}

}  // namespace platform
