// Measuring one picture file, and the settings every measurement shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/ColorFrequencies.h"
#include "core/ColorTable.h"

namespace cli {

struct MeasureSettings {
    std::optional<std::uint32_t> colour;  // 0x00RRGGBB: also count this colour
    std::size_t top = 0;                  // also find this many most frequent colours
};

// One picture to measure, as found from the arguments.
struct Job {
    std::filesystem::path path;
    std::string display;  // the path as shown, UTF-8
    std::string error;    // found while listing (e.g. a folder that cannot be read): not measured
};

struct Result {
    std::string path;
    std::string error;  // empty when measured
    std::int32_t width = 0, height = 0;
    std::uint64_t pixels = 0;
    std::uint32_t colours = 0;
    double ms = 0;      // reading, decoding and counting
    std::uint64_t colourCount = 0;
    std::vector<core::ColorFrequency> top;

    bool Ok() const { return error.empty(); }
    // count's share of all pixels in percent (0 for an empty picture).
    double Share(std::uint64_t count) const { return pixels ? static_cast<double>(count) / static_cast<double>(pixels) * 100 : 0; }
};

// Never throws: every failure becomes the result's error. `table` is the calling thread's own.
Result MeasureFile(const Job& job, const MeasureSettings& settings, core::ColorBitTable& table);

// "RRGGBB" or "#RRGGBB" (hex digits of either case) as 0x00RRGGBB; nothing for anything else.
std::optional<std::uint32_t> ParseColour(std::string_view text);

}  // namespace cli
