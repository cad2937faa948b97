// Dashed and dotted lines and gradient fills against dot's own PNG (cairo):
// each probe graph is drawn by us (the PNG export, and the view's picture
// after its trip through bytes) and by `dot -Tpng` with the same pad, both
// flattened on white and compared pixel by pixel. A probe must come as close
// to dot's picture as the same graph without the dashes or gradient does.
#include "engine_test_support.h"
#include "gdiplus_plugin/gdiplus.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace EngineTest;

namespace
{

// Root mean square of the channel differences over the common area, 0-255.
double RmsDifference(const QImage& a, const QImage& b)
{
    const int width = std::min(a.width(), b.width());
    const int height = std::min(a.height(), b.height());
    if (width <= 0 || height <= 0)
        return 1e9;
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += double(d) * d;
        }
    return std::sqrt(sum / (3.0 * width * height));
}

QImage DotPng(const TempDir& dir, const std::string& text)
{
    WriteFile(dir / "g.gv", text);
    int status = 0;
    const std::string output = EngineTest::Run(
        Quoted(DENDRIX_DOT_PROGRAM) + " -Gpad=0.25 -Tpng -o " + Quoted((dir / "dot.png").string()) +
            " " + Quoted((dir / "g.gv").string()) + " 2>&1",
        status);
    EXPECT_EQ(status, 0) << output;
    return OnWhite(QImage((dir / "dot.png").c_str()));
}

// Our two pictures of a graph: the PNG export, and the view's picture
// serialized, read back and replayed at 96 pixels per inch.
struct Ours
{
    QImage png;
    QImage view;
};

Ours OurPictures(const TempDir& dir, const std::string& text)
{
    Ours ours;
    auto graph = LaidOut(text);
    if (!graph)
        return ours;
    const Dendrix::ExportResult result = Dendrix::ExportGraph(graph.get(), dir / "ours.png", "png");
    EXPECT_TRUE(result.written) << result.error;
    ours.png = OnWhite(QImage((dir / "ours.png").c_str()));
    std::string error;
    const std::unique_ptr<Gdiplus::Metafile> picture = Dendrix::RenderPicture(graph.get(), error);
    EXPECT_TRUE(picture) << error;
    if (!picture)
        return ours;
    const QByteArray bytes = picture->Serialize();
    const auto back = Gdiplus::Metafile::Deserialize(bytes.constData(), std::size_t(bytes.size()));
    EXPECT_TRUE(back);
    if (!back)
        return ours;
    ours.view = QImage(ours.png.size(), QImage::Format_RGB32);
    ours.view.fill(Qt::white);
    QPainter painter(&ours.view);
    painter.scale(96.0 / 72, 96.0 / 72);
    back->Play(painter);
    return ours;
}

struct Distances
{
    double png = 1e9;
    double view = 1e9;
};

Distances FromDot(const std::string& text)
{
    TempDir dir;
    const QImage dot = DotPng(dir, text);
    const Ours ours = OurPictures(dir, text);
    EXPECT_FALSE(dot.isNull());
    EXPECT_FALSE(ours.png.isNull());
    EXPECT_NEAR(ours.png.width(), dot.width(), 1);
    EXPECT_NEAR(ours.png.height(), dot.height(), 1);
    // To look at the pictures: DENDRIX_KEEP_DOT_PICTURES=FOLDER.
    if (const char* keep = std::getenv("DENDRIX_KEEP_DOT_PICTURES")) {
        static int n = 0;
        ++n;
        dot.save(QString("%1/%2_dot.png").arg(keep).arg(n));
        ours.png.save(QString("%1/%2_ours.png").arg(keep).arg(n));
        ours.view.save(QString("%1/%2_view.png").arg(keep).arg(n));
    }
    return {RmsDifference(ours.png, dot), RmsDifference(ours.view, dot)};
}

} // namespace

// Each probe beside the plain graph it differs from by the feature alone: a
// solid line where the probe has dashes, a flat fill where it has a gradient.
TEST(DotLikeness, DashesAndGradientsComeAsCloseToDotAsPlainLinesAndFills)
{
    struct Case
    {
        const char* name;
        const char* probe;
        const char* plain;
    } cases[] = {
        {"dashed node", "digraph { node [label=\"\", penwidth=2, width=1.5]; a [style=dashed] }",
         "digraph { node [label=\"\", penwidth=2, width=1.5]; a }"},
        {"dotted edge with its arrowhead",
         "digraph { node [style=invis]; a -> b [style=dotted, penwidth=2, minlen=3] }",
         "digraph { node [style=invis]; a -> b [penwidth=2, minlen=3] }"},
        {"dashed edge, thin pen",
         "digraph { rankdir=LR; node [style=invis]; a -> b [style=dashed, penwidth=0.5, "
         "minlen=3] }",
         "digraph { rankdir=LR; node [style=invis]; a -> b [penwidth=0.5, minlen=3] }"},
        {"dashes that start and end at a box's corners",
         "digraph { node [shape=box, fixedsize=true, width=1.25, height=0.75, label=\"\", "
         "penwidth=4]; a [style=dashed] }",
         "digraph { node [shape=box, fixedsize=true, width=1.25, height=0.75, label=\"\", "
         "penwidth=4]; a }"},
        {"rounded and dashed box",
         "digraph { node [shape=box, style=\"rounded,dashed\", label=\"\", penwidth=2, "
         "width=1.5]; a }",
         "digraph { node [shape=box, style=rounded, label=\"\", penwidth=2, width=1.5]; a }"},
        {"dashed cluster",
         "digraph { node [style=invis]; subgraph cluster_x { style=dashed; penwidth=2; a -> b "
         "[style=invis] } }",
         "digraph { node [style=invis]; subgraph cluster_x { penwidth=2; a -> b [style=invis] } "
         "}"},
        {"dotted cluster",
         "digraph { node [style=invis]; subgraph cluster_x { style=dotted; penwidth=3; a } }",
         "digraph { node [style=invis]; subgraph cluster_x { penwidth=3; a } }"},
        {"linear gradient, angle 0",
         "digraph { node [shape=box, style=filled, label=\"\", width=2, height=1, "
         "fillcolor=\"red:blue\"]; a }",
         "digraph { node [shape=box, style=filled, label=\"\", width=2, height=1, "
         "fillcolor=red]; a }"},
        {"linear gradient, angle 90",
         "digraph { node [shape=box, style=filled, label=\"\", width=2, height=1, "
         "fillcolor=\"red:blue\", gradientangle=90]; a }",
         "digraph { node [shape=box, style=filled, label=\"\", width=2, height=1, "
         "fillcolor=red]; a }"},
        {"linear gradient, angle 45, ellipse",
         "digraph { node [style=filled, label=\"\", width=2, height=1, "
         "fillcolor=\"yellow:blue\", gradientangle=45]; a }",
         "digraph { node [style=filled, label=\"\", width=2, height=1, fillcolor=yellow]; a }"},
        {"weighted linear gradient",
         "digraph { node [shape=box, style=filled, label=\"\", width=2, height=1, "
         "fillcolor=\"red;0.3:blue\"]; a }",
         "digraph { node [shape=box, style=filled, label=\"\", width=2, height=1, "
         "fillcolor=red]; a }"},
        {"radial node",
         "digraph { node [style=radial, label=\"\", width=2, height=1.2, "
         "fillcolor=\"yellow:green\"]; a }",
         "digraph { node [style=filled, label=\"\", width=2, height=1.2, fillcolor=yellow]; a }"},
        {"radial node, angle 30, weighted",
         "digraph { node [shape=box, style=radial, label=\"\", width=2, height=1.2, "
         "fillcolor=\"yellow;0.4:green\", gradientangle=30]; a }",
         "digraph { node [shape=box, style=filled, label=\"\", width=2, height=1.2, "
         "fillcolor=yellow]; a }"},
        {"linear gradient cluster",
         "digraph { node [style=invis]; subgraph cluster_x { style=filled; "
         "fillcolor=\"white:lightblue\"; a -> b } }",
         "digraph { node [style=invis]; subgraph cluster_x { style=filled; "
         "fillcolor=lightblue; a -> b } }"},
        {"radial cluster",
         "digraph { node [style=invis]; subgraph cluster_x { style=radial; "
         "fillcolor=\"white:steelblue\"; a -> b } }",
         "digraph { node [style=invis]; subgraph cluster_x { style=filled; "
         "fillcolor=steelblue; a -> b } }"},
        {"gradient background",
         "digraph { bgcolor=\"lightblue:white\"; node [style=invis]; a -> b }",
         "digraph { bgcolor=lightblue; node [style=invis]; a -> b }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Distances probe = FromDot(c.probe);
        const Distances plain = FromDot(c.plain);
        std::printf("%-34s png %5.2f (plain %5.2f)  view %5.2f (plain %5.2f)\n", c.name, probe.png,
                    plain.png, probe.view, plain.view);
        // Smoothing differs at every edge between the two renderers, and Qt
        // places a gradient's colours to a thousandth of its length; a line
        // drawn solid where dot leaves gaps, or a flat fill where dot shades,
        // costs several times that.
        EXPECT_LT(probe.png, 1.5 * plain.png + 2);
        EXPECT_LT(probe.view, 1.5 * plain.view + 2);
    }
}

// The view's picture leaves out a white background (the paper is white
// anyway), but not a gradient that starts white: it is painted, opaque, to
// the picture's corners.
TEST(DotLikeness, AGradientBackgroundStartingWhiteIsPainted)
{
    auto graph = LaidOut("digraph { bgcolor=\"white:yellow\"; a }");
    ASSERT_TRUE(graph);
    std::string error;
    const std::unique_ptr<Gdiplus::Metafile> picture = Dendrix::RenderPicture(graph.get(), error);
    ASSERT_TRUE(picture) << error;
    QImage replay(static_cast<int>(picture->FrameWidth()), static_cast<int>(picture->FrameHeight()),
                  QImage::Format_ARGB32);
    replay.fill(Qt::transparent);
    {
        QPainter painter(&replay);
        picture->Play(painter);
    }
    const QRgb left = replay.pixel(1, replay.height() / 2);
    const QRgb right = replay.pixel(replay.width() - 2, replay.height() / 2);
    EXPECT_EQ(qAlpha(left), 255);
    EXPECT_EQ(qAlpha(right), 255);
    EXPECT_GE(qBlue(left), 245); // white at the left edge
    EXPECT_LE(qBlue(right), 10); // yellow at the right
    EXPECT_GE(qRed(right), 245);
}
