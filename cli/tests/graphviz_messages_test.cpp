// What Graphviz says about a graph it can still draw reaches the user: each
// warning a line on standard error, the same lines `dot` prints, with the
// picture written and a successful exit. Errors name the graph's own lines.
#include "cli_test_support.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace CliTest;
namespace fs = std::filesystem;

namespace
{

const char kWarned[] = R"(digraph { a [color=notacolour, shape=nosuchshape]; b [image="/nonexistent.png"]; a -> b })";

// The warnings `dot -Tpng` prints for `text`, in its order.
std::vector<std::string> DotWarnings(const TempDir& work, const std::string& text)
{
    const fs::path file = work / "graph.gv";
    std::ofstream(file) << text;
    const Result dot = Shell(Quoted(DENDRIX_DOT_PROGRAM) + " -Tpng -o /dev/null " +
                             Quoted(file.string()));
    std::vector<std::string> lines;
    std::istringstream in(dot.err);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(GraphvizMessages, WarningsOfADrawnGraphArePrintedAndTheExitIsZero)
{
    const TempDir work;
    const fs::path root = work / "Backup";
    Dendrix::Testing::MakeBackup(root, std::string(R"({"devices": [{"folder": "p",
        "display_name": "P", "layout": "db", "entries": [
        {"path": "Documents/Graphs/Warned.gv", "contents": ")") +
                                           R"(digraph { a [color=notacolour, shape=nosuchshape]; b [image=\"/nonexistent.png\"]; a -> b })" +
                                           R"("},
        {"path": "Documents/Graphs/Clean.gv", "contents": "digraph { x -> y }"},
        {"path": "Documents/Graphs/Broken.gv", "contents": "digraph {\n  x -> y;\n  y -> ;\n}\n"}]}]})");
    const std::vector<std::string> expected = DotWarnings(work, kWarned);
    ASSERT_EQ(expected.size(), 4u) << "dot itself warns four times";

    const fs::path png = work / "warned.png";
    const Result one = Cli({"export", "--root", root.string(), "--device", "p", "--graph",
                            "Warned", "--format", "png", "-o", png.string()});
    EXPECT_EQ(one.status, 0);
    std::vector<std::string> want;
    for (const std::string& line : expected)
        want.push_back("dendrix-cli: graph \"Warned\": " + line);
    EXPECT_EQ(Lines(one.err), want);
    EXPECT_GT(fs::file_size(png), 0u);

    const Result clean = Cli({"export", "--root", root.string(), "--device", "p", "--graph",
                              "Clean", "--format", "svg", "-o", (work / "clean.svg").string()});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.err, "");

    // In a batch: the warnings under the graph's label, the broken graph's
    // error at its own third line, whatever was parsed before it.
    const Result all = Cli({"export-all", "--root", root.string(), "--format", "png", "--jobs",
                            "1", "-o", (work / "out").string()});
    EXPECT_EQ(all.status, 1);
    std::vector<std::string> wantAll;
    for (const std::string& line : expected)
        wantAll.push_back("dendrix-cli: graph \"p/Warned\": " + line);
    wantAll.push_back(
        "dendrix-cli: graph \"p/Broken\" cannot be read: Error: syntax error in line 3 near ';'");
    EXPECT_EQ(Lines(all.err), wantAll);
    EXPECT_TRUE(fs::exists(work / "out" / "p" / "Warned.png"));
    EXPECT_TRUE(fs::exists(work / "out" / "p" / "Clean.png"));
}

} // namespace
