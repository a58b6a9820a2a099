// Tests for reading and writing lists of file masks.
#include "core/FileMasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::wstring> Split(std::wstring_view list) {
    std::vector<std::wstring> out;
    for (std::wstring_view mask : core::SplitMasks(list)) out.emplace_back(mask);
    return out;
}

TEST(FileMasks, SplitsAtEverySemicolon) {
    struct Case {
        const wchar_t* list;
        std::vector<std::wstring> masks;
    };
    const std::vector<Case> cases = {
        {L"", {}},
        {L"*.png", {L"*.png"}},
        {L"*.jpg;*.jpeg;*.jpe", {L"*.jpg", L"*.jpeg", L"*.jpe"}},
        // A trailing ';' is an empty mask that readers see; nothing before a leading one is none.
        {L"*.png;", {L"*.png", L""}},
        {L";*.png", {L"*.png"}},
        {L";", {L""}},
        {L";;*.a", {L"", L"*.a"}},
        {L"*.a;;*.b", {L"*.a", L"", L"*.b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.list)));
        EXPECT_EQ(Split(c.list), c.masks);
    }
}

TEST(FileMasks, ExtensionOfAMaskAndOfAList) {
    EXPECT_EQ(core::MaskExtension(L"*.png"), L"png");
    EXPECT_EQ(core::MaskExtension(L"*.tar.gz"), L"tar.gz");
    EXPECT_EQ(core::MaskExtension(L"png"), L"png");
    EXPECT_EQ(core::MaskExtension(L""), L"");
    // A list speaks through its last mask.
    EXPECT_EQ(core::LastMaskExtension(L"*.jpg;*.jpeg"), L".jpeg");
    EXPECT_EQ(core::LastMaskExtension(L"*.PNG"), L".PNG");
    EXPECT_EQ(core::LastMaskExtension(L"*.jpg;*"), L".jpg;*");
    EXPECT_EQ(core::LastMaskExtension(L""), L"");
}

TEST(FileMasks, JoinedListsSplitBack) {
    std::wstring list;
    for (const wchar_t* ext : {L"bmp", L"tar.gz", L"\u5199"}) core::AppendMask(list, core::MaskOf(ext));
    EXPECT_EQ(list, L"*.bmp;*.tar.gz;*.\u5199");
    EXPECT_EQ(Split(list), (std::vector<std::wstring>{L"*.bmp", L"*.tar.gz", L"*.\u5199"}));
}

}  // namespace
