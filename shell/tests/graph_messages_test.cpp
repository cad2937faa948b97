// Graphviz's messages in the window: the bar under the view appears for a
// graph that draws with warnings, says how many, unfolds them as plain text
// that can be copied, follows the selection and refreshes, and caps what it
// shows; a failed graph lists only what its reason leaves out.
#include "shell/dendrix_view.h"
#include "shell/graph_messages_bar.h"
#include "shell_test_support.h"

#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

using namespace Dendrix;
using ShellTest::FindItem;

namespace
{

// 300 nodes, each with an unknown colour of its own (Graphviz says so once
// per colour name).
std::string ManyColours()
{
    std::string text = "digraph many {";
    for (int i = 0; i < 300; ++i)
        text += " n" + std::to_string(i) + " [color=nocolour" + std::to_string(i) + "];";
    return text + " }";
}

TEST(ReadGraphMessagesTest, KeepsTheLinesWorthShowing)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string alreadySaid;
        QStringList lines;
    };
    const Case cases[] = {
        {"nothing", "", "", {}},
        {"blank lines and line ends",
         "Warning: a is not a known color.\r\n\n   \nWarning: using box for unknown shape s  \n",
         "",
         {"Warning: a is not a known color.", "Warning: using box for unknown shape s"}},
        {"no final line end", "Error: x", "", {"Error: x"}},
        {"what the reason says already",
         "Warning: a is not a known color.\nError: syntax error in line 1 near 'x'\n",
         "Error: syntax error in line 1 near 'x'\n",
         {"Warning: a is not a known color."}},
        {"the worker's own note",
         "Warning: big\ndendrix-layout: out of memory (4096 bytes could not be had)\n",
         "Graphviz ran out of memory while laying out this graph",
         {"Warning: big"}},
        {"UTF-8",
         "Warning: gr\xc3\xbcn is not a known color.\n",
         "",
         {QString::fromUtf8("Warning: gr\xc3\xbcn is not a known color.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GraphMessages messages = ReadGraphMessages(c.text, c.alreadySaid);
        EXPECT_EQ(messages.lines, c.lines);
        EXPECT_EQ(messages.count, c.lines.size());
    }
}

TEST(ReadGraphMessagesTest, ShowsABoundedPartOfAHugeText)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "Warning: c" + std::to_string(i) + " is not a known color.\n";
    const std::string longLine = "Warning: " + std::string(50000, 'x') + " is not a known color.";
    text = longLine + "\n" + text;
    const GraphMessages messages = ReadGraphMessages(text);
    EXPECT_EQ(messages.count, 100001);
    ASSERT_EQ(messages.lines.size(), GraphMessages::kShownLines);
    EXPECT_EQ(messages.lines.front().size(), GraphMessages::kShownLength + 1);
    EXPECT_TRUE(messages.lines.front().startsWith(QStringLiteral("Warning: xxx")));
    EXPECT_TRUE(messages.lines.front().endsWith(QChar(0x2026)));
    EXPECT_EQ(messages.lines.back(), QStringLiteral("Warning: c198 is not a known color."));

    // A cut never splits a character that takes two UTF-16 units.
    std::string emoji(GraphMessages::kShownLength - 1, 'y');
    for (int i = 0; i < 10; ++i)
        emoji += "\xf0\x9f\x8c\xb3"; // U+1F333, a surrogate pair in UTF-16
    const QString cut = ReadGraphMessages(emoji).lines.value(0);
    EXPECT_EQ(cut.size(), GraphMessages::kShownLength);
    EXPECT_EQ(cut.at(cut.size() - 2), QChar(u'y'));
    EXPECT_EQ(cut.back(), QChar(0x2026));
}

class GraphMessagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.Write("{\"devices\": [{\"folder\": \"dev\", \"display_name\": \"Phone\", "
                   "\"entries\": [" +
                   ShellTest::Graph("warns", "digraph g { a [color=nosuchcolour] }") + ", " +
                   ShellTest::Graph("clean", "digraph g { a -> b }") + ", " +
                   ShellTest::Graph("markup", "digraph g { a [color=\"<b>x</b>\"] }") + ", " +
                   ShellTest::Graph("many", ManyColours()) + ", " +
                   ShellTest::Graph("broken", "digraph g { a [color=nosuchcolour]; a -> ; }") +
                   ", " + ShellTest::Graph("crash", "digraph{}") + "]}]}");
        // Exact bytes: a warning, then a typo in a colour that crashes
        // Graphviz while it draws.
        std::ofstream(root.Path() / "dev" / "crash.mddata", std::ios::binary)
            << "digraph{b [color=nosuchcolour]; a[fillcolor=\"red;x\",style=filled]}\n";
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
        FindItem(frame->Tree(), QStringLiteral("Phone"))->setExpanded(true);
        bar = frame->Messages();
        toggle = bar->findChild<QPushButton*>(QStringLiteral("graphMessagesToggle"));
        list = bar->findChild<QPlainTextEdit*>(QStringLiteral("graphMessagesList"));
        ASSERT_NE(toggle, nullptr);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        if (frame)
            frame->close();
        frame.reset();
    }
    void Select(const char* name)
    {
        QTreeWidgetItem* item = FindItem(frame->Tree(), QString::fromUtf8(name));
        ASSERT_NE(item, nullptr) << name;
        frame->Tree()->setCurrentItem(item);
        ASSERT_TRUE(frame->WaitForLayouts());
    }
    std::string Shown() const { return list->toPlainText().toStdString(); }

    ShellTest::BackupRoot root;
    std::unique_ptr<CMainFrame> frame;
    GraphMessagesBar* bar = nullptr;
    QPushButton* toggle = nullptr;
    QPlainTextEdit* list = nullptr;
};

TEST_F(GraphMessagesTest, AWarningGraphShowsTheBarAndItsMessagesFollowTheSelection)
{
    EXPECT_FALSE(bar->isVisible()); // nothing selected yet
    Select("warns");
    ASSERT_NE(frame->View()->Picture(), nullptr);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->Summary(), QStringLiteral("1 Graphviz message"));
    EXPECT_FALSE(list->isVisible());
    // The bar sits under the view, across the whole pane.
    EXPECT_EQ(bar->width(), frame->View()->width());
    EXPECT_GE(bar->y(), frame->View()->geometry().bottom());

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(Shown(), "Warning: nosuchcolour is not a known color.");
    EXPECT_EQ(toggle->text(), QStringLiteral("Hide"));

    const int viewHeight = frame->View()->height();
    Select("clean");
    ASSERT_NE(frame->View()->Picture(), nullptr);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->View()->height() > viewHeight; }, 1000));

    // Back on the warning graph, the list is unfolded as it was left; the
    // keyboard reaches the button and folds it.
    Select("warns");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(list->isVisible());
    EXPECT_NE(toggle->focusPolicy() & Qt::TabFocus, 0);
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(toggle->text(), QStringLiteral("Show"));
}

TEST_F(GraphMessagesTest, TheListIsPlainTextThatCanBeCopied)
{
    Select("markup");
    ASSERT_TRUE(bar->isVisible());
    bar->SetExpanded(true);
    // A rich-text list would have taken the label's tags for markup.
    EXPECT_EQ(Shown(), "Warning: <b>x</b> is not a known color.");
    EXPECT_EQ(list->document()->toPlainText(), list->toPlainText());

    list->setFocus();
    QTest::keySequence(list, QKeySequence::SelectAll);
    // Ctrl+C is also the frame's Edit > Copy, which copies the picture:
    // the focused list takes the key and copies its text.
    for (const QKeySequence& copy :
         {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}) {
        SCOPED_TRACE(copy.toString().toStdString());
        QApplication::clipboard()->clear();
        QTest::keySequence(list, copy);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
                  "Warning: <b>x</b> is not a known color.");
    }
    // Read-only: typing changes nothing.
    QTest::keyClicks(list, "zz");
    EXPECT_EQ(Shown(), "Warning: <b>x</b> is not a known color.");
}

TEST_F(GraphMessagesTest, ManyMessagesAreCountedButOnlyTheFirstAreListed)
{
    Select("many");
    ASSERT_NE(frame->View()->Picture(), nullptr);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->Summary(), QStringLiteral("300 Graphviz messages"));
    const QStringList lines = list->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), GraphMessages::kShownLines + 1);
    for (qsizetype i = 0; i < GraphMessages::kShownLines; ++i)
        ASSERT_TRUE(lines[i].startsWith(QStringLiteral("Warning: nocolour")) &&
                    lines[i].endsWith(QStringLiteral(" is not a known color.")))
            << lines[i].toStdString();
    EXPECT_EQ(lines.back(), QStringLiteral("... and 100 more"));
}

TEST_F(GraphMessagesTest, ARefreshKeepsTheMessagesWithTheUnchangedPicture)
{
    Select("warns");
    ASSERT_TRUE(bar->isVisible());
    const Gdiplus::Metafile* picture = frame->View()->Picture();
    frame->RefreshCatalogue();
    EXPECT_FALSE(frame->IsLayingOut());
    EXPECT_EQ(frame->View()->Picture(), picture);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->Summary(), QStringLiteral("1 Graphviz message"));

    // The text changed: laid out again, and its messages replace the old.
    std::ofstream(root.Path() / "dev" / "warns.mddata", std::ios::binary)
        << "digraph g { a [color=nosuchcolour]; b [shape=nosuchshape] }";
    frame->RefreshCatalogue();
    EXPECT_TRUE(frame->IsLayingOut());
    EXPECT_FALSE(bar->isVisible()); // not the old graph's messages meanwhile
    ASSERT_TRUE(frame->WaitForLayouts());
    EXPECT_EQ(bar->Summary(), QStringLiteral("2 Graphviz messages"));
    EXPECT_NE(Shown().find("Warning: using box for unknown shape nosuchshape"), std::string::npos)
        << Shown();

    std::ofstream(root.Path() / "dev" / "warns.mddata", std::ios::binary) << "digraph g { a }";
    frame->RefreshCatalogue();
    ASSERT_TRUE(frame->WaitForLayouts());
    EXPECT_NE(frame->View()->Picture(), nullptr);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(GraphMessagesTest, AFailedGraphListsOnlyWhatItsReasonLeavesOut)
{
    struct Case
    {
        const char* graph;
        const char* reason; // in the view
        int count;          // in the bar; 0: no bar
    };
    // The crash's reason names the signal; what Graphviz said before it
    // (the colour it could not read) is only in the bar.
    for (const Case& c : {Case{"broken", "syntax error in line 1", 0},
                          Case{"crash", "Graphviz stopped while laying out this graph (", 2}}) {
        SCOPED_TRACE(c.graph);
        Select(c.graph);
        EXPECT_EQ(frame->View()->Picture(), nullptr);
        EXPECT_TRUE(frame->View()->Message().contains(QString::fromUtf8(c.reason)))
            << frame->View()->Message().toStdString();
        EXPECT_EQ(bar->isVisible(), c.count != 0);
        EXPECT_EQ(bar->Count(), c.count) << Shown();
        if (c.count != 0) {
            EXPECT_EQ(Shown(), "Warning: nosuchcolour is not a known color.\n"
                               "Error: Illegal length value in \"red;x\" color attribute");
        }
        // The reason is not scrolled: the view's extent is what is left
        // beside the bar, folded or unfolded.
        EXPECT_EQ(frame->View()->ScrollSize(), frame->View()->viewport()->size());
        for (const bool expanded : {true, false}) {
            bar->SetExpanded(expanded);
            EXPECT_EQ(frame->View()->ScrollSize(), frame->View()->viewport()->size()) << expanded;
        }
        Select("clean");
    }
}

} // namespace
