// Operation bounds and the replay of an exposed area: on real graphs (thick
// pens with sharp miters, text in several faces and emphases, dashed and
// dotted lines, node images, gradients) each operation paints only inside
// its bounds at any scale, and replaying what meets an exposed rectangle
// paints exactly the pixels a full replay paints there.
#include "emf_test_support.h"
#include "gdiplus_plugin/gdiplus.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace
{

using EmfTest::Pictures;
using Dendrix::Testing::LaidOutPicture;

// A graph that exercises every kind of operation and every widening of the
// bounds: miters of thick pens at sharp corners, arrowheads, big and
// slanted text, decorations, a fallback script, dashes, images, gradients.
std::string StressGraph()
{
    const std::string pictures = Pictures().string();
    return "digraph stress { bgcolor=\"white:lightblue\" pad=0.3\n"
           "  node [fontname=\"Times-Italic\" fontsize=30]\n"
           "  star [shape=star penwidth=9 style=filled fillcolor=\"yellow:red\" label=\"W\"]\n"
           "  tri [shape=triangle penwidth=14 color=navy label=\"Vv\" fontsize=48]\n"
           "  html [shape=plaintext label=<<I>slanted</I> <B>bold</B> <U>under</U> "
           "<O>over</O> <S>struck</S><BR/><FONT POINT-SIZE=\"60\">Ÿj</FONT>"
           "<SUB>sub</SUB><SUP>sup</SUP>>]\n"
           "  script [shape=box style=\"rounded,dashed\" penwidth=3 "
           "label=\"Ωμέγα ✓ 日本語 ﬁ\" fontname=\"DejaVu Sans\"]\n"
           "  pic [shape=box label=\"\" image=\"" +
           pictures + "/upright.png\" width=1.2 height=1.2 fixedsize=true]\n"
           "  noise [shape=ellipse label=\"\" image=\"" +
           pictures + "/noise.png\" style=filled fillcolor=white]\n"
           "  radial [style=radial fillcolor=\"white:black\" shape=circle label=\"r\"]\n"
           "  star -> tri [penwidth=10 arrowhead=vee arrowsize=2]\n"
           "  tri -> html [style=dashed penwidth=4 arrowhead=diamond]\n"
           "  html -> script [style=dotted penwidth=6 label=\"edge text\" fontsize=20]\n"
           "  script -> pic [penwidth=0.3 arrowhead=inv]\n"
           "  pic -> noise [dir=both arrowtail=crow penwidth=5]\n"
           "  noise -> radial [style=\"dashed,bold\" label=<<I>italic</I>>]\n"
           "  radial -> star [constraint=false penwidth=7 arrowhead=normal]\n"
           "}\n";
}

std::string ReadExample(const char* name)
{
    std::ifstream in(std::string("/usr/share/doc/graphviz/examples/graphs/directed/") + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}


// The painted pixels (any alpha) of an image drawn on transparency.
QRect Ink(const QImage& image)
{
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

struct Example
{
    const char* name;
    std::string dot;
};

std::vector<Example> Examples()
{
    return {
        {"stress", StressGraph()},
        {"fsm.gv", ReadExample("fsm.gv")},
        {"clust4.gv", ReadExample("clust4.gv")},
        {"unix.gv", ReadExample("unix.gv")},
    };
}

TEST(OperationBounds, HoldEveryPixelAnOperationPaintsAtAnyScale)
{
    const auto picture = LaidOutPicture(StressGraph());
    ASSERT_TRUE(picture);
    const std::vector<QRectF>& bounds = picture->Bounds();
    ASSERT_EQ(bounds.size(), picture->Operations().size());
    int kinds[4] = {};
    for (const double scale : {1.0, 2.5, 0.4}) {
        SCOPED_TRACE(scale);
        const QTransform transform = QTransform::fromTranslate(20, 20).scale(scale, scale);
        const QSize size(int(picture->FrameWidth() * scale) + 40,
                         int(picture->FrameHeight() * scale) + 40);
        for (std::size_t i = 0; i < picture->Operations().size(); ++i) {
            const Gdiplus::DrawOp& op = picture->Operations()[i];
            ++kinds[int(op.kind)];
            QImage alone(size, QImage::Format_ARGB32_Premultiplied);
            alone.fill(Qt::transparent);
            {
                QPainter painter(&alone);
                Gdiplus::ReplayOp(painter, op, transform);
            }
            const QRect ink = Ink(alone);
            if (ink.isNull())
                continue;
            // One device pixel of antialiasing beyond the bounds is allowed
            // for by the exposed replay.
            const QRectF allowed = transform.mapRect(bounds[i]).adjusted(-1, -1, 1, 1);
            EXPECT_TRUE(allowed.contains(QRectF(ink)))
                << "operation " << i << " of kind " << int(op.kind) << " paints "
                << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height()
                << " outside " << allowed.x() << "," << allowed.y() << " " << allowed.width()
                << "x" << allowed.height();
        }
    }
    // The graph has each kind of operation, so each kind was checked.
    for (const int count : kinds)
        EXPECT_GT(count, 0);
}

TEST(OperationBounds, NothingPaintedMeetsNothing)
{
    Gdiplus::DrawOp empty;
    empty.kind = Gdiplus::DrawOp::Kind::Text;
    EXPECT_LT(Gdiplus::OperationBounds(empty).width(), 0);
    empty.kind = Gdiplus::DrawOp::Kind::StrokePath;
    empty.penWidth = 3;
    EXPECT_LT(Gdiplus::OperationBounds(empty).width(), 0);
    // A vertical line has bounds of no width before its pen is added.
    Gdiplus::DrawOp line;
    line.kind = Gdiplus::DrawOp::Kind::StrokePath;
    line.penWidth = 2;
    line.path.moveTo(10, 10);
    line.path.lineTo(10, 50);
    const QRectF r = Gdiplus::OperationBounds(line);
    EXPECT_LE(r.left(), 9);
    EXPECT_GE(r.right(), 11);
}

// Full and exposed replays of one picture through a painter clipped to the
// exposed rectangle, as a paint event clips it. On a surface of a high
// device pixel ratio (a scaled screen's window) the rectangle and the
// transform are in its device-independent pixels, as a widget's are.
QImage Replayed(const Gdiplus::Metafile& picture, const QTransform& transform, QRect exposed,
                bool culled, double ratio)
{
    QImage image(int(std::ceil(640 * ratio)), int(std::ceil(480 * ratio)), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setClipRect(exposed);
    painter.setTransform(transform);
    if (culled)
        picture.PlayExposed(painter, QRectF(exposed));
    else
        picture.Play(painter);
    return image;
}

TEST(ExposedReplay, PaintsWhatTheFullReplayPaintsInEveryExposedRectangle)
{
    std::mt19937 random(7);
    for (const Example& example : Examples()) {
        SCOPED_TRACE(example.name);
        ASSERT_FALSE(example.dot.empty());
        const auto picture = LaidOutPicture(example.dot);
        ASSERT_TRUE(picture);
        // Zooms at a plain screen's ratio, and at scaled screens' ratios.
        const struct
        {
            double scale, ratio;
        } cases[] = {{0.25, 1}, {1, 1}, {3, 1}, {1, 2}, {0.25, 3}, {3, 1.25}, {1, 1.5}};
        for (const auto [scale, ratio] : cases) {
            SCOPED_TRACE(testing::Message()
                         << "zoom " << scale << ", device pixel ratio " << ratio);
            // The picture's middle, then a corner, under the window.
            const QPointF middle(picture->FrameWidth() * scale / 2, picture->FrameHeight() * scale / 2);
            for (const QPointF shift : {QPointF(320, 240) - middle, QPointF(15, 10)}) {
                const QTransform transform =
                    QTransform::fromTranslate(std::round(shift.x()), std::round(shift.y()))
                        .scale(scale, scale);
                std::vector<QRect> rects = {
                    {0, 0, 640, 480}, {0, 0, 1, 1},     {319, 239, 2, 2},
                    {0, 200, 640, 3}, {400, 0, 2, 480}, {0, 477, 640, 3},
                };
                for (int i = 0; i < 18; ++i) {
                    const int w = 1 + int(random() % 260), h = 1 + int(random() % 200);
                    rects.emplace_back(int(random() % (640 - w + 1)), int(random() % (480 - h + 1)), w, h);
                }
                for (const QRect& exposed : rects) {
                    const QImage full = Replayed(*picture, transform, exposed, false, ratio);
                    const QImage culled = Replayed(*picture, transform, exposed, true, ratio);
                    if (full == culled)
                        continue;
                    int differing = 0;
                    QPoint first(-1, -1);
                    for (int y = 0; y < full.height(); ++y)
                        for (int x = 0; x < full.width(); ++x)
                            if (full.pixel(x, y) != culled.pixel(x, y) && differing++ == 0)
                                first = QPoint(x, y);
                    ADD_FAILURE() << differing << " pixels differ in " << exposed.x() << ","
                                  << exposed.y() << " " << exposed.width() << "x"
                                  << exposed.height() << ", the first at " << first.x() << ","
                                  << first.y();
                }
            }
        }
    }
}

TEST(ExposedReplay, LeavesOutWhatASmallAreaDoesNotReach)
{
    // Not a replay of everything in disguise: over a large real graph a
    // window-sized area meets a small share of the operations.
    const auto picture = LaidOutPicture(ReadExample("world.gv"));
    ASSERT_TRUE(picture);
    const double w = picture->FrameWidth(), h = picture->FrameHeight();
    const QRectF area(w * 3 / 8, h * 3 / 8, w / 4, h / 4);
    std::size_t met = 0;
    for (const QRectF& r : picture->Bounds())
        met += r.intersects(area) ? 1 : 0;
    EXPECT_GT(met, 0u);
    EXPECT_LT(met * 3, picture->Operations().size()) << w << "x" << h;
}

TEST(ExposedReplay, BoundsSurviveTheTripThroughBytes)
{
    const auto picture = LaidOutPicture(StressGraph());
    ASSERT_TRUE(picture);
    const QByteArray bytes = picture->Serialize();
    const auto back = Gdiplus::Metafile::Deserialize(bytes.constData(), std::size_t(bytes.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Bounds(), picture->Bounds());
    // A change to the recording makes them again.
    Gdiplus::DrawOp op;
    op.kind = Gdiplus::DrawOp::Kind::FillPath;
    op.path.addRect(5000, 5000, 10, 10);
    back->Append(op);
    ASSERT_EQ(back->Bounds().size(), picture->Bounds().size() + 1);
    EXPECT_EQ(back->Bounds().back(), QRectF(5000, 5000, 10, 10));
}

} // namespace
