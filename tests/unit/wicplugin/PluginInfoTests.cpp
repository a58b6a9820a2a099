// The plug-in's self-description: version, description, the installed formats as mask and name
// pairs, and the rules for the caller's buffer.
#include <gtest/gtest.h>

#include "WicTestSupport.h"

#include <sstream>

using namespace wictest;

namespace {

// Pair number i, counted from 0, sits at info numbers 2 + 2i (masks) and 3 + 2i (name).
struct Pair {
    std::string masks, name;
};

// The length passed on must not exceed the 256 bytes of the local buffer. A result of 0 or less
// becomes an empty string, so callers cannot tell a refusal from an empty text.
std::string Info(const Plugin& plugin, int infoNo, int bufferLength = 255) {
    char buffer[256];
    const int n = plugin.GetPluginInfo(infoNo, buffer, bufferLength);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::vector<Pair> Pairs(const Plugin& plugin) {
    std::vector<Pair> pairs;
    for (int i = 2;; i += 2) {
        Pair p{Info(plugin, i), Info(plugin, i + 1)};
        // Either half being empty ends the list; without this the loop has no other end.
        if (p.masks.empty() || p.name.empty()) break;
        pairs.push_back(p);
    }
    return pairs;
}

// "*.jpg;*.jpeg" gives two parts. An empty string gives none, and a doubled semicolon gives an
// empty part, which the "*." check below would catch.
std::vector<std::string> Split(const std::string& masks) {
    std::vector<std::string> parts;
    std::stringstream in(masks);
    for (std::string part; std::getline(in, part, ';');) parts.push_back(part);
    return parts;
}

// Compares whole masks regardless of case, so "*.tiff" does not count as "*.tif".
bool Lists(const std::vector<Pair>& pairs, const std::string& mask) {
    for (const Pair& p : pairs)
        for (const std::string& m : Split(p.masks))
            if (_stricmp(m.c_str(), mask.c_str()) == 0) return true;
    return false;
}

}  // namespace

TEST(WicPluginInfo, NamesItselfAndListsTheInstalledFormatsButBmp) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    EXPECT_EQ(Info(plugin, 0), "00IN");
    EXPECT_EQ(Info(plugin, 1), "Quorvel WIC decoder 1.0");

    const std::vector<Pair> pairs = Pairs(plugin);
    EXPECT_TRUE(Lists(pairs, "*.png"));
    EXPECT_TRUE(Lists(pairs, "*.jpg"));
    EXPECT_TRUE(Lists(pairs, "*.gif"));
    EXPECT_TRUE(Lists(pairs, "*.tif"));
    EXPECT_FALSE(Lists(pairs, "*.bmp"));  // the program reads BMP itself
    for (const Pair& p : pairs)
        for (const std::string& m : Split(p.masks)) EXPECT_EQ(m.rfind("*.", 0), 0u) << p.masks;

    // The list ends with the first missing pair, and nothing answers past it or below 0.
    const int end = 2 + 2 * static_cast<int>(pairs.size());
    char buffer[8] = "xxxxxxx";
    // With four pairs, numbers 2 to 9 are taken and end is 10.
    EXPECT_EQ(plugin.GetPluginInfo(end, buffer, 8), 0);
    EXPECT_EQ(plugin.GetPluginInfo(end + 1, buffer, 8), 0);
    EXPECT_EQ(plugin.GetPluginInfo(-1, buffer, 8), 0);
    EXPECT_EQ(plugin.GetPluginInfo(1000, buffer, 8), 0);
}

TEST(WicPluginInfo, WritesAtMostTheBufferLessOneAndEndsWithNul) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    // A mask list cut short keeps whole masks only, so no caller registers a clipped extension.
    int jpegPair = -1;
    const std::vector<Pair> pairs = Pairs(plugin);
    // Finds "*.jpg" only in a list of several masks, first or later, because the cut-off cases
    // need a second mask to lose.
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].masks.rfind("*.jpg;", 0) == 0 || pairs[i].masks.find(";*.jpg") != std::string::npos)
            jpegPair = 2 + 2 * static_cast<int>(i);
    ASSERT_GE(jpegPair, 0);
    // Turns the info number back into an index: pair 3 has number 8, and 8 / 2 - 1 is 3.
    const std::string jpegMasks = pairs[static_cast<std::size_t>(jpegPair / 2 - 1)].masks;
    const std::string firstMask = jpegMasks.substr(0, jpegMasks.find(';'));

    // The length includes the closing NUL, so 4 leaves room for "00I". For a first mask "*.jpg", a
    // length of 9 has room for "*.jpg;*." but must yield "*.jpg", and a length of 5 must yield
    // nothing rather than "*.jp".
    const struct {
        int infoNo, bufferLength;
        std::string expected;
    } cases[] = {
        {0, 5, "00IN"},
        {0, 255, "00IN"},
        {0, 4, "00I"},
        {0, 1, ""},
        {1, 8, "Quorvel"},
        {jpegPair, static_cast<int>(jpegMasks.size()) + 1, jpegMasks},
        {jpegPair, static_cast<int>(firstMask.size()) + 4, firstMask},
        {jpegPair, static_cast<int>(firstMask.size()) + 1, firstMask},
        {jpegPair, static_cast<int>(firstMask.size()), ""},
    };
    for (const auto& c : cases) {
        std::string buffer(300, 'x');
        const int n = plugin.GetPluginInfo(c.infoNo, buffer.data(), c.bufferLength);
        SCOPED_TRACE("info " + std::to_string(c.infoNo) + ", buffer " + std::to_string(c.bufferLength));
        EXPECT_EQ(n, static_cast<int>(c.expected.size()));
        // Reading up to the NUL proves that one was written right after the text; otherwise the x
        // filling would show up here.
        EXPECT_EQ(std::string(buffer.c_str()), c.expected);
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.bufferLength)], 'x');  // nothing past the buffer
    }
    // A length of 0 has no room even for the NUL, so the byte must stay as it was.
    char untouched = 'x';
    EXPECT_EQ(plugin.GetPluginInfo(0, &untouched, 0), 0);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(plugin.GetPluginInfo(0, nullptr, 255), 0);
}
