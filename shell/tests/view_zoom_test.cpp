// The view's zoom with real pictures: the commands and their stops, the
// extent, ranges and steps that follow, the zoom a new graph opens at, Ctrl
// with the wheel around the pointer, sharpness at every zoom, repaints after
// scrolling; and in the window, the View menu's commands and keys and what
// a refresh does to the zoom.
#include "shell/dendrix_view.h"
#include "shell_test_support.h"

#include "dendrix_testing/laid_out.h"
#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"

#include <QAction>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

using namespace Dendrix;
using ShellTest::FindItem;

namespace
{

// Wider than the test pane but fitting it at more than a quarter.
const char* const kMediumGraph =
    "digraph medium { rankdir=LR; node [shape=box]; a -> b -> c -> d -> e -> f -> g -> h; }";

// So wide that fitting it would go below a quarter.
std::string HugeGraph()
{
    // Chains n0 to n44 left to right, so the picture grows in width with every node and its height
    // stays one box.
    std::string dot = "digraph huge { rankdir=LR; node [shape=box]; n0";
    for (int i = 1; i < 45; ++i)
        dot += " -> n" + std::to_string(i);
    return dot + "; }";
}

// Larger than the test pane both ways, even a stop below its own size.
std::string BigGraph()
{
    // Five separate chains, a0 to a9 through e0 to e9, of three-by-one-and-a-half-inch boxes; each
    // chain runs down, and the chains stand side by side.
    std::string dot = "digraph big { node [shape=box width=3 height=1.5];";
    for (char column : {'a', 'b', 'c', 'd', 'e'}) {
        dot += std::string(" ") + column + "0";
        for (int row = 1; row < 10; ++row)
            dot += std::string(" -> ") + column + std::to_string(row);
        dot += ";";
    }
    return dot + " }";
}

using Dendrix::Testing::LaidOutPicture;

// Grabbing the viewport repaints it into a pixmap; converting to RGB32 lets pixel() values be
// compared exactly with images filled and painted the same way.
QImage Shot(CDendrixView& view)
{
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts the pixels that differ between two shots; a size mismatch counts every pixel of the
// first, so any mismatch shows as a large number.
int Differing(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return count;
}

// Sends the wheel turn synchronously to the viewport with an angle delta of `delta` on the
// vertical axis (120 is one notch) and no pixel delta; processing events afterwards lets the
// repaints and scrolls it posted run.
void Wheel(CDendrixView& view, QPointF at, int delta, Qt::KeyboardModifiers modifiers)
{
    QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &event);
    QCoreApplication::processEvents();
}

// Shows a bare view at 600 by 400 so that scroll bars, fits and pointer positions behave as in a
// real window; the viewport itself may be smaller once frame and bars are taken out.
class ZoomTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(600, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Hands the laid-out picture to the view, which then owns it; the returned pointer is the
    // view's own and is null when the graph could not be laid out.
    const Gdiplus::Metafile* Show(const std::string& dot)
    {
        auto picture = LaidOutPicture(dot);
        if (!picture)
            return nullptr;
        view.SetPicture(std::move(picture));
        QCoreApplication::processEvents();
        return view.Picture();
    }
    // The extent, scroll ranges and steps that go with the zoom.
    void ExpectExtentFollowsTheZoom()
    {
        const Gdiplus::Metafile* picture = view.Picture();
        ASSERT_NE(picture, nullptr);
        const QSize extent(int(std::lround(picture->FrameWidth() * view.Zoom())),
                           int(std::lround(picture->FrameHeight() * view.Zoom())));
        EXPECT_EQ(view.ScrollSize(), extent);
        const QSize client = view.viewport()->size();
        // A picture narrower than the client has no scroll range, so the maximum is clamped to 0
        // rather than going negative.
        EXPECT_EQ(view.horizontalScrollBar()->maximum(), std::max(extent.width() - client.width(), 0));
        EXPECT_EQ(view.verticalScrollBar()->maximum(), std::max(extent.height() - client.height(), 0));
        EXPECT_EQ(view.LineStep(),
                  QSize(std::max(extent.width() / 100, 1), std::max(extent.height() / 100, 1)));
        EXPECT_EQ(view.PageStep(),
                  QSize(std::max(extent.width() / 10, 1), std::max(extent.height() / 10, 1)));
        EXPECT_EQ(view.horizontalScrollBar()->isVisible(), extent.width() > client.width());
        EXPECT_EQ(view.verticalScrollBar()->isVisible(), extent.height() > client.height());
    }
    CDendrixView view;
};

TEST_F(ZoomTest, CommandsStepThroughTheStopsWithinTheLimits)
{
    ASSERT_TRUE(Show(BigGraph()));
    // The spy records every ZoomChanged emission with its arguments; back().front() is the zoom
    // carried by the latest one.
    QSignalSpy changes(&view, &CDendrixView::ZoomChanged);
    const double fit = view.FitZoom();
    // Keeping the fit below a half puts it under the 2/3 stop, so Fit to Window changes the zoom
    // and Zoom In from it must land on a stop rather than a step from the fit.
    ASSERT_LT(fit, 0.5);
    double fitStopAbove = 0;
    // Takes the first stop in ZoomStops' order that exceeds the fit by more than a millionth, so a
    // fit that equals a stop up to rounding is not counted as below it.
    for (double stop : CDendrixView::ZoomStops())
        if (fitStopAbove == 0 && stop > fit * 1.000001)
            fitStopAbove = stop;
    struct Step
    {
        const char* name;
        std::function<void()> command;
        double zoom;
    };
    // Each step starts from the zoom the previous one left, so the order matters: the limits are
    // probed by SetZoom clamping 50 to 8 and 0.001 to 0.05, then by Zoom In and Zoom Out doing
    // nothing there.
    const Step steps[] = {
        {"Actual Size", [&] { view.ZoomActualSize(); }, 1.0},
        {"Zoom In", [&] { view.ZoomIn(); }, 1.25},
        {"Zoom In again", [&] { view.ZoomIn(); }, 1.5},
        {"Zoom Out", [&] { view.ZoomOut(); }, 1.25},
        {"Zoom Out again", [&] { view.ZoomOut(); }, 1.0},
        {"Zoom Out below actual size", [&] { view.ZoomOut(); }, 2.0 / 3},
        {"Fit to Window", [&] { view.ZoomToFit(); }, fit},
        {"Zoom In from a fit between stops", [&] { view.ZoomIn(); }, fitStopAbove},
        {"far above the most", [&] { view.SetZoom(50); }, 8.0},
        {"Zoom In at the most", [&] { view.ZoomIn(); }, 8.0},
        {"Zoom Out from the most", [&] { view.ZoomOut(); }, 6.0},
        {"far below the least", [&] { view.SetZoom(0.001); }, 0.05},
        {"Zoom Out at the least", [&] { view.ZoomOut(); }, 0.05},
        {"Zoom In from the least", [&] { view.ZoomIn(); }, 0.075},
    };
    // The first comparison is against the zoom the graph opened at, not against 1.
    double before = view.Zoom();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const qsizetype signalled = changes.size();
        step.command();
        QCoreApplication::processEvents();
        EXPECT_NEAR(view.Zoom(), step.zoom, 1e-9);
        ExpectExtentFollowsTheZoom();
        // A command that leaves the zoom as it was must emit nothing, as Zoom In at 8 and Zoom Out
        // at 0.05 do; a change must emit once, carrying the new zoom.
        if (view.Zoom() != before) {
            ASSERT_EQ(changes.size(), signalled + 1);
            EXPECT_EQ(changes.back().front().toDouble(), view.Zoom());
        } else {
            EXPECT_EQ(changes.size(), signalled);
        }
        before = view.Zoom();
    }
}

TEST_F(ZoomTest, FitShowsTheWholePictureCentredAndZoomKeepsTheMiddle)
{
    ASSERT_TRUE(Show(BigGraph()));
    view.ZoomActualSize();
    // Puts picture point (500, 700) at viewport point (300, 200), somewhere in the middle, so that
    // zooming from there has room to scroll both ways.
    view.ScrollPicturePointTo(QPointF(500, 700), QPointF(300, 200));
    QCoreApplication::processEvents();
    const QPointF middle = QRectF(view.viewport()->rect()).center();
    const QPointF before = view.ViewportToPicture(middle);
    view.ZoomIn();
    QCoreApplication::processEvents();
    // One pixel of slack allows for scroll positions being whole pixels.
    EXPECT_NEAR(view.PictureToViewport(before).x(), middle.x(), 1.0);
    EXPECT_NEAR(view.PictureToViewport(before).y(), middle.y(), 1.0);

    // Fitting must drop both scroll bars and leave the extent checks true at the fitted zoom.
    view.ZoomToFit();
    QCoreApplication::processEvents();
    ExpectExtentFollowsTheZoom();
    const QSize client = view.viewport()->size();
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view.verticalScrollBar()->isVisible());
    // One side fills the pane; the picture sits in the middle.
    const QRectF shown = view.PictureToViewport(
        QRectF(0, 0, view.Picture()->FrameWidth(), view.Picture()->FrameHeight()));
    // At a fit exactly one scale limits, so either the width or the height meets the client within
    // a pixel while the other falls short and is centred.
    EXPECT_TRUE(std::abs(shown.width() - client.width()) <= 1 ||
                std::abs(shown.height() - client.height()) <= 1);
    EXPECT_NEAR(shown.center().x(), client.width() / 2.0, 1);
    EXPECT_NEAR(shown.center().y(), client.height() / 2.0, 1);
}

TEST_F(ZoomTest, ANewGraphOpensAtItsSizeFittedOrFromTheTopLeft)
{
    // Each case expects a different opening: small fits and opens at 1, medium is fitted, and huge
    // would fit below the least opening fit and so opens at 1.
    struct Case
    {
        const char* name;
        std::string dot;
        bool fitted;
    };
    const Case cases[] = {
        {"small", ShellTest::kSmallGraph, false},
        {"medium", kMediumGraph, true},
        {"huge", HugeGraph(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From a zoom and position the previous graph was left at.
        if (view.Picture() != nullptr) {
            view.SetZoom(3.0);
            view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
        }
        const Gdiplus::Metafile* picture = Show(c.dot);
        ASSERT_NE(picture, nullptr);
        // The size the viewport would have with no scroll bars, against which fitting is judged.
        const QSize available = view.maximumViewportSize();
        const bool fits =
            picture->Width() <= available.width() && picture->Height() <= available.height();
        const double fit = std::min(available.width() / double(picture->FrameWidth()),
                                    available.height() / double(picture->FrameHeight()));
        EXPECT_EQ(fits, std::string(c.name) == "small");
        // Confirms the fixtures are what the cases assume, so a change in layout sizes shows here
        // rather than as a wrong zoom below.
        EXPECT_EQ(fit >= CDendrixView::kLeastOpeningFit, std::string(c.name) != "huge");
        EXPECT_NEAR(view.Zoom(), c.fitted ? fit : 1.0, 1e-9);
        EXPECT_EQ(view.ScrollPosition(), QPoint(0, 0));
        ExpectExtentFollowsTheZoom();
        // The huge graph opens from its left edge; the others, fitted or small, need no horizontal
        // bar.
        if (std::string(c.name) == "huge")
            EXPECT_EQ(view.PictureToViewport(QPointF(0, 0)).x(), 0.0);
        else
            EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    }
}

// A binary tree eight levels deep of wide boxes: far too wide to be fitted,
// with its root in the middle of the top.
std::string WideTree()
{
    // Node t(i) hangs under t((i - 1) / 2): t1 and t2 under t0, t3 and t4 under t1, and so on up
    // to t254, giving 255 nodes in eight full levels.
    std::string dot = "digraph tree { node [shape=box width=2]; ";
    for (int i = 1; i < 255; ++i)
        dot += "t" + std::to_string((i - 1) / 2) + " -> t" + std::to_string(i) + "; ";
    return dot + "}";
}

TEST_F(ZoomTest, ATooLargeGraphOpensAtItsSizeAroundItsTopNode)
{
    const Gdiplus::Metafile* picture = Show(WideTree());
    ASSERT_NE(picture, nullptr);
    // The fit falling below the least opening fit is what makes the view open at 1 rather than
    // fitted.
    ASSERT_LT(view.FitZoom(), CDendrixView::kLeastOpeningFit);
    EXPECT_EQ(view.Zoom(), 1.0);
    // TopNode must pick the tree's root, t0, which the view then centres horizontally.
    const Gdiplus::NodeRecord* root = CDendrixView::TopNode(*picture);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name, QStringLiteral("t0"));
    // The root is in the middle, the top of the drawing in view, and the
    // view shows ink (the top left corner would show none).
    const QRectF shown = view.PictureToViewport(root->bounds);
    EXPECT_NEAR(shown.center().x(), view.viewport()->width() / 2.0, 1);
    // The vertical scroll stays at the top while the horizontal one has moved right to bring the
    // root to the middle.
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    EXPECT_GT(view.horizontalScrollBar()->value(), 0);
    ExpectExtentFollowsTheZoom();
    // Counting non-white pixels tells a view of drawn nodes from one of empty page; more than 100
    // rules out a few stray pixels.
    const QRgb background = qRgb(255, 255, 255); // the drawing's page
    const auto ink = [&] {
        const QImage shot = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int pixels = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                pixels += shot.pixel(x, y) != background;
        return pixels;
    };
    EXPECT_GT(ink(), 100);

    // From its top left corner, where it used to open, the root is far out
    // of sight.
    view.horizontalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    // At the picture's left edge the root lies wholly outside the viewport, which is why the view
    // scrolls to it on opening.
    EXPECT_FALSE(QRectF(view.viewport()->rect()).intersects(view.PictureToViewport(root->bounds)));
}

TEST_F(ZoomTest, CtrlWheelZoomsAroundThePointer)
{
    ASSERT_TRUE(Show(BigGraph()));
    view.ZoomActualSize();
    // Starts at actual size with picture point (520, 640) near the viewport's middle, leaving
    // scroll room around each pointer position used below.
    view.ScrollPicturePointTo(QPointF(520, 640), QPointF(300, 200));
    QCoreApplication::processEvents();
    struct Turn
    {
        const char* name;
        QPointF at;
        std::vector<int> deltas;
        double zoom;
    };
    // Notches of 120 move one stop each; the 30s add up, so three of them leave the zoom at 2/3
    // and the fourth completes a notch and moves it to 1.
    const Turn turns[] = {
        {"a notch up", {170, 120}, {120}, 1.25},
        {"two notches down", {200, 300}, {-240}, 2.0 / 3},
        {"a fine wheel's quarter notches", {60, 330}, {30, 30, 30}, 2.0 / 3},
        {"... and the fourth", {60, 330}, {30}, 1.0},
        {"a notch up near a corner", {5, 5}, {120}, 1.25},
        // The picture's left edge cannot come right of the pane's.
        {"two notches down at the right", {590, 200}, {-240}, 2.0 / 3},
    };
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.name);
        // The picture point under the pointer before the turn, which the turn should keep under
        // it.
        const QPointF under = view.ViewportToPicture(turn.at);
        for (int delta : turn.deltas)
            Wheel(view, turn.at, delta, Qt::ControlModifier);
        EXPECT_NEAR(view.Zoom(), turn.zoom, 1e-9);
        ExpectExtentFollowsTheZoom();
        // The point stays under the pointer, unless the scroll range stops
        // it: then the view is at the range's end.
        const QPointF now = view.PictureToViewport(under);
        const QScrollBar* bars[] = {view.horizontalScrollBar(), view.verticalScrollBar()};
        const double moved[] = {now.x() - turn.at.x(), now.y() - turn.at.y()};
        // Counts the axes on which the point drifted by more than a pixel; each such axis must
        // have its scroll bar at the end the drift points to.
        int stopped = 0;
        for (int axis = 0; axis < 2; ++axis) {
            SCOPED_TRACE(axis);
            if (std::abs(moved[axis]) <= 1.0)
                continue;
            ++stopped;
            EXPECT_EQ(bars[axis]->value(),
                      moved[axis] < 0 ? bars[axis]->minimum() : bars[axis]->maximum());
        }
        // Only the turn at the right edge may hit the end of a scroll range, and on one axis only.
        EXPECT_EQ(stopped, std::string(turn.name) == "two notches down at the right" ? 1 : 0);
    }
    // Without Ctrl the wheel scrolls and the zoom stays.
    const QPoint position = view.ScrollPosition();
    Wheel(view, QPointF(300, 200), -120, Qt::NoModifier);
    // Exact comparison: the zoom must remain the very stop the Ctrl turns left it at.
    EXPECT_EQ(view.Zoom(), 2.0 / 3);
    EXPECT_GT(view.ScrollPosition().y(), position.y());
}

TEST_F(ZoomTest, EveryZoomIsDrawnFromTheRecordingNotScaledUp)
{
    ASSERT_TRUE(Show(ShellTest::kSmallGraph));
    // Both enlarging and shrinking zooms are checked, and 2.5 is not a whole factor.
    for (const double zoom : {4.0, 0.5, 2.5}) {
        SCOPED_TRACE(zoom);
        view.SetZoom(zoom);
        QCoreApplication::processEvents();
        const QImage shot = Shot(view);
        QImage drawn(shot.size(), QImage::Format_RGB32);
        drawn.fill(Qt::white);
        {
            QPainter painter(&drawn);
            // The expected image replays the recording through the view's own transform, passed
            // through ShellTest::OnWholeDevicePixels with 1, and must match the shot pixel for
            // pixel.
            painter.setTransform(
                ShellTest::OnWholeDevicePixels(view.PictureToViewportTransform(), 1));
            view.Picture()->Play(painter);
        }
        EXPECT_EQ(Differing(shot, drawn), 0);
        // Only above 1 does scaling up a bitmap blur; over 500 differing pixels shows the view did
        // not draw that way.
        if (zoom > 1) {
            // The picture at its own size scaled up is another, blurred image.
            const Gdiplus::Metafile& picture = *view.Picture();
            QImage own(picture.Width(), picture.Height(), QImage::Format_RGB32);
            own.fill(Qt::white);
            {
                QPainter painter(&own);
                picture.Play(painter);
            }
            QImage scaled(shot.size(), QImage::Format_RGB32);
            scaled.fill(Qt::white);
            {
                QPainter painter(&scaled);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.setTransform(view.PictureToViewportTransform());
                painter.drawImage(QPointF(0, 0), own);
            }
            EXPECT_GT(Differing(shot, scaled), 500);
        }
    }
}

TEST_F(ZoomTest, TheScreenAfterScrollingIsWhatAFullRepaintDraws)
{
    // Scrolling moves the pixels already shown and paints the strip that
    // comes into view: what the window shows must be a whole repaint's.
    ASSERT_TRUE(Show(BigGraph()));
    // At 1.5 the big graph scrolls both ways, so every move below reaches new strips.
    view.SetZoom(1.5);
    QCoreApplication::processEvents();
    QScreen* screen = view.screen();
    ASSERT_NE(screen, nullptr);
    const QPoint moves[] = {{0, 37}, {53, 0}, {-20, 11}, {7, -90}, {300, 200}};
    for (const QPoint move : moves) {
        // The trace encodes the move as x times 1000 plus y, so {-20, 11} shows as -19989.
        SCOPED_TRACE(move.x() * 1000 + move.y());
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + move.x());
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + move.y());
        QCoreApplication::processEvents();
        // grabWindow takes window coordinates, so the viewport's corner is mapped into the window
        // before reading what is on screen.
        const QPoint corner = view.viewport()->mapTo(view.window(), QPoint(0, 0));
        const QImage shown =
            screen->grabWindow(view.window()->winId(), corner.x(), corner.y(),
                               view.viewport()->width(), view.viewport()->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(shown.isNull());
        // The on-screen pixels, built from moved pixels and painted strips, must equal a full
        // repaint of the viewport.
        EXPECT_EQ(Differing(shown, Shot(view)), 0);
    }
}

TEST_F(ZoomTest, KeysScrollByTheZoomedSteps)
{
    ASSERT_TRUE(Show(BigGraph()));
    // At zoom 2 the steps are twice those at actual size, and starting at the top-left corner
    // keeps the expected positions plain sums of steps.
    view.SetZoom(2.0);
    view.horizontalScrollBar()->setValue(0);
    view.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    view.setFocus();
    QTest::keyClick(view.viewport(), Qt::Key_Down);
    // Down scrolls by one line step, a hundredth of the extent's height.
    EXPECT_EQ(view.ScrollPosition(), QPoint(0, view.LineStep().height()));
    QTest::keyClick(view.viewport(), Qt::Key_PageDown);
    EXPECT_EQ(view.ScrollPosition(),
              QPoint(0, view.LineStep().height() + view.PageStep().height()));
    QTest::keyClick(view.viewport(), Qt::Key_Right);
    EXPECT_EQ(view.ScrollPosition().x(), view.LineStep().width());
}

// Every way of zooming is tried with no picture; none may move the zoom off 1 or emit ZoomChanged.
TEST_F(ZoomTest, WithoutAPictureNothingZooms)
{
    QSignalSpy changes(&view, &CDendrixView::ZoomChanged);
    view.ZoomIn();
    view.SetZoom(3);
    Wheel(view, QPointF(100, 100), 120, Qt::ControlModifier);
    EXPECT_EQ(view.Zoom(), 1.0);
    EXPECT_TRUE(changes.isEmpty());
    // Losing the picture goes back to its own size.
    ASSERT_TRUE(Show(BigGraph()));
    view.SetZoom(3);
    // Dropping the picture resets the zoom to 1 even after SetZoom(3).
    view.SetPicture(nullptr);
    EXPECT_EQ(view.Zoom(), 1.0);
}

// --- in the window -------------------------------------------------------

class WindowZoomTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One device holding a small, a wide and a broken graph; the broken one gives the view no
        // picture.
        root.Write(Spec(ShellTest::kWideGraph));
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
    }
    void TearDown() override
    {
        if (frame)
            frame->close();
        frame.reset();
    }
    static std::string Spec(const std::string& wide)
    {
        return "{\"devices\": [{\"folder\": \"a-device\", \"display_name\": \"Phone A\", "
               "\"entries\": [" +
               ShellTest::Graph("small", ShellTest::kSmallGraph) + ", " +
               ShellTest::Graph("wide", wide) + ", " +
               ShellTest::Graph("broken", ShellTest::kBrokenGraph) + "]}]}";
    }
    void Select(const QString& name)
    {
        QTreeWidgetItem* item = FindItem(frame->Tree(), name);
        ASSERT_NE(item, nullptr);
        frame->Tree()->setCurrentItem(item);
        ASSERT_TRUE(frame->WaitForLayouts());
        QCoreApplication::processEvents();
    }
    void Refresh()
    {
        // The refresh goes through the frame's event queue as the program's own refresh does, and
        // is waited on until the layouts it starts are done.
        QCoreApplication::postEvent(frame.get(), new QEvent(CMainFrame::kRefreshEvent));
        QCoreApplication::processEvents();
        ASSERT_TRUE(frame->WaitForLayouts());
        QCoreApplication::processEvents();
    }
    // The four zoom commands must be enabled together; the Zoom In state stands for all of them.
    bool ZoomCommandsEnabled() const
    {
        const bool enabled = frame->Action(ID_VIEW_ZOOM_IN)->isEnabled();
        for (Command id : {ID_VIEW_ZOOM_OUT, ID_VIEW_ACTUAL_SIZE, ID_VIEW_FIT_TO_WINDOW})
            EXPECT_EQ(frame->Action(id)->isEnabled(), enabled);
        return enabled;
    }
    ShellTest::BackupRoot root;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(WindowZoomTest, TheViewMenuZoomsThePictureShownWithItsKeys)
{
    QMenu* menu = nullptr;
    // Menu titles are compared with their mnemonic ampersands removed.
    for (QAction* item : frame->menuBar()->actions())
        if (QString(item->text()).remove(u'&') == QStringLiteral("View"))
            menu = item->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().contains(frame->Action(ID_VIEW_FIT_TO_WINDOW)));
    EXPECT_FALSE(ZoomCommandsEnabled());

    Select(QStringLiteral("wide"));
    CDendrixView* view = frame->View();
    ASSERT_NE(view->Picture(), nullptr);
    EXPECT_TRUE(ZoomCommandsEnabled());
    const double fit = view->FitZoom();
    EXPECT_NEAR(view->Zoom(), fit, 1e-9); // wider than the pane, fits at more than a quarter
    struct Key
    {
        const char* name;
        Qt::Key key;
        double zoom;
    };
    // Each key runs from the zoom the previous one left: Ctrl+0 goes to actual size, Ctrl+= and
    // Ctrl++ both zoom in, Ctrl+- out, and Ctrl+9 fits.
    const Key keys[] = {
        {"Ctrl+0", Qt::Key_0, 1.0},  {"Ctrl+=", Qt::Key_Equal, 1.25},
        {"Ctrl++", Qt::Key_Plus, 1.5}, {"Ctrl+-", Qt::Key_Minus, 1.25},
        {"Ctrl+9", Qt::Key_9, fit},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.name);
        QTest::keyClick(frame.get(), k.key, Qt::ControlModifier);
        EXPECT_NEAR(view->Zoom(), k.zoom, 1e-9);
    }
    // The menu action must act as the key does: from the fit, Zoom In goes above it.
    frame->Action(ID_VIEW_ZOOM_IN)->trigger();
    EXPECT_GT(view->Zoom(), fit);

    // No picture, no zoom commands; and the keys do nothing.
    Select(QStringLiteral("broken"));
    EXPECT_EQ(view->Picture(), nullptr);
    EXPECT_FALSE(ZoomCommandsEnabled());
    // With the commands disabled, the key must not reach the view's zoom.
    QTest::keyClick(frame.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(view->Zoom(), 1.0);
}

TEST_F(WindowZoomTest, ARefreshOfTheSameGraphKeepsTheZoomAnotherGraphOpensAfresh)
{
    Select(QStringLiteral("wide"));
    CDendrixView* view = frame->View();
    const Gdiplus::Metafile* picture = view->Picture();
    ASSERT_NE(picture, nullptr);
    view->SetZoom(2.5);
    // Zooms and scrolls away from the opening state so that keeping it across a refresh can be
    // told from a fresh opening.
    view->ScrollPicturePointTo(QPointF(900, 40), QRectF(view->viewport()->rect()).center());
    QCoreApplication::processEvents();
    const QPoint position = view->ScrollPosition();

    // Unchanged text must keep the very same picture object, not an equal one.
    Refresh(); // the same text: the same picture, as it was
    EXPECT_EQ(view->Picture(), picture);
    EXPECT_EQ(view->Zoom(), 2.5);
    EXPECT_EQ(view->ScrollPosition(), position);

    // The graph's text changed: drawn again where the view stood.
    const QPointF centre = view->CurrentPlace().centre;
    const int width = picture->Width();
    // Chains a to q: seventeen boxes left to right.
    root.Write(Spec("digraph wide { rankdir=LR; node [shape=box];"
                    " a -> b -> c -> d -> e -> f -> g -> h -> i -> j -> k -> l -> m -> n -> o -> p"
                    " -> q; }"));
    Refresh();
    ASSERT_NE(view->Picture(), nullptr);
    EXPECT_GT(view->Picture()->Width(), width); // one node more
    EXPECT_EQ(view->Zoom(), 2.5);
    EXPECT_NEAR(view->CurrentPlace().centre.x(), centre.x(), 1.0);
    EXPECT_NEAR(view->CurrentPlace().centre.y(), centre.y(), 1.0);

    // Another graph opens as any new graph does, and so does the first one
    // when it comes back.
    Select(QStringLiteral("small"));
    EXPECT_EQ(view->Zoom(), 1.0);
    Select(QStringLiteral("wide"));
    // Returning to the wide graph opens it fitted from the top left again, not at 2.5 where it was
    // left.
    EXPECT_NEAR(view->Zoom(), view->FitZoom(), 1e-9);
    EXPECT_EQ(view->ScrollPosition(), QPoint(0, 0));
}

} // namespace
