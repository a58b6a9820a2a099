// The three output forms of a measurement: an aligned table, CSV and JSON Lines. Each result is
// written on its own as soon as it is ready, so the table's columns have fixed widths and the
// path comes last.
#pragma once

#include <string>

#include "cli/Measure.h"

namespace cli {

enum class OutputForm { Table, Csv, Json };

class ResultWriter {
public:
    ResultWriter(OutputForm form, const MeasureSettings& settings) : FForm(form), FSettings(settings) {}

    // What comes before the first result (the header row of the table and of CSV), or "".
    std::string Header() const;
    // The text for one result, ending in a newline; "" for a failed one in the table, which
    // shows failures on standard error only.
    std::string Format(const Result& result) const;
    OutputForm Form() const { return FForm; }

private:
    std::string Table(const Result& result) const;
    std::string Csv(const Result& result) const;
    std::string Json(const Result& result) const;

    OutputForm FForm;
    MeasureSettings FSettings;
};

// "#RRGGBB" in upper case.
std::string ColourText(std::uint32_t colour);
// A CSV field, quoted when it holds a comma, quote, line break or leading or trailing space.
std::string CsvField(const std::string& text);
// The share with one to three decimals, rounded as the window shows it ("33.333", "50.0").
std::string ShareText(double percent);

}  // namespace cli
