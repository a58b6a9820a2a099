// MainUnit1Measure.cpp: the two measurements: distinct colours and occurrences of the picked colour.
#include <cstdlib>
#include <new>

#include "app/MainUnit1.h"
#include "components/GaugeEx.h"
#include "core/ColorCount.h"
#include "core/ScopeExit.h"

using namespace platform;

namespace {

// A block of colour values from the C heap, so it can be shrunk in place once the copy knows
// how many values it kept.
class ColorBlock {
public:
    explicit ColorBlock(size_t bytes) : FData(static_cast<core::ColorValue*>(std::malloc(bytes ? bytes : 1))) {
        if (!FData) throw EOutOfResources(L"色を数えるためのメモリが足りません。");
    }
    ColorBlock(const ColorBlock&) = delete;
    ColorBlock& operator=(const ColorBlock&) = delete;
    ~ColorBlock() { std::free(FData); }
    core::ColorValue* Get() const noexcept { return FData; }
    void Shrink(size_t bytes) {
        if (auto* smaller = static_cast<core::ColorValue*>(std::realloc(FData, bytes ? bytes : 1))) FData = smaller;
    }

private:
    core::ColorValue* FData;
};

const wchar_t kNoImage[] = L"画像がありません。";

// The pixel block of a 32-bit section: rows without gaps, so one run of words.
size_t ImageBytes(const DIBSECTION& dib) {
    if (dib.dsBmih.biSizeImage) return dib.dsBmih.biSizeImage;
    return static_cast<size_t>(dib.dsBm.bmWidthBytes) * static_cast<size_t>(dib.dsBm.bmHeight);
}

}  // namespace

void TColorCountMain::SetGaugeProgress(int Value) {
    if (!FGauge) return;
    FGauge->SetProgress(Value);
    FGauge->Repaint();
}

void TColorCountMain::StartColorCount2Click(TObject*) { MeasureTotalColors(Image1->Picture().Bitmap()); }

void TColorCountMain::MeasureTotalColors(TBitmap* Bitmap) {
    if (!Bitmap || Bitmap->Empty()) throw EInvalidGraphic(kNoImage);
    Screen->SetCursor(crHourGlass);
    std::unique_ptr<ColorBlock> colors;
    core::ScopeExit restore([&] {
        StatusBar1->Panels(0).SetText(L"");
        StatusBar1->Repaint();
        colors.reset();
        Screen->SetCursor(crDefault);
    });
    const DWORD start = GetTickCount();

    Bitmap->SetPixelFormat(pf32bit);
    const DIBSECTION dib = Bitmap->Dib();
    const size_t bytes = ImageBytes(dib);
    colors = std::make_unique<ColorBlock>(bytes);

    StatusBar1->Panels(0).SetText(L"コピー中...");
    StatusBar1->Repaint();
    const std::int32_t count =
        core::CopyColorRuns(static_cast<const std::uint32_t*>(dib.dsBm.bmBits), bytes >> 2, colors->Get());
    colors->Shrink(static_cast<size_t>(count) * sizeof(core::ColorValue));

    StatusBar1->Panels(0).SetText(L"ソート中...");
    StatusBar1->Repaint();
    const int sort = SortTypeBox1->ItemIndex();
    if (sort == kMergeSort || sort == kRadixSort) {
        // As large as the pixel block, like the colour array before it shrank.
        ColorBlock scratch(bytes);
        if (sort == kMergeSort)
            MergeSortColors(colors->Get(), scratch.Get(), 0, count - 1);
        else
            RadixSortColors(colors->Get(), scratch.Get(), 0, count - 1);
    } else {
        QuickSortColors(colors->Get(), 0, count - 1);
    }

    if (FGauge) FGauge->Show();
    core::ScopeExit hideGauge([&] {
        if (FGauge) {
            FGauge->Hide();
            FGauge->SetProgress(0);
        }
    });
    const std::int32_t distinct =
        core::CountDistinctSorted(colors->Get(), count, [this](int percent) { SetGaugeProgress(percent); });
    const DWORD elapsed = GetTickCount() - start;

    Time1->SetCaption(FormatFloat(L"#,##0\"ms\"", elapsed));
    All1->SetCaption(FormatFloat(L"#,##0", distinct));
    FCountedWith = SortTypeBox1->Items(sort == kMergeSort || sort == kRadixSort ? sort : kQuickSort);
    FTimeOf = L"総色数の計測";
}

void TColorCountMain::CountOfColor1Click(TObject*) { MeasureColorOccurrence(Image1->Picture().Bitmap()); }

void TColorCountMain::MeasureColorOccurrence(TBitmap* Bitmap) {
    if (!Bitmap || Bitmap->Empty()) throw EInvalidGraphic(kNoImage);
    const DWORD start = GetTickCount();
    Screen->SetCursor(crHourGlass);
    if (FGauge) FGauge->Show();
    core::ScopeExit restore([&] {
        if (FGauge) {
            FGauge->Hide();
            FGauge->SetProgress(0);
        }
        Screen->SetCursor(crDefault);
    });
    const std::uint32_t target = core::ColorRefToPixel(static_cast<std::uint32_t>(ColorPanel1->Color()));
    const std::int32_t width = Bitmap->Width();
    const std::int32_t height = Bitmap->Height();

    Bitmap->SetPixelFormat(pf32bit);
    const DIBSECTION dib = Bitmap->Dib();
    // On a tall picture many neighbouring rows report the same value: repainting an identical
    // gauge for each would cost more than counting their pixels.
    int shown = -1;
    const std::int32_t matches = core::CountColorInRows(
        static_cast<const std::uint8_t*>(dib.dsBm.bmBits), dib.dsBm.bmWidthBytes, width, height, target,
        [&](int percent) {
            if (percent != shown) SetGaugeProgress(shown = percent);
        });
    const DWORD elapsed = GetTickCount() - start;

    Time1->SetCaption(FormatFloat(L"#,##0\"ms\"", elapsed));
    ShowOccurrence(Bitmap, static_cast<std::uint64_t>(matches), static_cast<TColor>(ColorPanel1->Color()));
    FTimeOf = L"出現数の計測";
}

void TColorCountMain::ShowOccurrence(TBitmap* Bitmap, std::uint64_t Count, TColor Color) {
    Sel1->SetCaption(FormatFloat(L"#,##0", static_cast<double>(Count)));
    // 64-bit product: width times height can pass what a 32-bit integer holds.
    const double pixels = static_cast<double>(static_cast<std::int64_t>(Bitmap->Width()) * Bitmap->Height());
    Per1->SetCaption(FormatFloat(L"#,##0.0##\"%\"", static_cast<double>(Count) / pixels * 100.0));
    FCountedColor = Color;
}
