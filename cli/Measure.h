// Measuring one picture file, and the settings every measurement shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/MemoryBudget.h"
#include "core/ColorFrequencies.h"
#include "core/ColorTable.h"

namespace cli {

// What a pixel's alpha does to the count, for pictures that have alpha (others are opaque).
enum class AlphaMode {
    Ignore,           // colours as stored, alpha not looked at
    SkipTransparent,  // pixels with alpha 0 are left out of everything
    Rgba,             // 32-bit values are counted: one colour at two alphas is two
};
const char* AlphaModeName(AlphaMode mode);
std::optional<AlphaMode> ParseAlphaMode(std::string_view text);

struct MeasureSettings {
    std::optional<std::uint32_t> colour;     // 0x00RRGGBB: also count this colour
    std::size_t top = 0;                     // also find this many most frequent colours
    AlphaMode alpha = AlphaMode::Ignore;
    std::optional<std::uint64_t> maxColours;  // a picture with more is over budget
};

// One picture to measure, as found from the arguments.
struct Job {
    std::filesystem::path path;
    std::string display;  // the path as shown: UTF-8 on Windows, the name's own bytes on Linux
    std::string error;    // found while listing (e.g. a folder that cannot be read): not measured
};

struct Result {
    std::string path;
    std::string error;  // empty when measured
    std::int32_t width = 0, height = 0;
    std::string format;  // "PNG", ...
    int bitDepth = 0;    // bits a pixel as stored
    std::uint64_t pixels = 0;
    std::uint64_t transparent = 0;  // pixels left out as transparent (skip-transparent)
    std::uint32_t colours = 0;
    bool overBudget = false;
    double ms = 0;      // reading, decoding and counting
    std::uint64_t colourCount = 0;
    std::vector<core::ColorFrequency> top;

    bool Ok() const { return error.empty(); }
    // The pixels counted: all but those left out.
    std::uint64_t Counted() const { return pixels - transparent; }
    // count's share of the pixels counted in percent (0 when none was).
    double Share(std::uint64_t count) const {
        return Counted() ? static_cast<double>(count) / static_cast<double>(Counted()) * 100 : 0;
    }
};

// The most memory measuring a picture of the announced size holds besides what decoding it does.
std::uint64_t MeasuringBytes(std::uint64_t pixels, const MeasureSettings& settings);

// Never throws: every failure becomes the result's error. `table` is the calling thread's own.
// Waits for its share of `budget` before it reads the whole file.
Result MeasureFile(const Job& job, const MeasureSettings& settings, core::ColorBitTable& table, MemoryBudget& budget);

// "RRGGBB" or "#RRGGBB" (hex digits of either case) as 0x00RRGGBB; nothing for anything else.
std::optional<std::uint32_t> ParseColour(std::string_view text);

}  // namespace cli
