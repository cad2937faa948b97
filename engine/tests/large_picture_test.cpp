// Raster exports of drawings too large for one bitmap: scaled down to fit,
// as Graphviz's own bitmap renderers do, and checked with PIL.
#include "engine_test_support.h"

#include <cmath>
#include <sstream>
#include <vector>

using namespace EngineTest;

TEST(Export, HugeDrawingsAreScaledDownToFitWithAWarning)
{
    // A box 500 inches wide: 48 000 pixels at 96 per inch, beyond any side
    // a bitmap may have.
    auto graph = LaidOut("digraph { n [shape=box width=500 height=2 fixedsize=true "
                         "label=\"\" style=filled fillcolor=black] }");
    ASSERT_TRUE(graph);
    {
        Dendrix::GraphvizDiagnostics diagnostics;
        char* data = nullptr;
        unsigned int length = 0;
        EXPECT_EQ(gvRenderData(Dendrix::GraphEngine(), graph.get(), "png", &data, &length), 0);
        EXPECT_GT(length, 0u);
        if (data != nullptr)
            gvFreeRenderData(data);
        EXPECT_FALSE(diagnostics.HadErrors());
        EXPECT_NE(diagnostics.Text().find("too large for gdiplus-renderer bitmaps. Scaling by"),
                  std::string::npos)
            << diagnostics.Text();
    }

    TempDir dir;
    const auto file = dir / "huge.png";
    const Dendrix::ExportResult result = Dendrix::ExportGraph(graph.get(), file, "png");
    ASSERT_TRUE(result.written) << result.error;
    int status = 0;
    // Inside the box, and the pad left of it, at the scaled positions.
    std::istringstream lines(EngineTest::Run("/usr/bin/python3 " + Quoted(DENDRIX_CHECK_PICTURE) + " " +
                                     Quoted(file.string()) + " 16000,40,16010,50 0,40,4,50",
                                 status));
    ASSERT_EQ(status, 0);
    int width = 0, height = 0;
    std::vector<int> ink;
    std::string key;
    while (lines >> key) {
        if (key == "size") {
            lines >> width >> height;
        } else if (key == "ink") {
            int n = 0;
            lines >> n;
            ink.push_back(n);
        } else {
            std::string rest;
            std::getline(lines, rest);
        }
    }
    // 36 036 by 180 points drawn at 4/3 pixel per point, shrunk to 32 767 wide.
    const double factor = 32767.0 / std::round((36000 + 36) * 4.0 / 3);
    EXPECT_GE(width, 32766);
    EXPECT_LE(width, 32767);
    EXPECT_NEAR(height, (144 + 36) * 4.0 / 3 * factor, 2);
    ASSERT_EQ(ink.size(), 2u);
    EXPECT_EQ(ink[0], 100); // all black inside the box
    EXPECT_EQ(ink[1], 0);   // white pad
}
