// The commands run in the process: progress on a terminal, and listing into
// a stream that fails.
#include "cli/commands.h"
#include "cli_test_support.h"

#include <gtest/gtest.h>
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
