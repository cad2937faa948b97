// A graph laid out by a worker looks exactly as one laid out in this
// process: the view's picture replays to the same pixels, PNG exports decode
// to the same pixels and SVG exports are the same bytes, on Graphviz's own
// example graphs; the picture's node records come along unchanged.
#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"
#include "worker_test_support.h"

#include <QImage>
#include <QPainter>

namespace WorkerTest
{
namespace
{

// Graphviz's examples (package graphviz-doc): clusters, records, HTML-like
// tables, ports, colours, fonts, non-Latin text, undirected graphs.
const char* const kExamples[] = {
    "directed/clust.gv",    "directed/clust4.gv",     "directed/clust5.gv",
    "directed/fsm.gv",      "directed/structs.gv",    "directed/records.gv",
    "directed/switch.gv",   "directed/unix.gv",       "directed/russian.gv",
    "directed/japanese.gv", "directed/table.gv",      "directed/psfonttest.gv",
    "directed/arrows.gv",   "undirected/Petersen.gv", "undirected/process.gv",
};
// Only the examples found in this folder are used, so how many graphs a run checks depends on what
// is installed.
const std::filesystem::path kExampleFolder = "/usr/share/doc/graphviz/examples/graphs";

std::vector<std::pair<std::string, std::string>> RealGraphs()
{
    std::vector<std::pair<std::string, std::string>> graphs;
    for (const char* name : kExamples) {
        const std::filesystem::path path = kExampleFolder / name;
        if (std::filesystem::exists(path))
            graphs.emplace_back(name, ReadFile(path));
    }
    // The two engine fixtures are added without an existence check, so every run has at least
    // these two graphs.
    for (const char* name : {"states.gv", "non_ascii.gv"})
        graphs.emplace_back(name, ReadFile(std::filesystem::path(DENDRIX_ENGINE_FIXTURES) / name));
    return graphs;
}

// Draws the picture onto a white image of the picture's own width and height, so two replays of
// equal pictures give equal images.
QImage Replayed(const Gdiplus::Metafile& picture)
{
    QImage image(picture.Width(), picture.Height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    picture.Play(painter);
    // Painting is ended before the image is returned, so the returned copy holds every drawn
    // operation.
    painter.end();
    return image;
}

// Reads and lays out the graph in this process. Failures are recorded but not fatal here, and a
// null graph is returned so the caller can stop with ASSERT.
Dendrix::GraphPtr LaidOutHere(const std::string& text)
{
    std::string error;
    Dendrix::GraphPtr graph = Dendrix::ReadGraphToEnd(text, error);
    EXPECT_TRUE(graph) << error;
    if (graph) {
        EXPECT_TRUE(Dendrix::LayoutGraph(graph.get(), error)) << error;
    }
    return graph;
}

class WorkerOutput : public ::testing::Test
{
protected:
    // The graph texts are read once for the whole suite and freed in TearDownTestSuite. Tests only
    // read them.
    static void SetUpTestSuite() { graphs = new auto(RealGraphs()); }
    static void TearDownTestSuite() { delete graphs; }
    static std::vector<std::pair<std::string, std::string>>* graphs;
    // Each test gets its own client, built with the default settings (one spare worker, no memory
    // limit).
    LayoutClient client{Settings()};
};
std::vector<std::pair<std::string, std::string>>* WorkerOutput::graphs = nullptr;

// The 12 allows for missing examples: with both fixtures always present, at least 10 of the 15
// examples must be found.
TEST_F(WorkerOutput, TheExamplesAreThere)
{
    // Most examples come from graphviz-doc, which the test set-up installs.
    EXPECT_GE(graphs->size(), 12u);
}

TEST_F(WorkerOutput, PicturesReplayToTheSamePixels)
{
    // GDI+ has to be running before metafiles are rendered, deserialised or replayed.
    ASSERT_EQ(Gdiplus::EnsureGdiplus(), Gdiplus::Status::Ok);
    for (const auto& [name, text] : *graphs) {
        SCOPED_TRACE(name);
        Dendrix::GraphPtr graph = LaidOutHere(text);
        ASSERT_TRUE(graph);
        std::string error;
        const auto here = Dendrix::RenderPicture(graph.get(), error);
        ASSERT_NE(here, nullptr) << error;

        const JobResult result = client.Run(Picture(text, name));
        ASSERT_EQ(result.status, JobStatus::Done) << result.error;
        const auto there =
            Gdiplus::Metafile::Deserialize(result.payload.data(), result.payload.size());
        ASSERT_NE(there, nullptr);
        EXPECT_EQ(there->FrameWidth(), here->FrameWidth());
        EXPECT_EQ(there->FrameHeight(), here->FrameHeight());
        // Frame size and operation count are compared first, so a mismatch shows up as a specific
        // failure before the coarser pixel comparison.
        EXPECT_EQ(there->Operations().size(), here->Operations().size());
        EXPECT_TRUE(Replayed(*there) == Replayed(*here));
        // The nodes a viewer finds come along unchanged.
        EXPECT_FALSE(here->Nodes().empty());
        EXPECT_TRUE(there->Nodes() == here->Nodes());
        EXPECT_EQ(there->GraphNodeCount(), here->GraphNodeCount());
        EXPECT_EQ(there->GraphEdgeCount(), here->GraphEdgeCount());
        // The counts are also checked against the laid-out graph itself, so both sides cannot
        // agree on a wrong value.
        EXPECT_EQ(here->GraphNodeCount(), agnnodes(graph.get()));
        EXPECT_EQ(here->GraphEdgeCount(), agnedges(graph.get()));
    }
}

TEST_F(WorkerOutput, ExportsAreTheSame)
{
    for (const auto& [name, text] : *graphs) {
        SCOPED_TRACE(name);
        Dendrix::GraphPtr graph = LaidOutHere(text);
        ASSERT_TRUE(graph);
        for (const char* format : {"svg", "png", "gv"}) {
            SCOPED_TRACE(format);
            std::string here, error;
            ASSERT_TRUE(Dendrix::RenderExport(graph.get(), format, here, error)) << error;
            const JobResult result = client.Run(Export(text, format));
            ASSERT_EQ(result.status, JobStatus::Done) << result.error;
            // PNG output is compared after decoding, by pixels. SVG and gv output must match byte
            // for byte.
            if (std::string_view(format) == "png") {
                const QImage a = QImage::fromData(reinterpret_cast<const uchar*>(here.data()),
                                                  static_cast<int>(here.size()));
                const QImage b =
                    QImage::fromData(reinterpret_cast<const uchar*>(result.payload.data()),
                                     static_cast<int>(result.payload.size()));
                // Only the local image is checked for null; if the worker's image failed to
                // decode, the comparison below fails instead.
                ASSERT_FALSE(a.isNull());
                EXPECT_TRUE(a == b);
            } else {
                EXPECT_EQ(result.payload, here);
            }
        }
    }
}

} // namespace
} // namespace WorkerTest
