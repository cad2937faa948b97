// dendrix-cli starts with the C library alone: Qt is not linked, the C++
// runtime is linked in, and libxml2, SQLite and nettle are loaded when a
// backup first needs them (libxml2 for XML other than the writers' plain
// shape). The dynamic loader's own report (LD_DEBUG=libs)
// says which libraries a run initialised; the listing must be whole either
// way.
#include "backup_fixture.h"
#include "cli_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using CliTest::Cli;
using Dendrix::Testing::TempDir;

// The libraries the loader initialised during a run, by file name.
std::vector<std::string> Initialised(const std::string& loaderReport)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    const std::string marker = "calling init: ";
    while ((at = loaderReport.find(marker, at)) != std::string::npos) {
        at += marker.size();
        const std::size_t end = loaderReport.find('\n', at);
        const std::string path = loaderReport.substr(at, end - at);
        names.push_back(path.substr(path.rfind('/') + 1));
    }
    return names;
}

bool Loaded(const std::vector<std::string>& names, const std::string& prefix)
{
    for (const std::string& name : names)
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(StartupLibraries, EachLibraryLoadsOnlyWhenABackupNeedsIt)
{
#ifndef DENDRIX_CLI_LAZY
    GTEST_SKIP() << "this build links dendrix-cli's libraries as usual";
#else
    TempDir root;
    Dendrix::Testing::MakeBackup(root.path(), R"({"devices": [
        {"folder": "binary", "form": "binary", "entries": [{"path": "Documents/Graphs/B.gv"}]},
        {"folder": "xml", "form": "xml", "entries": [{"path": "Documents/Graphs/X.gv"}]},
        {"folder": "xml-utf8", "form": "xml", "display_name": "T\u00e9l\u00e9phone",
         "entries": [{"path": "Documents/Graphs/U.gv"}]},
        {"folder": "db", "layout": "db", "entries": [{"path": "Documents/Graphs/D.gv"}]},
        {"folder": "mbdb", "layout": "mbdb", "entries": [{"path": "Documents/Graphs/M.gv"}]}]})");
    std::filesystem::create_directory(root / "empty");

    struct Row
    {
        const char* root; // below the fixture
        const char* graph; // the listing's one graph, or none
        bool xml, sqlite, nettle;
    };
    const Row rows[] = {
        {"empty", nullptr, false, false, false},
        {"binary", "B", false, false, false},
        // The writers' plain XML is read without libxml2; other XML (here
        // a name beyond ASCII) loads it.
        {"xml", "X", false, false, false},
        {"xml-utf8", "U", true, false, false},
        {"db", "D", false, true, false},
        {"mbdb", "M", false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.root);
        const CliTest::Result run =
            Cli({"list", "--root", (root / row.root).string()}, "LD_DEBUG=libs ");
        ASSERT_EQ(run.status, 0) << run.err;
        if (row.graph)
            EXPECT_NE(run.out.find(std::string("\t") + row.graph + "\n"), std::string::npos)
                << run.out;
        else
            EXPECT_EQ(run.out, "");
        const std::vector<std::string> names = Initialised(run.err);
        ASSERT_TRUE(Loaded(names, "libc.so")) << run.err;
        EXPECT_FALSE(Loaded(names, "libQt6")) << run.err;
        EXPECT_EQ(Loaded(names, "libxml2"), row.xml) << run.err;
        // What libxml2 brings along (ICU, and with it the shared C++
        // runtime) comes with it only.
        if (!row.xml) {
            EXPECT_FALSE(Loaded(names, "libicuuc")) << run.err;
            EXPECT_FALSE(Loaded(names, "libstdc++")) << run.err;
        }
        EXPECT_EQ(Loaded(names, "libsqlite3"), row.sqlite) << run.err;
        EXPECT_EQ(Loaded(names, "libnettle"), row.nettle) << run.err;
    }
#endif
}

} // namespace
