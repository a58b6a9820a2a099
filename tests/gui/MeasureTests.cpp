// The two measurements in the real window: distinct colours with every sort, occurrences of the
// picked colour, their progress, results, timing texts and clean-up.
#include <random>
#include <set>

#include "components/GaugeEx.h"
#include "gui/GuiTest.h"

using namespace platform;
using namespace guitest;

namespace {

// The length test comes first because size() - 2 would wrap around on a shorter string. A bare
// "ms" fails too: at least one character must stand before the unit.
bool EndsWithMs(const std::wstring& s) { return s.size() > 2 && s.substr(s.size() - 2) == L"ms"; }

// Load() gives the window a picture, CountWith() or a click on CountOfColor1 measures it, and
// ExpectIdle() checks what the measurement left behind. Loads after the first reuse the same
// window, so label texts, the chosen sort and the gauge hook carry over from one case to the next.
class MeasureTest : public MainWindowTest {
protected:
    void Load(const std::vector<std::uint8_t>& bytes) {
        // A second window would lose the hook of RecordProgress() and the texts that later checks
        // compare.
        if (!form) Create();
        // The counter gives each load a file of its own: pic1.bmp, then pic2.bmp.
        form->LoadImageFile(WriteFile(L"pic" + std::to_wstring(++files) + L".bmp", bytes));
    }
    std::wstring Text(TControl* c) { return WindowText(c->Handle()); }
    // Holds after a measurement that ran to its end. One that raises for want of a picture leaves
    // panel 0 as it was, see NoPictureRaisesAndChangesNothing.
    void ExpectIdle() {
        EXPECT_EQ(Screen->Cursor(), crDefault);
        EXPECT_EQ(StatusText(form->StatusBar1, 0), L"");
        EXPECT_FALSE(form->Gauge()->Visible());
        EXPECT_EQ(form->Gauge()->Progress(), 0);
    }
    std::wstring CountWith(int sortIndex) {
        form->SortTypeBox1->SetItemIndex(sortIndex);
        // SendMessageW returns only after the click has been handled, so the label can be read on
        // the next line without waiting.
        SendMessageW(form->StartColorCount2->Handle(), BM_CLICK, 0, 0);
        return Text(form->All1);
    }
    // Every sort routine of the window must give the same count.
    void ExpectCountWithEverySort(const std::wstring& expected, const char* what) {
        for (int sort : {kQuickSort, kMergeSort, kRadixSort}) {
            // Without this reset, a sort that wrote no result would pass on the equal count left
            // by the sort before it.
            form->All1->SetCaption(L"未計測");
            EXPECT_EQ(CountWith(sort), expected) << what << ", " << Utf8(form->SortTypeBox1->Items(sort));
            EXPECT_TRUE(EndsWithMs(Text(form->Time1))) << what;
            ExpectIdle();
        }
    }
    // Gauge values as the window paints them, repeats folded.
    void RecordProgress() {
        painted.clear();
        // Needs the window, so call it after Load(). The handler keeps a pointer to the fixture
        // and reads the gauge at paint time: paints at 9, 9 and 19 are stored as 9, 19.
        form->Gauge()->OnCustomDraw = [this](TObject*, TCanvas&) {
            int p = form->Gauge()->Progress();
            if (painted.empty() || painted.back() != p) painted.push_back(p);
        };
    }
    int files = 0;
    std::vector<int> painted;
};

// Takes whole 32-bit values, so a test can fill the top byte as well. Needs at least one row, and
// both sizes must be read before the rows are moved away.
std::vector<std::uint8_t> Bmp32(std::vector<std::vector<std::uint32_t>> rows) {
    bmptest::BmpRecipe recipe;
    recipe.width = static_cast<std::int32_t>(rows[0].size());
    recipe.height = static_cast<std::int32_t>(rows.size());
    recipe.bitCount = 32;
    recipe.rows = std::move(rows);
    return bmptest::BuildBmp(recipe);
}

}  // namespace

TEST_F(MeasureTest, KnownDistinctCountsWithEverySort) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const wchar_t* expected;
    } cases[] = {
        {"one colour", Bmp24(std::vector<std::vector<std::uint32_t>>(3, {0x123456, 0x123456, 0x123456})), L"1"},
        {"two halves", Bmp24({{0xFF0000, 0xFF0000}, {0xFF0000, 0xFF0000}, {0x0000FF, 0x0000FF}, {0x0000FF, 0x0000FF}}),
         L"2"},
        {"top byte ignored", Bmp32({{0x01FF0000, 0x00FF0000, 0xFFFF0000, 0x00FF0000}}), L"1"},
        {"few runs, repeats apart", Bmp24({{1, 2, 1, 2, 3, 1}}), L"3"},
    };
    // The third picture holds FF0000 under the top bytes 01, 00 and FF, which is one colour. The
    // fourth, 1 2 1 2 3 1, has six runs but three colours, so counting changes between neighbours
    // without sorting first would give 6.
    for (auto& c : cases) {
        Load(c.bytes);
        ExpectCountWithEverySort(c.expected, c.what);
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MeasureTest, RandomPictureAgreesWithEverySortAndASet) {
    // With a fixed seed mt19937 yields the same sequence on every run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::vector<std::vector<std::uint32_t>> rows(61, std::vector<std::uint32_t>(67));
    std::set<std::uint32_t> distinct;
    for (auto& row : rows)
        for (auto& v : row) {
            // 61 x 67 = 4,087 pixels draw from 3,000 values, so at least 1,087 pixels repeat a
            // colour.
            v = random() % 3000;  // repeats, but not as neighbours only
            distinct.insert(v);
        }
    Load(Bmp24(rows));
    // The label groups thousands, so the size of the set has to be formatted the same way: 1234
    // becomes "1,234".
    ExpectCountWithEverySort(FormatFloat(L"#,##0", static_cast<double>(distinct.size())), "random");
}

TEST_F(MeasureTest, EveryColourOfTheCubeCountsOnce) {
    // 4096 x 4096 pixels, each of the 16,777,216 colours once, neighbours all different.
    bmptest::BmpRecipe recipe;
    recipe.width = 4096;
    recipe.height = 4096;
    recipe.bitCount = 24;
    // A row takes 4096 * 3 = 12,288 bytes, a multiple of four. BMP rows then need no padding, and
    // 3 * i can run straight through the block.
    recipe.rawPixels = std::vector<std::uint8_t>(static_cast<size_t>(4096) * 4096 * 3);
    auto& raw = *recipe.rawPixels;
    for (std::uint32_t i = 0; i < 4096u * 4096u; ++i) {
        // The product wraps at 32 bits, which leaves the low 24 bits intact. For i = 1 it is
        // 0x9E3779B1, masked to 0x3779B1 and stored below as B1, 79, 37: blue first, as BMP wants
        // it.
        std::uint32_t v = i * 2654435761u & 0xFFFFFF;  // odd multiplier: a permutation of 24-bit values
        raw[3 * i] = static_cast<std::uint8_t>(v);
        raw[3 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        raw[3 * i + 2] = static_cast<std::uint8_t>(v >> 16);
    }
    Load(bmptest::BuildBmp(recipe));
    EXPECT_EQ(Text(form->Pix1), L"16,777,216");
    ExpectCountWithEverySort(L"16,777,216", "every colour");
}

TEST_F(MeasureTest, SecondMeasurementNeedsNoConversion) {
    Load(Bmp24({{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(form->Image1->Picture().Bitmap()->PixelFormat(), pf24bit);
    EXPECT_EQ(CountWith(0), L"6");
    TBitmap* bitmap = form->Image1->Picture().Bitmap();
    EXPECT_EQ(bitmap->PixelFormat(), pf32bit);
    // A further conversion would need a new bitmap, so an unchanged handle after another count and
    // an occurrence count shows that the 32-bit pixels were reused.
    HBITMAP converted = bitmap->Handle();
    EXPECT_EQ(CountWith(0), L"6");
    SendMessageW(form->CountOfColor1->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(bitmap->Handle(), converted);
    // The status bar keeps the format the file had.
    EXPECT_NE(StatusText(form->StatusBar1, 1).find(L"24bpp"), std::wstring::npos);
}

TEST_F(MeasureTest, ProgressOfTheCountFor105Values) {
    std::vector<std::uint32_t> row(105);
    for (std::uint32_t i = 0; i < 105; ++i) row[i] = i * 1000;
    Load(Bmp24({row}));
    RecordProgress();
    EXPECT_EQ(CountWith(0), L"105");
    // Each value is a multiple of ten out of 105, as a percentage rounded down: 10 * 100 / 105 =
    // 9, 20 * 100 / 105 = 19, up to 100 * 100 / 105 = 95.
    std::vector<int> expected = {9, 19, 28, 38, 47, 57, 66, 76, 85, 95};
    std::vector<int> shown;
    // Zeros are left out, so a paint of the gauge before the first report or after the reset does
    // not matter here.
    for (int p : painted)
        if (p != 0) shown.push_back(p);
    EXPECT_EQ(shown, expected);
    ExpectIdle();
}

TEST_F(MeasureTest, NoPictureRaisesAndChangesNothing) {
    Create();
    // A finished measurement empties this panel. The text surviving shows that the missing picture
    // is noticed before the status bar is touched.
    form->StatusBar1->Panels(0).SetText(L"R:1, G:2, B:3");
    // The handlers are called directly, not through a click message, so that the exception arrives
    // here.
    EXPECT_THROW(form->StartColorCount2Click(nullptr), EInvalidGraphic);
    EXPECT_THROW(form->CountOfColor1Click(nullptr), EInvalidGraphic);
    EXPECT_THROW(form->MeasureTotalColors(nullptr), EInvalidGraphic);
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_EQ(StatusText(form->StatusBar1, 0), L"R:1, G:2, B:3");
    for (TLabel* label : {form->All1, form->Sel1, form->Per1, form->Time1}) EXPECT_EQ(Text(label), L"未計測");
    try {
        form->MeasureColorOccurrence(nullptr);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), L"画像がありません。");
    }
}

TEST_F(MeasureTest, OccurrenceCountsAndShares) {
    const std::uint32_t red = 0xFF0000, blue = 0x0000FF;
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint32_t>> rows;
        TColor picked;
        const wchar_t* count;
        const wchar_t* share;
    } cases[] = {
        {"two of three", {{red, blue, red}}, clRed, L"2", L"66.667%"},
        {"one of three", {{red, blue, red}}, clBlue, L"1", L"33.333%"},
        {"black before any pick", {{red, blue, red}}, clBlack, L"0", L"0.0%"},
        {"every pixel", {{red, red}, {red, red}}, clRed, L"4", L"100.0%"},
        {"half of a column", {{blue}, {red}, {red}, {blue}}, clRed, L"2", L"50.0%"},
    };
    // The pixels are 0xRRGGBB while a TColor is 0x00BBGGRR, so clRed (0x0000FF) has to match the
    // pixel 0xFF0000. Shares show one to three decimals: 2 of 3 gives 66.667%, 2 of 4 gives 50.0%.
    // All1 keeps its placeholder throughout because no total count runs in this test.
    for (auto& c : cases) {
        Load(Bmp24(c.rows));
        form->ColorPanel1->SetColor(c.picked);
        SendMessageW(form->CountOfColor1->Handle(), BM_CLICK, 0, 0);
        EXPECT_EQ(Text(form->Sel1), c.count) << c.what;
        EXPECT_EQ(Text(form->Per1), c.share) << c.what;
        EXPECT_TRUE(EndsWithMs(Text(form->Time1))) << c.what;
        EXPECT_EQ(Text(form->All1), L"未計測") << c.what;
        ExpectIdle();
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MeasureTest, OccurrenceIgnoresTopByteAndOneRowReportsNoProgress) {
    // 7FFF0000 and 00FF0000 differ only in the top byte, so both count as red.
    Load(Bmp32({{0x7FFF0000, 0x00FF0000, 0x000000FF}}));
    form->ColorPanel1->SetColor(clRed);
    RecordProgress();
    form->CountOfColor1Click(nullptr);
    EXPECT_EQ(Text(form->Sel1), L"2");
    for (int p : painted) EXPECT_EQ(p, 0);
}

// Row 2 of 0..20 stands at 2 * 100 / 20 = 10. Unlike the test with 105 values, zero is compared
// too, and the list must end at 100: the gauge may not paint again once it is reset to 0.
TEST_F(MeasureTest, OccurrenceProgressOnTallPicture) {
    Load(Bmp24(std::vector<std::vector<std::uint32_t>>(21, {0})));
    RecordProgress();
    form->CountOfColor1Click(nullptr);
    EXPECT_EQ(Text(form->Sel1), L"21");
    // Rows 0..20 of a 21-row picture report every multiple of ten, 0 and 100 included.
    EXPECT_EQ(painted, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    ExpectIdle();
}
