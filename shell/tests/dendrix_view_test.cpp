// The graph view with real pictures: Graphviz lays out DOT graphs and our
// renderer records them; checked through the view's own pixels.
#include "shell/dendrix_view.h"
#include "shell_test_support.h"

#include "dendrix_testing/laid_out.h"
#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"

#include <QImage>
#include <QScrollBar>
#include <QTest>

using namespace Dendrix;

namespace
{

using Dendrix::Testing::LaidOutPicture;

// The bounding box of the dark pixels (the drawing's ink) of the viewport.
QRect InkBox(const QImage& image)
{
    // Starts null and stays null when no pixel is dark, which the tests read as nothing drawn. A
    // pixel counts as ink when its grey value is below 100.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                box |= QRect(x, y, 1, 1);
    return box;
}

QImage Shot(CDendrixView& view)
{
    // Converting to RGB32 lets pixel() values be compared directly with QColors.
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class ViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Shown and exposed before each test, so scroll-bar visibility and grabs reflect a real
        // layout.
        view.resize(600, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void Show(const char* dot)
    {
        auto picture = LaidOutPicture(dot);
        ASSERT_NE(picture, nullptr);
        view.SetPicture(std::move(picture));
        // Lets the view take the new scroll size and repaint before the test looks at it.
        QCoreApplication::processEvents();
    }
    // At its own size, as a picture wider than the pane does not open.
    void ShowActualSize(const char* dot)
    {
        Show(dot);
        view.ZoomActualSize();
        QCoreApplication::processEvents();
    }
    CDendrixView view;
};

TEST_F(ViewTest, NoPictureShowsTheWindowColourWithoutScrollBars)
{
    // With no picture the scroll extent equals the viewport, even after a resize, so no scroll bar
    // appears.
    EXPECT_EQ(view.ScrollSize(), view.viewport()->size());
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view.verticalScrollBar()->isVisible());
    view.resize(view.size() / 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.ScrollSize(), view.viewport()->size());
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    const QImage shot = Shot(view);
    const QColor base = view.viewport()->palette().color(QPalette::Base);
    EXPECT_EQ(QColor(shot.pixel(5, 5)), base);
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), base);
    EXPECT_TRUE(InkBox(shot).isNull());
}

TEST_F(ViewTest, ASmallPictureIsCentredBothWaysOnWhite)
{
    Show(ShellTest::kSmallGraph);
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view.verticalScrollBar()->isVisible());
    const QSize client = view.viewport()->size();
    const QSize size = view.ScrollSize();
    // Half the spare space each way. For example, a 598×398 viewport and a 200×100 picture give an
    // origin of (199, 149).
    EXPECT_EQ(view.PictureOrigin(),
              QPointF((client.width() - size.width()) * 0.5, (client.height() - size.height()) * 0.5));
    const QImage shot = Shot(view);
    const QRect ink = InkBox(shot);
    ASSERT_FALSE(ink.isNull());
    // The ink sits inside the picture's frame, which sits in the middle.
    const QRectF frame(view.PictureOrigin(), QSizeF(size));
    // One pixel of slack on each side admits ink that touches the frame's edge.
    EXPECT_TRUE(frame.adjusted(-1, -1, 1, 1).contains(QRectF(ink)));
    EXPECT_NEAR(ink.center().x(), client.width() / 2.0, 3);
    EXPECT_NEAR(ink.center().y(), client.height() / 2.0, 3);
    // Inside the view the area around a picture is white, not the Base colour seen when there is
    // no picture.
    EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(Qt::white));
    EXPECT_EQ(QColor(shot.pixel(client.width() - 3, client.height() - 3)), QColor(Qt::white));
}

TEST_F(ViewTest, AWidePictureScrollsAcrossOnlyAndIsCentredDown)
{
    ShowActualSize(ShellTest::kWideGraph);
    ASSERT_GT(view.ScrollSize().width(), view.viewport()->width());
    ASSERT_LT(view.ScrollSize().height(), view.viewport()->height());
    EXPECT_TRUE(view.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view.verticalScrollBar()->isVisible());
    // The origin is 0 along the axis that scrolls and centred along the other.
    EXPECT_EQ(view.PictureOrigin().x(), 0.0);
    EXPECT_EQ(view.PictureOrigin().y(),
              (view.viewport()->height() - view.ScrollSize().height()) * 0.5);
    const QRect ink = InkBox(Shot(view));
    ASSERT_FALSE(ink.isNull());
    EXPECT_NEAR(ink.center().y(), view.viewport()->height() / 2.0, 3);
    EXPECT_LT(ink.left(), 20); // the left edge of the picture is at the pane's edge
}

TEST_F(ViewTest, ScrollingMovesTheDrawingAndANewPictureStartsTopLeft)
{
    ShowActualSize(ShellTest::kWideGraph);
    const QRect before = InkBox(Shot(view));
    view.horizontalScrollBar()->setValue(100);
    QCoreApplication::processEvents();
    const QRect after = InkBox(Shot(view));
    EXPECT_EQ(view.ScrollPosition(), QPoint(100, 0));
    // Scrolling across moves the ink sideways but leaves its top where it was.
    EXPECT_NEAR(after.top(), before.top(), 1);
    EXPECT_FALSE(after == before);

    // A picture set again starts at the top left, even when it is the same graph.
    Show(ShellTest::kWideGraph);
    EXPECT_EQ(view.ScrollPosition(), QPoint(0, 0));
}

TEST_F(ViewTest, AResizedPaneRecentresThePicture)
{
    Show(ShellTest::kSmallGraph);
    view.resize(900, 700);
    QCoreApplication::processEvents();
    const QRect ink = InkBox(Shot(view));
    ASSERT_FALSE(ink.isNull());
    EXPECT_NEAR(ink.center().x(), view.viewport()->width() / 2.0, 3);
    EXPECT_NEAR(ink.center().y(), view.viewport()->height() / 2.0, 3);
}

TEST_F(ViewTest, StepsAreAHundredthAndATenthOfTheExtent)
{
    struct Case
    {
        QSize extent, line, page;
    };
    // Each step is the extent divided by 100 or by 10, rounded down, and at least 1. For example,
    // width 5 gives 5/100 = 0 → 1 and 5/10 = 0 → 1; height 50 gives 0 → 1 and 5.
    const Case cases[] = {
        {{1234, 5678}, {12, 56}, {123, 567}},
        {{2000, 1000}, {20, 10}, {200, 100}},
        {{5, 50}, {1, 1}, {1, 5}},
        {{0, 0}, {1, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extent.width());
        view.SetScrollSize(c.extent.width(), c.extent.height());
        EXPECT_EQ(view.LineStep(), c.line);
        EXPECT_EQ(view.PageStep(), c.page);
    }
    // With a 5000×3000 extent, one page down moves 300 and one line right moves 50; one page up
    // from 300 returns to 0.
    view.SetScrollSize(5000, 3000);
    view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    view.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(view.ScrollPosition(), QPoint(50, 300));
    view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(view.ScrollPosition(), QPoint(50, 0));
}

TEST_F(ViewTest, TheMessageShowsInPlaceOfAPicture)
{
    view.SetMessage(QStringLiteral("The graph could not be drawn: syntax error"));
    // The scroll size gives the view an area to paint in; the message must then show as ink.
    view.SetScrollSize(view.viewport()->width(), view.viewport()->height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(InkBox(Shot(view)).isNull());
}

} // namespace
