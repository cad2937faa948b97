// Export file names: safe for the file system and never shared.
#include "file_output/output_names.h"

#include <gtest/gtest.h>
#include <string>

using namespace Dendrix;

namespace
{

// Slashes, NUL, control characters and DEL become "_"; bytes above ASCII stay as they are, even
// when not valid UTF-8; an empty stem, or "." or ".." with no suffix, gets a leading "_".
TEST(OutputNamesTest, SafeFileName)
{
    using namespace std::string_literals;
    struct Case
    {
        const char* name;
        std::string stem, suffix, expected;
    };
    const Case cases[] = {
        {"plain", "States", ".png", "States.png"},
        {"unicode kept", "Zustände – 状態", ".svg", "Zustände – 状態.svg"},
        {"slash", "a/b/../c", ".gv", "a_b_.._c.gv"},
        {"nul", "a\0b"s, ".gv", "a_b.gv"},
        {"control characters", "tab\there\nnew\rline\x1b\x7f", ".png", "tab_here_new_line__.png"},
        {"bytes above ASCII kept", "caf\xc3\xa9 \xff", ".gv", "caf\xc3\xa9 \xff.gv"},
        {"empty", "", ".gv", "_.gv"},
        {"dot with suffix is a name", "..", ".png", "...png"},
        {"dot folder", ".", "", "_."},
        {"dot-dot folder", "..", "", "_.."},
        {"hidden stays", ".hidden", "", ".hidden"},
        {"backslash and spaces kept", " a\\b ", ".ps", " a\\b .ps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafeFileName(c.stem, c.suffix), c.expected);
    }
}

// The stem may take 255 − 5 = 250 bytes, but byte 250 is the first byte of an "é", so the cut
// falls at 249 bytes and the name is 254 bytes.
TEST(OutputNamesTest, LongNamesAreCutOnACharacterToFitTheFileSystem)
{
    // "x" and 200 two-byte characters: 401 bytes, cut to fit 255 with ".jpeg".
    std::string stem = "x";
    for (int i = 0; i < 200; ++i)
        stem += "é";
    const std::string name = SafeFileName(stem, ".jpeg");
    EXPECT_LE(name.size(), kMaxFileName);
    EXPECT_EQ(name.size(), 254u); // 250 bytes would split a character
    EXPECT_EQ(name.substr(name.size() - 5), ".jpeg");
    EXPECT_EQ(name.substr(0, 249), stem.substr(0, 249));

    const std::string ascii(300, 'x');
    // Pure ASCII cuts exactly: 255 − 4 = 251 bytes of stem.
    EXPECT_EQ(SafeFileName(ascii, ".png"), std::string(251, 'x') + ".png");
}

TEST(OutputNamesTest, ClashingNamesGetNumbersAndNothingIsHandedOutTwice)
{
    // Each Claim compares the safe name with every name this allocator has already handed out,
    // ignoring case, and appends " (n)" on a clash.
    NameAllocator names;
    EXPECT_EQ(names.Claim("graph", ".png"), "graph.png");
    EXPECT_EQ(names.Claim("graph", ".png"), "graph (2).png");
    EXPECT_EQ(names.Claim("Graph", ".png"), "Graph (3).png"); // case-insensitive disks
    // A different stem counts from 2 again, not 4.
    EXPECT_EQ(names.Claim("graph (2)", ".png"), "graph (2) (2).png");
    EXPECT_EQ(names.Claim("a/b", ".png"), "a_b.png");
    // "a_b" clashes because "a/b" was made into "a_b" above; likewise "_" clashes with the empty
    // stem.
    EXPECT_EQ(names.Claim("a_b", ".png"), "a_b (2).png");
    EXPECT_EQ(names.Claim("", ".png"), "_.png");
    EXPECT_EQ(names.Claim("_", ".png"), "_ (2).png");

    // A clash between two names cut to the limit still gives two names that fit.
    NameAllocator longNames;
    // Both stems cut to the same 255 bytes; the second must be cut further to make room for "
    // (2)".
    const std::string a = longNames.Claim(std::string(300, 'x') + "a", ".png");
    const std::string b = longNames.Claim(std::string(300, 'x') + "b", ".png");
    EXPECT_NE(a, b);
    EXPECT_LE(b.size(), kMaxFileName);
    EXPECT_EQ(b.substr(b.size() - 8), " (2).png");
}

} // namespace
