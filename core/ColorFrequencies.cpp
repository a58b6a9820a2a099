// A picture's colours with their pixel counts: the count, the table's orders, the most frequent.
#include "core/ColorFrequencies.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <queue>
#include <utility>

#include "core/ColorCount.h"

namespace core {

namespace {

// The count deals the pixels out by the top 12 bits of their colour into 4096 buckets and keeps
// only the low 12 bits of each (two bytes), then counts each bucket in a table of 4096 counters
// that stays in the first-level cache. The pixels cross memory once, a sort's passes over cache-
// sized buckets are not needed, and the counters come out in colour order.
constexpr int kLowBits = 12;
constexpr std::size_t kBuckets = std::size_t{1} << (24 - kLowBits);
constexpr std::uint32_t kLowMask = (1u << kLowBits) - 1;
// A bucket this small is sorted instead: sweeping 4096 counters would cost more than its pixels.
constexpr std::uint32_t kSortedBucket = 64;

// The block is bytes, every access goes through memcpy: the same memory holds the gathered
// pixels, the two-byte low bits and the table's entries one after another, and byte-wise access
// is what the language allows for that (compilers make plain loads and stores of it).
inline std::uint32_t LoadWord(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint16_t LoadLow(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void StoreLow(std::uint8_t* p, std::uint32_t color) {
    const auto v = static_cast<std::uint16_t>(color & kLowMask);
    std::memcpy(p, &v, sizeof v);
}
inline void StoreEntry(std::uint8_t* p, ColorEntry e) { std::memcpy(p, &e, sizeof e); }

// Calls f(colour) for each pixel of a row that counts.
template <bool SkipTransparent, class F>
inline void ForEachColor(const std::uint8_t* row, std::int32_t width, F&& f) {
    for (std::int32_t x = 0; x < width; ++x) {
        const std::uint32_t pixel = LoadWord(row + static_cast<std::size_t>(x) * 4);
        if (SkipTransparent && (pixel >> 24) == 0) continue;
        f(pixel & kColorMask);
    }
}

// Percentages for a progress callback, each said once.
class Progress {
public:
    // No report, or one that may be empty.
    explicit Progress(const std::function<void(int)>* report = nullptr) : FReport(report && *report ? report : nullptr) {}
    void operator()(int percent) {
        if (!FReport || percent <= FLast) return;
        FLast = percent;
        (*FReport)(percent);
    }
    // Part `done` of `total` of the span from `from` to `to` percent.
    void Between(int from, int to, std::uint64_t done, std::uint64_t total) {
        if (FReport && total) (*this)(from + static_cast<int>(static_cast<std::uint64_t>(to - from) * done / total));
    }

private:
    const std::function<void(int)>* FReport;
    int FLast = -1;
};

std::size_t BlockBytes(std::uint64_t pixels) {
    if (pixels > ColorTableTooLarge::MaxPixels()) throw ColorTableTooLarge(pixels);
    return static_cast<std::size_t>(pixels) * sizeof(ColorEntry);
}

std::unique_ptr<ColorEntry[], FreeLargeBlock> AllocateBlock(std::uint64_t pixels) {
    std::unique_ptr<ColorEntry[], FreeLargeBlock> block(static_cast<ColorEntry*>(AllocateLargeBlock(BlockBytes(pixels))));
    if (!block) throw std::bad_alloc();
    return block;
}

// The block of 8 * capacity bytes holds the low bits of `kept` pixels at its end, bucket after
// bucket (buckets[b] pixels in bucket b). Counts each bucket and writes the entries from the
// block's start; returns how many. An entry never overwrites low bits not yet counted: the
// entries of the first j pixels' buckets take at most 8j bytes, and those pixels' low bits end
// at 8 * capacity - 2 * kept + 2j, which is at least 8j because kept <= capacity.
std::size_t CountBuckets(std::uint8_t* block, std::uint64_t capacity, std::uint64_t kept,
                         const std::vector<std::uint32_t>& buckets, Progress& progress, int from, int to) {
    std::uint32_t counters[kBuckets] = {};
    const std::uint8_t* low = block + capacity * sizeof(ColorEntry) - kept * 2;
    std::size_t written = 0;
    std::uint64_t done = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        const std::uint32_t size = buckets[b];
        if (size == 0) continue;
        const std::uint32_t high = static_cast<std::uint32_t>(b) << kLowBits;
        if (size < kSortedBucket) {
            std::uint16_t values[kSortedBucket];
            for (std::uint32_t i = 0; i < size; ++i) values[i] = LoadLow(low + 2 * i);
            std::sort(values, values + size);
            for (std::uint32_t i = 0; i < size;) {
                std::uint32_t end = i + 1;
                while (end < size && values[end] == values[i]) ++end;
                StoreEntry(block + 8 * written++, MakeEntry(high | values[i], end - i));
                i = end;
            }
        } else {
            for (std::uint32_t i = 0; i < size; ++i) ++counters[LoadLow(low + 2 * i)];
            for (std::uint32_t v = 0; v < kBuckets; ++v) {
                if (counters[v] == 0) continue;
                StoreEntry(block + 8 * written++, MakeEntry(high | v, counters[v]));
                counters[v] = 0;
            }
        }
        low += 2 * std::size_t{size};
        done += size;
        progress.Between(from, to, done, kept);
    }
    return written;
}

// Where each bucket's low bits start, counted in pixels from the first.
std::vector<std::uint32_t> BucketStarts(const std::vector<std::uint32_t>& buckets) {
    std::vector<std::uint32_t> next(kBuckets);
    std::uint32_t start = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        next[b] = start;
        start += buckets[b];
    }
    return next;
}

// Gives the block back as the table's, at 8 bytes a colour. A table much smaller than its block
// moves to a block of its own: not every heap gives a shrunk block's pages back (Wine's keeps
// them), and the copy's 8 bytes a colour still keep the peak under 8 bytes a pixel. A larger
// table is shrunk in place.
ColorFrequencies MakeTable(std::unique_ptr<ColorEntry[], FreeLargeBlock> block, std::uint64_t capacity,
                           std::size_t entries, std::uint64_t pixels) {
    const std::size_t bytes = std::max<std::size_t>(entries, 1) * sizeof(ColorEntry);
    if (std::uint64_t{entries} * 8 <= capacity * 3) {
        if (void* own = AllocateLargeBlock(bytes)) {
            std::memcpy(own, block.get(), entries * sizeof(ColorEntry));
            block.reset(static_cast<ColorEntry*>(own));
            return ColorFrequencies(std::move(block), entries, pixels);
        }
    }
    if (void* smaller = std::realloc(block.get(), bytes)) {
        block.release();
        block.reset(static_cast<ColorEntry*>(smaller));
    }
    return ColorFrequencies(std::move(block), entries, pixels);
}

template <bool SkipTransparent>
ColorFrequencies Count(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows,
                       Progress& progress) {
    // First the pixels of each bucket: then the block is made for exactly the pixels that count,
    // and each pixel goes straight to its place.
    std::vector<std::uint32_t> buckets(kBuckets);
    std::uint64_t kept = 0;
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint32_t inRow = 0;
        ForEachColor<SkipTransparent>(row, width, [&](std::uint32_t c) {
            ++buckets[c >> kLowBits];
            ++inRow;
        });
        kept += inRow;
        // A bucket position is 32-bit: stop before one could wrap.
        if (kept > ColorTableTooLarge::MaxPixels()) throw ColorTableTooLarge(kept);
        progress.Between(0, 10, static_cast<std::uint64_t>(y) + 1, static_cast<std::uint64_t>(rows));
    }
    if (kept == 0) return {};

    auto block = AllocateBlock(kept);
    auto* bytes = reinterpret_cast<std::uint8_t*>(block.get());
    std::uint8_t* const low = bytes + kept * sizeof(ColorEntry) - kept * 2;
    std::vector<std::uint32_t> next = BucketStarts(buckets);
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
        ForEachColor<SkipTransparent>(row, width,
                                      [&](std::uint32_t c) { StoreLow(low + 2 * std::size_t{next[c >> kLowBits]++}, c); });
        progress.Between(10, 60, static_cast<std::uint64_t>(y) + 1, static_cast<std::uint64_t>(rows));
    }
    const std::size_t entries = CountBuckets(bytes, kept, kept, buckets, progress, 60, 100);
    return MakeTable(std::move(block), kept, entries, kept);
}

}  // namespace

ColorTableTooLarge::ColorTableTooLarge(std::uint64_t pixels)
    : std::length_error("a colour table counts at most " + std::to_string(MaxPixels()) + " pixels; the picture has " +
                        std::to_string(pixels)),
      FPixels(pixels) {}

std::uint64_t ColorTableTooLarge::MaxPixels() noexcept {
    // Bucket positions are 32-bit, and the block of 8 bytes a pixel must be addressable.
    return std::min<std::uint64_t>(std::numeric_limits<std::uint32_t>::max(),
                                   std::numeric_limits<std::size_t>::max() / sizeof(ColorEntry));
}

ColorFrequencies CountColors(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width, std::int32_t rows,
                             bool skipTransparent, const std::function<void(int)>& progress) {
    Progress report(&progress);
    report(0);
    ColorFrequencies table;
    if (width > 0 && rows > 0) {
        if (!skipTransparent && std::uint64_t(width) * std::uint64_t(rows) > ColorTableTooLarge::MaxPixels())
            throw ColorTableTooLarge(std::uint64_t(width) * std::uint64_t(rows));
        table = skipTransparent ? Count<true>(bits, stride, width, rows, report)
                                : Count<false>(bits, stride, width, rows, report);
    }
    report(100);
    return table;
}

void ColorFrequencyCounter::Begin(std::uint64_t pixels, bool skipTransparent) {
    FBlock.reset();
    FCapacity = FKept = 0;
    FBlock = AllocateBlock(std::max<std::uint64_t>(pixels, 1));
    FCapacity = pixels;
    FSkipTransparent = skipTransparent;
    FBuckets.assign(kBuckets, 0);
}

void ColorFrequencyCounter::Add(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width,
                                std::int32_t rows) {
    if (width <= 0 || rows <= 0) return;
    auto* gathered = reinterpret_cast<std::uint8_t*>(FBlock.get());
    for (std::int32_t y = 0; y < rows; ++y) {
        if (FCapacity - FKept < static_cast<std::uint64_t>(width))
            throw std::length_error("more pixels given to the colour count than it was begun for");
        const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* to = gathered + FKept * 4;
        const auto gather = [&](std::uint32_t c) {
            ++FBuckets[c >> kLowBits];
            std::memcpy(to, &c, 4);
            to += 4;
        };
        if (FSkipTransparent)
            ForEachColor<true>(row, width, gather);
        else
            ForEachColor<false>(row, width, gather);
        FKept = static_cast<std::uint64_t>(to - gathered) / 4;
    }
}

ColorFrequencies ColorFrequencyCounter::Finish() {
    auto block = std::move(FBlock);
    const std::uint64_t capacity = std::exchange(FCapacity, 0), kept = std::exchange(FKept, 0);
    const std::vector<std::uint32_t> buckets = std::move(FBuckets);
    FBuckets.clear();
    if (kept == 0) return {};
    // The gathered words take the first 4 * kept bytes and the low bits the last 2 * kept: with
    // kept <= capacity these never meet, so the words can be dealt out in the same block.
    auto* bytes = reinterpret_cast<std::uint8_t*>(block.get());
    std::uint8_t* const low = bytes + capacity * sizeof(ColorEntry) - kept * 2;
    std::vector<std::uint32_t> next = BucketStarts(buckets);
    for (std::uint64_t i = 0; i < kept; ++i) {
        const std::uint32_t c = LoadWord(bytes + i * 4);
        StoreLow(low + 2 * std::size_t{next[c >> kLowBits]++}, c);
    }
    Progress none;
    const std::size_t entries = CountBuckets(bytes, capacity, kept, buckets, none, 0, 0);
    return MakeTable(std::move(block), capacity, entries, kept);
}

namespace {

// The key an entry sorts by: the column's value, turned round for a descending order, above the
// colour value that breaks ties (for the colour column the colour itself).
template <ColorColumn Column>
struct SortKey {
    std::uint64_t flip;  // all ones over the column's value when descending
    std::uint64_t operator()(ColorEntry e) const {
        const std::uint64_t color = EntryColor(e);
        switch (Column) {
        case ColorColumn::Color: return color ^ flip;
        case ColorColumn::Red: return ((color >> 16) ^ flip) << 24 | color;
        case ColorColumn::Green: return (((color >> 8) & 0xFF) ^ flip) << 24 | color;
        case ColorColumn::Blue: return ((color & 0xFF) ^ flip) << 24 | color;
        case ColorColumn::Count: return (EntryCount(e) ^ flip) << 24 | color;
        }
        return color;
    }
};

template <class Key>
void InsertionSort(ColorEntry* a, std::size_t n, const Key& key) {
    for (std::size_t i = 1; i < n; ++i) {
        const ColorEntry v = a[i];
        const std::uint64_t k = key(v);
        std::size_t j = i;
        for (; j > 0 && key(a[j - 1]) > k; --j) a[j] = a[j - 1];
        a[j] = v;
    }
}

// Most significant byte first, each byte's buckets made in place by following cycles of
// exchanges; the byte below is sorted within each bucket. A byte that all keys of a range share
// costs one reading pass and no exchange. Nesting is at most eight deep.
template <class Key>
void FlagSort(ColorEntry* a, std::size_t n, int digit, const Key& key) {
    for (;;) {
        if (n <= 32) {
            InsertionSort(a, n, key);
            return;
        }
        const int shift = 8 * digit;
        const auto digitOf = [&](ColorEntry e) { return static_cast<std::size_t>(key(e) >> shift) & 0xFF; };
        std::size_t count[256] = {};
        for (std::size_t i = 0; i < n; ++i) ++count[digitOf(a[i])];
        if (count[digitOf(a[0])] == n) {
            if (digit == 0) return;
            --digit;
            continue;
        }
        std::size_t next[256], end[256];
        std::size_t at = 0;
        for (std::size_t b = 0; b < 256; ++b) {
            next[b] = at;
            at += count[b];
            end[b] = at;
        }
        for (std::size_t b = 0; b < 256; ++b) {
            while (next[b] < end[b]) {
                ColorEntry v = a[next[b]];
                for (std::size_t d = digitOf(v); d != b; d = digitOf(v)) std::swap(v, a[next[d]++]);
                a[next[b]++] = v;
            }
        }
        if (digit == 0) return;
        for (std::size_t b = 0, from = 0; b < 256; from += count[b], ++b)
            if (count[b] > 1) FlagSort(a + from, count[b], digit - 1, key);
        return;
    }
}

template <ColorColumn Column>
void SortBy(std::span<ColorEntry> entries, std::uint64_t flip) {
    if (entries.size() < 2) return;
    const SortKey<Column> key{flip};
    // Start at the highest byte in which any two keys differ.
    const std::uint64_t first = key(entries[0]);
    std::uint64_t differ = 0;
    for (const ColorEntry e : entries) differ |= key(e) ^ first;
    if (differ == 0) return;
    FlagSort(entries.data(), entries.size(), (std::bit_width(differ) - 1) / 8, key);
}

}  // namespace

void SortColorEntries(std::span<ColorEntry> entries, ColorColumn column, bool descending) {
    switch (column) {
    case ColorColumn::Color: return SortBy<ColorColumn::Color>(entries, descending ? 0xFFFFFFu : 0);
    case ColorColumn::Red: return SortBy<ColorColumn::Red>(entries, descending ? 0xFFu : 0);
    case ColorColumn::Green: return SortBy<ColorColumn::Green>(entries, descending ? 0xFFu : 0);
    case ColorColumn::Blue: return SortBy<ColorColumn::Blue>(entries, descending ? 0xFFu : 0);
    case ColorColumn::Count:
        return SortBy<ColorColumn::Count>(entries, descending ? (std::uint64_t{1} << (64 - kEntryColorBits)) - 1 : 0);
    }
}

std::size_t KeepAtMost(std::span<ColorEntry> entries, std::uint64_t maxCount) {
    const auto kept = std::partition(entries.begin(), entries.end(), [&](ColorEntry e) { return EntryCount(e) <= maxCount; });
    return static_cast<std::size_t>(kept - entries.begin());
}

std::vector<ColorFrequency> MostFrequentColors(const ColorFrequencies& table, std::size_t n) {
    std::vector<ColorFrequency> top;
    if (n == 0 || table.Empty()) return top;
    // "Better" puts the more frequent colour first, and of equal counts the lower value.
    const auto better = [](ColorEntry a, ColorEntry b) {
        return EntryCount(a) != EntryCount(b) ? EntryCount(a) > EntryCount(b) : EntryColor(a) < EntryColor(b);
    };
    // A heap of the best n so far whose top is the worst of them: memory stays at n entries
    // whatever the number of colours.
    std::priority_queue<ColorEntry, std::vector<ColorEntry>, decltype(better)> best(better);
    for (const ColorEntry e : table.Entries()) {
        if (best.size() < n) {
            best.push(e);
        } else if (better(e, best.top())) {
            best.pop();
            best.push(e);
        }
    }
    top.reserve(best.size());
    for (; !best.empty(); best.pop()) top.push_back({EntryColor(best.top()), EntryCount(best.top())});
    std::reverse(top.begin(), top.end());
    return top;
}

std::vector<ColorFrequency> TopColors(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t width,
                                      std::int32_t rows, std::size_t n) {
    if (n == 0) return {};
    return MostFrequentColors(CountColors(bits, stride, width, rows), n);
}

}  // namespace core
