/*
 * Reads a two-node graph, lays it out and exports it as PNG, Graphviz text and SVG to fixed /tmp
 * paths, checking each step reports success.
 */
#include "engine/graph_engine.h"
#include "pinned_fonts.h"
#include <gtest/gtest.h>
TEST(Smoke, Png)
{
    std::string error;
    auto g = Dendrix::ReadGraph(std::string_view("digraph { a -> b }"), error);
    ASSERT_TRUE(g) << error;
    ASSERT_TRUE(Dendrix::LayoutGraph(g.get(), error)) << error;
    auto r = Dendrix::ExportGraph(g.get(), "/tmp/helper3.png", "png");
    EXPECT_TRUE(r.written) << r.error;
    r = Dendrix::ExportGraph(g.get(), "/tmp/helper3.gv", "gv");
    EXPECT_TRUE(r.written) << r.error;
    r = Dendrix::ExportGraph(g.get(), "/tmp/helper3.svg", "svg");
    EXPECT_TRUE(r.written) << r.error;
}
