// The commands run in the process: progress on a terminal, and listing into
// a stream that fails.
#include "cli/commands.h"
#include "cli_test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>

namespace
{

const char kSpec[] = R"({"devices": [
  {"folder": "dev", "display_name": "Phone", "entries": [
    {"entry": "a", "path": "Documents/Graphs/One.gv"},
    {"entry": "b", "path": "Documents/Graphs/Two.gv"}]}]})";

TEST(CommandsTest, ExportAllShowsProgressOnlyOnATerminal)
{
    CliTest::TempDir work;
    Dendrix::Testing::MakeBackup(work / "root", kSpec);
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "not a terminal");
        std::ostringstream out, err;
        const std::vector<std::string> args = {
            "export-all", "--root", (work / "root").string(), "--format",
            "gv",         "-o",     (work / "out").string()};
        EXPECT_EQ(Dendrix::Cli::Run(args, {out, err, terminal}), 0) << err.str();
        EXPECT_EQ(out.str(), "");
        if (terminal) {
            // Graphs finish in any order when laid out side by side.
            for (const char* part : {"[1/2] dev/", "[2/2] dev/", "dev/One", "dev/Two"})
                EXPECT_NE(err.str().find(part), std::string::npos) << part << "\n" << err.str();
            EXPECT_NE(err.str().find("2 of 2 graphs exported"), std::string::npos) << err.str();
        } else {
            EXPECT_EQ(err.str(), "");
        }
        EXPECT_TRUE(std::filesystem::exists(work / "out/dev/Two.gv"));
    }
}

// Graphs are read while earlier ones are laid out, several at a time: the
// names still go in the order the backup lists the graphs, as one by one.
TEST(CommandsTest, ExportAllNamesGraphsInTheBackupsOrderWhateverTheJobs)
{
    // More graphs than are read ahead of the jobs, in two devices, every
    // third of them called a case of "Dup".
    constexpr int kGraphs = 150;
    const char* const cases[] = {"Dup", "dup", "DUP"};
    std::string spec = R"({"devices": [)";
    for (const char* device : {"one", "two"}) {
        spec += std::string(device == std::string("one") ? "" : ",") + R"({"folder": ")" + device +
                R"(", "display_name": ")" + device + R"(", "entries": [)";
        for (int i = 0; i < kGraphs; ++i) {
            const std::string name = i % 3 == 0 ? cases[(i / 3) % 3] : "Graph " + std::to_string(i);
            spec += std::string(i == 0 ? "" : ",") + R"({"entry": "e)" + std::to_string(i) +
                    R"(", "path": "Documents/Graphs/)" + name + R"(.gv", "contents": "digraph )" +
                    device + "_" + std::to_string(i) + R"( { a -> b }"})";
        }
        spec += "]}";
    }
    spec += "]}";
    CliTest::TempDir work;
    Dendrix::Testing::MakeBackup(work / "root", spec);
    std::ostringstream out, err;
    const std::vector<std::string> args = {"export-all", "--root", (work / "root").string(),
                                           "--format",   "gv",     "--jobs",
                                           "3",          "-o",     (work / "out").string()};
    ASSERT_EQ(Dendrix::Cli::Run(args, {out, err, true}), 0) << err.str();
    EXPECT_NE(err.str().find("300 of 300 graphs exported"), std::string::npos) << err.str();
    for (const char* device : {"one", "two"}) {
        int dups = 0;
        for (int i = 0; i < kGraphs; ++i) {
            std::string file = "Graph " + std::to_string(i) + ".gv";
            if (i % 3 == 0) {
                file = std::string(cases[(i / 3) % 3]) +
                       (dups == 0 ? "" : " (" + std::to_string(dups + 1) + ")") + ".gv";
                ++dups;
            }
            SCOPED_TRACE(std::string(device) + "/" + file);
            std::ifstream in(work / "out" / device / file);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            EXPECT_NE(text.find(std::string(device) + "_" + std::to_string(i) + " {"),
                      std::string::npos)
                << text;
        }
    }
}

TEST(CommandsTest, ListIntoAFailingStreamIsAnError)
{
    CliTest::TempDir work;
    Dendrix::Testing::MakeBackup(work / "root", kSpec);
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);
    const std::vector<std::string> args = {"list", "--root", (work / "root").string()};
    EXPECT_EQ(Dendrix::Cli::Run(args, {out, err, false}), 5);
    EXPECT_TRUE(CliTest::OneLineMessage(err.str())) << err.str();
}

} // namespace
