// Measuring one picture: decode, count the distinct colours with the bit table, and the extras.
#include "cli/Measure.h"

#include <chrono>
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

    void Begin(std::int32_t width, std::int32_t height) override {
        FWidth = width;
        FHeight = height;
        FTable.Clear();
        FColourCount = 0;
        // The most frequent colours need every pixel's colour: 8 bytes a pixel while counted.
        if (FSettings.top > 0) FColours.Begin(std::uint64_t(width) * std::uint64_t(height));
    }

    void Rows(std::int32_t, const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t count) override {
        FTable.Add(bits, stride, FWidth, count);
        if (FSettings.colour)
            FColourCount += static_cast<std::uint64_t>(
                core::CountColorInRows(bits, stride, FWidth, count, *FSettings.colour, [](std::int32_t) {}));
        if (FSettings.top > 0) FColours.Add(bits, stride, FWidth, count);
    }

    // Once the whole picture was given.
    void Finish(Result& result) {
        result.width = FWidth;
        result.height = FHeight;
        result.pixels = std::uint64_t(FWidth) * std::uint64_t(FHeight);
        result.colours = FTable.Count();
        result.colourCount = FColourCount;
        if (FSettings.top > 0) result.top = core::MostFrequentColors(FColours.Finish(), FSettings.top);
    }

private:
    const MeasureSettings& FSettings;
    core::ColorBitTable& FTable;
    std::int32_t FWidth = 0, FHeight = 0;
    std::uint64_t FColourCount = 0;
    core::ColorFrequencyCounter FColours;
};

}  // namespace

Result MeasureFile(const Job& job, const MeasureSettings& settings, core::ColorBitTable& table) {
    Result result;
    result.path = job.display;
    const auto start = std::chrono::steady_clock::now();
    try {
        if (!job.error.empty()) throw DecodeError(job.error);
        MeasureSink sink(settings, table);
        DecodeFileRows(job.path, sink);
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
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

}  // namespace cli
