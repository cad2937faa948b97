// The selected graph's way to the view, without a window around it: the
// display over a view, a messages bar, a status line and a find bar, fed
// with graphs read from a generated backup.
#include "catalogue/graph_file.h"
#include "shell/dendrix_view.h"
#include "shell/find_bar.h"
#include "shell/graph_display.h"
#include "shell/graph_messages_bar.h"
#include "shell/graph_status_line.h"
#include "shell/layout_runner.h"
#include "shell_test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

using namespace Dendrix;

namespace
{

class GraphDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.Write("{\"devices\": [{\"folder\": \"dev\", \"display_name\": \"Phone\", "
                   "\"entries\": [" +
                   ShellTest::Graph("small", ShellTest::kSmallGraph) + ", " +
                   ShellTest::Graph("wide", ShellTest::kWideGraph) + ", " +
                   ShellTest::Graph("broken", ShellTest::kBrokenGraph) + ", " +
                   ShellTest::Graph("slow", "digraph{}") + "]}]}");
        Put("slow", ShellTest::SlowGraph());
        pane.resize(600, 400);
        view = new CDendrixView(&pane);
        finder = new FindBar(view, &pane);
        messages = new GraphMessagesBar(&pane);
        auto* column = new QVBoxLayout(&pane);
        column->addWidget(finder);
        column->addWidget(view, 1);
        column->addWidget(messages);
        pane.show();
        display = std::make_unique<GraphDisplay>(
            runner, GraphDisplay::Panes{view, messages, &status, finder},
            [] { return QStringLiteral("nothing selected"); });
    }
    void TearDown() override { display.reset(); }

    void Put(const std::string& name, const std::string& text)
    {
        std::ofstream(root.Path() / "dev" / (name + ".mddata"), std::ios::binary) << text;
    }
    std::unique_ptr<GraphFile> Graph(const std::string& name)
    {
        return std::make_unique<GraphFile>(root.Path() / "dev" / name);
    }
    bool WaitForPicture()
    {
        return QTest::qWaitFor([&] { return !display->IsLayingOut(); }, 30000);
    }
    std::string Message() const { return view->Message().toStdString(); }

    ShellTest::BackupRoot root;
    LayoutRunner runner{Layout::DefaultSettings(1)};
    QWidget pane;
    CDendrixView* view = nullptr;
    FindBar* finder = nullptr;
    GraphMessagesBar* messages = nullptr;
    GraphStatusLine status;
    std::unique_ptr<GraphDisplay> display;
};

TEST_F(GraphDisplayTest, AGraphIsLaidOutThenDrawnWithItsFacts)
{
    QSignalSpy changed(display.get(), &GraphDisplay::Changed);
    const auto small = Graph("small");
    display->Show(small.get());
    EXPECT_TRUE(display->IsLayingOut());
    EXPECT_EQ(view->Picture(), nullptr);
    ASSERT_TRUE(WaitForPicture());
    ASSERT_NE(view->Picture(), nullptr);
    EXPECT_FALSE(view->LayoutProgressShown());
    EXPECT_TRUE(Message().empty());
    EXPECT_TRUE(status.text().contains(QStringLiteral("2 nodes"))) << status.text().toStdString();
    EXPECT_GE(changed.count(), 2); // the layout's start and the picture
}

TEST_F(GraphDisplayTest, TheSameTextIsNotLaidOutAgainAndAChangedOneKeepsTheZoom)
{
    const auto wide = Graph("wide");
    display->Show(wide.get());
    ASSERT_TRUE(WaitForPicture());
    const Gdiplus::Metafile* first = view->Picture();
    ASSERT_NE(first, nullptr);
    view->SetZoom(2.0);

    // Shown again (a refresh reselecting it): the same picture, at once.
    const auto again = Graph("wide");
    display->Show(again.get());
    EXPECT_FALSE(display->IsLayingOut());
    EXPECT_EQ(view->Picture(), first);

    // Its text changed: laid out again, opening at the zoom it had.
    Put("wide", std::string(ShellTest::kWideGraph).replace(0, 12, "digraph wid2"));
    display->Show(again.get());
    EXPECT_TRUE(display->IsLayingOut());
    ASSERT_TRUE(WaitForPicture());
    ASSERT_NE(view->Picture(), nullptr);
    EXPECT_DOUBLE_EQ(view->Zoom(), 2.0);

    // Another graph opens as a new graph does.
    const auto small = Graph("small");
    display->Show(small.get());
    ASSERT_TRUE(WaitForPicture());
    EXPECT_NE(view->Zoom(), 2.0);
}

TEST_F(GraphDisplayTest, WhyThereIsNoPicture)
{
    const auto broken = Graph("broken");
    display->Show(broken.get());
    ASSERT_TRUE(WaitForPicture());
    EXPECT_EQ(view->Picture(), nullptr);
    EXPECT_EQ(Message().rfind("The graph could not be drawn: ", 0), 0u) << Message();
    EXPECT_TRUE(status.text().isEmpty());

    // A record that can no longer be read says so without a layout.
    std::filesystem::remove(root.Path() / "dev" / "broken.mddata");
    display->Show(broken.get());
    EXPECT_FALSE(display->IsLayingOut());
    EXPECT_EQ(Message().rfind("The graph's backup record could not be read: ", 0), 0u) << Message();

    // No graph: the idle message.
    display->Show(nullptr);
    EXPECT_EQ(Message(), "nothing selected");
}

TEST_F(GraphDisplayTest, ASlowLayoutIsCancelledOrReplaced)
{
    const auto slow = Graph("slow");
    display->Show(slow.get());
    ASSERT_TRUE(display->IsLayingOut());
    // Its progress shows while it runs, and goes with the job.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->LayoutProgressShown(); }, 5000));
    display->Cancel();
    ASSERT_TRUE(WaitForPicture());
    EXPECT_FALSE(view->LayoutProgressShown());
    EXPECT_EQ(Message(), "Laying out slow was cancelled.");
    // The same text again (a refresh reselecting it) keeps what is shown
    // rather than starting the slow layout over.
    display->Show(slow.get());
    EXPECT_FALSE(display->IsLayingOut());
    EXPECT_EQ(Message(), "Laying out slow was cancelled.");

    // Replaced by another graph: only the other one's picture comes.
    const auto small = Graph("small");
    display->Show(small.get());
    ASSERT_TRUE(WaitForPicture());
    display->Show(slow.get());
    ASSERT_TRUE(display->IsLayingOut());
    display->Show(small.get());
    ASSERT_TRUE(WaitForPicture());
    ASSERT_NE(view->Picture(), nullptr);
    EXPECT_EQ(view->Picture()->GraphNodeCount(), 2);
    EXPECT_TRUE(Message().empty());

    // Cleared while laying out: the job ends and the idle message stays.
    display->Show(slow.get());
    ASSERT_TRUE(display->IsLayingOut());
    display->Show(nullptr);
    EXPECT_FALSE(display->IsLayingOut());
    EXPECT_EQ(view->Picture(), nullptr);
    EXPECT_EQ(Message(), "nothing selected");
    EXPECT_TRUE(QTest::qWaitFor([&] { return runner.IsIdle(); }, 10000));
    EXPECT_EQ(Message(), "nothing selected");
}

} // namespace
