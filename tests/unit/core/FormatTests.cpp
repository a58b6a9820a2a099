// Tests for picture-driven float formatting and the small printf used for messages.
#include "core/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

struct FloatCase {
    const wchar_t* pattern;
    double value;
    const wchar_t* expected;
};

void ExpectAll(const std::vector<FloatCase>& cases, wchar_t thousandSep = L',', wchar_t decimalSep = L'.') {
    for (const FloatCase& c : cases) {
        EXPECT_EQ(core::FormatFloat(c.pattern, c.value, thousandSep, decimalSep), c.expected)
            << "pattern " << testing::PrintToString(std::wstring(c.pattern)) << " value " << c.value;
    }
}

constexpr const wchar_t* kCount = L"#,##0";
constexpr const wchar_t* kMillis = L"#,##0\"ms\"";
constexpr const wchar_t* kShare = L"#,##0.0##\"%\"";

TEST(FormatFloat, CountsTimesAndShares) {
    ExpectAll({
        {kCount, 0, L"0"},
        {kCount, 7, L"7"},
        {kCount, 999, L"999"},
        {kCount, 1000, L"1,000"},
        {kCount, 1234, L"1,234"},
        {kCount, 16777216, L"16,777,216"},
        {kCount, 999.5, L"1,000"},
        {kCount, -1234567, L"-1,234,567"},
        {kMillis, 0, L"0ms"},
        {kMillis, 1234567, L"1,234,567ms"},
        {kShare, 50, L"50.0%"},
        {kShare, 100, L"100.0%"},
        {kShare, 0, L"0.0%"},
        {kShare, 100.0 / 3, L"33.333%"},
        {kShare, 200.0 / 3, L"66.667%"},
        {kShare, 12.5, L"12.5%"},
        {kShare, 12.25, L"12.25%"},
        {kShare, 0.00049, L"0.0%"},
        {kShare, 0.0005, L"0.001%"},
        {kShare, 99.99951, L"100.0%"},
    });
}

TEST(FormatFloat, RoundsHalfAwayFromZeroAtFifteenSignificantDigits) {
    ExpectAll({
        // Exact halves go away from zero (not to even).
        {L"0", 0.5, L"1"},
        {L"0", 2.5, L"3"},
        {L"0", -2.5, L"-3"},
        {L"0.0", 0.25, L"0.3"},
        {L"0.0", -0.25, L"-0.3"},
        // Decimal halves that the double holds a hair below the half round up all the same, as
        // a calculator shows them: 37,584 of 1,920 x 1,080 pixels and 6 of 80,000 pixels.
        {kShare, 37584.0 / (1920 * 1080) * 100.0, L"1.813%"},
        {kShare, 6.0 / 80000 * 100.0, L"0.008%"},
        {L"0.0", 0.15, L"0.2"},
        {L"0.0", 1.45, L"1.5"},
        {L"0.00", 1.005, L"1.01"},
        {L"0.0", -0.15, L"-0.2"},
        // Just above or below the half within 15 digits rounds by those digits.
        {L"0.000", 33.3335, L"33.334"},
        {L"0.00", 1.00499999999999, L"1.00"},
        {L"#,##0.0##", 0.0004999999999, L"0.0"},
        // Carries run through the decimal point and into new integer digits.
        {L"0.00", 9.995, L"10.00"},
        {L"0.00", 9.9949, L"9.99"},
        {L"#,##0", 999999.5, L"1,000,000"},
        // Digits past the fifteenth are not shown as the double's binary noise.
        {kCount, 9007199254740993.0, L"9,007,199,254,740,990"},
        // Values that round to zero lose their sign.
        {L"0.0", -0.04, L"0.0"},
        {L"0", -0.0, L"0"},
    });
}

TEST(FormatFloat, PictureVariants) {
    ExpectAll({
        {L"000", 7, L"007"},
        {L"#", 0, L""},
        {L"#.##", 0.5, L".5"},
        {L"0.##", 3, L"3"},
        {L"0.0#", 3.1, L"3.1"},
        {L"0.0#", 3.14, L"3.14"},
        {L"0.#0", 3.1, L"3.10"},
        {L".00", 12.5, L"12.50"},
        {L"0", 1e20, L"100000000000000000000"},
        {L"#,##0", 1e20, L"100,000,000,000,000,000,000"},
        {L"#,0", 1234, L"1,234"},
        // Literal text: quoted, unquoted, and a comma outside the integer digits.
        {L"'Total: '0", 5, L"Total: 5"},
        {L"0 \"#.0\" px", 5, L"5 #.0 px"},
        {L"0,", 5, L"5,"},
        {L"\"x\"#,##0", -1234, L"-x1,234"},
        {L"0\"unclosed", 5, L"5unclosed"},
        {L"no digits", 5, L"no digits"},
        {L"", 5, L""},
        {kCount, std::numeric_limits<double>::quiet_NaN(), L"NAN"},
        {kCount, std::numeric_limits<double>::infinity(), L"INF"},
        {kCount, -std::numeric_limits<double>::infinity(), L"-INF"},
    });
    // The largest double has 309 integer digits.
    const std::wstring huge = core::FormatFloat(L"0.0", std::numeric_limits<double>::max());
    EXPECT_EQ(huge.size(), 311u);
    EXPECT_EQ(huge.substr(0, 5), L"17976");
    EXPECT_EQ(core::FormatFloat(L"0.000", std::numeric_limits<double>::denorm_min()), L"0.000");
}

TEST(FormatFloat, UsesTheGivenSeparators) {
    ExpectAll(
        {
            {kCount, 1234567, L"1.234.567"},
            {kShare, 33.3333, L"33,333%"},
            {kShare, 1234.5, L"1.234,5%"},
        },
        L'.', L',');
    ExpectAll({{kShare, 1234.5, L"1\u00A0234,5%"}}, L'\u00A0', L',');
}

TEST(Format, ReplacesPlaceholdersInOrder) {
    const std::wstring name = L"photo.bmp";
    struct Case {
        std::wstring actual;
        const wchar_t* expected;
    };
    const std::vector<Case> cases = {
        {core::Format(L"%s [%d x %d x %s]", {name, 640, 480, L"24bit"}), L"photo.bmp [640 x 480 x 24bit]"},
        {core::Format(L"%d%%", {42}), L"42%"},
        {core::Format(L"%d %d %d", {std::int64_t{-9000000000}, std::uint32_t{4000000000u}, std::uint64_t{18446744073709551615u}}),
         L"-9000000000 4000000000 18446744073709551615"},
        {core::Format(L"%s|%s", {std::wstring_view(L"view"), std::wstring(L"temp")}), L"view|temp"},
        {core::Format(L"\u8272\u6570: %d", {16777216}), L"\u8272\u6570: 16777216"},
        // A mismatched kind prints the argument as it is.
        {core::Format(L"%s/%d", {7, L"x"}), L"7/x"},
        // Missing arguments give nothing, extra ones are ignored.
        {core::Format(L"%s and %d", {L"one"}), L"one and "},
        {core::Format(L"%s", {}), L""},
        {core::Format(L"plain", {1, 2}), L"plain"},
        // Other sequences and a trailing '%' are kept.
        {core::Format(L"%x %5d 100%", {1}), L"%x %5d 100%"},
        {core::Format(L"%s", {static_cast<const wchar_t*>(nullptr)}), L""},
        // Exception codes in hexadecimal, on every architecture alike.
        {core::Format(L"0x%.8X %X %.8X", {0xC0000005u, 255, -1073741819}), L"0xC0000005 FF C0000005"},
        {core::Format(L"%.8X|%.4X|%.X", {0x1Fu, 0xABCDEu}), L"0000001F|ABCDE|%.X"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

}  // namespace
