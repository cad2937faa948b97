// Our layout against dot's own on the same machine: the example graphs that
// Graphviz ships are exported as SVG by us and by `dot -Tsvg`, and the two
// pictures' sizes and every node's box are compared. Prints the table.
#include "engine_test_support.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <map>

using namespace EngineTest;

namespace
{

struct Size
{
    double width = 0, height = 0;
};

struct SvgPicture
{
    Size size;
    std::map<QString, Size> nodes; // by title; nodes drawn with a shape only
};

// Points of an SVG length ("62pt"; plain numbers are points too).
double Points(const QStringView text)
{
    QString number = text.toString();
    number.remove(QStringLiteral("pt"));
    return number.toDouble();
}

struct Bounds
{
    double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
    void Add(double x, double y)
    {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    bool Empty() const { return left > right; }
};

// Every "x,y" pair of a polygon's points or a path's data.
void AddPairs(Bounds& bounds, const QString& text)
{
    static const QRegularExpression pair(QStringLiteral("(-?[0-9.]+),(-?[0-9.]+)"));
    for (const QRegularExpressionMatch& m : pair.globalMatch(text))
        bounds.Add(m.captured(1).toDouble(), m.captured(2).toDouble());
}

// The picture's size and the box of each node's drawn shapes (ellipses,
// polygons, paths), as Graphviz's SVG writes them.
SvgPicture ReadSvg(const std::string& bytes)
{
    SvgPicture picture;
    QXmlStreamReader xml(QByteArray::fromStdString(bytes));
    QString node;
    int depth = 0, nodeDepth = -1;
    Bounds bounds;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QXmlStreamAttributes a = xml.attributes();
            const QStringView name = xml.name();
            if (name == u"svg") {
                picture.size = {Points(a.value(QLatin1String("width"))),
                                Points(a.value(QLatin1String("height")))};
            } else if (name == u"g" && a.value(QLatin1String("class")) == QLatin1String("node")) {
                nodeDepth = depth;
                node.clear();
                bounds = {};
            } else if (nodeDepth < 0) {
                continue;
            } else if (name == u"title") {
                node = xml.readElementText();
                --depth;
            } else if (name == u"ellipse") {
                const double cx = a.value(QLatin1String("cx")).toDouble(),
                             cy = a.value(QLatin1String("cy")).toDouble();
                const double rx = a.value(QLatin1String("rx")).toDouble(),
                             ry = a.value(QLatin1String("ry")).toDouble();
                bounds.Add(cx - rx, cy - ry);
                bounds.Add(cx + rx, cy + ry);
            } else if (name == u"polygon" || name == u"polyline") {
                AddPairs(bounds, a.value(QLatin1String("points")).toString());
            } else if (name == u"path") {
                AddPairs(bounds, a.value(QLatin1String("d")).toString());
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == nodeDepth) {
                if (!bounds.Empty() && !node.isEmpty())
                    picture.nodes[node] = {bounds.right - bounds.left, bounds.bottom - bounds.top};
                nodeDepth = -1;
            }
            --depth;
        }
    }
    if (xml.hasError())
        ADD_FAILURE() << "SVG not read: " << xml.errorString().toStdString();
    return picture;
}

// The picture's grey levels in cells of 4 x 4 pixels: where the ink lies,
// without the renderers' different smoothing of each edge.
std::vector<double> Cells(const QImage& image)
{
    std::vector<double> cells;
    for (int y = 0; y + 4 <= image.height(); y += 4)
        for (int x = 0; x + 4 <= image.width(); x += 4) {
            double sum = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx)
                    sum += qGray(image.pixel(x + dx, y + dy));
            cells.push_back(sum / 16);
        }
    return cells;
}

// Root mean square of the cells' differences, 0-255.
double RmsDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

bool WithinShare(double ours, double theirs, double share)
{
    return std::abs(ours - theirs) <= share * std::abs(theirs);
}

} // namespace

TEST(DotFidelity, ExampleGraphsHaveDotsPictureSizeAndNodeSizes)
{
    const std::filesystem::path examples = DENDRIX_GRAPHVIZ_EXAMPLES;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(examples))
        if (entry.path().extension() == ".gv")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.empty())
        GTEST_SKIP() << "no example graphs in " << examples << " (graphviz-doc)";

    int sameSize = 0, nodes = 0, sameNodes = 0;
    std::printf("%-18s %19s %19s %8s %8s %s\n", "graph", "dot w x h pt", "ours w x h pt", "dw %",
                "dh %", "nodes within 1 pt");
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        int status = 0;
        const std::string theirs = EngineTest::Run(Quoted(DENDRIX_DOT_PROGRAM) + " -Tsvg " +
                                                       Quoted(file.string()) + " 2>/dev/null",
                                                   status);
        ASSERT_EQ(status, 0);
        auto graph = LaidOut(ReadFile(file));
        ASSERT_TRUE(graph);
        std::string ours, error;
        ASSERT_TRUE(Dendrix::RenderExport(graph.get(), "svg", ours, error)) << error;

        const SvgPicture dot = ReadSvg(theirs), us = ReadSvg(ours);
        ASSERT_GT(dot.size.width, 0);
        const bool same = WithinShare(us.size.width, dot.size.width, 0.01) &&
                          WithinShare(us.size.height, dot.size.height, 0.01);
        sameSize += same ? 1 : 0;
        int graphNodes = 0, graphSame = 0;
        for (const auto& [title, size] : dot.nodes) {
            const auto found = us.nodes.find(title);
            ++graphNodes;
            if (found != us.nodes.end() && std::abs(found->second.width - size.width) <= 1 &&
                std::abs(found->second.height - size.height) <= 1)
                ++graphSame;
        }
        nodes += graphNodes;
        sameNodes += graphSame;
        std::printf("%-18s %9.0f x %7.0f %9.0f x %7.0f %+8.2f %+8.2f %d/%d%s\n",
                    file.filename().string().c_str(), dot.size.width, dot.size.height,
                    us.size.width, us.size.height, 100 * (us.size.width / dot.size.width - 1),
                    100 * (us.size.height / dot.size.height - 1), graphSame, graphNodes,
                    same ? "" : "   << size differs");
    }
    std::printf("same picture size within 1 %%: %d of %zu graphs; nodes within 1 pt: %d of %d "
                "(%.1f %%)\n",
                sameSize, files.size(), sameNodes, nodes, 100.0 * sameNodes / std::max(nodes, 1));
    std::fflush(stdout);
    // All but a few of the 47 shipped graphs; the rest differ where dot's
    // placement turns on a fraction of a point.
    EXPECT_GE(sameSize, static_cast<int>(files.size()) - 3);
    EXPECT_GE(sameNodes, 0.95 * nodes);
}

// Boxes drawn tight around their labels (no margin, no least size) show the
// text's extents as each program measured them: lines of several sizes and
// faces, one to four lines, HTML-like labels mixing sizes and scripts, and
// records.
TEST(DotFidelity, LabelBoxesMeasureAsDotsAtEverySizeAndLineCount)
{
    const char* faces[] = {"Times-Roman",        "Helvetica-Bold",  "Courier-Oblique",
                           "Bookman-DemiItalic", "Liberation Sans", "DejaVu Serif"};
    const double sizes[] = {7, 10, 14, 15, 20, 33, 72};
    const char* labels[] = {"Wolf", "AVATAR fly, Wolf & office\\nTwo lines",
                            "four\\nlines of\\n  spaced text  \\nhere", "Grüße Ελληνικά Кириллица",
                            "a\\n\\nb"};
    std::string graph = "digraph { node [shape=box, margin=0, width=0, height=0]; ";
    int n = 0;
    for (const char* face : faces)
        for (const double size : sizes)
            for (const char* label : labels)
                graph += "n" + std::to_string(n++) + " [fontname=\"" + face +
                         "\", fontsize=" + std::to_string(size) + ", label=\"" + label + "\"]; ";
    // Fractions of a point asked of PostScript names.
    for (const double size : {8.5, 10.5, 11.25})
        graph += "n" + std::to_string(n++) +
                 " [fontname=\"Helvetica\", fontsize=" + std::to_string(size) +
                 ", label=\"Some text\\nand more\"]; ";
    const char* others[] = {
        // A line is as tall as its tallest run; scripts keep the line's height.
        "h1 [label=<small <FONT POINT-SIZE=\"24\">big</FONT><BR/>next "
        "<FONT POINT-SIZE=\"8\">tiny</FONT> line>]",
        "h2 [fontname=\"Helvetica\", label=<x<SUP>2</SUP> + y<SUB>i</SUB> "
        "<B>bold</B> <I>italic</I>>]",
        "h3 [label=<<FONT FACE=\"Courier\" POINT-SIZE=\"18\">mono</FONT> "
        "<FONT FACE=\"Times-Bold\">serif</FONT><BR ALIGN=\"LEFT\"/>left>]",
        "h4 [shape=plaintext, label=<<TABLE><TR><TD>cell</TD><TD><FONT POINT-SIZE=\"20\">"
        "tall</FONT></TD></TR><TR><TD COLSPAN=\"2\">wide cell text</TD></TR></TABLE>>]",
        "r1 [shape=record, fontsize=20, label=\"{left|{mid|dle}|two\\nlines}\"]",
        "r2 [shape=record, fontname=\"Courier\", label=\"<a> port|<b> other port|x\"]",
        "r3 [shape=Mrecord, fontsize=9, label=\"{a|b|c}|{long field text|y}\"]",
    };
    for (const char* other : others)
        graph += std::string(other) + "; ";
    graph += "}";

    TempDir dir;
    WriteFile(dir / "g.gv", graph);
    int status = 0;
    const std::string theirs = EngineTest::Run(
        Quoted(DENDRIX_DOT_PROGRAM) + " -Tsvg " + Quoted((dir / "g.gv").string()), status);
    ASSERT_EQ(status, 0);
    auto laidOut = LaidOut(graph);
    ASSERT_TRUE(laidOut);
    std::string ours, error;
    ASSERT_TRUE(Dendrix::RenderExport(laidOut.get(), "svg", ours, error)) << error;
    const SvgPicture dot = ReadSvg(theirs), us = ReadSvg(ours);
    ASSERT_EQ(dot.nodes.size(), static_cast<std::size_t>(n) + std::size(others));
    for (const auto& [title, size] : dot.nodes) {
        SCOPED_TRACE(title.toStdString());
        const auto found = us.nodes.find(title);
        ASSERT_NE(found, us.nodes.end());
        EXPECT_NEAR(found->second.width, size.width, 0.05);
        EXPECT_NEAR(found->second.height, size.height, 0.05);
    }
    EXPECT_NEAR(us.size.width, dot.size.width, 0.05);
    EXPECT_NEAR(us.size.height, dot.size.height, 0.05);
}

// With the same layout the PNG export is dot's picture: the same size to the
// pixel, and the same ink where both draw the same text and lines (the
// renderers smooth and hint glyphs differently, so pixels are not equal).
TEST(DotFidelity, ExamplePngsHaveDotsSizeAndInk)
{
    const std::filesystem::path examples = DENDRIX_GRAPHVIZ_EXAMPLES;
    const char* names[] = {"clust.gv", "unix.gv",   "structs.gv", "hashtable.gv",
                           "fsm.gv",   "states.gv", "mike.gv",    "psfonttest.gv"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = examples / name;
        if (!std::filesystem::exists(file))
            GTEST_SKIP() << "no example graphs in " << examples << " (graphviz-doc)";
        TempDir dir;
        int status = 0;
        EngineTest::Run(Quoted(DENDRIX_DOT_PROGRAM) + " -Gpad=0.25 -Tpng -o " +
                            Quoted((dir / "dot.png").string()) + " " + Quoted(file.string()),
                        status);
        ASSERT_EQ(status, 0);
        auto graph = LaidOut(ReadFile(file));
        ASSERT_TRUE(graph);
        ASSERT_TRUE(Dendrix::ExportGraph(graph.get(), dir / "ours.png", "png").written);
        const QImage dot = OnWhite(QImage((dir / "dot.png").c_str()));
        const QImage ours = OnWhite(QImage((dir / "ours.png").c_str()));
        ASSERT_FALSE(dot.isNull());
        ASSERT_FALSE(ours.isNull());
        EXPECT_EQ(ours.size(), dot.size());
        // To look at the pictures: DENDRIX_KEEP_DOT_PICTURES=FOLDER.
        if (const char* keep = std::getenv("DENDRIX_KEEP_DOT_PICTURES")) {
            dot.save(QString("%1/%2_dot.png").arg(keep, name));
            ours.save(QString("%1/%2_ours.png").arg(keep, name));
        }
        // Against dot's picture moved by 4 pixels (3 points) to the right.
        QImage moved(dot.size(), QImage::Format_RGB32);
        moved.fill(Qt::white);
        QPainter(&moved).drawImage(4, 0, dot);
        const std::vector<double> theirs = Cells(dot);
        const double difference = RmsDifference(Cells(ours), theirs);
        const double displaced = RmsDifference(Cells(moved), theirs);
        std::printf("%-14s %4d x %-4d px, cells differ by %5.2f (dot moved by 3 pt: %5.2f)\n", name,
                    dot.width(), dot.height(), difference, displaced);
        EXPECT_LT(difference, 0.6 * displaced);
    }
}
