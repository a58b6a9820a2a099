// Times the colour table on generated pictures: in the core, counting a picture's colours with
// the table's default order (most pixels first), a sort by another column and the search for a
// pixel of a colour; in the real windows, the table made and shown, a click on a header, a jump to
// its last row and F3; and, each in a fresh process, the extra memory at the peak of the count and
// what the table keeps after it.
//   table_bench [runs]
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "app/ColorListForm.h"
#include "bench/AppBench.h"
#include "bench/BenchUtil.h"
#include "bench/WinBench.h"
#include "core/ColorFrequencies.h"
#include "core/PixelSearch.h"

namespace {

struct Picture {
    const char* name;
    int width, height;
    std::vector<std::uint32_t> (*pixels)(int width, int height);
};

// Words 0x00RRGGBB, top row first.
std::vector<std::uint32_t> Photo(int width, int height) {
    const std::vector<std::uint8_t> raw = bench::PhotographLike(width, height);
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = raw[3 * i] | raw[3 * i + 1] << 8 | std::uint32_t{raw[3 * i + 2]} << 16;
    return words;
}

std::vector<std::uint32_t> EveryColourShuffled(int width, int height) {
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height);
    std::iota(words.begin(), words.end(), 0u);
    bench::SplitMix64 random{42};
    for (std::size_t i = words.size() - 1; i > 0; --i)
        std::swap(words[i], words[random.Below(static_cast<std::uint32_t>(i + 1))]);
    return words;
}

const Picture kPictures[] = {
    {"(a) 5472 x 3648 (20 MP), photograph-like", 5472, 3648, Photo},
    {"(b) 4096 x 4096, all 16,777,216 colours shuffled", 4096, 4096, EveryColourShuffled},
};

core::ColorFrequencies Table(const std::vector<std::uint32_t>& words, int width) {
    auto table = core::CountColors(reinterpret_cast<const std::uint8_t*>(words.data()), std::ptrdiff_t{width} * 4,
                                   width, static_cast<std::int32_t>(words.size() / static_cast<std::size_t>(width)));
    core::SortColorEntries(table.Entries(), core::ColorColumn::Count, true);
    return table;
}

// In a fresh process: the working set's growth at the count's peak, and what stays with the table.
void MeasureMemory(const Picture& p) {
    const std::vector<std::uint32_t> words = p.pixels(p.width, p.height);
    const std::size_t before = bench::WorkingSet(false);
    const auto table = Table(words, p.width);
    const std::size_t peak = bench::WorkingSet(true), after = bench::WorkingSet(false);
    const double pixels = double(p.width) * p.height;
    std::printf("  %s: peak extra %.2f bytes a pixel; after %.2f bytes a colour (%zu colours)\n", p.name,
                double(peak > before ? peak - before : 0) / pixels,
                double(after > before ? after - before : 0) / double(table.Size()), table.Size());
}

void MeasureCore(const Picture& p, int runs) {
    const std::vector<std::uint32_t> words = p.pixels(p.width, p.height);
    std::printf("%s, the core\n", p.name);
    std::size_t colours = 0;
    bench::Measure("  count with the default order (most pixels first)", runs, [] {},
                   [&] { colours = Table(words, p.width).Size(); });
    std::printf("  %zu colours\n", colours);
    core::ColorFrequencies table = Table(words, p.width);
    bool green = true;
    bench::Measure("  sort by another column (green, then back to the count)", runs, [] {}, [&] {
        core::SortColorEntries(table.Entries(), green ? core::ColorColumn::Green : core::ColorColumn::Count, !green);
        green = !green;
    });
    // The colour of the last pixel, searched from that pixel on: when no other pixel has it (in
    // (b) none has) the search goes round the whole picture, the most F3 can cost.
    const core::ColorSet last(std::vector<std::uint32_t>{words.back()});
    const core::PixelPosition end{p.width - 1, p.height - 1};
    const auto once = std::count(words.begin(), words.end(), words.back()) == 1;
    bench::Measure(once ? "  next pixel of a colour, the whole picture read (its only pixel the last)"
                        : "  next pixel of the last pixel's colour, from the last pixel on",
                   runs, [] {}, [&] {
                       bench::g_sink = bench::g_sink + core::FindColorPixel(reinterpret_cast<const std::uint8_t*>(words.data()),
                                                             std::ptrdiff_t{p.width} * 4, p.width, p.height, last, end,
                                                             true)
                                            .has_value();
                   });
    if (!once) {
        // A colour the picture lacks: every pixel read.
        std::vector<bool> used(std::size_t{1} << 24);
        for (const std::uint32_t w : words) used[w & 0xFFFFFF] = true;
        std::uint32_t absent = 0xFFFFFF;
        while (used[absent]) --absent;
        const core::ColorSet none(std::vector<std::uint32_t>{absent});
        bench::Measure("  next pixel of a colour the picture lacks (the whole picture read)", runs, [] {}, [&] {
            bench::g_sink = bench::g_sink + core::FindColorPixel(reinterpret_cast<const std::uint8_t*>(words.data()),
                                                  std::ptrdiff_t{p.width} * 4, p.width, p.height, none, end, true)
                                 .has_value();
        });
    }
}

// The real windows: the picture loaded as a 24-bit BMP and converted to 32 bits (as any
// measurement converts it) before the clock starts.
void MeasureWindow(TColorCountMain* form, const Picture& p, int runs) {
    std::printf("%s, the windows\n", p.name);
    const std::vector<std::uint32_t> words = p.pixels(p.width, p.height);
    bmptest::BmpRecipe recipe;
    recipe.width = p.width;
    recipe.height = p.height;
    recipe.bitCount = 24;
    recipe.rows.assign(static_cast<std::size_t>(p.height), {});
    for (int y = 0; y < p.height; ++y)
        recipe.rows[static_cast<std::size_t>(y)].assign(words.begin() + std::ptrdiff_t{y} * p.width,
                                                        words.begin() + std::ptrdiff_t{y + 1} * p.width);
    const std::wstring path = bench::WriteTempBmp(L"quorvel-table-bench.bmp", recipe);
    recipe.rows.clear();
    form->LoadImageFile(path);
    DeleteFileW(path.c_str());
    (void)form->PictureRows();  // the conversion to 32 bits
    TColorListForm* list = form->ColorList();
    list->Show();
    platform::Application->ProcessMessages();
    const HWND rows = list->List->Handle();
    bench::Measure("  table made and its first rows painted (gauge, list)", runs, [] {}, [&] {
        list->Build();
        UpdateWindow(rows);
    });
    std::printf("  %zu rows\n", list->ShownCount());
    bool green = true;
    bench::Measure("  click on a header and repaint (G, then 出現数)", runs, [] {}, [&] {
        list->ColumnClick(green ? clcGreen : clcCount);
        UpdateWindow(rows);
        green = !green;
    });
    bench::Measure("  to the last row and repaint", runs, [] {}, [&] {
        list->List->SelectRow(list->ShownCount() - 1);
        UpdateWindow(rows);
        list->List->SelectRow(0);
        UpdateWindow(rows);
    });
    // F3 for the colour of the picture's last pixel: in (b) its only pixel, so every search goes
    // round the whole picture back to it.
    const std::uint32_t last = words.back();
    std::size_t row = 0;
    while (row < list->ShownCount() && list->RowColor(row) != last) ++row;
    list->List->SelectRow(row);
    platform::Application->ProcessMessages();
    bench::Measure("  F3 to the next pixel of the selected colour, shown and marked", runs, [] {},
                   [&] { form->FindHighlightedPixel(true); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--memory") == 0) {
        MeasureMemory(kPictures[std::atoi(argv[2])]);
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::printf("colour table, %d runs each, medians (every count's block is new: first-touch cost included)\n", runs);
    for (const Picture& p : kPictures) MeasureCore(p, runs);
    TColorCountMain* form = bench::MakeWindow(L"table_bench.exe");
    for (const Picture& p : kPictures) MeasureWindow(form, p, runs);
    std::printf("memory, each in a fresh process (working set)\n");
    std::fflush(stdout);
    for (int i = 0; i < 2; ++i) bench::RunSelf(L"--memory " + std::to_wstring(i));
    return 0;
}
