// Tests for the lists a run reads and the patterns of its folder walks, and memory sizes.
#include "cli/Lists.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/MemoryBudget.h"

namespace {

// Feeds fixed tables and short byte streams to the command line's input helpers and compares each
// result with a literal. Shell patterns run twice per row, with and without case. Name lists are
// split at line ends or at zero bytes, and sizes turn text into a byte count. The odd pattern rows
// pin bracket rules: an unclosed "[" stands for itself, and "]" straight after "[" is a member of
// the set.
TEST(Lists, ShellPatterns) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches, matchesIgnoringCase;
    } cases[] = {
        {"*.png", "a.png", true, true},       {"*.png", "a.PNG", false, true},      {"*.png", "a.png.txt", false, false},
        {"*", "", true, true},                {"?", "", false, false},              {"a?c", "abc", true, true},
        {"*-thumb.*", "x-thumb.jpg", true, true}, {"*a*a*", "banana", true, true},  {"*a*b", "aaaa", false, false},
        {"[ab].png", "b.png", true, true},    {"[!ab].png", "b.png", false, false}, {"[a-c]x", "Bx", false, true},
        {"[a-c]x", "dx", false, false},       {"[", "[", true, true},               {"[]x]", "]", true, true},
        {"\xE5\x86\x99*", "\xE5\x86\x99\xE7\x9C\x9F.bmp", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::MatchesPattern(c.pattern, c.name, false), c.matches) << c.pattern << " " << c.name;
        EXPECT_EQ(cli::MatchesPattern(c.pattern, c.name, true), c.matchesIgnoringCase) << c.pattern << " " << c.name;
    }
}

TEST(Lists, NamesKeepTheirBytes) {
    // The blank line yields no name, the carriage return goes with its line end, and the last name
    // counts without one.
    std::istringstream lines(std::string("a.png\r\n\nb c.png\n\xFF.png"));
    EXPECT_EQ(cli::ReadNames(lines, false), (std::vector<std::string>{"a.png", "b c.png", "\xFF.png"}));
    const char nulSeparated[] = "two\nlines.png\0\0trailing\r\0";
    // The explicit length keeps the embedded zeros; minus 1 drops only the terminator the literal
    // adds.
    std::istringstream nul(std::string(nulSeparated, sizeof nulSeparated - 1));
    EXPECT_EQ(cli::ReadNames(nul, true), (std::vector<std::string>{"two\nlines.png", "trailing\r"}));
}

TEST(MemoryBudget, SizesAsUsersWriteThem) {
    const struct {
        const char* text;
        std::uint64_t bytes;  // 0: refused
    } cases[] = {
        {"65536", 65536}, {"400M", 400ull << 20}, {"2G", 2ull << 30}, {"1.5g", 3ull << 29}, {"512KiB", 512ull << 10},
        {"3MB", 3ull << 20}, {"1T", 1ull << 40}, {"0", 0}, {"-1G", 0}, {"lots", 0}, {"4X", 0}, {"", 0}, {"nan", 0},
    };
    // value_or(0) folds a refusal into 0, so the "0" row passes whether it is refused or parsed as
    // zero.
    for (const auto& c : cases) EXPECT_EQ(cli::ParseMemorySize(c.text).value_or(0), c.bytes) << c.text;
}

}  // namespace
