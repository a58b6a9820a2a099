// The open-picture dialog: the system's file-open dialog with a preview of the selected picture.
#include "platform/Dialogs.h"

#include <commdlg.h>
#include <dlgs.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/Handles.h"

namespace platform {

// --- TPicturePreview -------------------------------------------------------------------------

TPicturePreview::TPicturePreview() = default;
TPicturePreview::~TPicturePreview() = default;

// Drops the picture and its state together, so the caption falls back to the text for no picture.
// Load begins with it, and Execute uses it before and after the dialog runs.
void TPicturePreview::Clear() noexcept {
    FPicture.reset();
    FState = State::None;
}

// Clears first, so a failed load never leaves the previous picture showing. An empty name, a
// missing file and a folder all end as None, and only an exception while loading ends as Failed.
void TPicturePreview::Load(const std::wstring& FileName) noexcept {
    Clear();
    if (FileName.empty()) return;
    const DWORD attributes = GetFileAttributesW(FileName.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    try {
        // Loaded into a local first: FPicture is set only once the file has been read and found to
        // hold a graphic, so State::Shown implies a usable FPicture. Caption() relies on that when
        // it dereferences the pointer.
        auto picture = std::make_unique<TPicture>();
        picture->LoadFromFile(FileName);
        if (!picture->Graphic() || picture->Graphic()->Empty()) return;
        FPicture = std::move(picture);
        FState = State::Shown;
    } catch (...) {
        // Whatever went wrong (a damaged file, an unknown format, no memory), the dialog stays usable.
        FState = State::Failed;
    }
}

// Null in both the None and the Failed state, so Paint needs no look at FState.
const TGraphic* TPicturePreview::Graphic() const noexcept { return FPicture ? FPicture->Graphic() : nullptr; }

std::wstring TPicturePreview::Caption() const {
    switch (FState) {
    case State::Shown: return Format(L"%d x %d", {FPicture->Width(), FPicture->Height()});
    case State::Failed: return L"プレビューできません";
    case State::None: break;
    }
    return L"(なし)";
}

// Shrinks a W x H picture to fit Area with its proportions kept, or leaves it at its own size if
// it already fits, and centres it. Example: 400 x 200 in a 110 x 110 area at (0, 0): 400 * 110 >
// 200 * 110, so w = 110 and h = (22000 + 200) / 400 = 55, giving the rectangle (0, 27, 110, 82).
RECT TPicturePreview::FitRect(int W, int H, const RECT& Area) noexcept {
    // 64-bit, because both the difference of two coordinates and the products of sizes below can
    // exceed 32 bits. An inverted area counts as empty.
    const long long areaW = std::max<long long>(0, static_cast<long long>(Area.right) - Area.left);
    const long long areaH = std::max<long long>(0, static_cast<long long>(Area.bottom) - Area.top);
    long long w = std::max(W, 0), h = std::max(H, 0);
    // Nothing to show or nowhere to show it: the result is an empty rectangle at the centre of the
    // area. This also keeps zero out of the divisions below.
    if (w == 0 || h == 0 || areaW == 0 || areaH == 0) {
        const LONG cx = static_cast<LONG>(Area.left + areaW / 2), cy = static_cast<LONG>(Area.top + areaH / 2);
        return RECT{cx, cy, cx, cy};
    }
    if (w > areaW || h > areaH) {
        // Compare w/h with areaW/areaH without division: the tighter side takes the whole area.
        if (w * areaH > h * areaW) {
            // Adding half the divisor rounds to the nearest pixel. The minimum of 1 keeps a very
            // flat picture visible: 10000 x 1 in a width of 110 would otherwise get height 0.
            h = std::max(1LL, (h * areaW + w / 2) / w);
            w = areaW;
        } else {
            w = std::max(1LL, (w * areaH + h / 2) / h);
            h = areaH;
        }
    }
    const long long left = Area.left + (areaW - w) / 2, top = Area.top + (areaH - h) / 2;
    return RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + w), static_cast<LONG>(top + h)};
}

// The whole of R is filled before drawing, since the picture may cover only its middle.
// ShowPreview can therefore invalidate without erasing.
void TPicturePreview::Paint(HDC DC, const RECT& R) const noexcept {
    FillRect(DC, &R, GetSysColorBrush(COLOR_BTNFACE));
    const TGraphic* graphic = Graphic();
    if (!graphic) return;
    try {
        graphic->Draw(DC, FitRect(graphic->Width(), graphic->Height(), R));
    } catch (...) {
        // Painting must not fail the dialog; the face colour stays.
    }
}

// --- The dialog template ---------------------------------------------------------------------

namespace {

// Sizes in dialog units. The system places its own controls where stc32 is and shifts the
// controls to the right of stc32 by however much wider its controls are.
constexpr short kStcWidth = 8;
// Tall enough for the preview column: gap 6, preview 110, space 4 and label 10 end at 130.
constexpr short kStcHeight = 150;
constexpr short kGap = 6;
constexpr short kPreviewSize = 110;
constexpr short kLabelHeight = 10;

// A DLGTEMPLATE built in memory: words, with each item starting on a 4-byte boundary.
class TemplateWriter {
public:
    // Low word first, which matches the layout of a DWORD in memory.
    void Dword(DWORD v) {
        Word(LOWORD(v));
        Word(HIWORD(v));
    }
    void Word(WORD v) { FWords.push_back(v); }
    void Short(short v) { Word(static_cast<WORD>(v)); }
    // Writes the terminator too, so an empty string takes exactly one zero word.
    void String(std::wstring_view s) {
        for (wchar_t c : s) Word(static_cast<WORD>(c));
        Word(0);
    }
    // Two words make 4 bytes, so an odd count needs one word of padding.
    void Align() {
        if (FWords.size() % 2) Word(0);
    }
    // The order of the fields is fixed by the dialog template format. Aligning comes first because
    // the strings before an item vary in length.
    void Item(DWORD style, DWORD exStyle, short x, short y, short cx, short cy, WORD id, WORD atom,
              std::wstring_view text) {
        Align();
        Dword(style);
        Dword(exStyle);
        Short(x);
        Short(y);
        Short(cx);
        Short(cy);
        Word(id);
        Word(0xFFFF);  // a predefined class by atom
        Word(atom);
        String(text);
        Word(0);  // no creation data
    }
    const std::vector<WORD>& Words() const noexcept { return FWords; }

private:
    std::vector<WORD> FWords;
};

constexpr WORD kStaticAtom = 0x0082;

std::vector<WORD> BuildTemplate() {
    const short previewX = kStcWidth + kGap;
    TemplateWriter w;
    w.Dword(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | DS_3DLOOK | DS_CONTROL | DS_SETFONT);
    w.Dword(0);
    // Must equal the number of Item calls below.
    w.Word(3);  // items
    w.Short(0);
    w.Short(0);
    // 14 + 110 + 6 = 130 units with the present constants.
    w.Short(previewX + kPreviewSize + kGap);
    w.Short(kStcHeight);
    w.Word(0);  // no menu
    w.Word(0);  // the default dialog class
    w.String(L"");
    // Point size and face name are present because the style has DS_SETFONT; without that flag
    // they must go as well.
    w.Word(9);
    w.String(L"MS Shell Dlg");
    // Not visible: it only marks the place for the system's controls.
    w.Item(WS_CHILD, 0, 0, 0, kStcWidth, kStcHeight, stc32, kStaticAtom, L"");
    // SS_OWNERDRAW makes the control ask for its painting through WM_DRAWITEM, which HookProc
    // answers with Paint.
    w.Item(WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, WS_EX_CLIENTEDGE, previewX, kGap, kPreviewSize, kPreviewSize,
           TOpenPictureDialog::PreviewControlId, kStaticAtom, L"");
    w.Item(WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX | SS_ENDELLIPSIS, 0, previewX, kGap + kPreviewSize + 4,
           kPreviewSize, kLabelHeight, TOpenPictureDialog::SizeLabelId, kStaticAtom, L"");
    return w.Words();
}

// The template's memory: a fixed global block, whose handle is its address, as the dialog
// expects for OFN_ENABLETEMPLATEHANDLE.
UniqueGlobal TemplateMemory(const std::vector<WORD>& words) {
    const std::size_t bytes = words.size() * sizeof(WORD);
    UniqueGlobal block(GlobalAlloc(GMEM_FIXED, bytes));
    if (!block) throw EOutOfResources(L"ダイアログを作成するメモリが足りません。");
    std::memcpy(block.Get(), words.data(), bytes);
    return block;
}

// "A|*.a|B|*.b" -> "A\0*.a\0B\0*.b\0\0", as the dialog takes it.
std::vector<wchar_t> FilterBuffer(const std::wstring& filter) {
    // The first added zero ends the last string, the second ends the list.
    std::vector<wchar_t> out(filter.begin(), filter.end());
    std::replace(out.begin(), out.end(), L'|', L'\0');
    out.push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

// Used for the file name buffer in Execute and for the path query in SelectionChanged.
constexpr DWORD kFileBufferChars = 32768;

}  // namespace

// --- TOpenPictureDialog ----------------------------------------------------------------------

TOpenPictureDialog::TOpenPictureDialog() : FFilter(TPicture::GraphicFilter(GraphicClassOf<TGraphic>())) {}

TOpenPictureDialog::~TOpenPictureDialog() = default;

bool TOpenPictureDialog::Execute(HWND Owner) {
    const std::vector<WORD> words = BuildTemplate();
    const UniqueGlobal dialogTemplate = TemplateMemory(words);
    const std::vector<wchar_t> filter = FilterBuffer(FFilter);
    std::vector<wchar_t> file(std::max<std::size_t>(kFileBufferChars, FFileName.size() + 1), L'\0');
    std::copy(FFileName.begin(), FFileName.end(), file.begin());

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = Owner;
    ofn.hInstance = static_cast<HINSTANCE>(dialogTemplate.Get());
    ofn.lpstrFilter = FFilter.empty() ? nullptr : filter.data();
    ofn.nFilterIndex = static_cast<DWORD>(std::max(FFilterIndex, 0));
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = FInitialDir.empty() ? nullptr : FInitialDir.c_str();
    ofn.lpstrTitle = FTitle.empty() ? nullptr : FTitle.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLESIZING |
                OFN_ENABLEHOOK | OFN_ENABLETEMPLATEHANDLE;
    ofn.lpfnHook = &TOpenPictureDialog::HookProc;
    ofn.lCustData = reinterpret_cast<LPARAM>(this);

    FPreview.Clear();
    FPreviewPath.clear();
    const BOOL chosen = GetOpenFileNameW(&ofn);
    // The preview's picture may be large; it is not kept once the dialog is gone.
    FPreview.Clear();
    FPreviewPath.clear();
    FHookDialog = nullptr;
    if (!chosen) {
        const DWORD error = CommDlgExtendedError();
        if (error != 0) throw EOSError(Format(L"ファイルを開くダイアログを表示できません (エラー %d)。", {error}));
        return false;
    }
    FFileName.assign(file.data());
    FFilterIndex = static_cast<int>(ofn.nFilterIndex);
    return true;
}

UINT_PTR CALLBACK TOpenPictureDialog::HookProc(HWND Dialog, UINT Msg, WPARAM WParam, LPARAM LParam) {
    // Runs inside the system's dialog code: nothing may be thrown through it.
    try {
        if (Msg == WM_INITDIALOG) {
            auto* ofn = reinterpret_cast<OPENFILENAMEW*>(LParam);
            auto* self = reinterpret_cast<TOpenPictureDialog*>(ofn->lCustData);
            SetWindowLongPtrW(Dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
            self->FHookDialog = Dialog;
            self->ShowPreview();
            // FALSE: the focus is the file dialog's to place (see CDN_INITDONE), not ours.
            return FALSE;
        }
        auto* self = reinterpret_cast<TOpenPictureDialog*>(GetWindowLongPtrW(Dialog, DWLP_USER));
        if (!self) return FALSE;
        switch (Msg) {
        case WM_NOTIFY: {
            const auto* notify = reinterpret_cast<const OFNOTIFYW*>(LParam);
            switch (notify->hdr.code) {
            case CDN_INITDONE: {
                self->LayoutPreview();
                // Typing a name is what the dialog is for: the name box takes the keyboard, not
                // the list of types (which a typed letter would change).
                HWND parent = GetParent(Dialog);
                HWND name = GetDlgItem(parent, cmb13);
                if (!name || !IsWindowVisible(name)) name = GetDlgItem(parent, edt1);
                if (name) PostMessageW(parent, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(name), TRUE);
                break;
            }
            case CDN_SELCHANGE:
                self->SelectionChanged();
                break;
            case CDN_FOLDERCHANGE:
                self->FPreview.Clear();
                self->FPreviewPath.clear();
                self->ShowPreview();
                break;
            }
            return FALSE;
        }
        case WM_SIZE:
            self->LayoutPreview();
            return FALSE;
        case WM_DRAWITEM: {
            const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(LParam);
            if (WParam != static_cast<WPARAM>(PreviewControlId)) return FALSE;
            self->FPreview.Paint(draw->hDC, draw->rcItem);
            return TRUE;
        }
        case WM_DESTROY:
            self->FHookDialog = nullptr;
            SetWindowLongPtrW(Dialog, DWLP_USER, 0);
            return FALSE;
        }
    } catch (...) {
        // Swallowed: the dialog goes on with whatever the preview showed before.
    }
    return FALSE;
}

void TOpenPictureDialog::SelectionChanged() {
    if (!FHookDialog) return;
    std::wstring path(kFileBufferChars, L'\0');
    const LRESULT n = SendMessageW(GetParent(FHookDialog), CDM_GETFILEPATH, kFileBufferChars,
                                   reinterpret_cast<LPARAM>(path.data()));
    // An error or a path too long for the buffer gives an empty path, which clears the preview.
    // Otherwise the string is cut at its terminator.
    path.resize(n > 0 && n <= static_cast<LRESULT>(kFileBufferChars) ? std::wcslen(path.c_str()) : 0);
    // Repeated notices for one file do not read it again, even if it failed to load. An empty path
    // goes on, so that the preview is cleared.
    if (path == FPreviewPath && !path.empty()) return;
    FPreviewPath = path;
    FPreview.Load(path);
    ShowPreview();
}

// Brings both controls in line with FPreview: the label at once, the picture at its next
// WM_DRAWITEM.
void TOpenPictureDialog::ShowPreview() {
    if (!FHookDialog) return;
    SetDlgItemTextW(FHookDialog, SizeLabelId, FPreview.Caption().c_str());
    if (HWND preview = GetDlgItem(FHookDialog, PreviewControlId)) InvalidateRect(preview, nullptr, FALSE);
}

void TOpenPictureDialog::LayoutPreview() {
    // Keeps the preview at the right edge whatever room the system's controls took, also
    // while the user resizes the dialog.
    if (!FHookDialog) return;
    HWND preview = GetDlgItem(FHookDialog, PreviewControlId);
    HWND label = GetDlgItem(FHookDialog, SizeLabelId);
    if (!preview || !label) return;
    // Four separate lengths rather than a rectangle: MapDialogRect converts left and right by the
    // horizontal unit, top and bottom by the vertical one. Size comes from the horizontal unit
    // alone and serves both sides, so the preview is square in pixels.
    RECT units{kGap, kGap, kPreviewSize, kLabelHeight};
    MapDialogRect(FHookDialog, &units);
    RECT client{};
    GetClientRect(FHookDialog, &client);
    const int size = units.right, gap = units.left, labelHeight = units.bottom;
    // In a client area narrower than the preview and its gap, the preview starts at the left edge
    // instead of at a negative position.
    const int x = std::max(0, static_cast<int>(client.right) - gap - size);
    SetWindowPos(preview, nullptr, x, gap, size, size, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(label, nullptr, x, gap + size + gap / 2, size, labelHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace platform
