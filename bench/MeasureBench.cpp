// Times the two measurements of the real main window on generated pictures with every sort
// routine, next to the bare sorts and one plain pass over the pixels; first, in a fresh process
// for each sort and large picture, the extra memory the distinct-colour count uses at its peak.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>

#include "app/MainUnit1.h"
#include "bench/AppBench.h"
#include "bench/BenchUtil.h"
#include "core/ColorCount.h"
#include "bench/WinBench.h"

using namespace platform;

namespace {

// The picture is held as a generator rather than as pixels, so its tens of megabytes exist only
// while WritePicture needs them.
struct Picture {
    const char* name;
    int width, height;
    std::vector<std::uint8_t> (*pixels)(int width, int height);
};

// Numbers the pixels from 0 and shuffles the numbers, so each colour appears once as long as width
// x height is at most 2^24. With more pixels the three-byte copy would drop the top byte and
// colours would repeat. The fixed seed gives the same picture in every run, which keeps timings
// comparable.
std::vector<std::uint8_t> EveryColourShuffled(int width, int height) {
    std::vector<std::uint32_t> values(static_cast<size_t>(width) * height);
    std::iota(values.begin(), values.end(), 0u);
    bench::SplitMix64 random{42};
    for (size_t i = values.size() - 1; i > 0; --i) std::swap(values[i], values[random.Below(static_cast<std::uint32_t>(i + 1))]);
    std::vector<std::uint8_t> raw(values.size() * 3);
    for (size_t i = 0; i < values.size(); ++i) std::memcpy(&raw[3 * i], &values[i], 3);
    return raw;
}

// Large flat areas, like a diagram or a screenshot.
std::vector<std::uint8_t> FlatAreas(int width, int height) {
    std::vector<std::uint8_t> raw(static_cast<size_t>(width) * height * 3);
    size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Tiles of 160 x 90 pixels share one colour. At x = 200, y = 100 both quotients are 1,
            // so v = (37 + 101) * 0x010203 = 0x8B159E. At 1920 x 1080 this makes 12 x 12 tiles
            // with 144 different colours.
            std::uint32_t v = ((x / 160) * 37 + (y / 90) * 101) * 0x010203u & 0xFFFFFF;
            raw[i++] = static_cast<std::uint8_t>(v);
            raw[i++] = static_cast<std::uint8_t>(v >> 8);
            raw[i++] = static_cast<std::uint8_t>(v >> 16);
        }
    return raw;
}

// The first two entries must stay first: MeasureMemoryInChildren picks them by index and labels
// them a and b. The generators here write no row padding, and each width fits that, as BMP rows
// are multiples of four bytes (1920 * 3 = 5760).
const Picture kPictures[] = {
    {"(a) 4096 x 4096, all 16,777,216 colours shuffled", 4096, 4096, EveryColourShuffled},
    {"(b) 6000 x 3400, photograph-like", 6000, 3400, bench::PhotographLike},
    {"(c) 1920 x 1080, flat areas", 1920, 1080, FlatAreas},
};

// One file name serves all pictures, so a caller must finish with one and delete it before asking
// for the next.
std::wstring WritePicture(const Picture& p) {
    bmptest::BmpRecipe recipe;
    recipe.width = p.width;
    recipe.height = p.height;
    recipe.bitCount = 24;
    recipe.rawPixels = p.pixels(p.width, p.height);
    return bench::WriteTempBmp(L"quorvel-measure-bench.bmp", recipe);
}


// The order must match kQuickSort, kMergeSort and kRadixSort and the items of SortTypeBox1,
// because positions in this array are used as both.
const char* const kSortNames[] = {"quick", "merge", "radix"};

// Run in a fresh process given a picture written by its parent, so that nothing but loading and
// converting that picture has raised the process's peak before the count.
int MemoryRun(const char* sort, const char* picture, const std::wstring& path) {
    TColorCountMain* form = bench::MakeWindow(L"measure_bench.exe");
    form->LoadImageFile(path);
    TBitmap* bitmap = form->Image1->Picture().Bitmap();
    bitmap->SetPixelFormat(pf32bit);  // the conversion's own memory is not the count's
    // The position of the name is the item index: "merge" gives 1. A name not in the list would
    // give 3, one past the last item.
    const int index = static_cast<int>(std::find_if(std::begin(kSortNames), std::end(kSortNames),
                                                    [&](const char* name) { return std::strcmp(name, sort) == 0; }) -
                                       std::begin(kSortNames));
    form->SortTypeBox1->SetItemIndex(index);
    const size_t before = bench::WorkingSet(false);
    // A process's peak never falls, so if it is the same after the count, the count stayed below
    // an earlier high and the printed figure is only an upper bound.
    const size_t peakBefore = bench::WorkingSet(true);
    form->MeasureTotalColors(bitmap);
    const size_t peak = bench::WorkingSet(true);
    // After the conversion a pixel takes four bytes, as does a value of the colour array, so the
    // image size stands for both: 64 MiB for 4096 x 4096.
    const double pixelBytes = bitmap->Layout().ImageSize() / 1048576.0;
    std::printf("memory, %s sort on picture (%s): peak extra %.1f MiB; colour array %.1f MiB%s%s\n", sort, picture,
                (peak - before) / 1048576.0, pixelBytes, index != kQuickSort ? " + scratch block of the same size" : "",
                peakBefore >= peak ? " (an earlier peak hides it)" : "");
    std::fflush(stdout);
    return 0;
}

void MeasureMemoryInChildren() {
    for (int picture : {0, 1}) {
        const std::wstring path = WritePicture(kPictures[picture]);
        // Builds, for example, --memory quick a "path", which main reads back as arguments 1 to 4.
        // The three children share one file, so it may be deleted only after the last has ended.
        for (const char* sort : kSortNames)
            bench::RunSelf(Utf8ToWide(std::string("--memory ") + sort + " " + "ab"[picture]) + L" \"" + path + L"\"");
        DeleteFileW(path.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 4 && std::strcmp(argv[1], "--memory") == 0) {
        int n = 0;
        // The path is taken from the wide command line because the narrow argv can lose characters
        // of a temp folder's name.
        LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &n);
        return MemoryRun(argv[2], argv[3], n > 4 ? args[4] : L"");
    }
    // Fewer than three runs are raised to three, as is text that is not a number, which atoi turns
    // into 0.
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 3;
    MeasureMemoryInChildren();
    TColorCountMain* form = bench::MakeWindow(L"measure_bench.exe");

    for (const Picture& picture : kPictures) {
        std::printf("\n%s\n", picture.name);
        const std::wstring path = WritePicture(picture);
        form->LoadImageFile(path);
        DeleteFileW(path.c_str());
        TBitmap* bitmap = form->Image1->Picture().Bitmap();

        // The first count converts the 24-bit picture to 32 bits; later ones find it converted.
        form->SortTypeBox1->SetItemIndex(0);
        bench::Measure("whole total count, first run (with conversion)", 1, [] {}, [&] { form->MeasureTotalColors(bitmap); });
        std::wprintf(L"  distinct colours: %ls\n", form->All1->Caption().c_str());

        // Has to follow the first count: only then are the pixels 32-bit words, whose rows have no
        // padding, so the picture can be read as one array of n values.
        const DIBSECTION dib = bitmap->Dib();
        const auto* pixels = static_cast<const std::uint32_t*>(dib.dsBm.bmBits);
        const size_t n = static_cast<size_t>(picture.width) * picture.height;
        std::vector<core::ColorValue> kept(n), work(n), scratch(n);
        // kept has room for n values because a picture without equal neighbours keeps them all.
        // Picture (c) keeps 12 values a row, 12 * 1080 = 12,960.
        const std::int32_t count = core::CopyColorRuns(pixels, n, kept.data());
        std::printf("  kept values after dropping repeats of neighbours: %d\n", count);
        // Restores the unsorted values before each run; otherwise every run after the first would
        // time sorting sorted data.
        auto refill = [&] { std::copy(kept.begin(), kept.begin() + count, work.begin()); };

        // The sorts take the first and last index, both inclusive, hence count - 1.
        const double quick = bench::Measure("bare QuickSortColors", runs, refill,
                                            [&] { core::QuickSortColors(work.data(), 0, count - 1); });
        const double merge = bench::Measure("bare MergeSortColors (scratch allocated before)", runs, refill,
                                            [&] { core::MergeSortColors(work.data(), scratch.data(), 0, count - 1); });
        const double radix = bench::Measure("bare RadixSortColors (scratch allocated before)", runs, refill,
                                            [&] { core::RadixSortColors(work.data(), scratch.data(), 0, count - 1); });
        // Indexed by the sort constants, so the ratios below pair each whole count with its own
        // bare sort.
        double whole[3] = {};
        for (int sort : {kQuickSort, kMergeSort, kRadixSort}) {
            form->SortTypeBox1->SetItemIndex(sort);
            const std::string name = std::string("whole MeasureTotalColors, ") + kSortNames[sort] + " sort";
            whole[sort] = bench::Measure(name.c_str(), runs, [] {}, [&] { form->MeasureTotalColors(bitmap); });
        }
        const double occurrence = bench::Measure("whole MeasureColorOccurrence", runs, [] {},
                                                 [&] { form->MeasureColorOccurrence(bitmap); });
        const double read = bench::Measure("one plain read pass over the pixels", runs, [] {}, [&] {
            std::uint32_t sum = 0;
            for (size_t i = 0; i < n; ++i) sum += pixels[i];
            // Storing the sum where it outlives the lambda keeps the compiler from removing the
            // loop. The sum may wrap, which is harmless for an unsigned value nobody reads.
            bench::g_sink = bench::g_sink + sum;
        });
        // A total/bare ratio shows what the window adds around the sort: 1.15 means 15% more time
        // than sorting the kept values alone.
        std::printf("  ratios: total/bare quick %.3f, total/bare merge %.3f (target at most 1.15), total/bare radix %.3f; "
                    "occurrence/read %.2f (target at most 2)\n",
                    whole[kQuickSort] / quick, whole[kMergeSort] / merge, whole[kRadixSort] / radix, occurrence / read);
        std::printf("  whole count, quick/radix %.2f, merge/radix %.2f (target quick/radix at least 6)\n",
                    whole[kQuickSort] / whole[kRadixSort], whole[kMergeSort] / whole[kRadixSort]);
    }
    delete Application;
    return 0;
}
