// Graphs keep their subgraphs in the order of their text, whatever the
// process parsed before, and names still map to their objects.
#include "engine_test_support.h"

namespace
{

using EngineTest::LaidOut;

const std::string kClusters = "digraph G {\n"
                              "  subgraph cluster_b { label=B; b1 -> b2; }\n"
                              "  subgraph cluster_a { label=A; a1 -> a2; }\n"
                              "  { rank=same; b1; a1; }\n"
                              "  subgraph cluster_c { label=C; c1; }\n"
                              "}\n";

std::string Written(Agraph_t* graph)
{
    std::string bytes, error;
    EXPECT_TRUE(Dendrix::RenderExport(graph, "gv", bytes, error)) << error;
    return bytes;
}

TEST(GraphIds, SubgraphsKeepTheTextsOrderAfterOtherGraphs)
{
    const std::string first = Written(LaidOut(kClusters).get());
    // Leave the heap full of freed names of all sizes.
    for (int i = 0; i < 50; ++i) {
        std::string other = "digraph { ";
        for (int j = 0; j < 20; ++j)
            other += "subgraph cluster_" + std::string(std::size_t(j % 7 + 1), 'x') +
                     std::to_string(i * 20 + j) + " { n" + std::to_string(j) + " } ";
        LaidOut(other + "}");
    }
    const std::string again = Written(LaidOut(kClusters).get());
    EXPECT_EQ(again, first);
    const auto b = first.find("cluster_b"), a = first.find("cluster_a"),
               c = first.find("cluster_c");
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(b, a);
    EXPECT_LT(a, c);
}

TEST(GraphIds, NamesFindTheirObjects)
{
    Dendrix::GraphPtr graph = LaidOut(kClusters);
    ASSERT_TRUE(graph);
    Agnode_t* node = agnode(graph.get(), const_cast<char*>("a2"), 0);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(agnameof(node), "a2");
    EXPECT_EQ(agnode(graph.get(), const_cast<char*>("nosuchnode"), 0), nullptr);
    Agraph_t* cluster = agsubg(graph.get(), const_cast<char*>("cluster_c"), 0);
    ASSERT_NE(cluster, nullptr);
    EXPECT_STREQ(agnameof(cluster), "cluster_c");
    // A node made after parsing gets a name of its own.
    Agnode_t* added = agnode(graph.get(), const_cast<char*>("late"), 1);
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(agnameof(added), "late");
    EXPECT_EQ(agnode(graph.get(), const_cast<char*>("late"), 0), added);
    agdelnode(graph.get(), added);
    EXPECT_EQ(agnode(graph.get(), const_cast<char*>("late"), 0), nullptr);
}

} // namespace
