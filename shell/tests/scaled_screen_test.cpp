// The view on a scaled screen: at whatever device pixel ratio the test
// program runs (QT_SCALE_FACTOR on the offscreen platform; CTest runs these
// cases again at 1.25, 1.5, 2 and 3), every pixel of the view, as grabbed
// and as it stands on the screen after partial repaints, is the whole
// picture replayed at that ratio: after opening, zooming, fitting and
// scrolling, and with the find frame. A scaled screen is drawn from the
// recording at its own resolution, not as the 100 % pixels scaled up.
#include "shell/dendrix_view.h"
#include "shell_test_support.h"

#include "dendrix_testing/laid_out.h"
#include "gdiplus_plugin/gdiplus.h"

#include <QBackingStore>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace Dendrix;
using Dendrix::Testing::LaidOutPicture;

namespace
{

// Clusters, record and table labels, text in several sizes and scripts,
// dashed and bold lines and fills all over the picture: what was missing
// when a repaint looked for the operations of the wrong area.
const char* const kHomeNetwork = R"(digraph home {
  bgcolor="white:lightblue" label="Home network" fontsize=20;
  node [style=filled fillcolor=lightyellow];
  subgraph cluster_lan { label="LAN"; style=filled; fillcolor="#eeeeff";
    router [shape=box3d]; nas [shape=cylinder label="NAS\n4 TB"]; tv; printer [shape=box]; }
  subgraph cluster_wifi { label="Wi-Fi"; style="dashed,rounded";
    phone [shape=ellipse label="Телефон"]; laptop; tablet [label=<<b>Tablet</b><br/><i>Σ</i>>]; }
  modem [shape=record label="{modem|{ADSL|VDSL}}"];
  modem -> router [penwidth=3];
  router -> {nas tv printer} ; router -> {phone laptop tablet} [style=dashed];
  laptop -> nas [style=dotted dir=both]; phone -> printer [color=red label="print"];
})";

// Larger than the test pane both ways at 100 %.
std::string BigGraph()
{
    std::string dot = "digraph big { node [shape=box width=2.5 height=1];";
    for (char column : {'a', 'b', 'c', 'd', 'e', 'f'}) {
        dot += std::string(" ") + column + "0";
        for (int row = 1; row < 9; ++row)
            dot += std::string(" -> ") + column + std::to_string(row);
        dot += ";";
    }
    return dot + " a3 -> f5; c1 -> e7 [label=\"a label on a long edge\"]; }";
}

// Whether two pixels differ by more than Qt's raster engine varies the
// coverage of an antialiased stroke that a paint's clip cuts (a level or two
// of 255 along a diagonal line); a missing or misplaced operation differs by
// far more.
bool Apart(QRgb a, QRgb b)
{
    constexpr int kCoverageNoise = 3;
    return std::abs(qRed(a) - qRed(b)) > kCoverageNoise ||
           std::abs(qGreen(a) - qGreen(b)) > kCoverageNoise ||
           std::abs(qBlue(a) - qBlue(b)) > kCoverageNoise;
}

// How many pixels of what the screen shows differ from `expected`, at the
// best whole-pixel placement of the viewport within two device pixels
// either way: where a widget starts in the window's pixels depends on how
// the platform rounds its position at a fractional ratio, but the picture
// in it must be the replay's pixels, not those pixels shifted by a fraction
// (which no whole placement matches). The outer three pixels, which the
// view's frame may reach, are left out.
int DifferingOnScreen(const QImage& shown, const QImage& expected)
{
    if (shown.size() != expected.size())
        return shown.width() * shown.height() + 1;
    constexpr int kEdge = 3;
    int best = -1;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            int count = 0;
            for (int y = kEdge; y < shown.height() - kEdge && count != best; ++y) {
                const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
                const auto* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y + dy));
                for (int x = kEdge; x < shown.width() - kEdge; ++x)
                    count += Apart(a[x], b[x + dx]) ? 1 : 0;
                if (best >= 0 && count > best)
                    count = best; // no better than one seen: stop
            }
            if (best < 0 || count < best)
                best = count;
        }
    return best;
}

int Differing(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height() + 1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += Apart(a.pixel(x, y), b.pixel(x, y)) ? 1 : 0;
    return count;
}

// Where two pictures differ, for a failure's message.
std::string Where(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return " (sizes " + std::to_string(a.width()) + "x" + std::to_string(a.height()) + " and " +
               std::to_string(b.width()) + "x" + std::to_string(b.height()) + ")";
    QRect r;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (Apart(a.pixel(x, y), b.pixel(x, y)))
                r |= QRect(x, y, 1, 1);
    return " (within " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
           std::to_string(r.width()) + "x" + std::to_string(r.height()) + ")";
}

class ScaledScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(560, 380);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    double Ratio() const { return view.devicePixelRatioF(); }
    bool Show(const std::string& dot)
    {
        auto picture = LaidOutPicture(dot);
        if (!picture)
            return false;
        view.SetPicture(std::move(picture));
        QCoreApplication::processEvents();
        return view.Picture() != nullptr;
    }
    // The viewport as a fresh paint draws it, in device pixels.
    QImage Grabbed() const
    {
        QImage image = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        image.setDevicePixelRatio(1);
        return image;
    }
    // The viewport as it stands on the screen, after whatever partial
    // repaints and scrolls made it, in device pixels: the window's backing
    // store, which the offscreen platform keeps as an image at the screen's
    // resolution (its screen grab gives device-independent pixels).
    QImage OnScreen() const
    {
        QBackingStore* store = view.window()->backingStore();
        if (store == nullptr || store->paintDevice() == nullptr ||
            store->paintDevice()->devType() != QInternal::Image)
            return {};
        const QImage& whole = *static_cast<const QImage*>(store->paintDevice());
        const double ratio = Ratio();
        const QPoint corner = view.viewport()->mapTo(view.window(), QPoint(0, 0));
        const QRect area(int(std::lround(corner.x() * ratio)), int(std::lround(corner.y() * ratio)),
                         int(std::ceil(view.viewport()->width() * ratio)),
                         int(std::ceil(view.viewport()->height() * ratio)));
        QImage part = whole.copy(area).convertToFormat(QImage::Format_RGB32);
        part.setDevicePixelRatio(1);
        return part;
    }
    // The whole picture replayed onto a surface of the viewport's size at
    // the screen's ratio, through the view's own mapping.
    QImage Replayed(double ratio) const
    {
        const QSize size = view.viewport()->size();
        QImage image(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)),
                     QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setTransform(
            ShellTest::OnWholeDevicePixels(view.PictureToViewportTransform(), ratio));
        view.Picture()->Play(painter);
        painter.end();
        image.setDevicePixelRatio(1);
        return image;
    }
    // Both the grab and the screen hold the whole picture at the ratio.
    void ExpectWholePicture()
    {
        ASSERT_NE(view.Picture(), nullptr);
        const QImage expected = Replayed(Ratio());
        const QImage grabbed = Grabbed();
        EXPECT_EQ(grabbed.size(), expected.size());
        EXPECT_EQ(Differing(grabbed, expected), 0)
            << "a fresh paint of the view" << Where(grabbed, expected);
        const QImage shown = OnScreen();
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(DifferingOnScreen(shown, expected), 0) << "what the screen shows";
    }
    CDendrixView view;
};

TEST_F(ScaledScreenTest, TheViewHoldsTheWholePictureAfterOpeningAndEveryZoom)
{
    SCOPED_TRACE(testing::Message() << "device pixel ratio " << Ratio());
    for (const std::string& dot : {std::string(kHomeNetwork), BigGraph()}) {
        ASSERT_TRUE(Show(dot));
        {
            SCOPED_TRACE("opened");
            ExpectWholePicture();
        }
        const struct
        {
            const char* name;
            void (CDendrixView::*command)();
        } commands[] = {
            {"zoom in", &CDendrixView::ZoomIn},
            {"zoom in", &CDendrixView::ZoomIn},
            {"zoom out", &CDendrixView::ZoomOut},
            {"zoom out", &CDendrixView::ZoomOut},
            {"zoom out", &CDendrixView::ZoomOut},
            {"fit", &CDendrixView::ZoomToFit},
            {"actual size", &CDendrixView::ZoomActualSize},
        };
        for (const auto& step : commands) {
            SCOPED_TRACE(step.name);
            (view.*step.command)();
            QCoreApplication::processEvents();
            SCOPED_TRACE(testing::Message() << "at " << view.Zoom() * 100 << " %");
            ExpectWholePicture();
        }
        // Zooming around a point off the middle, to a zoom between stops.
        view.SetZoom(1.37, QPointF(40, 30));
        QCoreApplication::processEvents();
        SCOPED_TRACE("zoom 137 % around a point");
        ExpectWholePicture();
    }
}

TEST_F(ScaledScreenTest, FitToWindowShowsThePictureWholeWithoutScrollBars)
{
    ASSERT_TRUE(Show(BigGraph()));
    view.ZoomToFit();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view.verticalScrollBar()->isVisible());
    const QRectF whole = view.PictureToViewport(
        QRectF(0, 0, view.Picture()->FrameWidth(), view.Picture()->FrameHeight()));
    EXPECT_TRUE(QRectF(view.viewport()->rect()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(whole))
        << whole.width() << "x" << whole.height();
    ExpectWholePicture();
}

TEST_F(ScaledScreenTest, ScrollingLeavesOnScreenWhatAWholeReplayDraws)
{
    ASSERT_TRUE(Show(BigGraph()));
    for (const double zoom : {1.0, 1.5, 0.75}) {
        view.SetZoom(zoom);
        QCoreApplication::processEvents();
        const QPoint moves[] = {{0, 37}, {53, 0}, {-20, 11}, {7, -90}, {1, 1}, {300, 200}, {-3, 0}};
        for (const QPoint move : moves) {
            SCOPED_TRACE(testing::Message()
                         << "zoom " << zoom << ", scrolled by " << move.x() << "," << move.y()
                         << ", device pixel ratio " << Ratio());
            view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + move.x());
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + move.y());
            QCoreApplication::processEvents();
            const QImage shown = OnScreen();
            ASSERT_FALSE(shown.isNull());
            const QImage expected = Replayed(Ratio());
            EXPECT_EQ(DifferingOnScreen(shown, expected), 0);
        }
    }
}

TEST_F(ScaledScreenTest, TheFindFrameSurroundsTheNodeOverTheWholePicture)
{
    ASSERT_TRUE(Show(BigGraph()));
    view.SetZoom(1.25);
    const Gdiplus::NodeRecord* target = nullptr;
    for (const Gdiplus::NodeRecord& node : view.Picture()->Nodes())
        if (node.name == QStringLiteral("d6"))
            target = &node;
    ASSERT_NE(target, nullptr);
    view.CenterOn(target->bounds);
    view.SetHighlight(target->bounds);
    QCoreApplication::processEvents();
    const double ratio = Ratio();
    const QImage shown = Grabbed();
    const QImage replayed = Replayed(ratio);
    ASSERT_EQ(shown.size(), replayed.size());
    // The frame's orange on each side of the node's box, in device pixels.
    const QRectF box = view.PictureToViewport(target->bounds);
    const QRectF device(box.topLeft() * ratio, box.size() * ratio);
    int sides[4] = {}; // left, top, right, bottom
    const QRect band = device.toAlignedRect().adjusted(int(-10 * ratio), int(-10 * ratio),
                                                       int(10 * ratio), int(10 * ratio)) &
                       shown.rect();
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x) {
            const QRgb p = shown.pixel(x, y);
            if (!(qRed(p) > 220 && qGreen(p) > 110 && qGreen(p) < 170 && qBlue(p) < 60))
                continue;
            sides[0] += x < device.left() ? 1 : 0;
            sides[1] += y < device.top() ? 1 : 0;
            sides[2] += x > device.right() ? 1 : 0;
            sides[3] += y > device.bottom() ? 1 : 0;
        }
    for (int side = 0; side < 4; ++side)
        EXPECT_GT(sides[side], int(10 * ratio)) << "side " << side << " at ratio " << ratio;
    // Away from the frame, the view is the whole picture.
    int away = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (!band.contains(x, y) && Apart(shown.pixel(x, y), replayed.pixel(x, y)))
                ++away;
    EXPECT_EQ(away, 0);
}

TEST_F(ScaledScreenTest, AScaledScreenIsDrawnAtItsOwnResolution)
{
    const double ratio = Ratio();
    if (ratio <= 1)
        GTEST_SKIP() << "the screen is not scaled";
    ASSERT_TRUE(Show(kHomeNetwork));
    // The same view drawn at 100 % and scaled up to the screen's pixels is
    // another, blurred image: the view's own pixels are the vector replay.
    QImage scaledUp =
        Replayed(1).scaled(Replayed(ratio).size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage shown = OnScreen();
    EXPECT_EQ(DifferingOnScreen(shown, Replayed(ratio)), 0);
    EXPECT_GT(DifferingOnScreen(shown, scaledUp), shown.width() * shown.height() / 50);
}

} // namespace

namespace
{

// The tree's images come at the screen's resolution: drawn at 16, 32 and
// 48 pixels, the one a scaled screen needs is made from the drawing at
// least as large, never from the 16-pixel one blown up.
TEST(ScaledScreenTree, ImagesAreDrawnAtTheScreensResolution)
{
    ShellTest::BackupRoot root;
    root.Write("{\"devices\": [{\"folder\": \"dev\", \"display_name\": \"Phone\", \"entries\": [" +
               ShellTest::Graph("small", ShellTest::kSmallGraph) +
               "]}, {\"folder\": \"locked\", \"display_name\": \"Locked\", \"encrypted\": true, "
               "\"entries\": []}]}");
    const auto frame = ShellTest::ShownFrame(root.Path());
    ASSERT_TRUE(frame);
    QTreeWidgetItem* phone = ShellTest::FindItem(frame->Tree(), QStringLiteral("Phone"));
    ASSERT_NE(phone, nullptr);
    phone->setExpanded(true);
    QCoreApplication::processEvents();
    // Each image's own colour (scripts/draw_icons.py), which fills its body.
    const struct
    {
        QTreeWidgetItem* item;
        const char* image;
        QRgb colour;
    } cases[] = {
        {phone, "tree-device", qRgb(0, 128, 128)},
        {ShellTest::FindItem(frame->Tree(), QStringLiteral("small")), "tree-graph",
         qRgb(230, 110, 0)},
        {ShellTest::FindItem(frame->Tree(), QStringLiteral("Locked")), "tree-device-encrypted",
         qRgb(200, 150, 0)},
    };
    const QImage tree =
        frame->Tree()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ratio = frame->devicePixelRatioF();
    const int drawn = ratio <= 1 ? 16 : ratio <= 2 ? 32 : 48;
    const QString suffix = drawn == 16 ? QString() : QStringLiteral("-%1").arg(drawn);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image << " at device pixel ratio " << ratio);
        ASSERT_NE(c.item, nullptr);
        const QPixmap shown = c.item->icon(0).pixmap(frame->Tree()->iconSize(), ratio);
        EXPECT_GE(shown.width(), int(std::floor(16 * ratio)));
        const QImage own =
            QImage(QStringLiteral(":/dendrix/%1%2.png").arg(QLatin1String(c.image), suffix))
                .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(own.width(), drawn);
        // The drawing of that size, scaled to the screen's pixels where the
        // ratio is not whole.
        const QImage expected =
            own.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_EQ(Differing(shown.toImage().convertToFormat(QImage::Format_RGB32), expected), 0);
        // On a screen of a whole ratio the tree shows the drawing's own
        // pixels: its body's colour, exactly, as often as the drawing has it.
        if (drawn == 16 * ratio) {
            const auto count = [&](const QImage& image) {
                int n = 0;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        n += image.pixel(x, y) == c.colour ? 1 : 0;
                return n;
            };
            EXPECT_GT(count(own), 40);
            EXPECT_GE(count(tree), count(own));
        }
    }
}

} // namespace
