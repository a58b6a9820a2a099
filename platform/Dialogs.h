// The open-picture dialog: the system's file-open dialog with a preview of the selected picture.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/Graphics.h"

namespace platform {

// What the dialog's preview shows for one file. Loading never throws: a file that cannot be
// shown leaves no picture and a caption that says so.
class TPicturePreview {
public:
    TPicturePreview();
    ~TPicturePreview();
    TPicturePreview(const TPicturePreview&) = delete;
    TPicturePreview& operator=(const TPicturePreview&) = delete;

    // An empty name, a folder or a missing file shows nothing ("(なし)").
    void Load(const std::wstring& FileName) noexcept;
    void Clear() noexcept;
    // The loaded picture, nullptr when there is none.
    const TGraphic* Graphic() const noexcept;
    // "W x H" for a picture, "(なし)" for nothing, "プレビューできません" for a file that failed.
    std::wstring Caption() const;
    // Fills R with the button face colour and draws the picture in FitRect of it.
    void Paint(HDC DC, const RECT& R) const noexcept;
    // Where a W x H picture goes inside Area: centred, shrunk to fit with its aspect ratio kept,
    // never enlarged (a small picture shows at its own size, pixels unblurred).
    static RECT FitRect(int W, int H, const RECT& Area) noexcept;

private:
    enum class State { None, Shown, Failed };
    State FState = State::None;
    std::unique_ptr<TPicture> FPicture;
};

// The file-open dialog in explorer style with the preview to the right of the file list and
// the picture's size under it. A plain object: the window that shows it owns it.
class TOpenPictureDialog {
public:
    // Control ids in the preview part of the dialog.
    static constexpr int PreviewControlId = 0x2F01;
    static constexpr int SizeLabelId = 0x2F02;

    // The filter starts as every registered picture format (TPicture::GraphicFilter).
    TOpenPictureDialog();
    ~TOpenPictureDialog();
    TOpenPictureDialog(const TOpenPictureDialog&) = delete;
    TOpenPictureDialog& operator=(const TOpenPictureDialog&) = delete;

    const std::wstring& Title() const noexcept { return FTitle; }
    void SetTitle(std::wstring Value) { FTitle = std::move(Value); }
    // "Text|*.a;*.b|Text|*.c": pairs of description and pattern separated by '|'.
    const std::wstring& Filter() const noexcept { return FFilter; }
    void SetFilter(std::wstring Value) { FFilter = std::move(Value); }
    // 1-based index of the filter chosen at start; after Execute, the one the user left chosen.
    int FilterIndex() const noexcept { return FFilterIndex; }
    void SetFilterIndex(int Value) noexcept { FFilterIndex = Value; }
    // The initial file name; after a successful Execute, the chosen file's full path.
    const std::wstring& FileName() const noexcept { return FFileName; }
    void SetFileName(std::wstring Value) { FFileName = std::move(Value); }
    const std::wstring& InitialDir() const noexcept { return FInitialDir; }
    void SetInitialDir(std::wstring Value) { FInitialDir = std::move(Value); }

    // Shows the dialog modally. True when the user chose a file, false when cancelled; raises
    // EOSError when the system could not show the dialog.
    bool Execute(HWND Owner);

    // The preview of the dialog being shown (empty outside Execute).
    const TPicturePreview& Preview() const noexcept { return FPreview; }

private:
    static UINT_PTR CALLBACK HookProc(HWND Dialog, UINT Msg, WPARAM WParam, LPARAM LParam);
    void SelectionChanged();
    void ShowPreview();
    void LayoutPreview();

    std::wstring FTitle;
    std::wstring FFilter;
    int FFilterIndex = 1;
    std::wstring FFileName;
    std::wstring FInitialDir;

    TPicturePreview FPreview;
    std::wstring FPreviewPath;  // what the preview shows, so repeated notifications do not reload
    HWND FHookDialog = nullptr;
};

}  // namespace platform
