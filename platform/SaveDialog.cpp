// The file-save dialog.
#include "platform/SaveDialog.h"

#include <commdlg.h>

#include <vector>

#include "core/Format.h"
#include "platform/Base.h"

namespace platform {

bool TSaveDialog::Execute(HWND Owner) {
    // The dialog wants the pairs separated by NULs, ended by two.
    std::wstring filter = FFilter;
    for (wchar_t& c : filter)
        if (c == L'|') c = L'\0';
    filter.append(2, L'\0');
    std::vector<wchar_t> name(32768, L'\0');
    FFileName.copy(name.data(), std::min(FFileName.size(), name.size() - 1));

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = Owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = static_cast<DWORD>(FFilterIndex);
    ofn.lpstrFile = name.data();
    ofn.nMaxFile = static_cast<DWORD>(name.size());
    ofn.lpstrTitle = FTitle.empty() ? nullptr : FTitle.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&ofn)) {
        if (const DWORD error = CommDlgExtendedError())
            throw EOSError(core::Format(L"ファイルの保存ダイアログを表示できませんでした (エラー %d)。", {error}));
        return false;
    }
    FFileName = name.data();
    FFilterIndex = static_cast<int>(ofn.nFilterIndex);
    return true;
}

}  // namespace platform
