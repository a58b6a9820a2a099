// One fuzzing step for the colour table: the count of arbitrary rows against a plain map, the
// same count given in parts, and every order and the filter over the result. Shared by the fuzz
// target and the replay of saved inputs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ColorFrequencies.h"

namespace tablefuzz {

// A promise of the colour table that an input broke.
class InvariantBroken : public std::logic_error {
public:
    explicit InvariantBroken(const char* what) : std::logic_error(std::string("colour table invariant broken: ") + what) {}
};

inline void Check(bool ok, const char* what) {
    if (!ok) throw InvariantBroken(what);
}

// The order SortColorEntries promises, written plainly.
inline bool Before(core::ColorEntry a, core::ColorEntry b, core::ColorColumn column, bool descending) {
    const std::uint32_t ca = core::EntryColor(a), cb = core::EntryColor(b);
    std::uint64_t va = 0, vb = 0;
    switch (column) {
    case core::ColorColumn::Color: va = ca, vb = cb; break;
    case core::ColorColumn::Red: va = ca >> 16, vb = cb >> 16; break;
    case core::ColorColumn::Green: va = (ca >> 8) & 0xFF, vb = (cb >> 8) & 0xFF; break;
    case core::ColorColumn::Blue: va = ca & 0xFF, vb = cb & 0xFF; break;
    case core::ColorColumn::Count: va = core::EntryCount(a), vb = core::EntryCount(b); break;
    }
    if (va != vb) return descending ? va > vb : va < vb;
    if (column == core::ColorColumn::Color) return false;
    return ca < cb;
}

// Input: byte 0 the row width less one (mod 64), byte 1 flags (bit 0 leave out alpha 0, bit 1
// bottom-up rows, bit 2 a padding word after each row, bits 3-4 how narrow the colours are, so
// that many pixels share a bucket), byte 2 the rows per part of the count in steps; then pixel
// words, as many whole rows as there are.
inline void FuzzColorFrequenciesOne(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return;
    const std::int32_t width = data[0] % 64 + 1;
    const bool skip = data[1] & 1, bottomUp = data[1] & 2, padded = data[1] & 4;
    static constexpr std::uint32_t kNarrow[4] = {0xFFFFFFFFu, 0xFF000FFFu, 0xFF00000Fu, 0xFFF0F0F0u};
    const std::uint32_t narrow = kNarrow[(data[1] >> 3) & 3];
    const std::int32_t perPart = data[2] % 8 + 1;
    data += 3;
    size -= 3;
    const std::int32_t rowWords = width + (padded ? 1 : 0);
    const auto rows = static_cast<std::int32_t>(size / 4 / static_cast<std::size_t>(width));
    std::vector<std::uint32_t> words(static_cast<std::size_t>(rows) * rowWords + 1, 0xFFABCDEFu);
    std::map<std::uint32_t, std::uint64_t> expected;
    std::uint64_t pixels = 0;
    for (std::int32_t y = 0; y < rows; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint32_t w;
            std::memcpy(&w, data + (static_cast<std::size_t>(y) * width + x) * 4, 4);
            w &= narrow;
            words[static_cast<std::size_t>(y) * rowWords + x] = w;
            if (skip && (w >> 24) == 0) continue;
            ++expected[w & 0xFFFFFFu];
            ++pixels;
        }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words.data());
    const std::ptrdiff_t stride = std::ptrdiff_t{rowWords} * 4;
    const std::uint8_t* first = bottomUp && rows > 0 ? bytes + (rows - 1) * stride : bytes;
    const std::ptrdiff_t step = bottomUp ? -stride : stride;

    int lastProgress = -1;
    core::ColorFrequencies table = core::CountColors(first, step, width, rows, skip, [&](int p) {
        Check(p > lastProgress && p <= 100, "progress rises within 0..100");
        lastProgress = p;
    });
    Check(lastProgress == 100, "progress ends at 100");
    Check(table.Size() == expected.size(), "one entry per distinct colour");
    Check(table.Pixels() == pixels, "the pixels counted");
    std::size_t i = 0;
    for (const auto& [colour, count] : expected) {
        Check(table.Color(i) == colour && table.Count(i) == count, "ascending colours with their counts");
        ++i;
    }

    core::ColorFrequencyCounter counter;
    counter.Begin(static_cast<std::uint64_t>(rows) * width, skip);
    for (std::int32_t y = 0; y < rows; y += perPart)
        counter.Add(first + y * step, step, width, std::min(perPart, rows - y));
    const core::ColorFrequencies parts = counter.Finish();
    Check(parts.Size() == table.Size() && parts.Pixels() == table.Pixels() &&
              std::equal(parts.Entries().begin(), parts.Entries().end(), table.Entries().begin()),
          "the count in parts equals the count of the whole");

    std::vector<core::ColorEntry> sorted(table.Entries().begin(), table.Entries().end());
    for (const auto column : {core::ColorColumn::Color, core::ColorColumn::Red, core::ColorColumn::Green,
                              core::ColorColumn::Blue, core::ColorColumn::Count})
        for (const bool descending : {false, true}) {
            core::SortColorEntries(sorted, column, descending);
            for (std::size_t k = 1; k < sorted.size(); ++k)
                Check(Before(sorted[k - 1], sorted[k], column, descending), "entries in the order asked for");
            std::vector<core::ColorEntry> back = sorted;
            std::sort(back.begin(), back.end(), [](auto a, auto b) { return core::EntryColor(a) < core::EntryColor(b); });
            Check(std::equal(back.begin(), back.end(), table.Entries().begin(), table.Entries().end()),
                  "a sort keeps every entry");
        }
    const std::uint64_t limit = size > 0 ? data[0] % 8 : 0;
    const std::size_t kept = core::KeepAtMost(sorted, limit);
    for (std::size_t k = 0; k < sorted.size(); ++k)
        Check((core::EntryCount(sorted[k]) <= limit) == (k < kept), "the filter keeps exactly the rare colours first");
}

}  // namespace tablefuzz
