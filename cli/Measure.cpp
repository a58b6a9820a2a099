// Measuring one picture: decode, count the distinct colours with the bit table, and the extras.
#include "cli/Measure.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "cli/Decode.h"
#include "core/ColorCount.h"
#include "core/ColorFrequencies.h"
#include "core/ColorTable.h"

namespace cli {

namespace {

// Measures the rows as the decoder gives them: the picture itself is never held whole.
class MeasureSink final : public RowSink {
public:
    MeasureSink(const MeasureSettings& settings, core::ColorBitTable& table) : FSettings(settings), FTable(table) {}

    void Begin(const PictureInfo& info) override {
        FInfo = info;
        const std::uint64_t pixels = std::uint64_t(info.width) * std::uint64_t(info.height);
        FTable.Start(pixels);
        FFilter = !info.alpha                                ? core::PixelFilter::All
                  : FSettings.alpha == AlphaMode::SkipTransparent ? core::PixelFilter::SkipTransparent
                  : FSettings.alpha == AlphaMode::Rgba            ? core::PixelFilter::OpaqueOnly
                                                                  : core::PixelFilter::All;
        FColourCount = 0;
        FTransparent = 0;
        FTranslucent.clear();
        // The most frequent colours need every pixel's colour: 8 bytes a pixel while counted.
        if (FSettings.top > 0) FColours.Begin(pixels, FFilter == core::PixelFilter::SkipTransparent);
    }

    void Rows(std::int32_t, const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t count) override {
        FTable.Add(bits, stride, FInfo.width, count, FFilter);
        if (FSettings.top > 0) FColours.Add(bits, stride, FInfo.width, count);
        if (FFilter == core::PixelFilter::SkipTransparent) return SkipTransparentRows(bits, stride, count);
        if (FFilter == core::PixelFilter::OpaqueOnly) KeepTranslucent(bits, stride, count);
        if (FSettings.colour)
            FColourCount += static_cast<std::uint64_t>(
                core::CountColorInRows(bits, stride, FInfo.width, count, *FSettings.colour, [](std::int32_t) {}));
    }

    // Once the whole picture was given.
    void Finish(Result& result) {
        result.width = FInfo.width;
        result.height = FInfo.height;
        result.format = FInfo.format;
        result.bitDepth = FInfo.bitDepth;
        result.pixels = std::uint64_t(FInfo.width) * std::uint64_t(FInfo.height);
        result.transparent = FTransparent;
        result.colours = FTable.Count() + DistinctTranslucent();
        result.colourCount = FColourCount;
        if (FSettings.top > 0) result.top = core::MostFrequentColors(FColours.Finish(), FSettings.top);
        result.overBudget = FSettings.maxColours && result.colours > *FSettings.maxColours;
    }

private:
    template <class Visit>
    void EachPixel(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t count, Visit visit) {
        for (std::int32_t y = 0; y < count; ++y) {
            const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
            for (std::int32_t x = 0; x < FInfo.width; ++x) {
                std::uint32_t pixel;
                std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, sizeof pixel);
                visit(pixel);
            }
        }
    }

    // The colour's count without the pixels of alpha 0, and how many those are.
    void SkipTransparentRows(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t count) {
        EachPixel(bits, stride, count, [&](std::uint32_t pixel) {
            if ((pixel >> 24) == 0) {
                ++FTransparent;
                return;
            }
            if (FSettings.colour && (pixel & core::kColorMask) == *FSettings.colour) ++FColourCount;
        });
    }

    // The RGBA values of the pixels that are not opaque; the table holds the opaque ones' colours.
    void KeepTranslucent(const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t count) {
        EachPixel(bits, stride, count, [&](std::uint32_t pixel) {
            if ((pixel >> 24) != 0xFF) FTranslucent.push_back(pixel);
        });
    }

    std::uint32_t DistinctTranslucent() {
        std::sort(FTranslucent.begin(), FTranslucent.end());
        return static_cast<std::uint32_t>(std::unique(FTranslucent.begin(), FTranslucent.end()) - FTranslucent.begin());
    }

    const MeasureSettings& FSettings;
    core::ColorBitTable& FTable;
    PictureInfo FInfo;
    core::PixelFilter FFilter = core::PixelFilter::All;
    std::uint64_t FColourCount = 0, FTransparent = 0;
    core::ColorFrequencyCounter FColours;
    // With alpha counted, the opaque pixels' colours go to the table; the rest are few in most
    // pictures and are sorted as 32-bit values.
    std::vector<std::uint32_t> FTranslucent;
};

}  // namespace

const char* AlphaModeName(AlphaMode mode) {
    switch (mode) {
    case AlphaMode::Ignore: return "ignore";
    case AlphaMode::SkipTransparent: return "skip-transparent";
    case AlphaMode::Rgba: return "rgba";
    }
    return "ignore";
}

std::optional<AlphaMode> ParseAlphaMode(std::string_view text) {
    for (const AlphaMode mode : {AlphaMode::Ignore, AlphaMode::SkipTransparent, AlphaMode::Rgba})
        if (text == AlphaModeName(mode)) return mode;
    return std::nullopt;
}

std::uint64_t MeasuringBytes(std::uint64_t pixels, const MeasureSettings& settings) {
    // The most frequent colours: 8 bytes a pixel while counted. RGBA: the values of pixels that
    // are not opaque, at worst all of them.
    return (settings.top > 0 ? 8 * pixels : 0) + (settings.alpha == AlphaMode::Rgba ? 4 * pixels : 0);
}

namespace {

// What is read of a file to plan its memory: enough for the headers of every format but TIFF
// files that keep theirs at the end; a file this small is read only once.
constexpr std::size_t kHeadBytes = std::size_t{256} << 10;

// The memory that measuring a file holds at most: its bytes, the decoder's and the count's. A
// picture whose first bytes do not say its size is taken as the whole budget: it runs alone.
std::uint64_t PlannedBytes(const std::filesystem::path& path, const FileStart& head, const MeasureSettings& settings,
                           const MemoryBudget& budget) {
    const std::optional<AnnouncedSize> size = Announce(head.bytes.data(), head.bytes.size());
    if (!size) return budget.Limit();
    std::uint64_t fileBytes = head.bytes.size();
    if (!head.whole) {
        std::error_code error;
        fileBytes = std::filesystem::file_size(path, error);
        if (error) return budget.Limit();
    }
    const std::uint64_t pixels = size->width * size->height;
    return fileBytes + DecodingBytes(*size) + MeasuringBytes(pixels, settings);
}

}  // namespace

Result MeasureFile(const Job& job, const MeasureSettings& settings, core::ColorBitTable& table, MemoryBudget& budget) {
    Result result;
    result.path = job.display;
    auto start = std::chrono::steady_clock::now();
    try {
        if (!job.error.empty()) throw DecodeError(job.error);
        FileStart head = ReadFileStart(job.path, kHeadBytes);
        const BudgetShare share(budget, PlannedBytes(job.path, head, settings, budget));
        // The time of a picture is its own: not the time it waited for its share.
        start = std::chrono::steady_clock::now();
        MeasureSink sink(settings, table);
        std::vector<std::uint8_t> bytes = std::move(head.bytes);
        if (!head.whole) {
            bytes = {};
            bytes = ReadWholeFile(job.path);
        }
        DecodeFileRows(job.path, std::move(bytes), sink);
        sink.Finish(result);
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
    } catch (const std::exception& e) {
        result.error = e.what();
    } catch (...) {
        result.error = "unexpected failure";
    }
    result.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

std::optional<std::uint32_t> ParseColour(std::string_view text) {
    // Only one '#' is dropped: "##12345" still has six characters afterwards, but its second '#'
    // is then refused as a digit.
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        // Each digit moves the earlier ones up four bits: "1A2" gives 0x1, 0x1A, 0x1A2. Six digits
        // fill 24 bits, so the top byte stays zero.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

}  // namespace cli
