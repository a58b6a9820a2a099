// The measurements while they run and when they fail: the status texts painted during the total
// count, and the clean-up after a conversion that cannot be done.
#include "gui/GuiTest.h"

#include <commctrl.h>

#include "components/GaugeEx.h"

using namespace platform;
using namespace guitest;

namespace {

// Records the text of status panel 0 each time the status bar paints, repeats folded: what the
// user saw, read while the measurement runs.
class PaintedStatusTexts {
public:
    explicit PaintedStatusTexts(TStatusBar* bar) : FBar(bar) {
        SetWindowSubclass(FBar->Handle(), &Proc, kId, reinterpret_cast<DWORD_PTR>(this));
    }
    PaintedStatusTexts(const PaintedStatusTexts&) = delete;
    PaintedStatusTexts& operator=(const PaintedStatusTexts&) = delete;
    ~PaintedStatusTexts() { RemoveWindowSubclass(FBar->Handle(), &Proc, kId); }
    std::vector<std::wstring> texts;

private:
    static constexpr UINT_PTR kId = 0x5154;
    static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
        if (msg == WM_PAINT) {
            auto* self = reinterpret_cast<PaintedStatusTexts*>(data);
            std::wstring text = StatusText(self->FBar, 0);
            if (self->texts.empty() || self->texts.back() != text) self->texts.push_back(std::move(text));
        }
        return DefSubclassProc(wnd, msg, wParam, lParam);
    }
    TStatusBar* FBar;
};

class MeasureRunTest : public MainWindowTest {
protected:
    void Click(TButton* button) { SendMessageW(button->Handle(), BM_CLICK, 0, 0); }
    std::wstring Text(TControl* c) { return WindowText(c->Handle()); }
};

}  // namespace

TEST_F(MeasureRunTest, TotalCountShowsCopyingThenSortingWhileItRuns) {
    std::vector<std::vector<std::uint32_t>> rows(4, std::vector<std::uint32_t>(5));
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x) rows[y][x] = static_cast<std::uint32_t>(y * 0x10000 + x);
    Create({WriteFile(L"twenty.bmp", Bmp24(rows))});
    for (int sort : {kQuickSort, kMergeSort, kRadixSort}) {
        SCOPED_TRACE(Utf8(form->SortTypeBox1->Items(sort)));
        form->SortTypeBox1->SetItemIndex(sort);
        form->StatusBar1->Panels(0).SetText(L"R:1, G:2, B:3");
        Pump();
        PaintedStatusTexts painted(form->StatusBar1);
        Click(form->StartColorCount2);
        EXPECT_EQ(painted.texts, (std::vector<std::wstring>{L"コピー中...", L"ソート中...", L""}));
        EXPECT_EQ(Text(form->All1), L"20");
    }
    EXPECT_TRUE(Errors().empty());
}

// A 1-bit picture of 32,768 x 16,384 pixels loads (64 MiB), but at 32 bits it would need 2 GiB,
// more than a section holds: both measurements fail in the conversion, after the hourglass.
class FailedMeasureTest : public MeasureRunTest {
protected:
    static std::vector<std::uint8_t> HugeOneBitBmp() {
        bmptest::BmpRecipe recipe;
        recipe.width = 32768;
        recipe.height = 16384;
        recipe.bitCount = 1;
        recipe.palette = {0x000000, 0xFFFFFF};
        recipe.rawPixels = std::vector<std::uint8_t>(bmptest::BmpStride(recipe.width, 1) * recipe.height, 0x0F);
        return bmptest::BuildBmp(recipe);
    }
    void LoadHuge() {
        const std::wstring path = WriteFile(L"huge.bmp", HugeOneBitBmp());
        Create({path});
        ASSERT_EQ(StatusText(form->StatusBar1, 1), path + L" [32768 x 16384 x 1bpp]");
        form->StatusBar1->Panels(0).SetText(L"R:1, G:2, B:3");
        for (TLabel* label : {form->All1, form->Sel1, form->Per1, form->Time1}) label->SetCaption(L"前の値");
        Pump();
    }
    void ExpectFailedAndCleanedUp() {
        ASSERT_EQ(Errors().size(), 1u);
        EXPECT_EQ(Errors()[0], L"画像が大きすぎるため、32 ビットに変換できません。");
        EXPECT_EQ(Screen->Cursor(), crDefault);
        EXPECT_FALSE(form->Gauge()->Visible());
        EXPECT_EQ(form->Gauge()->Progress(), 0);
        for (TLabel* label : {form->All1, form->Sel1, form->Per1, form->Time1}) EXPECT_EQ(Text(label), L"前の値");
        EXPECT_EQ(form->Image1->Picture().Bitmap()->PixelFormat(), pf1bit);
    }
};

TEST_F(FailedMeasureTest, TotalCountCleansUpAfterAFailedConversion) {
    ASSERT_NO_FATAL_FAILURE(LoadHuge());
    PaintedStatusTexts painted(form->StatusBar1);
    Click(form->StartColorCount2);
    ExpectFailedAndCleanedUp();
    // The clean-up empties status panel 0 and repaints it; nothing else was shown.
    EXPECT_EQ(StatusText(form->StatusBar1, 0), L"");
    EXPECT_EQ(painted.texts, std::vector<std::wstring>{L""});
}

TEST_F(FailedMeasureTest, OccurrenceCountCleansUpAfterAFailedConversion) {
    ASSERT_NO_FATAL_FAILURE(LoadHuge());
    // The gauge is shown before the conversion: the clean-up must hide it and reset its value.
    form->Gauge()->SetProgress(40);
    Click(form->CountOfColor1);
    ExpectFailedAndCleanedUp();
    // This measurement leaves the status bar alone.
    EXPECT_EQ(StatusText(form->StatusBar1, 0), L"R:1, G:2, B:3");
}
