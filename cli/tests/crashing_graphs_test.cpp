// dendrix-cli on graphs that crash Graphviz, leave its parser mid-string, or
// whose record is a FIFO: each fails alone with its reason, the others are
// written, and nothing waits for ever.
#include "cli_test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using namespace CliTest;
namespace fs = std::filesystem;

namespace
{

// Good graphs around a crasher (a typo in a colour makes Graphviz 2.43
// crash) and a text that ends inside an HTML-like string.
const char kSpec[] = R"({"devices": [
  {"folder": "phone", "display_name": "Phone", "entries": [
    {"entry": "g1", "path": "Documents/Graphs/First.gv", "contents": "digraph First { alpha -> beta; }"},
    {"entry": "g2", "path": "Documents/Graphs/Crash.gv",
     "contents": "digraph{a[fillcolor=\"red;x\",style=filled]}"},
    {"entry": "g3", "path": "Documents/Graphs/Corrupt.gv", "contents": "x <"},
    {"entry": "g4", "path": "Documents/Graphs/After.gv", "contents": "digraph After { gamma -> delta; }"},
    {"entry": "g5", "path": "Documents/Graphs/Pipe.gv"}
  ]}]})";

class CrashingGraphsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Dendrix::Testing::MakeBackup(root, kSpec);
        // The record's contents are a FIFO that nobody ever writes to.
        const fs::path data = root / "phone" / "g5.mddata";
        fs::remove(data);
        ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);
    }
    std::string Root() const { return root.string(); }
    TempDir work;
    fs::path root = work / "Backup";
};

TEST_F(CrashingGraphsTest, ExportSaysGraphvizStoppedAndWritesNothing)
{
    const fs::path out = work / "crash.png";
    const Result result = Cli({"export", "--root", Root(), "--device", "phone", "--graph", "Crash",
                               "--format", "png", "-o", out.string()});
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find("Graphviz stopped while laying out this graph (segmentation fault)"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(OneLineMessage(result.err)) << result.err;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(CrashingGraphsTest, AFifoRecordCannotBeOpenedInsteadOfBlocking)
{
    const fs::path out = work / "pipe.svg";
    // A hang would end in timeout's status 124.
    const Result result = Cli({"export", "--root", Root(), "--device", "phone", "--graph", "Pipe",
                               "--format", "svg", "-o", out.string()},
                              "timeout 60 ");
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find("cannot open"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(out));
}

// With one job the graphs go in order, so After is parsed right after
// Corrupt; with two they overlap. Either way every good graph is written
// and each bad one named once.
TEST_F(CrashingGraphsTest, ExportAllGoesOnPastCrashesAndCorruptGraphs)
{
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        const fs::path out = work / (std::string("out-") + jobs);
        const Result result = Cli(
            {"export-all", "--root", Root(), "--format", "svg", "--jobs", jobs, "-o", out.string()},
            "timeout 120 ");
        EXPECT_EQ(result.status, 1) << result.err;
        for (const char* name : {"First", "After"}) {
            SCOPED_TRACE(name);
            const std::string svg = ReadFile(out / "phone" / (std::string(name) + ".svg"));
            EXPECT_NE(svg.find("<svg"), std::string::npos);
            EXPECT_NE(svg.find(std::string("<title>") + name + "</title>"), std::string::npos);
        }
        for (const char* name : {"Crash", "Corrupt", "Pipe"})
            EXPECT_FALSE(fs::exists(out / "phone" / (std::string(name) + ".svg"))) << name;
        const auto line = [&](const std::string& label) {
            const auto at = result.err.find("\"phone/" + label + "\"");
            return at == std::string::npos ? std::string()
                                           : result.err.substr(at, result.err.find('\n', at) - at);
        };
        EXPECT_NE(line("Crash").find("Graphviz stopped while laying out this graph"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(line("Corrupt").find("syntax error in line 1 near 'x'"), std::string::npos)
            << result.err;
        EXPECT_NE(line("Pipe").find("cannot open"), std::string::npos) << result.err;
        EXPECT_EQ(line("After"), "") << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 3) << result.err;
    }
}

} // namespace
