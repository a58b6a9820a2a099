// Tests of the read-only registry reader and of the file search with its attribute filter.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/FileSearch.h"
#include "platform/Registry.h"
#include "support/TempFolder.h"

using namespace platform;

namespace {

using testsupport::TempFolder;

// Everything the fixture writes stays under this one key, relative to HKEY_CURRENT_USER, because
// the whole tree below it is deleted around each test.
const wchar_t kTestKey[] = L"Software\\Quorvel\\RegistryTest";

class RegistryTest : public testing::Test {
protected:
    // Deleting beforehand as well as in TearDown clears values left by a run that stopped midway.
    // The result is ignored because the key is normally absent here.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }
    // RegSetKeyValueW creates the key when it does not exist, so no test needs a separate create
    // step. ASSERT_EQ returns only from this helper, so after a failure the calling test still
    // runs on.
    static void Set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kTestKey, name, type, data, bytes), ERROR_SUCCESS);
    }
    // The registry counts bytes and expects the terminator to be included: the 10 characters of
    // %WINDIR%\x are stored as (10 + 1) * 2 = 22 bytes.
    static void SetString(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        Set(name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
};

// The names are sorted because enumeration order depends on the file system; expected lists must
// therefore be written in sorted order.
std::vector<std::wstring> Found(const std::wstring& path, std::uint32_t attr) {
    TFileSearch search(path, attr);
    std::vector<std::wstring> names;
    TSearchRec rec;
    while (search.Next(rec)) names.push_back(rec.Name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(RegistryTest, ReadsStringsAsStored) {
    SetString(L"Path", L"C:\\プラグイン\\");
    SetString(L"Expand", L"%WINDIR%\\x", REG_EXPAND_SZ);
    // Stored without its NUL: the reader must not run past the value.
    const wchar_t raw[] = {L'a', L'b'};
    // Calls Set directly, since SetString would add the terminator. Only the 4 bytes of the two
    // characters are stored.
    Set(L"Unterminated", REG_SZ, raw, sizeof raw);
    TRegistry registry(HKEY_CURRENT_USER);
    // A leading backslash must be accepted and still resolve below the root key.
    ASSERT_TRUE(registry.OpenKeyReadOnly(std::wstring(L"\\") + kTestKey));
    EXPECT_EQ(registry.ReadString(L"Path"), L"C:\\プラグイン\\");
    // REG_EXPAND_SZ text comes back with its variable unexpanded.
    EXPECT_EQ(registry.ReadString(L"Expand"), L"%WINDIR%\\x");
    EXPECT_EQ(registry.ReadString(L"Unterminated"), L"ab");
    // A missing value reads as an empty string rather than raising, so ValueExists is what tells a
    // missing value from an empty one.
    EXPECT_EQ(registry.ReadString(L"Missing"), L"");
    EXPECT_TRUE(registry.ValueExists(L"Path"));
    EXPECT_FALSE(registry.ValueExists(L"Missing"));
}

TEST_F(RegistryTest, OtherTypesRaiseAndMissingKeysAreNotMade) {
    const DWORD number = 5;
    Set(L"Number", REG_DWORD, &number, sizeof number);
    // No root is passed, so the open below also checks that the default root reaches the key Set
    // wrote under HKEY_CURRENT_USER.
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(kTestKey));
    EXPECT_THROW(registry.ReadString(L"Number"), ERegistryException);

    const std::wstring missing = std::wstring(kTestKey) + L"\\Nowhere";
    EXPECT_FALSE(registry.OpenKeyReadOnly(missing));
    // Asks the API directly, so the check does not depend on the reader under test. The open is
    // expected to fail, which leaves no handle to close.
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
        << "opening for reading created the key";
    EXPECT_THROW(registry.ReadString(L"Number"), ERegistryException) << "no key is open after a failed open";
}

TEST(FileSearch, AttributeFilterAndExactMasks) {
    TempFolder folder(L"search");
    for (const wchar_t* name : {L"plain.spi", L"readonly.spi", L"system.spi", L"hidden.spi", L"both.spi",
                                L"disabled.spi_old", L"other.txt"})
        folder.Write(name, {1, 2, 3});
    // Attributes are set only after all files are written, as a read-only file cannot be opened
    // for writing. Each call replaces the whole attribute set, so these files also lose any
    // archive bit.
    SetFileAttributesW((folder.Path() + L"readonly.spi").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((folder.Path() + L"system.spi").c_str(), FILE_ATTRIBUTE_SYSTEM);
    SetFileAttributesW((folder.Path() + L"hidden.spi").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW((folder.Path() + L"both.spi").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    const std::wstring sub = folder.Path() + L"folder.spi";
    CreateDirectoryW(sub.c_str(), nullptr);

    using Names = std::vector<std::wstring>;
    // A file is dropped if it carries a hidden, system or directory attribute that the filter does
    // not name. both.spi stays out although faSysFile is given, because its hidden bit is not
    // covered. disabled.spi_old must not match either, though Windows can match *.spi against a
    // short 8.3 name.
    EXPECT_EQ(Found(folder.Path() + L"*.spi", faReadOnly | faSysFile | faArchive),
              (Names{L"plain.spi", L"readonly.spi", L"system.spi"}));
    // Read-only files are found even with an empty filter, so that attribute never excludes a
    // file.
    EXPECT_EQ(Found(folder.Path() + L"*.spi", 0), (Names{L"plain.spi", L"readonly.spi"}));
    EXPECT_EQ(Found(folder.Path() + L"*.spi", faAnyFile),
              (Names{L"both.spi", L"folder.spi", L"hidden.spi", L"plain.spi", L"readonly.spi", L"system.spi"}));
    EXPECT_TRUE(Found(folder.Path() + L"nothing*.spi", faAnyFile).empty());
    EXPECT_TRUE(Found(folder.Path() + L"no such folder\\*.spi", faAnyFile).empty());

    // DeleteFileW refuses read-only files, so the attributes are reset while the folder object
    // still exists.
    RemoveDirectoryW(sub.c_str());
    for (const wchar_t* name : {L"readonly.spi", L"system.spi", L"hidden.spi", L"both.spi"})
        SetFileAttributesW((folder.Path() + name).c_str(), FILE_ATTRIBUTE_NORMAL);
}
