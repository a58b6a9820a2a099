// The pieces of the console tool's output that have rules of their own.
#include "cli/Output.h"

#include <gtest/gtest.h>

namespace {

// Checks the text that the console tool prints and the colours it parses, mostly through tables of
// input and expected result. The last test formats a tiny and a huge result with one writer and
// compares where their columns begin.
TEST(Output, ShareHasTheWindowsRounding) {
    // At most three decimals are kept and trailing zeros dropped down to one: 1.8125 becomes
    // 1.813, and 0.0004 rounds to 0.0.
    const struct {
        double percent;
        const char* text;
    } cases[] = {{50, "50.0"}, {100.0 / 3, "33.333"}, {200.0 / 3, "66.667"}, {100, "100.0"},
                 {0, "0.0"},   {0.0004, "0.0"},       {12.25, "12.25"},      {1.8125, "1.813"}};
    for (const auto& c : cases) EXPECT_EQ(cli::ShareText(c.percent), c.text) << c.percent;
}

TEST(Output, CsvFieldsAreQuotedWhenTheyMustBe) {
    const struct {
        const char* text;
        // A comma, a quote, a line break or a leading space calls for quotes, and quotes inside
        // are doubled.
        const char* field;
    } cases[] = {{"a.png", "a.png"},          {"a,b.png", "\"a,b.png\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
                 {"two\nlines", "\"two\nlines\""}, {" x", "\" x\""},    {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(cli::CsvField(c.text), c.field) << c.text;
}

TEST(Output, ColoursParseAndPrint) {
    EXPECT_EQ(cli::ParseColour("FF8000"), 0xFF8000u);
    EXPECT_EQ(cli::ParseColour("#00ff7f"), 0x00FF7Fu);
    // Exactly six hex digits are accepted, after at most one #.
    for (const char* bad : {"", "#", "FF800", "FF80000", "##FF8000", "GG0000", " FF8000", "0xFF80"})
        EXPECT_FALSE(cli::ParseColour(bad).has_value()) << bad;
    EXPECT_EQ(cli::ColourText(0x00FF7F), "#00FF7F");
}

TEST(Output, TableColumnsLineUpWhateverTheNumbers) {
    cli::MeasureSettings settings;
    settings.colour = 0x123456;
    const cli::ResultWriter writer(cli::OutputForm::Table, settings);
    cli::Result small, large;
    small.path = "s.png";
    small.width = small.height = 1;
    small.pixels = small.colours = 1;
    large.path = "l.png";
    large.width = 16384;
    large.height = 8192;
    large.pixels = 16384ull * 8192;
    large.colours = 16777216;
    // Every pixel has the chosen colour, which gives the widest share, 100.0%.
    large.colourCount = large.pixels;
    large.ms = 123456.7;
    const std::string header = writer.Header(), a = writer.Format(small), b = writer.Format(large);
    EXPECT_EQ(header.find("  path"), a.find("  s.png"));
    EXPECT_EQ(a.find("  s.png"), b.find("  l.png"));
    EXPECT_NE(b.find("16,777,216"), std::string::npos);
    EXPECT_NE(b.find("100.0%"), std::string::npos);
    cli::Result failed;
    // A result with an error yields no table row.
    failed.error = "x";
    EXPECT_EQ(writer.Format(failed), "");
}

}  // namespace
