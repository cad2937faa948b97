// dendrix-cli on a graph that keeps Graphviz busy far longer than --timeout:
// it fails alone, like a crash, with the limit in its reason, and export-all
// goes on with the others.
#include "cli_test_support.h"

#include <gtest/gtest.h>
#include <string>

using namespace CliTest;
namespace fs = std::filesystem;

namespace
{

// Every pair of 40 nodes joined, with crossing minimisation allowed a
// thousand times its usual passes: Graphviz 2.43's dot runs for minutes.
std::string SlowGraph()
{
    std::string text = "digraph Slow { mclimit=1000; nslimit=1000000; ";
    for (int i = 0; i < 40; ++i)
        for (int j = i + 1; j < 40; ++j)
            text += "n" + std::to_string(i) + " -> n" + std::to_string(j) + "; ";
    return text + "}";
}

class SlowGraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string spec = R"({"devices": [
          {"folder": "phone", "display_name": "Phone", "entries": [
            {"entry": "g1", "path": "Documents/Graphs/First.gv", "contents": "digraph First { a -> b; }"},
            {"entry": "g2", "path": "Documents/Graphs/Slow.gv", "contents": ")" +
                                 SlowGraph() + R"("},
            {"entry": "g3", "path": "Documents/Graphs/After.gv", "contents": "digraph After { c -> d; }"}
          ]}]})";
        Dendrix::Testing::MakeBackup(root, spec);
    }
    std::string Root() const { return root.string(); }
    TempDir work;
    fs::path root = work / "Backup";
};

TEST_F(SlowGraphTest, ExportStopsAtTheLimitAndWritesNothing)
{
    const fs::path out = work / "slow.svg";
    // A hang would end in timeout's status 124.
    const Result result = Cli({"export", "--root", Root(), "--device", "phone", "--graph", "Slow",
                               "--format", "svg", "-o", out.string(), "--timeout", "1"},
                              "timeout 120 ");
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find("Graphviz took longer than 1 s"), std::string::npos) << result.err;
    EXPECT_TRUE(OneLineMessage(result.err)) << result.err;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(SlowGraphTest, ExportAllGoesOnPastTheSlowGraph)
{
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        const fs::path out = work / (std::string("out-") + jobs);
        const Result result = Cli({"export-all", "--root", Root(), "--format", "svg", "--jobs",
                                   jobs, "--timeout", "4", "-o", out.string()},
                                  "timeout 120 ");
        EXPECT_EQ(result.status, 1) << result.err;
        for (const char* name : {"First", "After"}) {
            const std::string svg = ReadFile(out / "phone" / (std::string(name) + ".svg"));
            EXPECT_NE(svg.find(std::string("<title>") + name + "</title>"), std::string::npos)
                << name;
        }
        EXPECT_FALSE(fs::exists(out / "phone" / "Slow.svg"));
        EXPECT_NE(result.err.find("\"phone/Slow\""), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Graphviz took longer than 4 s"), std::string::npos)
            << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

} // namespace
