// dendrix-cli on each kind of backup: per-file records, Manifest.mbdb and
// Manifest.db (a WAL-mode database and an encrypted backup among them). The
// graphs list, export and fail alike whatever layout they came from, and no
// command leaves a trace below the backup root.
#include "cli_test_support.h"

#include <gtest/gtest.h>
#include <string>

using namespace CliTest;
namespace fs = std::filesystem;

namespace
{

// LAYOUT is replaced per run; "Missing" has no content file in the newer
// layouts (the records layout has no way to list such a file).
const char kSpec[] = R"({"devices": [
    {"folder": "phone", "display_name": "Phone", "layout": "LAYOUT",
     "entries": [
       {"path": "Documents/Graphs/Flow.gv",
        "contents": "digraph Flow { start -> middle -> end; start -> end; }"},
       {"path": "Documents/Graphs/Broken.gv", "contents": "digraph { a -> ; }"},
       MISSING
       {"path": "Library/Preferences/Settings.gv"}]},
    {"folder": "locked", "display_name": "Locked", "layout": "LAYOUT", "encrypted": true,
     "entries": [{"path": "Documents/Graphs/Secret.gv"}]}]})";

std::string SpecFor(const std::string& layout, const std::string& database)
{
    std::string spec = kSpec;
    for (auto at = spec.find("LAYOUT"); at != std::string::npos; at = spec.find("LAYOUT"))
        spec.replace(at, 6, layout);
    const bool records = layout == "records";
    spec.replace(spec.find("MISSING"), 7,
                 records ? "" : R"({"path": "Documents/Graphs/Missing.gv", "content": "missing"},)");
    if (!database.empty())
        spec.replace(spec.find(R"("layout": "db",)"), 15, R"("layout": "db", "db": ")" + database + "\",");
    return spec;
}

TEST(CliBackupLayouts, EveryLayoutListsExportsAndFailsAlikeAndWritesNothingBelowTheRoot)
{
    struct Row
    {
        const char* layout;
        const char* database; // the "db" variant, for Manifest.db
    };
    for (const Row& row : {Row{"records", ""}, Row{"mbdb", ""}, Row{"db", ""}, Row{"db", "wal"}}) {
        SCOPED_TRACE(std::string(row.layout) + " " + row.database);
        const bool records = std::string(row.layout) == "records";
        TempDir work;
        const fs::path root = work / "Backup";
        Dendrix::Testing::MakeBackup(root, SpecFor(row.layout, row.database));
        const auto before = Snapshot(root);
        const std::string phone = (root / "phone").string();

        const Result list = Cli({"list", "--root", root.string()});
        EXPECT_EQ(list.status, 0) << list.err;
        std::string expected = "device\t" + (root / "locked").string() + "\tLocked\tencrypted\n" +
                               "device\t" + phone + "\tPhone\tplain\n" + "graph\t" + phone +
                               "\tFlow\n" + "graph\t" + phone + "\tBroken\n";
        if (!records)
            expected += "graph\t" + phone + "\tMissing\n";
        EXPECT_EQ(list.out, expected);

        // One picture; the broken and the missing graph each one line.
        const fs::path out = work / "out";
        const Result all =
            Cli({"export-all", "--root", root.string(), "--format", "png", "-o", out.string()});
        EXPECT_EQ(all.status, 1);
        EXPECT_NE(all.err.find("phone/Broken"), std::string::npos) << all.err;
        EXPECT_NE(all.err.find("syntax error"), std::string::npos) << all.err;
        if (!records) {
            EXPECT_NE(all.err.find("\"phone/Missing\" cannot be read: cannot open " + phone + "/"), std::string::npos)
                << all.err;
        }
        const Result read = Shell("/usr/bin/python3 " + Quoted(DENDRIX_CHECK_PICTURE) + " " +
                                  Quoted((out / "phone" / "Flow.png").string()));
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_NE(read.out.find("format PNG"), std::string::npos);
        EXPECT_FALSE(fs::exists(out / "locked"));

        const fs::path svg = work / "flow.svg";
        const Result one = Cli({"export", "--root", root.string(), "--device", phone, "--graph",
                                "Flow", "--format", "svg", "-o", svg.string()});
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_NE(ReadFile(svg).find("<svg"), std::string::npos);

        EXPECT_EQ(Snapshot(root), before) << "the backup tree changed";
    }
}

} // namespace
