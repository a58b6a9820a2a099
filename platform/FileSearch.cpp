// Finding files by a mask with an attribute filter.
#include "platform/FileSearch.h"

#include <shlwapi.h>

#include "core/FileNames.h"

namespace platform {

// FExcluded keeps the special attributes Attr leaves out: with Attr = faDirectory it is 0x1E
// without 0x10, that is 0x0E, so folders pass while hidden, system and volume entries are dropped.
TFileSearch::TFileSearch(std::wstring_view Path, std::uint32_t Attr)
    : FMask(core::ExtractFileName(Path)), FExcluded(~Attr & (faHidden | faSysFile | faVolumeID | faDirectory)) {
    const std::wstring path(Path);
    FHandle = FindFirstFileExW(path.c_str(), FindExInfoBasic, &FData, FindExSearchNameMatch, nullptr, 0);
    FPending = FHandle != INVALID_HANDLE_VALUE;
}

TFileSearch::~TFileSearch() {
    if (FHandle != INVALID_HANDLE_VALUE) FindClose(FHandle);
}

bool TFileSearch::Accept(const WIN32_FIND_DATAW& data) const {
    if (data.dwFileAttributes & FExcluded & faAnyFile) return false;
    // The system also matches the short 8.3 name: "*.spi" finds "x.spi_off" through "X~1.SPI".
    return PathMatchSpecW(data.cFileName, FMask.c_str()) != FALSE;
}

bool TFileSearch::Next(TSearchRec& Rec) {
    while (FHandle != INVALID_HANDLE_VALUE) {
        // The constructor's FindFirstFileExW has already put the first entry into FData; FPending
        // makes the first pass look at that one before asking for another, or it would be lost. At
        // the end FHandle stays open until the destructor.
        if (!FPending && !FindNextFileW(FHandle, &FData)) return false;
        FPending = false;
        if (!Accept(FData)) continue;
        Rec.Name = FData.cFileName;
        Rec.Attr = FData.dwFileAttributes & faAnyFile;
        Rec.Size = (static_cast<std::uint64_t>(FData.nFileSizeHigh) << 32) | FData.nFileSizeLow;
        return true;
    }
    return false;
}

}  // namespace platform
