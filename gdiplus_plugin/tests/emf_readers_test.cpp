// Metafile files drawn by real readers: LibreOffice plays EMF+ (and the plain
// EMF half of a dual file when told to ignore EMF+), Inkscape plays only plain
// EMF. Each drawing must match the PNG export of the same graph.
#include "emf_test_support.h"

#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace EmfTest;

namespace
{

// Shapes of every kind the renderer draws: ellipses, polygons, Bézier edges
// with arrowheads, record separators (polylines), text in several fonts and
// colours, and pictures (one large enough to be split into continued
// records). Pictures fill their boxes: at their natural size Graphviz sizes
// them by the job's resolution, differently for raster and metafile outputs.
const char* const shapesGraph = R"(digraph {
    node [fontname="DejaVu Sans" fontsize=14]
    a [label="Ellipse" style=filled fillcolor=gold]
    b [shape=box label="Box" style=filled fillcolor=lightblue color=navy penwidth=3]
    c [shape=diamond label="Serif" fontname="DejaVu Serif" fontcolor=darkgreen]
    d [shape=record label="{left|right}"]
    e [shape=box label="" image="PICTURES/upright.png" width=0.8 height=0.8 fixedsize=true
       imagescale=true]
    f [shape=doublecircle label="2" style=filled fillcolor=tomato]
    g [shape=box label="" image="PICTURES/noise.png" width=1 height=1 fixedsize=true
       imagescale=true]
    a -> b -> c
    a -> d [color=red penwidth=2]
    d -> e -> f
    b -> g
    c -> f [style=bold]
})";

// The same drawing turned a quarter (the page transform rotates it).
const char* const rotatedGraph = R"(digraph {
    rotate=90
    node [fontname="DejaVu Sans"]
    a [label="Turned" style=filled fillcolor=gold]
    b [shape=box style=filled fillcolor=lightblue]
    a -> b -> c
})";

// Dashed and dotted lines of several widths on every kind of figure: node
// outlines (ellipse, box, rounded box), edges (Béziers, with their solid
// arrowheads), a cluster and a record's separators.
const char* const dashesGraph = R"(digraph {
    node [label="" width=1.2]
    subgraph cluster_d { style=dashed penwidth=2 a [style=dashed] }
    b [shape=box style="rounded,dashed" penwidth=3]
    c [style=dotted penwidth=2]
    d [shape=record label="{||}" style=dashed]
    a -> b [style=dashed penwidth=2]
    a -> c [style=dotted penwidth=3]
    b -> d [style=dashed]
})";

// Linear gradients at several angles and with a weighted colour, radial
// gradients on a node and a cluster, and a gradient background. (A weighted
// radial gradient is left out: LibreOffice reads the colours of a path
// gradient brush from the centre outwards, where GDI+ and our files have
// them from the boundary inwards.)
// One weighted gradient filling (almost) the whole picture, for the colour
// that plain EMF gives it.
const char* const flatGraph = R"(digraph {
    pad=0
    node [shape=box label="" style=filled width=3 height=2 penwidth=0
          fillcolor="red;0.3:blue"]
    a
})";

const char* const gradientsGraph = R"(digraph {
    bgcolor="lightyellow:white"
    node [label="" style=filled width=1.4 height=0.8 penwidth=0]
    subgraph cluster_r { style=radial fillcolor="white:steelblue" a [fillcolor="red:blue"] }
    b [shape=box fillcolor="red:blue" gradientangle=90]
    c [fillcolor="yellow:blue" gradientangle=45]
    d [shape=box fillcolor="red;0.3:blue"]
    e [style=radial fillcolor="yellow:green"]
    f [shape=box style=radial fillcolor="white:purple" gradientangle=30]
    a -> b -> c
    a -> d -> e -> f
})";

struct Comparison
{
    double diff = 1e9;
    int inkReference = 0, inkCandidate = 0;
    double red = 1e9, green = 1e9, blue = 1e9;
};

class Readers : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        std::string dot = shapesGraph;
        for (std::size_t at; (at = dot.find("PICTURES")) != std::string::npos;)
            dot.replace(at, 8, Pictures().string());
        const std::pair<std::string, std::string> graphs[] = {{"shapes", dot},
                                                              {"rotated", rotatedGraph},
                                                              {"dashes", dashesGraph},
                                                              {"gradients", gradientsGraph},
                                                              {"flat", flatGraph}};
        for (const auto& [name, text] : graphs) {
            Dendrix::GraphPtr graph = LaidOut(text);
            ASSERT_TRUE(graph);
            for (const auto& [format, suffix] :
                 {std::pair{"png", ".png"}, {"emf", ".emf"}, {"emfplus", "_plus.emf"}}) {
                const Dendrix::ExportResult r =
                    Dendrix::ExportGraph(graph.get(), *dir / (name + suffix), format);
                ASSERT_TRUE(r.written) << r.error;
            }
            // Frame size in points, from the header (hundredths of mm at 96 dpi).
            const EmfFile emf = ParseEmf(ReadBytes(*dir / (name + ".emf")));
            frames[name] = {static_cast<int>(std::lround(emf.frame[2] * 96 / 2540.0)),
                            static_cast<int>(std::lround(emf.frame[3] * 96 / 2540.0))};
        }
        std::filesystem::create_directories(*dir / "lo");
        std::filesystem::create_directories(*dir / "lo-plain");
        std::filesystem::create_directories(*dir / "inkscape");
        const std::string folder = dir->path().string();
        // One LibreOffice call per mode converts all its files; a private
        // profile keeps it apart from any other LibreOffice running.
        const std::string office = "libreoffice -env:UserInstallation=file://" + folder +
                                   "/profile --headless --convert-to png --outdir ";
        int status = 0;
        std::string output = EmfTest::Run(
            office + Quoted(folder + "/lo") + " " + Quoted(folder + "/shapes.emf") + " " +
                Quoted(folder + "/shapes_plus.emf") + " " + Quoted(folder + "/rotated.emf") + " " +
                Quoted(folder + "/dashes.emf") + " " + Quoted(folder + "/dashes_plus.emf") + " " +
                Quoted(folder + "/gradients.emf") + " " + Quoted(folder + "/gradients_plus.emf") +
                " 2>&1",
            status);
        EXPECT_EQ(status, 0) << output;
        output = EmfTest::Run(
            "EMF_PLUS_DISABLE=1 " + office + Quoted(folder + "/lo-plain") + " " +
                Quoted(folder + "/shapes.emf") + " " + Quoted(folder + "/rotated.emf") + " " +
                Quoted(folder + "/dashes.emf") + " " + Quoted(folder + "/gradients.emf") + " " +
                Quoted(folder + "/flat.emf") + " 2>&1",
            status);
        EXPECT_EQ(status, 0) << output;
        for (const char* name : {"shapes", "rotated", "dashes", "gradients", "flat"}) {
            output = EmfTest::Run("inkscape " + Quoted(folder + "/" + name + ".emf") +
                                      " --export-type=png --export-filename=" +
                                      Quoted(folder + "/inkscape/" + name + ".png") + " 2>&1",
                                  status);
            EXPECT_EQ(status, 0) << output;
        }
    }
    static void TearDownTestSuite()
    {
        if (std::getenv("DENDRIX_KEEP_READER_FILES") != nullptr)
            std::filesystem::copy(dir->path(), std::getenv("DENDRIX_KEEP_READER_FILES"),
                                  std::filesystem::copy_options::recursive);
        delete dir;
        dir = nullptr;
    }

    static Comparison Compare(const std::string& graph, const std::filesystem::path& candidate)
    {
        const auto [w, h] = frames[graph];
        int status = 0;
        std::istringstream lines(EmfTest::Run(
            "/usr/bin/python3 " + Quoted(DENDRIX_COMPARE_PICTURES) + " " +
                Quoted((*dir / (graph + ".png")).string()) + " " + Quoted(candidate.string()) +
                " " + std::to_string(w) + " " + std::to_string(h) + " 2>&1",
            status));
        Comparison c;
        EXPECT_EQ(status, 0) << lines.str();
        std::string key;
        while (lines >> key) {
            if (key == "diff")
                lines >> c.diff;
            else if (key == "ink")
                lines >> c.inkReference >> c.inkCandidate;
            else if (key == "colour")
                lines >> c.red >> c.green >> c.blue;
        }
        return c;
    }

    static TempDir* dir;
    static std::map<std::string, std::pair<int, int>> frames;
};

TempDir* Readers::dir = nullptr;
std::map<std::string, std::pair<int, int>> Readers::frames;

} // namespace

// The plain EMF halves of the dashes and gradients graphs are left out for
// LibreOffice: it draws pens of a user style solid (it plays the EMF+ part
// of our files unless told not to); Inkscape draws them as written. Plain
// EMF has no gradients: see the next test.
TEST_F(Readers, EveryReaderDrawsWhatThePngExportShows)
{
    struct Case
    {
        const char* name;
        const char* graph;
        const char* file; // the reader's PNG, in the temporary folder
    } cases[] = {
        {"LibreOffice, dual file (EMF+)", "shapes", "lo/shapes.png"},
        {"LibreOffice, EMF+ only file", "shapes", "lo/shapes_plus.png"},
        {"LibreOffice, dual file without EMF+", "shapes", "lo-plain/shapes.png"},
        {"Inkscape, dual file", "shapes", "inkscape/shapes.png"},
        {"LibreOffice, turned, EMF+", "rotated", "lo/rotated.png"},
        {"LibreOffice, turned, without EMF+", "rotated", "lo-plain/rotated.png"},
        {"Inkscape, turned", "rotated", "inkscape/rotated.png"},
        {"LibreOffice, dashes, EMF+", "dashes", "lo/dashes.png"},
        {"LibreOffice, dashes, EMF+ only file", "dashes", "lo/dashes_plus.png"},
        {"Inkscape, dashes", "dashes", "inkscape/dashes.png"},
        {"LibreOffice, gradients, EMF+", "gradients", "lo/gradients.png"},
        {"LibreOffice, gradients, EMF+ only file", "gradients", "lo/gradients_plus.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(std::filesystem::exists(*dir / c.file));
        const Comparison result = Compare(c.graph, *dir / c.file);
        std::printf("%-40s diff %5.2f  ink %3d/%3d  colour %5.2f %5.2f %5.2f\n", c.name,
                    result.diff, result.inkReference, result.inkCandidate, result.red, result.green,
                    result.blue);
        // Grey levels of 4x4 cells differ by a few units where fonts and
        // smoothing differ; a missing, moved or recoloured shape costs far more.
        EXPECT_LT(result.diff, 6.0);
        EXPECT_GT(result.inkCandidate, 0);
        EXPECT_NEAR(result.inkCandidate, result.inkReference, 0.35 * result.inkReference + 5);
        EXPECT_LT(std::max({result.red, result.green, result.blue}), 12.0);
    }
}

// Plain EMF fills a gradient with its mean colour: three tenths red and
// seven tenths blue for "red;0.3:blue", in the middle of the picture.
TEST_F(Readers, PlainEmfFillsAGradientWithItsMeanColour)
{
    for (const char* file : {"lo-plain/flat.png", "inkscape/flat.png"}) {
        SCOPED_TRACE(file);
        const QImage image(QString::fromStdString((*dir / file).string()));
        ASSERT_FALSE(image.isNull());
        const QRgb middle = image.pixel(image.width() / 2, image.height() / 2);
        EXPECT_NEAR(qRed(middle), 77, 3);
        EXPECT_NEAR(qGreen(middle), 0, 3);
        EXPECT_NEAR(qBlue(middle), 178, 3);
    }
}
