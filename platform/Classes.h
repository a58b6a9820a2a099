// Lists of strings: a string list that can keep itself sorted, compare without regard to case
// (the user's locale decides) and ignore duplicates.
#pragma once

#include <string>
#include <vector>

#include "platform/Base.h"

namespace platform {

enum class TDuplicates { dupAccept, dupIgnore, dupError };

class TStringList : public TObject {
public:
    TStringList() = default;

    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    // Raises EListError for an index outside 0 .. Count-1.
    const std::wstring& Strings(int index) const;
    // Sorted lists put the string at its place; returns its index (or that of the equal one
    // already held, when duplicates are ignored).
    int Add(const std::wstring& s);
    void Clear() { FItems.clear(); }
    int IndexOf(const std::wstring& s) const;
    // Binary search in a sorted list: true and the index when found, else the insertion point.
    bool Find(const std::wstring& s, int& index) const;

    bool Sorted() const noexcept { return FSorted; }
    void SetSorted(bool v);
    bool CaseSensitive() const noexcept { return FCaseSensitive; }
    void SetCaseSensitive(bool v);
    TDuplicates Duplicates() const noexcept { return FDuplicates; }
    void SetDuplicates(TDuplicates d) { FDuplicates = d; }

    // All strings, each ended by CR LF.
    std::wstring Text() const;
    // Replaces the contents with the lines of text (ended by CR LF, LF or CR).
    void SetText(std::wstring_view text);

    // The list's comparison: the user's locale, ignoring case unless CaseSensitive.
    int Compare(const std::wstring& a, const std::wstring& b) const;

private:
    void Sort();
    std::vector<std::wstring> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

}  // namespace platform
