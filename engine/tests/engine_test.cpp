// The Graphviz context, parsing with error capture, and layout.
#include "engine_test_support.h"

#include <gvplugin.h>

#include <algorithm>
#include <cstring>

using namespace EngineTest;

// Calls GraphEngine twice and expects the same pointer both times, then checks the BuiltinPlugins
// table entry by entry against the expected names, each with a non-null address.
TEST(GraphEngine, IsMadeOnceOverTheBuiltinPluginsInOrder)
{
    GVC_t* first = Dendrix::GraphEngine();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Dendrix::GraphEngine(), first);

    // The order matters: entry i of BuiltinPlugins is compared with expected[i], so a reordered
    // table fails even when every name is present.
    const char* expected[] = {"gvplugin_core_LTX_library", "gvplugin_dot_layout_LTX_library",
                              "gvplugin_neato_layout_LTX_library",
                              "gvplugin_gdiplus_LTX_library", "gvplugin_visio_LTX_library"};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Tags any failure in this loop with the plugin name, so a mismatch says which entry
        // broke.
        SCOPED_TRACE(expected[i]);
        EXPECT_STREQ(Dendrix::BuiltinPlugins[i].name, expected[i]);
        EXPECT_NE(Dendrix::BuiltinPlugins[i].address, nullptr);
    }
    // Index 5, one past the five expected names, must be a null name and a null address, so a
    // table with an extra plugin fails here.
    EXPECT_EQ(Dendrix::BuiltinPlugins[5].name, nullptr);
    EXPECT_EQ(Dendrix::BuiltinPlugins[5].address, nullptr);
}

TEST(GraphEngine, OffersOnlyTheBuiltinOutputFormats)
{
    // Installed plugins such as cairo or gd must not be loaded: "wbmp" is
    // gd's and none of ours.
    auto graph = LaidOut("digraph { a -> b }");
    ASSERT_TRUE(graph);
    char* data = nullptr;
    unsigned int length = 0;
    {
        Dendrix::GraphvizDiagnostics diagnostics;
        // Rendering to wbmp must fail with a non-zero return, and the diagnostics captured
        // meanwhile must name the format.
        EXPECT_NE(gvRenderData(Dendrix::GraphEngine(), graph.get(), "wbmp", &data, &length), 0);
        // Freed only if the failed call still left a buffer behind.
        if (data != nullptr)
            gvFreeRenderData(data);
        EXPECT_NE(diagnostics.Text().find("wbmp"), std::string::npos) << diagnostics.Text();
    }
    // "pdf", also cairo's, is our own device's.
    Dendrix::GraphvizDiagnostics diagnostics;
    // Reset so that a pointer left by the failed wbmp call is not taken for pdf output.
    data = nullptr;
    ASSERT_EQ(gvRenderData(Dendrix::GraphEngine(), graph.get(), "pdf", &data, &length), 0);
    ASSERT_NE(data, nullptr);
    // std::min keeps the comparison inside a buffer shorter than five bytes.
    EXPECT_EQ(std::string(data, std::min(length, 5u)), "%PDF-");
    // Made by our writer, which names the program as the document's creator.
    const std::string creator("/Creator (\xfe\xff\0D\0e\0n\0d\0r\0i\0x)", 27);
    // The creator string is built with an explicit length of 27 so its embedded zero bytes are
    // kept, and it is searched for in the whole buffer, read with its length, for the same reason.
    EXPECT_NE(std::string(data, length).find(creator), std::string::npos);
    gvFreeRenderData(data);
    // A successful pdf render must produce no diagnostic text at all.
    EXPECT_EQ(diagnostics.Text(), "");
}

TEST(ReadGraph, NoGraphResultsAndTheCallerLearnsWhy)
{
    // Each case must give a null graph and a non-empty error; mentions must occur in that error,
    // and an empty mentions matches any error because find of an empty string returns 0.
    struct Case
    {
        const char* name;
        std::string text;
        const char* mentions; // part of the reason, or "" for any
    } cases[] = {
        {"empty", "", ""},
        {"blank", "  \n\t ", ""},
        {"unclosed", "digraph { a -> ", "syntax error"},
        {"not dot", "this is not a graph", "syntax error"},
        {"nul first", std::string("\0digraph { a }", 14), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // The string_view spans the whole text, including the leading zero byte of the nul first
        // case, whose string was built with an explicit length of 14.
        Dendrix::GraphPtr graph = Dendrix::ReadGraph(std::string_view(c.text), error);
        EXPECT_FALSE(graph);
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

// The second call must succeed with three nodes, and the error string filled by the first call
// must come back empty.
TEST(ReadGraph, ParsesAgainAfterASyntaxError)
{
    std::string error;
    EXPECT_FALSE(Dendrix::ReadGraph(std::string_view("digraph { a -> "), error));
    auto graph = Dendrix::ReadGraph(std::string_view("digraph { x -> y -> z }"), error);
    ASSERT_TRUE(graph) << error;
    EXPECT_EQ(agnnodes(graph.get()), 3);
    EXPECT_TRUE(error.empty()) << error;
}

// The 39 bytes hold a valid graph, a zero byte, then broken text; parsing must stop at the zero
// byte and give the two nodes a and b instead of failing on what follows.
TEST(ReadGraph, MemoryTextEndsAtTheFirstZeroByte)
{
    const std::string text("digraph { a -> b }\0 digraph {{{ garbage", 39);
    std::string error;
    auto graph = Dendrix::ReadGraph(std::string_view(text), error);
    ASSERT_TRUE(graph) << error;
    EXPECT_EQ(agnnodes(graph.get()), 2);
}

// The nodes c and d come after blank lines, so a count of four shows the read did not stop at
// them.
TEST(ReadGraph, StreamIsReadToItsEnd)
{
    TempDir dir;
    WriteFile(dir / "g.gv", "digraph {\n a -> b\n\n\n c -> d\n}\n");
    std::FILE* stream = std::fopen((dir / "g.gv").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::string error;
    auto graph = Dendrix::ReadGraph(stream, error);
    // The test closes the stream itself once ReadGraph has returned.
    std::fclose(stream);
    ASSERT_TRUE(graph) << error;
    EXPECT_EQ(agnnodes(graph.get()), 4);
}

// A node with no label reads back as \N, the Graphviz escape for the node's name, while an
// explicit label is kept as written.
TEST(ReadGraph, NodesWithoutLabelShowTheirName)
{
    auto graph = LaidOut("digraph { plain; named [label=\"Other\"] }");
    ASSERT_TRUE(graph);
    EXPECT_STREQ(agget(agnode(graph.get(), const_cast<char*>("plain"), 0),
                       const_cast<char*>("label")),
                 "\\N");
    EXPECT_STREQ(agget(agnode(graph.get(), const_cast<char*>("named"), 0),
                       const_cast<char*>("label")),
                 "Other");
}

// After the first layout the box must have a positive upper-right corner; after rankdir is set to
// LR and the graph is laid out again, the box must be wider and shorter, which shows the second
// layout used the changed attribute.
TEST(LayoutGraph, RecordsTheBoundingBoxAndCanBeRepeated)
{
    auto graph = LaidOut(Fixture("states.gv"));
    ASSERT_TRUE(graph);
    const Box first = BoundingBox(graph.get());
    EXPECT_GT(first.urx, 0);
    EXPECT_GT(first.ury, 0);
    // A changed attribute shows in the next layout.
    agsafeset(graph.get(), const_cast<char*>("rankdir"), const_cast<char*>("LR"),
              const_cast<char*>(""));
    std::string error;
    // LayoutGraph runs again on a graph that is already laid out and must succeed.
    ASSERT_TRUE(Dendrix::LayoutGraph(graph.get(), error)) << error;
    const Box second = BoundingBox(graph.get());
    EXPECT_GT(second.urx, first.urx);
    EXPECT_LT(second.ury, first.ury);
}

TEST(LayoutGraph, RefusesAMissingGraph)
{
    std::string error;
    // A null graph gives false and a non-empty reason.
    EXPECT_FALSE(Dendrix::LayoutGraph(nullptr, error));
    EXPECT_FALSE(error.empty());
}

TEST(LayoutGraph, LabelsAreMeasuredByOurTextLayout)
{
    // A long label widens its node: Graphviz's fallback estimate would do so
    // too, so compare against a measurement of the same text by the plugin.
    auto graph = LaidOut("digraph { n [label=\"WWWWWWWWWWWWWWWWWWWW\" fontname=\"DejaVu Sans\" "
                         "fontsize=14 shape=plaintext margin=0] }");
    ASSERT_TRUE(graph);
    // Renders to dot once so that the computed width is written back into the node's width
    // attribute.
    AttachPositions(graph.get());
    Agnode_t* node = agnode(graph.get(), const_cast<char*>("n"), 0);
    // The width attribute is in inches, so times 72 gives points; shape=plaintext and margin=0
    // make the node as wide as its text.
    const double widthInches = std::atof(agget(node, const_cast<char*>("width")));
    // 20 "W" of DejaVu Sans at 14 px are about 277 px wide.
    EXPECT_NEAR(widthInches * 72, 277, 12);
}
