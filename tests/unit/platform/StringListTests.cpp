// Tests for the string list that keeps the openable file masks: sorted insert without regard to
// case, binary search at both ends, duplicates, and splitting text at CR LF, LF and CR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Classes.h"

using namespace platform;

namespace {

std::vector<std::wstring> Items(const TStringList& list) {
    std::vector<std::wstring> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list.Strings(i));
    return items;
}

TEST(StringList, SortedAddPutsEachStringInPlaceIgnoringCase) {
    TStringList list;
    list.SetSorted(true);
    // Ordinal order would put every capital first.
    EXPECT_EQ(list.Add(L"*.png"), 0);
    EXPECT_EQ(list.Add(L"*.BMP"), 0);
    EXPECT_EQ(list.Add(L"*.jpg"), 1);
    EXPECT_EQ(list.Add(L"*.Apng"), 0);
    EXPECT_EQ(list.Add(L"*.Tif"), 4);
    // A string equal but for case is ignored; Add answers where the held one is.
    EXPECT_EQ(list.Add(L"*.bmp"), 1);
    EXPECT_EQ(list.Text(), L"*.Apng\r\n*.BMP\r\n*.jpg\r\n*.png\r\n*.Tif\r\n");

    TStringList strict;
    strict.SetSorted(true);
    strict.SetDuplicates(TDuplicates::dupError);
    strict.Add(L"a");
    EXPECT_THROW(strict.Add(L"A"), EListError);
    strict.SetDuplicates(TDuplicates::dupAccept);
    strict.Add(L"A");
    EXPECT_EQ(strict.Count(), 2);
    // Told apart once case counts.
    strict.SetCaseSensitive(true);
    EXPECT_GE(strict.IndexOf(L"A"), 0);
    EXPECT_GE(strict.IndexOf(L"a"), 0);
    EXPECT_NE(strict.IndexOf(L"A"), strict.IndexOf(L"a"));
    EXPECT_THROW(strict.Strings(2), EListError);
    EXPECT_THROW(strict.Strings(-1), EListError);
}

TEST(StringList, FindAnswersBothEndsAndTheInsertionPoint) {
    TStringList list;
    list.SetSorted(true);
    int index = -1;
    EXPECT_FALSE(list.Find(L"x", index));
    EXPECT_EQ(index, 0);
    list.SetText(L"b\r\nd\r\nf");
    struct Case {
        const wchar_t* s;
        bool found;
        int index;
    } cases[] = {
        {L"a", false, 0}, {L"b", true, 0}, {L"B", true, 0}, {L"c", false, 1}, {L"D", true, 1},
        {L"e", false, 2}, {L"f", true, 2}, {L"F", true, 2}, {L"g", false, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.Find(c.s, index), c.found) << testing::PrintToString(std::wstring(c.s));
        EXPECT_EQ(index, c.index) << testing::PrintToString(std::wstring(c.s));
        EXPECT_EQ(list.IndexOf(c.s), c.found ? c.index : -1);
    }
}

TEST(StringList, SetTextSplitsAtEveryKindOfLineBreak) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> lines;
    } cases[] = {
        {L"a\r\nb\nc\rd", {L"a", L"b", L"c", L"d"}},
        {L"a\r\n", {L"a"}},
        {L"", {}},
        {L"\r\n", {L""}},
        {L"a\r\n\r\nb", {L"a", L"", L"b"}},
        {L"a\n\rb", {L"a", L"", L"b"}},  // LF then CR: two breaks
        {L"*.b;*.a", {L"*.b;*.a"}},      // only line breaks split
    };
    for (const Case& c : cases) {
        TStringList list;
        list.Add(L"old");
        list.SetText(c.text);
        EXPECT_EQ(Items(list), c.lines) << testing::PrintToString(std::wstring(c.text));
    }

    // The way the window fills its masks: sorted, duplicates across case ignored.
    TStringList masks;
    masks.SetSorted(true);
    masks.SetText(L"*.PNG\r\n*.tst\r\n*.bmp\r\n*.png");
    EXPECT_EQ(masks.Text(), L"*.bmp\r\n*.PNG\r\n*.tst\r\n");
}

TEST(StringList, BecomingSortedSortsAndDropsDuplicates) {
    TStringList list;
    list.SetText(L"c\nA\nb\na");
    EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"c", L"A", L"b", L"a"}));
    EXPECT_EQ(list.IndexOf(L"B"), 2);
    list.SetSorted(true);
    EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"A", L"b", L"c"}));
}

}  // namespace
