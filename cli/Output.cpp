// Writing results as a table, CSV and JSON Lines.
#include "cli/Output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/Format.h"

namespace cli {

namespace {

// The core's number formats give wide text; these pictures hold only ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A whole number with a comma between groups of three digits, as the window's "#,##0" shows it.
std::string Grouped(std::uint64_t value) {
    std::string text = std::to_string(value);
    for (std::size_t at = text.size(); at > 3; at -= 3) text.insert(at - 3, 1, ',');
    return text;
}
// One decimal, rounded half up: a time needs no rounding of the window's kind, and this is made for
// every picture (the C library's formatting took a tenth of a small picture's time).
std::string Milliseconds(double ms) {
    const auto tenths = static_cast<std::uint64_t>(std::max(ms, 0.0) * 10 + 0.5);
    return std::to_string(tenths / 10) + "." + static_cast<char>('0' + tenths % 10);
}

// Appends a column of the table: the text right-aligned in `width`, after a space unless it is
// the line's first.
void Column(std::string& line, std::string_view text, std::size_t width) {
    if (!line.empty()) line += ' ';
    if (text.size() < width) line.append(width - text.size(), ' ');
    line += text;
}

// Column widths of the table: wide enough for the largest picture allowed.
constexpr std::size_t kSide = 7, kPixels = 12, kColours = 11, kMs = 9, kShare = 8, kBudget = 6;

bool ValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        std::uint32_t code = length == 1 ? c : c & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[group >> 18 & 63];
        out += kDigits[group >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

// The share as JSON wants it: a number with the same rounding as the text.
double ShareNumber(double percent) { return std::strtod(ShareText(percent).c_str(), nullptr); }

}  // namespace

// The buffer holds exactly '#', six digits and the terminator. The mask drops the top byte, which
// could otherwise make eight digits and be cut short.
std::string ColourText(std::uint32_t colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(colour & 0xFFFFFFu));
    return text;
}

// Quotes inside a quoted field are doubled: a"b becomes "a""b". Other text is returned unchanged.
std::string CsvField(const std::string& text) {
    const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string ShareText(double percent) { return Narrow(core::FormatFloat(L"0.0##", percent)); }

std::string ResultWriter::Header() const {
    if (FForm == OutputForm::Json) return "";
    if (FForm == OutputForm::Csv) {
        std::string row = "path,width,height,pixels,colours,ms,format,bit_depth";
        if (FSettings.maxColours) row += ",over_budget";
        if (FSettings.alpha == AlphaMode::SkipTransparent) row += ",transparent";
        if (FSettings.colour) row += ",colour,colour_count,colour_share";
        for (std::size_t i = 1; i <= FSettings.top; ++i) {
            const std::string n = std::to_string(i);
            row += ",top" + n + "_colour,top" + n + "_count,top" + n + "_share";
        }
        return row + ",error\n";
    }
    std::string row;
    Column(row, "width", kSide);
    Column(row, "height", kSide);
    Column(row, "pixels", kPixels);
    Column(row, "colours", kColours);
    Column(row, "ms", kMs);
    if (FSettings.colour) {
        Column(row, ColourText(*FSettings.colour), kPixels);
        Column(row, "share", kShare);
    }
    if (FSettings.maxColours) Column(row, "budget", kBudget);
    return row + "  path\n";
}

std::string ResultWriter::Format(const Result& result) const {
    switch (FForm) {
    case OutputForm::Table: return Table(result);
    case OutputForm::Csv: return Csv(result);
    case OutputForm::Json: return Json(result);
    }
    // Reached only if FForm holds a value outside the enumeration; each named form has returned
    // above.
    return "";
}

std::string ResultWriter::Table(const Result& r) const {
    if (!r.Ok()) return "";
    std::string line;
    line.reserve(96 + r.path.size());
    Column(line, Grouped(static_cast<std::uint64_t>(r.width)), kSide);
    Column(line, Grouped(static_cast<std::uint64_t>(r.height)), kSide);
    Column(line, Grouped(r.pixels), kPixels);
    Column(line, Grouped(r.colours), kColours);
    Column(line, Milliseconds(r.ms), kMs);
    if (FSettings.colour) {
        Column(line, Grouped(r.colourCount), kPixels);
        Column(line, ShareText(r.Share(r.colourCount)) + "%", kShare);
    }
    if (FSettings.maxColours) Column(line, r.overBudget ? "over" : "ok", kBudget);
    line += "  " + r.path + "\n";
    // The most frequent colours under their picture, in the count and share columns' places.
    for (const auto& f : r.top) {
        std::string place;
        Column(place, ColourText(f.color), kSide + 1 + kSide + 1 + kPixels + 1 + kColours);
        Column(place, Grouped(f.count), kPixels);
        Column(place, ShareText(r.Share(f.count)) + "%", kShare);
        line += place + "\n";
    }
    return line;
}

std::string ResultWriter::Csv(const Result& r) const {
    std::string row = CsvField(r.path);
    const std::size_t columns = 7 + (FSettings.maxColours ? 1 : 0) + (FSettings.alpha == AlphaMode::SkipTransparent ? 1 : 0) +
                                (FSettings.colour ? 3 : 0) + 3 * FSettings.top;
    if (!r.Ok()) return row + std::string(columns, ',') + "," + CsvField(r.error) + "\n";
    row += "," + std::to_string(r.width) + "," + std::to_string(r.height) + "," + std::to_string(r.pixels) + "," +
           std::to_string(r.colours) + "," + Milliseconds(r.ms) + "," + CsvField(r.format) + "," + std::to_string(r.bitDepth);
    if (FSettings.maxColours) row += r.overBudget ? ",true" : ",false";
    if (FSettings.alpha == AlphaMode::SkipTransparent) row += "," + std::to_string(r.transparent);
    if (FSettings.colour)
        row += "," + ColourText(*FSettings.colour) + "," + std::to_string(r.colourCount) + "," +
               ShareText(r.Share(r.colourCount));
    for (std::size_t i = 0; i < FSettings.top; ++i) {
        if (i < r.top.size())
            row += "," + ColourText(r.top[i].color) + "," + std::to_string(r.top[i].count) + "," +
                   ShareText(r.Share(r.top[i].count));
        else
            row += ",,,";
    }
    return row + ",\n";
}

std::string ResultWriter::Json(const Result& r) const {
    nlohmann::ordered_json object;
    // JSON text is Unicode; a Linux file name is any bytes. A name that is not UTF-8 is shown with
    // U+FFFD for its stray bytes, and its exact bytes follow in Base64.
    object["path"] = r.path;
    if (!ValidUtf8(r.path)) object["path_bytes"] = Base64(r.path);
    object["alpha"] = AlphaModeName(FSettings.alpha);
    if (!r.Ok()) {
        object["error"] = r.error;
    } else {
        object["width"] = r.width;
        object["height"] = r.height;
        object["pixels"] = r.pixels;
        object["colours"] = r.colours;
        object["ms"] = std::strtod(Milliseconds(r.ms).c_str(), nullptr);
        object["format"] = r.format;
        object["bit_depth"] = r.bitDepth;
        if (FSettings.maxColours) object["over_budget"] = r.overBudget;
        if (FSettings.alpha == AlphaMode::SkipTransparent) object["transparent"] = r.transparent;
        if (FSettings.colour)
            object["colour"] = {{"value", ColourText(*FSettings.colour)},
                                {"count", r.colourCount},
                                {"share", ShareNumber(r.Share(r.colourCount))}};
        if (FSettings.top > 0) {
            auto& top = object["top"] = nlohmann::ordered_json::array();
            for (const auto& f : r.top)
                top.push_back({{"colour", ColourText(f.color)}, {"count", f.count}, {"share", ShareNumber(r.Share(f.count))}});
        }
    }
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace cli
