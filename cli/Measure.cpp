// Measuring one picture: decode, count the distinct colours with the bit table, and the extras.
#include "cli/Measure.h"

#include <chrono>
#include <new>

#include "cli/Decode.h"
#include "core/ColorCount.h"

namespace cli {

Result MeasureFile(const Job& job, const MeasureSettings& settings, core::ColorBitTable& table) {
    Result result;
    result.path = job.display;
    const auto start = std::chrono::steady_clock::now();
    try {
        // A failure found while listing takes the same route as a decoding failure, so it also
        // gets a path and a time.
        if (!job.error.empty()) throw DecodeError(job.error);
        const Pixels pixels = DecodeFile(job.path);
        result.width = pixels.width;
        result.height = pixels.height;
        result.pixels = pixels.PixelCount();
        result.colours = table.CountDistinct(pixels.Bits(), pixels.Stride(), pixels.width, pixels.height);
        if (settings.colour)
            result.colourCount = static_cast<std::uint64_t>(core::CountColorInRows(
                pixels.Bits(), pixels.Stride(), pixels.width, pixels.height, *settings.colour, [](std::int32_t) {}));
        // A failure from here on leaves the size and the counts already filled in, so readers must
        // go by Ok() and not by the fields.
        if (settings.top > 0)
            result.top = core::TopColors(pixels.Bits(), pixels.Stride(), pixels.width, pixels.height, settings.top);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to stand first to be reached.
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
