// Finding files by a mask, with the attribute filter the file search of this layer uses.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Base.h"

namespace platform {

inline constexpr std::uint32_t faReadOnly = 0x01;
inline constexpr std::uint32_t faHidden = 0x02;
inline constexpr std::uint32_t faSysFile = 0x04;
inline constexpr std::uint32_t faVolumeID = 0x08;
inline constexpr std::uint32_t faDirectory = 0x10;
inline constexpr std::uint32_t faArchive = 0x20;
inline constexpr std::uint32_t faAnyFile = 0x3F;

struct TSearchRec {
    std::wstring Name;      // the entry's name, without its folder
    std::uint32_t Attr = 0;  // fa* bits
    std::uint64_t Size = 0;
};

// One search, open for the object's lifetime. Ordinary files are always found; hidden and system
// files, folders and volume labels only when Attr names them. Entries come in the file system's
// order. A mask such as "*.spi" matches long names exactly: "a.spi_old" is not found, although
// the system's own search would report it through its short name.
class TFileSearch : public TObject {
public:
    TFileSearch(std::wstring_view Path, std::uint32_t Attr);
    ~TFileSearch() override;

    // The next matching entry; false at the end.
    bool Next(TSearchRec& Rec);

private:
    bool Accept(const WIN32_FIND_DATAW& data) const;
    HANDLE FHandle = INVALID_HANDLE_VALUE;
    std::wstring FMask;
    std::uint32_t FExcluded;
    bool FPending = false;  // FData holds an entry not yet looked at
    WIN32_FIND_DATAW FData{};
};

}  // namespace platform
