// The window with plug-ins: formats from the registry's plug-in folder, the refused audio and video
// extensions, PNG pictures through the bundled plug-in measured like their BMP twins, the gauge
// during a plug-in load and after a failed one, a broken plug-in at start-up, one that ends its
// helper, and the caption animation.
#include <windows.h>

#include <string>
#include <vector>

#include "components/GaugeEx.h"
#include "components/HelpCompo_1.h"
#include "gui/GuiTest.h"
#include "plugins/SPIBmp.h"
#include "plugins/SPIs.h"
#include "support/TestPicture.h"
#include "support/TestPlugins.h"
#include "unit/wicplugin/WicTestSupport.h"

using namespace platform;
using namespace guitest;

namespace {

// Read and written under HKEY_CURRENT_USER. SetUp() and TearDown() delete the whole key, not just
// the Path value.
const wchar_t kSusieKey[] = L"Software\\Takechin\\Susie\\Plug-in";

// The window with the plug-ins of a folder that the registry names as the plug-in folder.
class PluginWindowTest : public MainWindowTest {
protected:
    // A key left over from elsewhere would bring foreign plug-ins into the tests that expect none.
    void SetUp() override {
        MainWindowTest::SetUp();
        RegDeleteTreeW(HKEY_CURRENT_USER, kSusieKey);
    }
    // Deleting the key afterwards keeps the next window from being pointed at this test's folder.
    void TearDown() override {
        MainWindowTest::TearDown();  // the window and with it every plug-in goes first
        RegDeleteTreeW(HKEY_CURRENT_USER, kSusieKey);
    }
    // Puts a test plug-in (or the bundled one, "") into the plug-in folder.
    void AddPlugin(const std::string& variant, const std::wstring& name) {
        // The name chosen here is the one an error message can be checked for, as the test with
        // "ends" does. Several calls put their plug-ins side by side in one folder.
        const std::wstring target = plugins.File(name + zootest::kPluginSuffix);
        const std::wstring source = variant.empty() ? wictest::PluginPath() : zootest::PluginPath(variant);
        // A failed ASSERT leaves only this helper: the registry value stays unwritten and the
        // calling test runs on, already marked as failed.
        ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << Utf8(source);
        const std::wstring folder = plugins.Path();
        // The size of a REG_SZ value is in bytes and includes the closing null: a path of 10
        // characters takes (10 + 1) * 2 = 22 bytes.
        RegSetKeyValueW(HKEY_CURRENT_USER, kSusieKey, L"Path", REG_SZ, folder.c_str(),
                        static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    }
    std::wstring Text(TControl* c) { return WindowText(c->Handle()); }
    std::wstring Filter() { return form->OpenDialog1->Filter(); }
    bool Openable(const std::wstring& mask) { return form->Extensions()->IndexOf(mask) >= 0; }
    // From now on records, after each progress report the window handles, whether its gauge shows.
    void RecordGauge() {
        // The window's own handler is kept as a copy and called first. Without that call the gauge
        // would not react at all, and reading Visible() before it would give the state of the
        // previous report. Needs the window, so call it after Create().
        const TProgressEvent original = form->Image1->OnProgress;
        form->Image1->OnProgress = [this, original](TObject* s, TProgressStage stage, std::uint8_t p, bool redraw,
                                                    const RECT& r, const std::wstring& m) {
            original(s, stage, p, redraw, r, m);
            gaugeShown.push_back(form->Gauge()->Visible());
        };
    }

    testsupport::TempFolder plugins{L"plugins"};
    std::vector<bool> gaugeShown;
};

// Lets the filter be searched without regard to the case in which a plug-in spells its masks.
std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

// 40 x 30 pixels, many of them alike: top-down rows of 0xRRGGBB.
std::vector<std::vector<std::uint32_t>> Pixels() {
    // Red changes every 3 columns, green every 4 rows, and blue cycles through 0..4 along x + y.
    // Pixels side by side or one above the other therefore always differ, and equal colours lie
    // apart.
    std::vector<std::vector<std::uint32_t>> rows(30, std::vector<std::uint32_t>(40));
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) rows[y][x] = ((x / 3) * 0x150000) | ((y / 4) * 0x002100) | ((x + y) % 5);
    return rows;
}

std::vector<std::uint8_t> Png(const std::vector<std::vector<std::uint32_t>>& rows) {
    wictest::Frame frame;
    frame.width = static_cast<UINT>(rows[0].size());
    frame.height = static_cast<UINT>(rows.size());
    frame.format = GUID_WICPixelFormat24bppBGR;
    // Shifting by 0, 8 and 16 emits blue, green, red, the byte order of the 24bppBGR format. The
    // rows follow each other without padding, 40 * 3 = 120 bytes each.
    for (const auto& row : rows)
        for (std::uint32_t p : row)
            for (int c = 0; c < 3; ++c) frame.pixels.push_back(static_cast<std::uint8_t>(p >> (8 * c)));
    return wictest::Encode(GUID_ContainerFormatPng, {frame});
}

// A test-plug-in picture of 5 x 4 pixels of one colour.
qtptest::QtpRecipe SolidQtp() {
    // Returns the recipe and not the finished bytes, so that a test can damage a field before
    // building the file.
    return qtptest::QtpFromBmp([] {
        bmptest::BmpRecipe r;
        r.width = 5;
        r.height = 4;
        r.bitCount = 24;
        r.rows.assign(4, std::vector<std::uint32_t>(5, 0x336699));
        return r;
    }());
}

// The tests store these same bytes under different extensions, so a difference in the outcome
// comes from the file name or the plug-ins, not from the content.
std::vector<std::uint8_t> Qtp() { return qtptest::BuildQtp(SolidQtp()); }

}  // namespace

TEST_F(PluginWindowTest, AudioAndVideoExtensionsAreRefused) {
    AddPlugin("mask_media", L"media");
    Create();
    const std::wstring filter = Lower(Filter());
    // Both places are checked because an extension could vanish from the dialog's filter and still
    // be accepted through the list of masks.
    for (const wchar_t* refused : {L"wav", L"mpeg", L"aiff"}) {
        EXPECT_EQ(filter.find(std::wstring(L"*.") + refused), std::wstring::npos) << Utf8(refused);
        EXPECT_FALSE(Openable(std::wstring(L"*.") + refused));
    }
    EXPECT_NE(filter.find(L"*.jpeg"), std::wstring::npos);
    EXPECT_TRUE(Openable(L"*.jpeg"));
    EXPECT_TRUE(Openable(L"*.bmp"));

    // Both dropped files hold the same valid picture. The first is turned away for its extension
    // alone, the second shows its 5 x 4 = 20 pixels.
    Drop({WriteFile(L"sound.wav", Qtp())});
    EXPECT_FALSE(form->Image1->Visible());
    Drop({WriteFile(L"picture.jpeg", Qtp())});
    EXPECT_TRUE(form->Image1->Visible());
    EXPECT_EQ(Text(form->Pix1), L"20");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(PluginWindowTest, TheRefusedExtensionsAndTheirNearMisses) {
    Create();
    struct Case {
        const wchar_t* extension;
        bool refused;
    };
    // The match ignores case but takes the whole extension: "RiFf" is refused, while "wa", "wave",
    // "wav" with a trailing space and ".wav" with its dot pass.
    const Case cases[] = {
        {L"wav", true},   {L"MP3", true},  {L"mpg", true},  {L"Mpeg", true}, {L"mid", true},   {L"smf", true},
        {L"RCP", true},   {L"avi", true},  {L"mov", true},  {L"aiff", true}, {L"RiFf", true},
        {L"mp4", false},  {L"wave", false}, {L"wa", false}, {L"mpeg2", false}, {L"midi", false}, {L"wav ", false},
        {L".wav", false}, {L"jpg", false}, {L"", false},
    };
    const TGraphicClass offered = GraphicClassOf<TSPIBitmap>();
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.extension));
        // PictureRegister() refuses by setting the variable to null, so each case needs a fresh
        // copy of the offered class.
        TGraphicClass graphicClass = offered;
        form->PictureRegister(nullptr, nullptr, c.extension, L"", graphicClass);
        EXPECT_EQ(graphicClass, c.refused ? nullptr : offered);
    }
}

TEST_F(PluginWindowTest, APngMeasuresLikeItsBmpTwin) {
    AddPlugin("", L"quorvel_wic");
    const auto rows = Pixels();
    const std::wstring png = WriteFile(L"picture.png", Png(rows));
    const std::wstring bmp = WriteFile(L"picture.bmp", Bmp24(rows));
    Create({png});
    // The message is evaluated only when the assertion fails, so front() is not reached on an
    // empty list.
    ASSERT_TRUE(Errors().empty()) << Utf8(Errors().front());
    EXPECT_EQ(StatusText(form->StatusBar1, 1), png + L" [40 x 30 x 24bpp]");
    EXPECT_EQ(Text(form->Pix1), L"1,200");

    // Yields four texts in a fixed order: the total by sort 0, the total by sort 1, the
    // occurrences and their share. The comparison of fromPng[0] with fromPng[1] relies on that
    // order.
    auto measure = [&] {
        std::vector<std::wstring> results;
        for (int sort : {0, 1}) {
            form->SortTypeBox1->SetItemIndex(sort);
            SendMessageW(form->StartColorCount2->Handle(), BM_CLICK, 0, 0);
            results.push_back(Text(form->All1));
        }
        // Row 4, column 9 is 0x3F2103: 9 / 3 * 0x15 = 0x3F, 4 / 4 * 0x21 = 0x21 and 13 % 5 = 3.
        // Swapping red and blue gives the TColor 0x03213F. The colour occurs twice, here and in
        // row 7, column 11, so the result is not a trivial zero.
        const std::uint32_t p = rows[4][9];  // 0xRRGGBB, picked as a TColor 0x00BBGGRR
        form->ColorPanel1->SetColor(static_cast<TColor>(((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16)));
        SendMessageW(form->CountOfColor1->Handle(), BM_CLICK, 0, 0);
        results.push_back(Text(form->Sel1));
        results.push_back(Text(form->Per1));
        return results;
    };
    const std::vector<std::wstring> fromPng = measure();
    form->LoadImageFile(bmp);
    const std::vector<std::wstring> fromBmp = measure();
    EXPECT_EQ(fromPng, fromBmp);
    EXPECT_EQ(fromPng[0], fromPng[1]) << "both sorts agree";

    // By drop and through LoadImageFile as well.
    form->LoadImageFile(bmp);
    // The BMP is the current picture at this point, so the status text can name the PNG only if
    // the drop really replaced it.
    Drop({png});
    EXPECT_EQ(StatusText(form->StatusBar1, 1), png + L" [40 x 30 x 24bpp]");
    form->LoadImageFile(png);
    EXPECT_EQ(measure(), fromBmp);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(PluginWindowTest, TheGaugeFollowsAPluginLoad) {
    Create();
    TGaugeEx* gauge = form->Gauge();
    const RECT r{};
    // The handler is called directly, stage by stage, so this test needs no plug-in.
    form->Image1Progress(nullptr, psStarting, 0, false, r, L"");
    EXPECT_TRUE(gauge->Visible());
    EXPECT_EQ(gauge->Progress(), 0);
    // The gauge still stands at 0 here, so any of these values being taken over would show.
    // Reports of 55 and 100 below do reach it.
    for (std::uint8_t ignored : {3, 7, 99}) {
        form->Image1Progress(nullptr, psRunning, ignored, false, r, L"");
        EXPECT_EQ(gauge->Progress(), 0) << int(ignored);
    }
    form->Image1Progress(nullptr, psRunning, 55, false, r, L"");
    EXPECT_EQ(gauge->Progress(), 55);
    form->Image1Progress(nullptr, psRunning, 100, false, r, L"");
    EXPECT_EQ(gauge->Progress(), 100);
    // The last report carries 100, yet the gauge must end at 0: the ending stage hides it and
    // resets its value, ready for the next load.
    form->Image1Progress(nullptr, psEnding, 100, true, r, L"");
    EXPECT_FALSE(gauge->Visible());
    EXPECT_EQ(gauge->Progress(), 0);
}

TEST_F(PluginWindowTest, TwoFailingCandidatesShowAndHideTheGaugeTwice) {
    AddPlugin("greedy", L"a");
    AddPlugin("fail_picture", L"b");
    Create();
    RecordGauge();
    EXPECT_THROW(form->LoadImageFile(WriteFile(L"broken.qtp", Qtp())), EInvalidGraphic);
    // One pair of true and false for each plug-in tried: the first failure has to close its own
    // gauge before the second candidate opens it again.
    EXPECT_EQ(gaugeShown, (std::vector<bool>{true, false, true, false}));
}

TEST_F(PluginWindowTest, TheGaugeIsHiddenAfterALoadThatEndsByAnError) {
    AddPlugin("qtp", L"qtp");
    Create();
    // The plug-in's pixel block is a byte short of what its header says: the load ends by an error.
    qtptest::QtpRecipe recipe = SolidQtp();
    recipe.bitsAlloc = static_cast<std::uint32_t>(recipe.bits.size() - 1);
    RecordGauge();
    EXPECT_THROW(form->LoadImageFile(WriteFile(L"short.qtp", qtptest::BuildQtp(recipe))), EInvalidGraphic);
    // front() and back() are undefined on an empty vector, so the test must stop here if no report
    // came. Only the first and last states are checked; the number of reports in between is left
    // open.
    ASSERT_FALSE(gaugeShown.empty());
    EXPECT_TRUE(gaugeShown.front());
    EXPECT_FALSE(gaugeShown.back());
    EXPECT_FALSE(form->Gauge()->Visible());
}

TEST_F(PluginWindowTest, ABrokenPluginIsReportedAndTheWindowStillWorks) {
    AddPlugin("in_no_getpicture", L"broken");
    const std::wstring picture = WriteFile(L"start.bmp", Bmp24({{0xFF0000, 0x00FF00}}));
    // The fault must not escape from Create(): it is collected in Errors() while the start
    // continues with the picture from the command line.
    Create({picture});
    ASSERT_EQ(Errors().size(), 1u);
    // rfind with position 0 can match only at the very beginning, so this tests how the message
    // starts.
    EXPECT_EQ(Errors()[0].rfind(L"GetPictureは[", 0), 0u) << Utf8(Errors()[0]);
    // Every later step of the start ran: gauge, caption, masks, the command line and drops.
    EXPECT_NE(form->Gauge(), nullptr);
    EXPECT_NE(form->CaptionAnime(), nullptr);
    EXPECT_TRUE(Openable(L"*.bmp"));
    EXPECT_EQ(Text(form->Pix1), L"2");
    // Windows sends dropped files only to a window with this style, so the bit shows that drops
    // were switched on.
    EXPECT_TRUE(GetWindowLongPtrW(form->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    SendMessageW(form->StartColorCount2->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(Text(form->All1), L"2");
}

TEST_F(PluginWindowTest, APluginThatEndsItsHelperIsNamedAndTheWindowGoesOn) {
    AddPlugin("exit_process", L"ends");
    Create();
    // A try block in place of EXPECT_THROW, because the text of the exception is examined.
    // ADD_FAILURE covers the case that nothing is thrown.
    try {
        form->LoadImageFile(WriteFile(L"x.qtp", Qtp()));
        ADD_FAILURE() << "the load succeeded";
    } catch (const ESPIPluginFault& e) {
        // The message has to carry the file name given to AddPlugin() and the exit code 7.
        EXPECT_NE(e.Message().find(L"ends"), std::wstring::npos) << Utf8(e.Message());
        EXPECT_NE(e.Message().find(L"終了コード 7"), std::wstring::npos) << Utf8(e.Message());
    }
    EXPECT_FALSE(form->Gauge()->Visible());
    // The same window loads and counts a two-pixel picture next, so the ended helper must not
    // block later work.
    form->LoadImageFile(WriteFile(L"after.bmp", Bmp24({{0xFF0000, 0x00FF00}})));
    EXPECT_EQ(Text(form->Pix1), L"2");
    SendMessageW(form->StartColorCount2->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(Text(form->All1), L"2");
}

// Escape while a plug-in decodes asks it to stop; one that goes on regardless is ended after
// the grace and named, the picture shown before stays and the window goes on.
TEST_F(PluginWindowTest, EscapeEndsAnEndlessLoadAndTheOldPictureStays) {
    AddPlugin("progress_forever", L"endless");
    Create();
    const std::wstring old = WriteFile(L"old.bmp", Bmp24({{0xFF0000, 0x00FF00}}));
    form->LoadImageFile(old);
    const std::wstring oldStatus = StatusText(form->StatusBar1, 1);
    // Pressed while the plug-in decodes, as a user would: posted when its first report arrives.
    std::wstring statusWhileDecoding;
    const TProgressEvent original = form->Image1->OnProgress;
    form->Image1->OnProgress = [&](TObject* s, TProgressStage stage, std::uint8_t p, bool redraw, const RECT& r,
                                   const std::wstring& m) {
        original(s, stage, p, redraw, r, m);
        if (stage == psRunning && statusWhileDecoding.empty()) {
            statusWhileDecoding = StatusText(form->StatusBar1, 1);
            PostMessageW(form->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        }
    };
    try {
        form->LoadImageFile(WriteFile(L"x.qtp", Qtp()));
        ADD_FAILURE() << "the load succeeded";
    } catch (const ESPIPluginFault& e) {
        EXPECT_NE(e.Message().find(L"endless"), std::wstring::npos) << Utf8(e.Message());
        EXPECT_NE(e.Message().find(L"中止を求められてから 2 秒"), std::wstring::npos) << Utf8(e.Message());
    }
    EXPECT_NE(statusWhileDecoding.find(L"Esc キーで中止"), std::wstring::npos) << Utf8(statusWhileDecoding);
    EXPECT_EQ(StatusText(form->StatusBar1, 1), oldStatus);
    EXPECT_FALSE(form->Gauge()->Visible());
    EXPECT_EQ(Text(form->Pix1), L"2");
    SendMessageW(form->StartColorCount2->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(Text(form->All1), L"2");
}

// A candidate that faults does not cost the picture: the next one reads it, and the fault is
// told once the picture shows.
TEST_F(PluginWindowTest, AFaultingCandidateIsToldAfterThePictureShows) {
    AddPlugin("qtp", L"a");
    AddPlugin("exit_process", L"b");
    Create();
    form->LoadImageFile(WriteFile(L"x.qtp", Qtp()));
    EXPECT_EQ(Text(form->Pix1), L"20");
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(L"終了コード 7"), std::wstring::npos) << Utf8(Errors()[0]);
}

TEST_F(PluginWindowTest, TheCaptionAlternatesEveryFourSeconds) {
    Create();
    TCaptionAnimetion* anime = form->CaptionAnime();
    ASSERT_NE(anime, nullptr);
    EXPECT_TRUE(anime->Active());
    EXPECT_EQ(anime->Interval(), 4000u);
    EXPECT_EQ(anime->Target(), TCaptionAnimeTarget::catForm);
    EXPECT_EQ(form->Caption(), VersionCaption);
    const std::vector<std::wstring> expected = {CopyrightLine, VersionCaption, CopyrightLine, VersionCaption};
    std::vector<std::wstring> shown;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Sending WM_TIMER by hand runs each step at once instead of waiting 4 * 4 = 16 seconds.
        // The id 1 is the one that KillTimer uses below.
        SendMessageW(anime->WindowHandle(), WM_TIMER, 1, 0);
        shown.push_back(WindowText(form->Handle()));
    }
    EXPECT_EQ(shown, expected);
    // A timer is running: killing it succeeds.
    EXPECT_TRUE(KillTimer(anime->WindowHandle(), 1));
}
