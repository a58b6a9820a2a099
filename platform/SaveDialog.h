// The system's file-save dialog. A plain object: the window that shows it owns it.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

class TSaveDialog {
public:
    const std::wstring& Title() const noexcept { return FTitle; }
    void SetTitle(std::wstring Value) { FTitle = std::move(Value); }
    // "Text|*.a|Text|*.b": pairs of description and pattern separated by '|'.
    void SetFilter(std::wstring Value) { FFilter = std::move(Value); }
    // 1-based: the filter chosen at start; after Execute, the one the user chose.
    int FilterIndex() const noexcept { return FFilterIndex; }
    void SetFilterIndex(int Value) noexcept { FFilterIndex = Value; }
    // The suggested name; after a successful Execute, the chosen file's full path.
    const std::wstring& FileName() const noexcept { return FFileName; }
    void SetFileName(std::wstring Value) { FFileName = std::move(Value); }

    // Shows the dialog modally, asking before an existing file is replaced. True when the user
    // chose a name, false when cancelled; raises EOSError when the system could not show it.
    bool Execute(HWND Owner);

private:
    std::wstring FTitle;
    std::wstring FFilter;
    int FFilterIndex = 1;
    std::wstring FFileName;
};

}  // namespace platform
