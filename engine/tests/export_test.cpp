// Exports in every format, checked with independent readers: PIL for the
// pictures, xmllint for the XML formats, Ghostscript for PostScript.
#include "engine_test_support.h"

#include "gdiplus_plugin/gdiplus.h"

#include <QImage>
#include <QPainter>

#include <array>
#include <cmath>

using namespace EngineTest;

namespace
{

// Holds what the checker script reports for one file: decoded means it exited with status 0; each
// corner line adds four channel values; each ink line adds one count, in the order the boxes were
// passed.
struct Picture
{
    bool decoded = false;
    std::string format;
    std::string mode;
    int width = 0, height = 0, dpiX = 0, dpiY = 0;
    std::vector<std::array<int, 4>> corners;
    std::vector<int> ink;
};

// Runs the checker with python3 on the file and on each box, given as x0,y0,x1,y1 pixel text;
// stderr is merged into the output, which is read as keyword lines.
Picture Decode(const std::filesystem::path& file, const std::vector<std::string>& boxes = {})
{
    std::string command = "/usr/bin/python3 " + Quoted(DENDRIX_CHECK_PICTURE) + " " +
                          Quoted(file.string());
    for (const std::string& box : boxes)
        command += " " + box;
    int status = 0;
    std::istringstream lines(EngineTest::Run(command + " 2>&1", status));
    Picture picture;
    // Output is parsed even when the script fails, so callers check decoded before trusting the
    // fields.
    picture.decoded = status == 0;
    std::string key;
    while (lines >> key) {
        if (key == "format") {
            lines >> picture.format;
        } else if (key == "size") {
            lines >> picture.width >> picture.height;
        } else if (key == "mode") {
            lines >> picture.mode;
        } else if (key == "dpi") {
            lines >> picture.dpiX >> picture.dpiY;
        } else if (key == "corner") {
            std::array<int, 4> c{};
            lines >> c[0] >> c[1] >> c[2] >> c[3];
            picture.corners.push_back(c);
        } else if (key == "ink") {
            int n = 0;
            lines >> n;
            picture.ink.push_back(n);
        } else {
            // An unknown first word drops the rest of its line, so stray messages do not shift the
            // values that follow.
            std::string rest;
            std::getline(lines, rest);
        }
    }
    return picture;
}

// Pixels of a raster export for a point of the graph: 96 per inch, an
// 18-point pad on every side, y downwards.
struct Raster
{
    // Built by aggregate initialisation: {bb} keeps the 18-point pad and 96 dpi, while {bb, 72}
    // sets the pad to 72 points, one inch.
    Box bb;
    double pad = 18;
    double dpi = 96;
    // Rounds the padded size to pixels; for example, a box 100 points wide gives (100 + 36) × 96 /
    // 72 = 181.3, so 181.
    int Width() const { return static_cast<int>(std::lround((bb.urx - bb.llx + 2 * pad) * dpi / 72)); }
    int Height() const { return static_cast<int>(std::lround((bb.ury - bb.lly + 2 * pad) * dpi / 72)); }
    // X and Y truncate rather than round.
    int X(double x) const { return static_cast<int>((x - bb.llx + pad) * dpi / 72); }
    // Flips the axis, since graph y points up and image y points down: y = bb.ury maps to 18 × 96
    // / 72 = 24 pixels from the top.
    int Y(double y) const { return static_cast<int>((bb.ury - y + pad) * dpi / 72); }
    // Gives a box of 2dx by 2dy pixels centred on a graph point, as the text x0,y0,x1,y1 that
    // Decode passes to the checker.
    std::string BoxAround(double x, double y, int dx, int dy) const
    {
        return std::to_string(X(x) - dx) + "," + std::to_string(Y(y) - dy) + "," +
               std::to_string(X(x) + dx) + "," + std::to_string(Y(y) + dy);
    }
};

// Two labelled nodes give ink to look for at known places; the font is named so the text is drawn
// in a set face.
const char* labelledGraph = "digraph { node [fontname=\"DejaVu Sans\"]; Alpha -> Omega }";

} // namespace

// Each raster format is written, then decoded: the checker must report the right format, the
// padded size within one pixel, 96 dpi where the format stores it, white opaque corners, ink round
// both labels and none between them.
TEST(Export, RasterFormatsDecodeWithSizeBackgroundAndInk)
{
    struct Case
    {
        const char* format;
        const char* decodedAs;
        bool hasDpi;
    } cases[] = {
        {"bmp", "BMP", true},   {"gif", "GIF", false},  {"jpeg", "JPEG", true},
        {"jpe", "JPEG", true},  {"jpg", "JPEG", true},  {"png", "PNG", true},
        {"tiff", "TIFF", true}, {"tif", "TIFF", true},
    };
    auto graph = LaidOut(labelledGraph);
    ASSERT_TRUE(graph);
    // The bounding box is read once after layout and converts every node position below.
    const Raster raster{BoundingBox(graph.get())};
    const auto [ax, ay] = NodePosition(graph.get(), "Alpha");
    const auto [ox, oy] = NodePosition(graph.get(), "Omega");
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const auto file = dir / (std::string("out.") + c.format);
        const Dendrix::ExportResult result = Dendrix::ExportGraph(graph.get(), file, c.format);
        ASSERT_TRUE(result.written) << result.error;
        // Between the two nodes, off the edge: nothing but background.
        const std::string empty =
            std::to_string(raster.X(ax) + 40) + "," + std::to_string(raster.Y(ay) + 30) + "," +
            std::to_string(raster.X(ax) + 60) + "," + std::to_string(raster.Y(oy) - 30);
        // The boxes are passed in this order, so ink[0] is the box of 20 by 10 pixels round Alpha,
        // ink[1] the one round Omega, and ink[2] the strip from 40 to 60 pixels right of the
        // nodes' centre, between 30 pixels below Alpha and 30 above Omega, off the edge.
        const Picture picture = Decode(file, {raster.BoxAround(ax, ay, 10, 5),
                                              raster.BoxAround(ox, oy, 10, 5), empty});
        ASSERT_TRUE(picture.decoded);
        EXPECT_EQ(picture.format, c.decodedAs);
        EXPECT_NEAR(picture.width, raster.Width(), 1);
        EXPECT_NEAR(picture.height, raster.Height(), 1);
        // GIF stores no resolution, so its dpi is not checked.
        if (c.hasDpi) {
            EXPECT_EQ(picture.dpiX, 96);
            EXPECT_EQ(picture.dpiY, 96);
        }
        // Each of the four corners must have every channel at 245 or more, alpha included, so the
        // background is white and opaque.
        ASSERT_EQ(picture.corners.size(), 4u);
        for (const auto& corner : picture.corners) {
            for (int channel : corner)
                EXPECT_GE(channel, 245) << "corner " << corner[0] << " " << corner[1] << " "
                                        << corner[2] << " " << corner[3] << " in "
                                        << picture.mode; // white, opaque
        }
        ASSERT_EQ(picture.ink.size(), 3u);
        // More than ten inked pixels counts as a drawn label.
        EXPECT_GT(picture.ink[0], 10) << "no ink on the label Alpha";
        EXPECT_GT(picture.ink[1], 10) << "no ink on the label Omega";
        EXPECT_EQ(picture.ink[2], 0);
    }
    // One encoder per format, whatever the name.
    EXPECT_EQ(ReadFile(dir / "out.jpe"), ReadFile(dir / "out.jpeg"));
    // The comparison is byte for byte, so the aliases must also produce the same encoder settings.
    EXPECT_EQ(ReadFile(dir / "out.jpg"), ReadFile(dir / "out.jpeg"));
    EXPECT_EQ(ReadFile(dir / "out.tif"), ReadFile(dir / "out.tiff"));
}

// For each format that can hold transparency, bgcolor=transparent must leave alpha 0 in all four
// corners.
TEST(Export, TransparentBackgroundStaysTransparent)
{
    auto graph = LaidOut("digraph { bgcolor=transparent; a -> b }");
    ASSERT_TRUE(graph);
    TempDir dir;
    for (const char* format : {"png", "gif", "tiff"}) {
        SCOPED_TRACE(format);
        const auto file = dir / (std::string("t.") + format);
        ASSERT_TRUE(Dendrix::ExportGraph(graph.get(), file, format).written);
        const Picture picture = Decode(file);
        ASSERT_EQ(picture.corners.size(), 4u);
        for (const auto& corner : picture.corners)
            EXPECT_EQ(corner[3], 0);
    }
}

TEST(Export, PadAttributeReplacesTheDefaultBorder)
{
    auto graph = LaidOut("digraph { pad=1; a }");
    ASSERT_TRUE(graph);
    TempDir dir;
    ASSERT_TRUE(Dendrix::ExportGraph(graph.get(), dir / "p.png", "png").written);
    // pad=1 means one inch, 72 points on each side, so the expected size uses a Raster padded by
    // 72 instead of 18.
    const Raster raster{BoundingBox(graph.get()), 72};
    const Picture picture = Decode(dir / "p.png");
    EXPECT_NEAR(picture.width, raster.Width(), 1);
    EXPECT_NEAR(picture.height, raster.Height(), 1);
}

// The rotated export must swap width and height; the paged one, with a one-inch page, must keep
// the plain size, one picture rather than pages.
TEST(Export, RotateTurnsThePictureAndPageDoesNotSplitIt)
{
    const std::string body = "a -> b -> c -> d; a -> d";
    auto plain = LaidOut("digraph { " + body + " }");
    auto rotated = LaidOut("digraph { rotate=90; " + body + " }");
    auto paged = LaidOut("digraph { page=\"1,1\"; " + body + " }");
    ASSERT_TRUE(plain && rotated && paged);
    TempDir dir;
    ASSERT_TRUE(Dendrix::ExportGraph(plain.get(), dir / "plain.png", "png").written);
    ASSERT_TRUE(Dendrix::ExportGraph(rotated.get(), dir / "rotated.png", "png").written);
    ASSERT_TRUE(Dendrix::ExportGraph(paged.get(), dir / "paged.png", "png").written);
    const Picture p = Decode(dir / "plain.png");
    const Picture r = Decode(dir / "rotated.png");
    const Picture g = Decode(dir / "paged.png");
    // The chain is taller than it is wide, so swapped dimensions are a visible change.
    ASSERT_GT(p.height, p.width);
    EXPECT_EQ(r.width, p.height);
    EXPECT_EQ(r.height, p.width);
    EXPECT_EQ(g.width, p.width);
    EXPECT_EQ(g.height, p.height);

    // The rotated drawing is the plain one turned a quarter: compare pixels.
    QImage plainImage((dir / "plain.png").c_str());
    QImage rotatedImage((dir / "rotated.png").c_str());
    ASSERT_FALSE(plainImage.isNull());
    ASSERT_FALSE(rotatedImage.isNull());
    // Turning the plain image by -90 degrees in Qt's y-down space should reproduce the rotated
    // export; pixels whose grey levels differ by more than 96 are counted, and fewer than one in
    // fifty may differ.
    const QImage turned = plainImage.transformed(QTransform().rotate(-90));
    ASSERT_EQ(turned.size(), rotatedImage.size());
    int differing = 0;
    for (int y = 0; y < turned.height(); ++y)
        for (int x = 0; x < turned.width(); ++x)
            if (std::abs(qGray(turned.pixel(x, y)) - qGray(rotatedImage.pixel(x, y))) > 96)
                ++differing;
    EXPECT_LT(differing, turned.width() * turned.height() / 50);
}

// Dashed and dotted edges have dot's dashes: 6 points on and 6 off, or 2 on
// and 6 off (8 and 8, or 2.7 and 8 pixels at 96 per inch), whatever the pen.
TEST(Export, DashedAndDottedEdgesHaveDotsDashes)
{
    // Two pen widths per style check that the dash lengths do not follow penwidth.
    struct Case
    {
        const char* style;
        const char* pen;
        double on, off; // pixels
    } cases[] = {
        {"dashed", "1", 8, 8},
        {"dashed", "3", 8, 8},
        {"dotted", "1", 8 / 3.0, 8},
        {"dotted", "2", 8 / 3.0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + ", pen " + c.pen);
        // minlen=4 lengthens the edge so it holds several dashes, and arrowhead=none keeps a head
        // out of the measured column.
        auto graph = LaidOut(std::string("digraph { a -> b [style=") + c.style +
                             " penwidth=" + c.pen + " minlen=4 arrowhead=none] }");
        ASSERT_TRUE(graph);
        TempDir dir;
        ASSERT_TRUE(Dendrix::ExportGraph(graph.get(), dir / "d.png", "png").written);
        const Raster raster{BoundingBox(graph.get())};
        const auto [ax, ay] = NodePosition(graph.get(), "a");
        const auto [bx, by] = NodePosition(graph.get(), "b");
        // a and b must share an x so the edge runs straight down one pixel column, which the scan
        // relies on.
        ASSERT_DOUBLE_EQ(ax, bx);
        const QImage image((dir / "d.png").c_str());
        ASSERT_FALSE(image.isNull());
        // Ink down the edge's column, one row at a time, between the nodes,
        // and the lengths of its runs of ink and of paper.
        std::vector<double> ink;
        // Rows run from 22 points below a's centre to 22 above b's; each row's value is the
        // darkest pixel in a 7-pixel band round the column, 0 for white and 1 for black.
        for (int y = raster.Y(ay - 22); y < raster.Y(by + 22); ++y) {
            double darkness = 0;
            for (int x = raster.X(ax) - 3; x <= raster.X(ax) + 3; ++x)
                darkness = std::max(darkness, (255 - qGray(image.pixel(x, y))) / 255.0);
            ink.push_back(darkness);
        }
        // Runs are split at darkness 0.5 and a run is stored only when the state flips, so the
        // last run is never stored; for example, 0,0,1,1,1,0 gives gaps {2} and dashes {3}.
        std::vector<double> dashes, gaps;
        double run = 0;
        bool inked = ink.front() > 0.5;
        for (const double v : ink) {
            if ((v > 0.5) != inked) {
                (inked ? dashes : gaps).push_back(run);
                run = 0;
                inked = !inked;
            }
            ++run;
        }
        // More than four of each leaves at least three inner dashes and gaps to check once the end
        // runs are skipped.
        ASSERT_GT(dashes.size(), 4u);
        ASSERT_GT(gaps.size(), 4u);
        // The first and last runs may be cut by the nodes.
        for (std::size_t i = 1; i + 1 < dashes.size(); ++i)
            EXPECT_NEAR(dashes[i], c.on, 1.2) << "dash " << i;
        for (std::size_t i = 1; i + 1 < gaps.size(); ++i)
            EXPECT_NEAR(gaps[i], c.off, 1.2) << "gap " << i;
    }
}

// A pen of width zero draws nothing, as in Graphviz's own renderers: no
// border round a node, no edge line. The same graphs with a pen of width one
// show the line, so the count can see it.
TEST(Export, ZeroPenWidthDrawsNoLine)
{
    // The PEN token is replaced by each pen width; the second graph hides its nodes so only the
    // edge can mark pixels, and the third draws a circle inside a cluster that has a border.
    const char* const graphs[] = {
        "digraph { node [shape=box, label=\"\", penwidth=PEN]; a }",
        "digraph { node [style=invis]; a -> b [penwidth=PEN, arrowhead=none] }",
        "graph { node [shape=circle, label=\"\", penwidth=PEN]; subgraph cluster_c { penwidth=PEN; a } }",
    };
    for (const char* text : graphs) {
        for (const char* pen : {"0", "1"}) {
            std::string dot = text;
            // The search restarts from the beginning each time and ends because every replacement
            // removes one PEN.
            for (auto at = dot.find("PEN"); at != std::string::npos; at = dot.find("PEN"))
                dot.replace(at, 3, pen);
            SCOPED_TRACE(dot);
            auto graph = LaidOut(dot);
            ASSERT_TRUE(graph);
            TempDir dir;
            ASSERT_TRUE(Dendrix::ExportGraph(graph.get(), dir / "p.png", "png").written);
            const QImage image((dir / "p.png").c_str());
            ASSERT_FALSE(image.isNull());
            int marked = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb c = image.pixel(x, y);
                    // A pixel is marked if any channel is below 250, so faint anti-aliased pixels
                    // count too.
                    marked += qRed(c) < 250 || qGreen(c) < 250 || qBlue(c) < 250 ? 1 : 0;
                }
            // Width 0 must leave every pixel unmarked; width 1 must mark more than 20, which shows
            // the count can see the line.
            if (std::string(pen) == "0")
                EXPECT_EQ(marked, 0);
            else
                EXPECT_GT(marked, 20);
        }
    }
}

// Sharp joins end in a bevel once a miter would pass ten pen widths, as in
// dot's own PNG: the crow's outline, which doubles back, reaches no further
// than its tip into the head node, and the vee's wings keep to the width
// Graphviz gave them.
TEST(Export, SharpArrowheadJoinsDoNotSpike)
{
    // The offsets 27 and 18 below are half of a default box's 54 by 36 points; rankdir=LR runs
    // both edges left to right.
    auto graph = LaidOut("digraph m { rankdir=LR; node [shape=box, label=\"\"]; "
                         "a -> b [arrowhead=crow, penwidth=3]; c -> d [arrowhead=vee, penwidth=3] }");
    ASSERT_TRUE(graph);
    TempDir dir;
    ASSERT_TRUE(Dendrix::ExportGraph(graph.get(), dir / "m.png", "png").written);
    const Raster raster{BoundingBox(graph.get())};
    const auto [bx, by] = NodePosition(graph.get(), "b");
    const auto [cx, cy] = NodePosition(graph.get(), "c");
    const auto [dx, dy] = NodePosition(graph.get(), "d");
    // c and d must share a y, so the c -> d edge is a horizontal line at cy.
    ASSERT_DOUBLE_EQ(cy, dy);
    // Converts two graph points to a pixel box; y0 is the upper graph y, so it maps to the smaller
    // pixel y.
    const auto region = [&](double x0, double y0, double x1, double y1) {
        return std::to_string(raster.X(x0)) + "," + std::to_string(raster.Y(y0)) + "," +
               std::to_string(raster.X(x1)) + "," + std::to_string(raster.Y(y1));
    };
    // Inside b, from past the crow's prongs (which dot draws 7 points into
    // the node) to its middle; the band of the c -> d edge from 9 to 17
    // points above and below its line.
    const std::vector<std::string> boxes = {
        region(bx - 27 + 10, by + 18 - 5, bx, by - 18 + 5),
        region(cx + 27 + 1, cy + 17, dx - 27 - 1, cy + 9),
        region(cx + 27 + 1, cy - 9, dx - 27 - 1, cy - 17),
    };
    // The first box starts 10 points inside b's left side, past the 7 points the crow's prongs
    // reach, and leaves 5 points at top and bottom; the other two are bands 9 to 17 points above
    // and below the c -> d line between the nodes' sides, and any ink in them is a spike.
    const Picture picture = Decode(dir / "m.png", boxes);
    ASSERT_EQ(picture.ink.size(), boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(picture.ink[i], 0) << "a spike in " << boxes[i];
    // The heads themselves are drawn.
    const Picture heads =
        Decode(dir / "m.png", {region(bx - 27 - 12, by + 5, bx - 27, by - 5),
                               region(dx - 27 - 12, dy + 5, dx - 27, dy - 5)});
    // The head boxes cover the 12 points left of b and of d, 10 points high round the edge line,
    // where each arrowhead lies; more than 20 inked pixels show the head was drawn.
    ASSERT_EQ(heads.ink.size(), 2u);
    EXPECT_GT(heads.ink[0], 20);
    EXPECT_GT(heads.ink[1], 20);
}

// A label's text stands where dot's own PNG puts it: the middle of its ink,
// measured from the middle of the picture, within a twentieth of an em and a
// pixel of dot's at every size.
TEST(Export, LabelTextSitsWhereDotPutsIt)
{
    // The middle of the inked rows, from the middle of the picture, in pixels.
    const auto inkMiddle = [](const std::filesystem::path& file) {
        const QImage image(file.c_str());
        int first = -1, last = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                if (qAlpha(c) > 128 && qRed(c) + qGreen(c) + qBlue(c) < 384) {
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
            }
        // A row counts at its first pixel that is over half opaque with an RGB sum below 384; the
        // first and last such rows give the ink's middle relative to the picture's middle, and 1e9
        // for an image with no ink makes the comparison fail.
        return first < 0 ? 1e9 : (first + last) / 2.0 - image.height() / 2.0;
    };
    for (const int size : {14, 40, 72}) {
        SCOPED_TRACE(size);
        const std::string text = "digraph { node [shape=plaintext, fontname=\"DejaVu Serif\", fontsize=" +
                                 std::to_string(size) + "]; a [label=\"HHH\"] }";
        auto graph = LaidOut(text);
        ASSERT_TRUE(graph);
        TempDir dir;
        ASSERT_TRUE(Dendrix::ExportGraph(graph.get(), dir / "ours.png", "png").written);
        WriteFile(dir / "g.gv", text);
        int status = 0;
        // dot renders the same text with a pad of 0.25 inch, the 18 points the export is expected
        // to use, so both offsets are taken from a comparable middle.
        EngineTest::Run(Quoted(DENDRIX_DOT_PROGRAM) + " -Gpad=0.25 -Tpng -o " +
                            Quoted((dir / "dot.png").string()) + " " + Quoted((dir / "g.gv").string()),
                        status);
        ASSERT_EQ(status, 0);
        // One em in pixels is size × 96 / 72; at size 14 that is 18.7, so the tolerance is 0.05 ×
        // 18.7 + 1, about 1.9 pixels.
        const double pixelsPerEm = size * 96.0 / 72;
        EXPECT_NEAR(inkMiddle(dir / "ours.png"), inkMiddle(dir / "dot.png"), 0.05 * pixelsPerEm + 1);
    }
}

TEST(Export, XmlAndPostScriptFormatsPassTheirReaders)
{
    // check is the reader command, with the file name appended; starts is the text the output must
    // begin with.
    struct Case
    {
        const char* format;
        const char* check;
        const char* starts;
    } cases[] = {
        {"svg", "xmllint --noout", "<?xml"},
        // Graphviz's VML is an HTML page around the VML drawing.
        {"vml", "xmllint --html --noout", "<HTML>"},
        {"vdx", "xmllint --noout", "<VisioDocument"},
        {"ps", "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage", "%!PS"},
        {"eps", "gs -q -dSAFER -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=nullpage", "%!PS"},
    };
    auto graph = LaidOut(Fixture("states.gv"));
    ASSERT_TRUE(graph);
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const auto file = dir / (std::string("out.") + c.format);
        const Dendrix::ExportResult result = Dendrix::ExportGraph(graph.get(), file, c.format);
        ASSERT_TRUE(result.written) << result.error;
        const std::string text = ReadFile(file);
        // rfind from position 0 can only match at the start, so this tests a prefix.
        EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text.substr(0, 40);
        EXPECT_NE(text.find("running"), std::string::npos);
        int status = 0;
        // stderr is merged so the reader's complaint is printed when the status is not 0.
        const std::string output = EngineTest::Run(std::string(c.check) + " " + Quoted(file.string()) + " 2>&1", status);
        EXPECT_EQ(status, 0) << output;
    }
}

TEST(Export, FailuresAreReportedAndLeaveNothingBehind)
{
    auto graph = LaidOut("digraph { a -> b }");
    ASSERT_TRUE(graph);
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    struct Case
    {
        const char* name;
        std::filesystem::path path;
        const char* format;
        const char* mentions;
    } cases[] = {
        {"unknown format", dir / "old.out", "nope", "nope"},
        {"missing folder, rendered", dir / "missing" / "x.png", "png", "cannot create"},
        {"missing folder, gv", dir / "missing" / "x.gv", "gv", "cannot create"},
        {"a folder as target", dir / "folder", "png", "cannot replace"},
        {"no file name", std::filesystem::path(), "gv", "no file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // old.out is rewritten before every case, so each case checks that a failed export leaves
        // it unchanged, including the unknown-format case, which targets old.out itself.
        WriteFile(dir / "old.out", "previous contents");
        const Dendrix::ExportResult result = Dendrix::ExportGraph(graph.get(), c.path, c.format);
        EXPECT_FALSE(result.written);
        EXPECT_NE(result.error.find(c.mentions), std::string::npos) << result.error;
        // The earlier file is untouched, and no temporary file is left.
        EXPECT_EQ(ReadFile(dir / "old.out"), "previous contents");
        std::size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            entries += entry.path().filename().string().rfind(".", 0) == 0 ? 100 : 1;
        EXPECT_EQ(entries, 2u);
        EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    }
}

TEST(Export, ReplacesAnExistingFileAndTakesNonAsciiPaths)
{
    auto graph = LaidOut(Fixture("non_ascii.gv"));
    ASSERT_TRUE(graph);
    TempDir dir;
    for (const char* name : {"Grüße 日本.png", "Grüße 日本.gv"}) {
        SCOPED_TRACE(name);
        const auto file = dir / name;
        WriteFile(file, "old");
        // substr(1) drops the extension's dot: ".png" becomes "png".
        const std::string format = file.extension().string().substr(1);
        ASSERT_TRUE(Dendrix::ExportGraph(graph.get(), file, format).written);
        // Each file first held old, so different contents show it was replaced.
        EXPECT_NE(ReadFile(file), "old");
    }
    EXPECT_TRUE(Decode(dir / "Grüße 日本.png").decoded);
    // Labels keep their characters in the DOT text.
    EXPECT_NE(ReadFile(dir / "Grüße 日本.gv").find("Ελληνικά"), std::string::npos);
}

// The picture's frame is in points and the PNG in pixels at 96 per inch; replaying with a 96/72
// scale onto a white image of the PNG's size should match it, with more than 200 dark pixels and a
// mean grey difference per pixel under 2.
TEST(RenderPicture, MetafileReplayMatchesThePngExport)
{
    auto graph = LaidOut(Fixture("states.gv"));
    ASSERT_TRUE(graph);
    std::string error;
    std::unique_ptr<Gdiplus::Metafile> picture = Dendrix::RenderPicture(graph.get(), error);
    ASSERT_TRUE(picture) << error;
    const Raster raster{BoundingBox(graph.get())};
    // One unit per point.
    EXPECT_NEAR(picture->FrameWidth(), raster.Width() * 72.0 / 96, 1);
    EXPECT_NEAR(picture->FrameHeight(), raster.Height() * 72.0 / 96, 1);
    EXPECT_FALSE(picture->Operations().empty());

    TempDir dir;
    ASSERT_TRUE(Dendrix::ExportGraph(graph.get(), dir / "s.png", "png").written);
    QImage png((dir / "s.png").c_str());
    ASSERT_FALSE(png.isNull());
    QImage replay(png.size(), QImage::Format_ARGB32_Premultiplied);
    replay.fill(Qt::white);
    {
        QPainter painter(&replay);
        painter.scale(96.0 / 72, 96.0 / 72);
        picture->Play(painter);
    }
    long long total = 0;
    int inked = 0;
    for (int y = 0; y < png.height(); ++y) {
        for (int x = 0; x < png.width(); ++x) {
            const int a = qGray(png.pixel(x, y));
            total += std::abs(a - qGray(replay.pixel(x, y)));
            inked += a < 128;
        }
    }
    EXPECT_GT(inked, 200);
    EXPECT_LT(static_cast<double>(total) / (png.width() * png.height()), 2.0);
}

// The picture (like an EMF export) has no background for a white one,
// whether the graph asks for it or Graphviz assumes it; any other colour is
// painted.
TEST(RenderPicture, WhiteBackgroundIsLeftOutOtherColoursAreNot)
{
    struct Row
    {
        const char* attribute;
        QRgb corner; // after replay onto a transparent image
    };
    // A corner of 0 means the transparent fill was left untouched, so no background was painted;
    // #fffffe is one step from white and is painted, so only exact white is left out, and the
    // first row has no bgcolor at all.
    const Row rows[] = {
        {"", 0},
        {"bgcolor=white;", 0},
        {"bgcolor=\"#ffffff\";", 0},
        {"bgcolor=\"#FFFFFFFF\";", 0},
        {"bgcolor=yellow;", qRgba(255, 255, 0, 255)},
        {"bgcolor=\"#fffffe\";", qRgba(255, 255, 254, 255)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attribute);
        auto graph = LaidOut(std::string("digraph { ") + row.attribute + " a -> b }");
        ASSERT_TRUE(graph);
        std::string error;
        std::unique_ptr<Gdiplus::Metafile> picture = Dendrix::RenderPicture(graph.get(), error);
        ASSERT_TRUE(picture) << error;
        QImage replay(static_cast<int>(picture->FrameWidth()),
                      static_cast<int>(picture->FrameHeight()), QImage::Format_ARGB32);
        replay.fill(Qt::transparent);
        {
            QPainter painter(&replay);
            picture->Play(painter);
        }
        // Sampled 2 pixels in from the top-left and bottom-right corners.
        EXPECT_EQ(replay.pixel(2, 2), row.corner);
        EXPECT_EQ(replay.pixel(replay.width() - 3, replay.height() - 3), row.corner);
    }
}

TEST(RenderPicture, RefusesAMissingGraph)
{
    std::string error;
    // A null graph gives no picture and a non-empty reason.
    EXPECT_FALSE(Dendrix::RenderPicture(nullptr, error));
    EXPECT_FALSE(error.empty());
}
