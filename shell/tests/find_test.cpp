// Finding a node in the window: a graph of 2,000 nodes laid out by the
// layout worker, searched through the find bar; the match is scrolled into
// the viewport and framed in orange; the keys (Ctrl+F, Enter, F3, Shift+F3,
// Escape) work from the keyboard; other graphs are searched again.
#include "gdiplus_plugin/gdiplus.h"
#include "shell/dendrix_view.h"
#include "shell/find_bar.h"
#include "shell_test_support.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <array>
#include <cmath>
#include <fstream>
#include <set>

using namespace Dendrix;
using ShellTest::FindItem;

namespace
{

// 40 chains of 50 nodes side by side: a picture far larger than the view
// both ways. Node n<i> is labelled "item <i>"; n7 has no label of its own.
std::string BigGraph()
{
    std::string text = "digraph big {\n";
    for (int i = 0; i < 2000; ++i)
        if (i != 7)
            text += "n" + std::to_string(i) + " [label=\"item " + std::to_string(i) + "\"];\n";
    for (int chain = 0; chain < 40; ++chain)
        for (int k = 0; k < 49; ++k)
            text += "n" + std::to_string(chain * 50 + k) + " -> n" +
                    std::to_string(chain * 50 + k + 1) + ";\n";
    return text + "}\n";
}

bool Orange(QRgb p)
{
    return qRed(p) > 220 && qGreen(p) > 110 && qGreen(p) < 170 && qBlue(p) < 60;
}

// How many orange pixels lie on each side of `box` (viewport pixels), in the
// band from the box's edge to 8 pixels outside it.
std::array<int, 4> OrangeAround(const QImage& shot, const QRectF& box)
{
    std::array<int, 4> sides{}; // left, top, right, bottom
    const QRect outer = box.toAlignedRect().adjusted(-8, -8, 8, 8) & shot.rect();
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (!Orange(shot.pixel(x, y)))
                continue;
            if (x < box.left())
                ++sides[0];
            else if (x > box.right())
                ++sides[2];
            if (y < box.top())
                ++sides[1];
            else if (y > box.bottom())
                ++sides[3];
        }
    return sides;
}

QImage Shot(CDendrixView* view)
{
    return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class FindTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.Write(
            "{\"devices\": [{\"folder\": \"dev\", \"display_name\": \"Phone\", "
            "\"entries\": [" +
            ShellTest::Graph("big", "digraph{}") + ", " +
            ShellTest::Graph("small", "digraph small { a [label=\"an item\"]; b; a -> b; }") +
            ", " + ShellTest::Graph("broken", ShellTest::kBrokenGraph) + "]}]}");
        std::ofstream(root.Path() / "dev" / "big.mddata", std::ios::binary) << BigGraph();
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
        FindItem(frame->Tree(), QStringLiteral("Phone"))->setExpanded(true);
        bar = frame->Finder();
        view = frame->View();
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
        ASSERT_TRUE(frame->WaitForLayouts(120000));
    }
    // The picture's record of the node named `name`.
    const Gdiplus::NodeRecord* Record(const QString& name) const
    {
        for (const Gdiplus::NodeRecord& node : view->Picture()->Nodes())
            if (node.name == name)
                return &node;
        return nullptr;
    }
    std::string Status() const { return bar->Status().toStdString(); }
    std::string ShownStatus() const
    {
        return bar->findChild<QLabel*>(QStringLiteral("findStatus"))->text().toStdString();
    }
    // The match is framed, in the viewport, with the frame's ink on all
    // four sides of it.
    void ExpectShown(const Gdiplus::NodeRecord& node)
    {
        ASSERT_TRUE(view->Highlight().has_value());
        EXPECT_EQ(*view->Highlight(), node.bounds);
        const QRectF where = view->PictureToViewport(node.bounds);
        EXPECT_TRUE(QRectF(view->viewport()->rect()).contains(where))
            << where.x() << "," << where.y() << " in " << view->viewport()->width() << "x"
            << view->viewport()->height();
        const std::array<int, 4> sides = OrangeAround(Shot(view), where);
        for (int side = 0; side < 4; ++side)
            EXPECT_GT(sides[std::size_t(side)], 10) << "side " << side;
    }

    ShellTest::BackupRoot root;
    std::unique_ptr<CMainFrame> frame;
    FindBar* bar = nullptr;
    CDendrixView* view = nullptr;
};

TEST_F(FindTest, AMatchInABigGraphIsScrolledIntoTheMiddleAndFramed)
{
    EXPECT_FALSE(frame->Action(ID_EDIT_FIND)->isEnabled()); // nothing to search yet
    Select("big");
    ASSERT_NE(view->Picture(), nullptr);
    EXPECT_EQ(view->Picture()->Nodes().size(), 2000u);
    EXPECT_EQ(view->Picture()->GraphNodeCount(), 2000);
    EXPECT_EQ(view->Picture()->GraphEdgeCount(), 40 * 49);
    ASSERT_TRUE(frame->Action(ID_EDIT_FIND)->isEnabled());
    const Gdiplus::NodeRecord* target = Record(QStringLiteral("n1234"));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->label, QStringLiteral("item 1234"));
    // Far from the top left corner the view starts at.
    EXPECT_FALSE(
        QRectF(view->viewport()->rect()).intersects(view->PictureToViewport(target->bounds)));

    frame->Action(ID_EDIT_FIND)->trigger();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_LT(bar->geometry().bottom(), view->geometry().top()); // above the view
    bar->TextField()->setText(QStringLiteral("ITEM 1234"));
    EXPECT_EQ(Status(), "1 of 1");
    EXPECT_EQ(ShownStatus(), "1 of 1");
    ExpectShown(*target);
    const QPointF middle = view->PictureToViewport(target->bounds).center();
    EXPECT_NEAR(middle.x(), view->viewport()->width() / 2.0, 2);
    EXPECT_NEAR(middle.y(), view->viewport()->height() / 2.0, 2);

    // A node without a label is found by its name.
    bar->TextField()->setText(QStringLiteral("n7"));
    EXPECT_EQ(Status(), "1 of 1");
    ExpectShown(*Record(QStringLiteral("n7")));

    bar->TextField()->setText(QStringLiteral("no such node"));
    EXPECT_EQ(ShownStatus(), "No match");
    EXPECT_FALSE(view->Highlight().has_value());
    EXPECT_FALSE(bar->findChild<QToolButton*>(QStringLiteral("findNext"))->isEnabled());
    bar->TextField()->clear();
    EXPECT_EQ(ShownStatus(), "");
}

// "item 12" is in n12, n120 to n129 and n1200 to n1299: 111 matches, met
// top to bottom and left to right, and the first again after the last.
TEST_F(FindTest, NextAndPreviousStepThroughEveryMatchInReadingOrder)
{
    Select("big");
    frame->OnEditFind();
    bar->TextField()->setText(QStringLiteral("item 12"));
    ASSERT_EQ(bar->Finder().MatchCount(), 111);
    ASSERT_EQ(Status(), "1 of 111");
    const QString first = bar->Finder().Current()->name;
    QPointF last(-1e9, -1e9);
    std::set<QString> seen;
    for (int i = 0; i < 111; ++i) {
        SCOPED_TRACE(i);
        const Gdiplus::NodeRecord* node = bar->Finder().Current();
        ASSERT_NE(node, nullptr);
        seen.insert(node->name);
        const QPointF at = node->bounds.center();
        EXPECT_TRUE(std::lround(at.y()) > std::lround(last.y()) ||
                    (std::lround(at.y()) == std::lround(last.y()) && at.x() > last.x()));
        last = at;
        if (i % 37 == 0)
            ExpectShown(*node);
        bar->FindNext();
    }
    EXPECT_EQ(seen.size(), 111u);
    EXPECT_EQ(Status(), "1 of 111");
    EXPECT_EQ(bar->Finder().Current()->name, first);
    bar->FindPrevious();
    EXPECT_EQ(Status(), "111 of 111");
    ExpectShown(*bar->Finder().Current());
}

TEST_F(FindTest, TheKeysOpenStepAndCloseTheBar)
{
    // Without a picture Ctrl+F does nothing.
    QTest::keyClick(frame.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(bar->isVisible());
    Select("big");
    frame->activateWindow();
    QApplication::setActiveWindow(frame.get());
    frame->Tree()->setFocus();
    QTest::keyClick(frame->Tree(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->TextField()->hasFocus(); }, 2000));
    QTest::keyClicks(bar->TextField(), QStringLiteral("item 4"));
    EXPECT_EQ(Status(), "1 of 111"); // item 4, 40 to 49, 400 to 499
    QTest::keyClick(bar->TextField(), Qt::Key_Return);
    EXPECT_EQ(Status(), "2 of 111");
    QTest::keyClick(bar->TextField(), Qt::Key_F3);
    EXPECT_EQ(Status(), "3 of 111");
    QTest::keyClick(bar->TextField(), Qt::Key_F3, Qt::ShiftModifier);
    QTest::keyClick(bar->TextField(), Qt::Key_F3, Qt::ShiftModifier);
    QTest::keyClick(bar->TextField(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(Status(), "111 of 111");
    ExpectShown(*bar->Finder().Current());
    // F3 works wherever the keyboard is in the window.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F3);
    EXPECT_EQ(Status(), "1 of 111");

    QTest::keyClick(bar->TextField(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(view->Highlight().has_value());
    EXPECT_EQ(OrangeAround(Shot(view), view->PictureToViewport(bar->Finder().Current()->bounds)),
              (std::array<int, 4>{}));
    // Reopened, the bar has its text selected, ready to be typed over, and
    // shows the first match again.
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->TextField()->selectedText(), QStringLiteral("item 4"));
    EXPECT_EQ(Status(), "1 of 111");
    ASSERT_TRUE(view->Highlight().has_value());
    QTest::keyClicks(bar->TextField(), QStringLiteral("item 1999"));
    EXPECT_EQ(Status(), "1 of 1");
    // The close button does what Escape does; F3 with the bar closed opens
    // it again.
    QTest::mouseClick(bar->findChild<QToolButton*>(QStringLiteral("findClose")), Qt::LeftButton);
    EXPECT_FALSE(bar->isVisible());
    QTest::keyClick(view, Qt::Key_F3);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(Status(), "1 of 1");
}

// The bar stays open across graphs: each new picture is searched for its
// text; a graph without a picture has nothing to find.
TEST_F(FindTest, AnotherGraphIsSearchedAgain)
{
    Select("big");
    frame->OnEditFind();
    bar->TextField()->setText(QStringLiteral("item"));
    EXPECT_EQ(Status(), "1 of 1999"); // n7 has no label
    Select("small");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(Status(), "1 of 1");
    ExpectShown(*Record(QStringLiteral("a")));
    Select("broken");
    EXPECT_EQ(view->Picture(), nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(ShownStatus(), "No match"); // no picture to find it in
    EXPECT_FALSE(view->Highlight().has_value());
    EXPECT_FALSE(frame->Action(ID_EDIT_FIND)->isEnabled());
    EXPECT_FALSE(frame->Action(ID_EDIT_REPEAT)->isEnabled());
    QTest::keyClick(frame.get(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(frame->Action(ID_LAYOUT_CANCEL)->isEnabled());
}

// The graph searched is removed from the backup: the view names it, the bar
// says there is no match, and the device stays open.
TEST_F(FindTest, AGraphGoneFromTheBackupIsSaidAndHasNoMatch)
{
    Select("small");
    frame->OnEditFind();
    bar->TextField()->setText(QStringLiteral("item"));
    ASSERT_EQ(Status(), "1 of 1");
    std::filesystem::remove(root.Path() / "dev" / "small.mdinfo");
    QCoreApplication::postEvent(frame.get(), new QEvent(CMainFrame::kRefreshEvent));
    QCoreApplication::processEvents();
    ASSERT_EQ(FindItem(frame->Tree(), QStringLiteral("small")), nullptr);
    EXPECT_EQ(view->Picture(), nullptr);
    EXPECT_EQ(view->Message(), QStringLiteral("\"small\" is no longer in the backup."));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->TextField()->text(), QStringLiteral("item"));
    EXPECT_EQ(ShownStatus(), "No match");
    EXPECT_FALSE(view->Highlight().has_value());
    EXPECT_TRUE(FindItem(frame->Tree(), QStringLiteral("Phone"))->isExpanded());
}

// Ctrl+F during a layout opens the bar at once; what is typed is searched
// when the picture comes.
TEST_F(FindTest, FindDuringALayoutSearchesThePictureWhenItComes)
{
    QTreeWidgetItem* big = FindItem(frame->Tree(), QStringLiteral("big"));
    ASSERT_NE(big, nullptr);
    frame->Tree()->setCurrentItem(big); // seconds of layout
    ASSERT_TRUE(frame->IsLayingOut());
    EXPECT_TRUE(frame->Action(ID_EDIT_FIND)->isEnabled());
    QTest::keyClick(frame.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar->isVisible());
    QTest::keyClicks(bar->TextField(), QStringLiteral("item"));
    EXPECT_EQ(bar->TextField()->text(), QStringLiteral("item"));
    ASSERT_TRUE(frame->WaitForLayouts(60000));
    ASSERT_NE(view->Picture(), nullptr);
    EXPECT_EQ(Status(), "1 of 1999");
    EXPECT_TRUE(view->Highlight().has_value());
}

// Escape stops a running layout first; the bar waits for a second Escape.
TEST_F(FindTest, EscapeStopsALayoutBeforeItClosesTheBar)
{
    Select("small");
    frame->OnEditFind();
    bar->TextField()->setText(QStringLiteral("item"));
    QTreeWidgetItem* big = FindItem(frame->Tree(), QStringLiteral("big"));
    ASSERT_NE(big, nullptr);
    frame->Tree()->setCurrentItem(big); // seconds of layout
    ASSERT_TRUE(frame->IsLayingOut());
    QTest::keyClick(bar->TextField(), Qt::Key_Escape);
    ASSERT_TRUE(frame->WaitForLayouts(5000));
    EXPECT_EQ(view->Message(), QStringLiteral("Laying out big was cancelled."));
    EXPECT_TRUE(bar->isVisible());
    QTest::keyClick(bar->TextField(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
}

// The view alone: centring stops at the picture's edges, and a new picture
// drops the frame.
TEST(FindView, CentringStopsAtTheEdgesAndANewPictureDropsTheFrame)
{
    CDendrixView view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto picture = std::make_unique<Gdiplus::Metafile>(3000.f, 2000.f);
    view.SetScrollSize(3000, 2000);
    view.SetPicture(std::move(picture));
    QCoreApplication::processEvents();
    const QSize client = view.viewport()->size();
    struct Case
    {
        const char* name;
        QRectF box;
        QPoint scroll;
    } cases[] = {
        {"middle", QRectF(1480, 990, 40, 20),
         QPoint(1500 - client.width() / 2, 1000 - client.height() / 2)},
        {"top left corner", QRectF(0, 0, 40, 20), QPoint(0, 0)},
        {"bottom right corner", QRectF(2960, 1980, 40, 20),
         QPoint(3000 - client.width(), 2000 - client.height())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.CenterOn(c.box);
        EXPECT_NEAR(view.ScrollPosition().x(), c.scroll.x(), 1);
        EXPECT_NEAR(view.ScrollPosition().y(), c.scroll.y(), 1);
        EXPECT_TRUE(QRectF(view.viewport()->rect()).contains(view.PictureToViewport(c.box)));
    }
    view.SetHighlight(QRectF(2960, 1980, 40, 20));
    const auto sides =
        OrangeAround(Shot(&view), view.PictureToViewport(QRectF(2960, 1980, 40, 20)));
    EXPECT_GT(sides[0], 10);
    EXPECT_GT(sides[1], 10);
    view.SetPicture(std::make_unique<Gdiplus::Metafile>(3000.f, 2000.f));
    EXPECT_FALSE(view.Highlight().has_value());
    EXPECT_EQ(OrangeAround(Shot(&view), view.PictureToViewport(QRectF(2960, 1980, 40, 20))),
              (std::array<int, 4>{}));
}

} // namespace
