// The window's start with several picture formats registered (as plug-in formats will be), and
// "only the first" name of a command line or a drop being considered.
#include "gui/GuiTest.h"

using namespace platform;
using namespace guitest;

namespace {

// A format read by a class of its own, registered before the window exists, the way the plug-in
// collection registers every plug-in format.
class TTestFormatBitmap : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr wchar_t ClassName[] = L"TTestFormatBitmap";
    TGraphicClass ClassType() const override { return GraphicClassOf<TTestFormatBitmap>(); }
};

const std::vector<std::vector<std::uint32_t>> kTwoByTwo = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}};

bool AcceptsDrops(TColorCountMain* form) {
    return (GetWindowLongPtrW(form->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0;
}

}  // namespace

TEST_F(MainWindowTest, FormatsRegisteredBeforeStartAreInTheFilterAndTheMasks) {
    const std::wstring picture = WriteFile(L"picture.TST", Bmp24(kTwoByTwo));
    TPicture::RegisterFileFormat(L"tst", L"テスト画像", GraphicClassOf<TTestFormatBitmap>());
    // The same extension as the platform's bitmap in other letters: the newest registration reads
    // it, and the masks list it once.
    TPicture::RegisterFileFormat(L"BMP", L"テスト用ビットマップ", GraphicClassOf<TTestFormatBitmap>());
    Create({picture});
    EXPECT_TRUE(Errors().empty());

    EXPECT_EQ(form->OpenDialog1->Filter(),
              L"すべてのファイル (*.BMP;*.tst;*.bmp)|*.BMP;*.tst;*.bmp|"
              L"テスト用ビットマップ (*.BMP)|*.BMP|テスト画像 (*.tst)|*.tst|ビットマップ (*.bmp)|*.bmp");
    ASSERT_NE(form->Extensions(), nullptr);
    EXPECT_EQ(form->Extensions()->Text(), L"*.BMP\r\n*.tst\r\n");
    for (const wchar_t* name : {L"a.bmp", L"a.BMP", L"C:\\x\\a.tst", L"a.Tst"}) EXPECT_TRUE(form->IsOpenable(name)) << Utf8(name);
    for (const wchar_t* name : {L"a.ico", L"a.wmf", L"a.tst.txt", L"tst", L"a.ts"})
        EXPECT_FALSE(form->IsOpenable(name)) << Utf8(name);

    // The command line's picture was read by the class registered for its extension.
    EXPECT_EQ(StatusText(form->StatusBar1, 1), picture + L" [2 x 2 x 24bpp]");
    EXPECT_TRUE(GraphicClassOf<TTestFormatBitmap>()->IsInstance(form->Image1->Picture().Graphic()));
    form->LoadImageFile(WriteFile(L"plain.bmp", Bmp24({{0}})));
    EXPECT_TRUE(GraphicClassOf<TTestFormatBitmap>()->IsInstance(form->Image1->Picture().Graphic()));
}

TEST_F(MainWindowTest, CommandLineConsidersOnlyTheFirstArgument) {
    const std::wstring notes = WriteFile(L"notes.txt", {'h', 'i'});
    const std::wstring picture = WriteFile(L"a.bmp", Bmp24(kTwoByTwo));
    Create({notes, picture});
    ASSERT_TRUE(form->IsOpenable(picture));
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(StatusText(form->StatusBar1, 1), L"");
    EXPECT_FALSE(IsWindowVisible(form->Image1->Handle()));
    EXPECT_FALSE(IsWindowEnabled(form->StartColorCount2->Handle()));
    EXPECT_TRUE(AcceptsDrops(form));
}

TEST_F(MainWindowTest, DropConsidersOnlyTheFirstFile) {
    Create();
    const std::wstring picture = WriteFile(L"a.bmp", Bmp24(kTwoByTwo));
    Drop({WriteFile(L"notes.txt", {'x'}), picture});
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(StatusText(form->StatusBar1, 1), L"");
    EXPECT_FALSE(IsWindowVisible(form->Image1->Handle()));
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_TRUE(AcceptsDrops(form));
    // The same picture named first is loaded.
    Drop({picture, WriteFile(L"other.txt", {'x'})});
    EXPECT_EQ(StatusText(form->StatusBar1, 1), picture + L" [2 x 2 x 24bpp]");
}
