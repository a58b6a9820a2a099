// Tests for file name splitting and the small text helpers.
#include "core/FileNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// In each case path and file joined give name again, and ext is the tail of file with its dot
// included.
struct NameCase {
    const wchar_t* name;
    const wchar_t* path;
    const wchar_t* file;
    const wchar_t* ext;
};

TEST(FileNames, SplitsAtTheLastDelimiter) {
    // Backslash, slash and colon all end the path part. A dot counts only after the last of them,
    // so the folder a.b gives no extension. Only the last dot matters (.gz, not .tar.gz), and a
    // leading dot makes the whole name the extension.
    const std::vector<NameCase> cases = {
        {L"C:\\a.b\\file", L"C:\\a.b\\", L"file", L""},
        {L"x.BMP", L"", L"x.BMP", L".BMP"},
        {L"dir/x.tar.gz", L"dir/", L"x.tar.gz", L".gz"},
        {L"name", L"", L"name", L""},
        {L"a.", L"", L"a.", L"."},
        {L"C:pic.jpg", L"C:", L"pic.jpg", L".jpg"},
        {L"C:\\dir/sub\\p.png", L"C:\\dir/sub\\", L"p.png", L".png"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\", L"", L""},
        {L".hidden", L"", L".hidden", L".hidden"},
        {L"", L"", L"", L""},
        {L"C:\\\u5199\u771f.JPEG", L"C:\\", L"\u5199\u771f.JPEG", L".JPEG"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(core::ExtractFilePath(c.name), c.path);
        EXPECT_EQ(core::ExtractFileName(c.name), c.file);
        EXPECT_EQ(core::ExtractFileExt(c.name), c.ext);
    }
}

TEST(FileNames, AddBackslash) {
    EXPECT_EQ(core::AddBackslash(L""), L"");
    EXPECT_EQ(core::AddBackslash(L"C:\\dir"), L"C:\\dir\\");
    EXPECT_EQ(core::AddBackslash(L"C:\\dir\\"), L"C:\\dir\\");
    // A bare drive gets its backslash too: the colon does not count as a closing delimiter here,
    // though it does when a path is split.
    EXPECT_EQ(core::AddBackslash(L"C:"), L"C:\\");
}

TEST(FileNames, AsciiUpperChangesOnlyAsciiLetters) {
    EXPECT_EQ(core::AsciiUpper(L"photo.jpeg"), L"PHOTO.JPEG");
    // The characters ` and { sit directly before a and after z, @ and [ directly before A and
    // after Z, so a range check that is off by one would change one of them.
    EXPECT_EQ(core::AsciiUpper(L"az{`@[AZ09"), L"AZ{`@[AZ09");
    // Accented, full-width and Japanese letters stay as they are.
    EXPECT_EQ(core::AsciiUpper(L"\u00e9\uff41\u5199.bmp"), L"\u00e9\uff41\u5199.BMP");
}

}  // namespace
