// Writing results as a table, CSV and JSON Lines.
#include "cli/Output.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/Format.h"

namespace cli {

namespace {

// The core's number formats give wide text; these pictures hold only ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Thousands are separated by commas, 1234567 becoming "1,234,567", so this text suits the table
// but not an unquoted CSV field. Counts pass through double, which is exact up to 2^53.
std::string Grouped(double value) { return Narrow(core::FormatFloat(L"#,##0", value)); }
std::string Milliseconds(double ms) { return Narrow(core::FormatFloat(L"0.0", ms)); }

// Text wider than its column is kept whole and pushes the rest of the row right. The comparison
// also keeps the unsigned subtraction from wrapping round.
std::string PadLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Column widths of the table: wide enough for the largest picture allowed.
constexpr std::size_t kSide = 7, kPixels = 12, kColours = 11, kMs = 9, kShare = 8;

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

// The CSV columns here must match Csv() in number and order. With a colour and a top of 2 there
// are 6 + 3 + 6 + 1 = 16, the error column last. JSON has no header because each object names its
// own values.
std::string ResultWriter::Header() const {
    if (FForm == OutputForm::Json) return "";
    if (FForm == OutputForm::Csv) {
        std::string row = "path,width,height,pixels,colours,ms";
        if (FSettings.colour) row += ",colour,colour_count,colour_share";
        for (std::size_t i = 1; i <= FSettings.top; ++i) {
            const std::string n = std::to_string(i);
            row += ",top" + n + "_colour,top" + n + "_count,top" + n + "_share";
        }
        return row + ",error\n";
    }
    std::string row = PadLeft("width", kSide) + " " + PadLeft("height", kSide) + " " + PadLeft("pixels", kPixels) + " " +
                      PadLeft("colours", kColours) + " " + PadLeft("ms", kMs);
    // The requested colour itself is the title of its count column.
    if (FSettings.colour)
        row += " " + PadLeft(ColourText(*FSettings.colour), kPixels) + " " + PadLeft("share", kShare);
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
    std::string line = PadLeft(Grouped(r.width), kSide) + " " + PadLeft(Grouped(r.height), kSide) + " " +
                       PadLeft(Grouped(static_cast<double>(r.pixels)), kPixels) + " " +
                       PadLeft(Grouped(r.colours), kColours) + " " + PadLeft(Milliseconds(r.ms), kMs);
    if (FSettings.colour)
        line += " " + PadLeft(Grouped(static_cast<double>(r.colourCount)), kPixels) + " " +
                PadLeft(ShareText(r.Share(r.colourCount)) + "%", kShare);
    line += "  " + r.path + "\n";
    // The most frequent colours under their picture, in the count and share columns' places.
    for (const auto& f : r.top)
        line += PadLeft(ColourText(f.color), kSide + 1 + kSide + 1 + kPixels + 1 + kColours) + " " +
                PadLeft(Grouped(static_cast<double>(f.count)), kPixels) + " " +
                PadLeft(ShareText(r.Share(f.count)) + "%", kShare) + "\n";
    return line;
}

std::string ResultWriter::Csv(const Result& r) const {
    std::string row = CsvField(r.path);
    // The empty fields of a failed row, between path and error: five fixed ones, three for a
    // colour and three for each top place. With a colour and a top of 2 that is 5 + 3 + 6 = 14, so
    // the error still lands in the sixteenth column.
    const std::size_t columns = 5 + (FSettings.colour ? 3 : 0) + 3 * FSettings.top;
    if (!r.Ok()) return row + std::string(columns, ',') + "," + CsvField(r.error) + "\n";
    // Plain digits instead of Grouped(), whose commas would split one number over several fields.
    row += "," + std::to_string(r.width) + "," + std::to_string(r.height) + "," + std::to_string(r.pixels) + "," +
           std::to_string(r.colours) + "," + Milliseconds(r.ms);
    if (FSettings.colour)
        row += "," + ColourText(*FSettings.colour) + "," + std::to_string(r.colourCount) + "," +
               ShareText(r.Share(r.colourCount));
    // A picture can have fewer colours than were asked for. The places left over become three
    // empty fields each, so all rows keep the header's width.
    for (std::size_t i = 0; i < FSettings.top; ++i) {
        if (i < r.top.size())
            row += "," + ColourText(r.top[i].color) + "," + std::to_string(r.top[i].count) + "," +
                   ShareText(r.Share(r.top[i].count));
        else
            row += ",,,";
    }
    // The comma opens the error column, which stays empty for a measured picture.
    return row + ",\n";
}

// The ordered object keeps its keys in the order they are assigned here. A failed picture has only
// path and error, so a reader can tell the two kinds apart by the error key.
std::string ResultWriter::Json(const Result& r) const {
    nlohmann::ordered_json object;
    object["path"] = r.path;
    if (!r.Ok()) {
        object["error"] = r.error;
    } else {
        object["width"] = r.width;
        object["height"] = r.height;
        object["pixels"] = r.pixels;
        object["colours"] = r.colours;
        // Going through the text rounds to one decimal yet still writes a JSON number: 12.3456
        // becomes "12.3" and then 12.3.
        object["ms"] = std::strtod(Milliseconds(r.ms).c_str(), nullptr);
        if (FSettings.colour)
            object["colour"] = {{"value", ColourText(*FSettings.colour)},
                                {"count", r.colourCount},
                                {"share", ShareNumber(r.Share(r.colourCount))}};
        if (FSettings.top > 0) {
            // The reference points into the object's own storage, so no other key may be added to
            // the object while it is in use. The array is present even when it stays empty.
            auto& top = object["top"] = nlohmann::ordered_json::array();
            for (const auto& f : r.top)
                top.push_back({{"colour", ColourText(f.color)}, {"count", f.count}, {"share", ShareNumber(r.Share(f.count))}});
        }
    }
    // A Linux file name need not be UTF-8; JSON must be, so such bytes become U+FFFD.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace cli
