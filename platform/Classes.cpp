// Classes.cpp: the string list.
#include "platform/Classes.h"

#include <windows.h>

#include <algorithm>

namespace platform {

// The reference points into FItems, so it holds only until the list next changes.
const std::wstring& TStringList::Strings(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(Format(L"リストのインデックスが範囲外です (%d)", {index}));
    return FItems[static_cast<size_t>(index)];
}

int TStringList::Compare(const std::wstring& a, const std::wstring& b) const {
    int r = CompareStringW(LOCALE_USER_DEFAULT, FCaseSensitive ? 0 : NORM_IGNORECASE, a.c_str(),
                           static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()));
    // CompareStringW answers 1, 2 or 3 for less, equal or greater; less CSTR_EQUAL (2) that is -1,
    // 0 or 1. Its failure value 0 is kept out of the subtraction and counts as equal.
    return r == 0 ? 0 : r - CSTR_EQUAL;
}

bool TStringList::Find(const std::wstring& s, int& index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    // Looking for b in {a, b, b, c}: mid 1 is equal, so hi becomes 0; mid 0 is less, so lo becomes
    // 1, the first b. For a missing string lo stops at the first greater item, or at Count().
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = Compare(FItems[static_cast<size_t>(mid)], s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) found = true;  // keep going left: the first equal one
        }
    }
    index = lo;
    return found;
}

int TStringList::IndexOf(const std::wstring& s) const {
    if (FSorted) {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (Compare(FItems[static_cast<size_t>(i)], s) == 0) return i;
    return -1;
}

int TStringList::Add(const std::wstring& s) {
    // An unsorted list takes every string at its end, whatever FDuplicates says.
    if (!FSorted) {
        FItems.push_back(s);
        return Count() - 1;
    }
    int index = 0;
    if (Find(s, index)) {
        if (FDuplicates == TDuplicates::dupIgnore) return index;
        if (FDuplicates == TDuplicates::dupError) throw EListError(L"重複した文字列は追加できません");
    }
    FItems.insert(FItems.begin() + index, s);
    return index;
}

void TStringList::Sort() {
    std::stable_sort(FItems.begin(), FItems.end(), [this](const std::wstring& a, const std::wstring& b) {
        return Compare(a, b) < 0;
    });
    if (FDuplicates == TDuplicates::dupIgnore) {
        // std::unique drops only equal neighbours, so it needs the sorted order; the stable sort
        // makes the string that stood first the one kept.
        FItems.erase(std::unique(FItems.begin(), FItems.end(),
                                 [this](const std::wstring& a, const std::wstring& b) { return Compare(a, b) == 0; }),
                     FItems.end());
    }
}

void TStringList::SetSorted(bool v) {
    if (v && !FSorted) {
        FSorted = true;
        Sort();
    }
    FSorted = v;
}

void TStringList::SetCaseSensitive(bool v) {
    FCaseSensitive = v;
    // Both the order and what counts as equal depend on the flag, and Find relies on that order.
    if (FSorted) Sort();
}

std::wstring TStringList::Text() const {
    std::wstring text;
    for (const auto& s : FItems) text += s + L"\r\n";
    return text;
}

void TStringList::SetText(std::wstring_view text) {
    FItems.clear();
    size_t i = 0;
    // CR LF counts as one break, and a break at the very end adds no empty line: "a\r\n\nb\n"
    // gives a, an empty string and b. Add applies the sorting and duplicate rules to each line.
    while (i < text.size()) {
        size_t end = text.find_first_of(L"\r\n", i);
        if (end == std::wstring_view::npos) end = text.size();
        Add(std::wstring(text.substr(i, end - i)));
        i = end;
        if (i < text.size() && text[i] == L'\r') ++i;
        if (i < text.size() && text[i] == L'\n') ++i;
    }
}

}  // namespace platform
