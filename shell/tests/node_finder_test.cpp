// Finding nodes by text: reading order, Unicode case folding, labels before
// names, stepping round at either end, and a new picture searched again.
#include "shell/node_finder.h"

#include <gtest/gtest.h>

using Dendrix::NodeFinder;
using Gdiplus::NodeRecord;

namespace
{

NodeRecord Node(const char* name, const char* label, double x, double y)
{
    return {QString::fromUtf8(name), QString::fromUtf8(label), QRectF(x - 20, y - 10, 40, 20)};
}

// The names of the matches from the current one on, `count` steps of Next.
std::vector<std::string> Walk(NodeFinder& finder, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(finder.Current() != nullptr ? finder.Current()->name.toStdString() : "-");
        finder.Next();
    }
    return names;
}

TEST(NodeFinder, MatchesComeInReadingOrderAndWrapAround)
{
    NodeFinder finder;
    // Drawn in another order: a row at y 30 (centres a pixel apart count as
    // one row), then rows at 100 and 170.
    finder.SetNodes({Node("low right", "x", 300, 170), Node("mid", "x", 120, 100),
                     Node("top right", "x", 400, 30.4), Node("low left", "x", 50, 170),
                     Node("top left", "x", 10, 29.6), Node("other", "y", 200, 30)});
    ASSERT_EQ(finder.Search(QStringLiteral("x")), 5);
    EXPECT_EQ(finder.CurrentIndex(), 0);
    EXPECT_EQ(Walk(finder, 6), (std::vector<std::string>{"top left", "top right", "mid", "low left",
                                                         "low right", "top left"}));
    // Back from the first is the last.
    finder.Search(QStringLiteral("x"));
    ASSERT_NE(finder.Previous(), nullptr);
    EXPECT_EQ(finder.Current()->name, QStringLiteral("low right"));
    EXPECT_EQ(finder.CurrentIndex(), 4);
    EXPECT_EQ(finder.Next()->name, QStringLiteral("top left"));
}

TEST(NodeFinder, ContainmentIgnoresCaseByUnicodeFolding)
{
    NodeFinder finder;
    finder.SetNodes({Node("n1", "Zustände", 0, 0), Node("n2", "ΟΔΟΣ", 0, 50),
                     Node("n3", "Straße 5", 0, 100), Node("n4", "İstanbul", 0, 150),
                     Node("n5", "plain ascii", 0, 200)});
    struct Case
    {
        const char* text;
        std::vector<std::string> found;
    } cases[] = {
        {"ZUSTÄNDE", {"n1"}},
        {"stände", {"n1"}},
        {"\u03bf\u03b4\u03bf\u03c3", {"n2"}}, // small sigma for the capital
        {"\u03bf\u03b4\u03bf\u03c2", {"n2"}}, // the final sigma folds as it does
        {"STRASSE", {}},                      // simple folding: ß is not "ss"
        {"straẞe", {"n3"}},                   // capital sharp s folds to ß
        {"PLAIN A", {"n5"}},
        {"ascii ", {}},
        {"e", {"n1", "n3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int count = finder.Search(QString::fromUtf8(c.text));
        EXPECT_EQ(count, int(c.found.size()));
        std::vector<std::string> found;
        for (int i = 0; i < count; ++i, finder.Next())
            found.push_back(finder.Current()->name.toStdString());
        EXPECT_EQ(found, c.found);
    }
}

// A node is found by its label; by its name only when the label has no
// text (label="", or a shape drawn without one).
TEST(NodeFinder, TheLabelIsSearchedAndTheNameOnlyWithoutOne)
{
    NodeFinder finder;
    finder.SetNodes({Node("start_node", "Begin here", 0, 0), Node("unlabelled", "", 0, 50)});
    EXPECT_EQ(finder.Search(QStringLiteral("start")), 0);
    EXPECT_EQ(finder.Search(QStringLiteral("begin")), 1);
    EXPECT_EQ(finder.Search(QStringLiteral("UNLABEL")), 1);
    EXPECT_EQ(finder.Current()->name, QStringLiteral("unlabelled"));
}

TEST(NodeFinder, NoTextOrNoMatchHasNoCurrentNode)
{
    NodeFinder finder;
    EXPECT_EQ(finder.Search(QStringLiteral("a")), 0); // no nodes at all
    finder.SetNodes({Node("a", "alpha", 0, 0)});
    for (const char* text : {"", "beta"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(finder.Search(QString::fromUtf8(text)), 0);
        EXPECT_EQ(finder.CurrentIndex(), -1);
        EXPECT_EQ(finder.Current(), nullptr);
        EXPECT_EQ(finder.Next(), nullptr);
        EXPECT_EQ(finder.Previous(), nullptr);
    }
}

TEST(NodeFinder, NewNodesAreSearchedForTheSameText)
{
    NodeFinder finder;
    finder.SetNodes({Node("a", "apple", 0, 0), Node("b", "pear", 0, 50)});
    ASSERT_EQ(finder.Search(QStringLiteral("pe")), 1);
    finder.SetNodes({Node("c", "peach", 0, 0), Node("d", "grape", 0, 50), Node("e", "fig", 0, 9)});
    EXPECT_EQ(finder.Text(), QStringLiteral("pe"));
    EXPECT_EQ(finder.MatchCount(), 2);
    EXPECT_EQ(finder.Current()->name, QStringLiteral("c"));
    finder.SetNodes({});
    EXPECT_EQ(finder.MatchCount(), 0);
    EXPECT_EQ(finder.Current(), nullptr);
}

} // namespace
