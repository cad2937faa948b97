// The three ways a device backup lists its files: per-file records named by
// "Manifest.plist", "Manifest.mbdb" and "Manifest.db". Backups are written by
// scripts/make_backup.py (plistlib, Python's sqlite3, its own mbdb writer).
#include "backup_fixture.h"
#include "backup_manifests.h"
#include "catalogue/catalogue_refresh.h"
#include "catalogue/file_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Dendrix::CatalogueTree;
using Dendrix::DeviceDirectory;
using Dendrix::FileBytes;
using Dendrix::GraphFile;
using Dendrix::RefreshCatalogue;
using Dendrix::Testing::Fingerprint;
using Dendrix::Testing::MakeBackup;
using Dendrix::Testing::Outline;
using Dendrix::Testing::RecordingTree;
using Dendrix::Testing::TempDir;
using Node = CatalogueTree::Node;
using Lines = std::vector<std::string>;

const char* const kLayouts[] = {"records", "mbdb", "db"};

// Replaces every "LAYOUT" (6 characters) with the layout name. Searching again from the start is
// enough because no layout name contains "LAYOUT". "LAYOUT-dev" becomes "db-dev", so each layout
// gets its own device folder.
std::string WithLayout(std::string json, const std::string& layout)
{
    for (auto at = json.find("LAYOUT"); at != std::string::npos; at = json.find("LAYOUT")) {
        json.replace(at, 6, layout);
    }
    return json;
}

// Steps index siblings from the first graph under the device. The result is null when that payload
// is not a GraphFile.
const GraphFile* GraphAt(const RecordingTree& tree, Node device, int index)
{
    Node node = tree.FirstChild(device);
    for (int i = 0; i < index && node != Node::None; ++i) {
        node = tree.NextSibling(node);
    }
    return dynamic_cast<const GraphFile*>(tree.Payload(node));
}

// What every layout must agree on: graphs in list order, the path rule, other
// applications' files left out, each graph's text read back byte for byte.
const char* const kGraphsSpec = R"({"devices": [{"folder": "LAYOUT-dev", "display_name": "Phone",
    "layout": "LAYOUT",
    "entries": [
        {"path": "Documents/Graphs/Zulu.gv", "contents": "digraph z { z1 -> z2 }\n"},
        {"path": "Documents/Graphs/Sub/Nested.gv"},
        {"path": "Library/Preferences/Flow.gv"},
        {"path": "Documents/Graphs/a.b.gv", "contents": "graph ab { a -- b }\n"},
        {"path": "Documents/Graphs/Upper.GV"},
        {"path": "Documents/Graphs/caf\u00e9 \u00fc.gv", "contents": "digraph { \"\u00e9\" }\n"},
        {"path": "Documents/Graphs/Alpha.gv", "contents": "digraph a {}\n"}],
    "other_apps": {"com.example.other": [{"path": "Documents/Graphs/NotOurs.gv"}]}}]})";

// Expected outline: graphs appear in the spec's list order, not sorted. Names lose only the final
// ".gv", so "a.b.gv" shows as "a.b". The nested folder, the Library file, the ".GV" spelling and
// the other application's file are all absent.
TEST(BackupLayouts, EveryLayoutListsTheSameGraphsInOrder)
{
    for (const char* layout : kLayouts) {
        SCOPED_TRACE(layout);
        const TempDir root;
        MakeBackup(root.path(), WithLayout(kGraphsSpec, layout));
        RecordingTree tree;
        RefreshCatalogue(tree, root.path());
        EXPECT_EQ(Outline(tree), (Lines{"device Phone", "  graph Zulu", "  graph a.b",
                                        "  graph caf\u00e9 \u00fc", "  graph Alpha"}));
        const Node device = tree.FirstRoot();
        ASSERT_NE(device, Node::None);
        EXPECT_EQ(tree.Image(device), CatalogueTree::kDeviceImage);
        const std::vector<std::string> texts = {"digraph z { z1 -> z2 }\n", "graph ab { a -- b }\n",
                                                "digraph { \"\u00e9\" }\n", "digraph a {}\n"};
        // The four listed graphs have contents in the spec. A separate content file is expected
        // for mbdb and db, and not for records.
        for (int i = 0; i < 4; ++i) {
            const GraphFile* graph = GraphAt(tree, device, i);
            ASSERT_NE(graph, nullptr);
            EXPECT_EQ(graph->IsContentFile(), std::string(layout) != "records");
            const GraphFile::GraphText read = graph->TryReadGraphText();
            // A failed read shows its reason in the mismatch message instead of an empty optional.
            EXPECT_EQ(read.text.value_or("(none: " + read.why + ")"), texts[i]);
        }
    }
}

// Where the newer layouts keep a graph's bytes.
TEST(BackupLayouts, ContentFilesAreNamedByTheSha1OfDomainAndPath)
{
    const std::string domain = std::string("AppDomain-") + Dendrix::CompanionBundleId;
    const std::string path = "Documents/Graphs/Flow.gv";
    // sha1("AppDomain-org.example.arborist-Documents/Graphs/Flow.gv"), by Python's hashlib.
    const std::string expected = Dendrix::Testing::PythonSha1(domain + "-" + path);
    ASSERT_EQ(expected.size(), 40u);
    EXPECT_EQ(Dendrix::detail::MbdbFileId(domain, path), expected);

    for (const char* layout : {"mbdb", "db"}) {
        SCOPED_TRACE(layout);
        const TempDir root;
        MakeBackup(root.path(), WithLayout(R"({"devices": [{"folder": "dev", "layout": "LAYOUT",
            "entries": [{"path": "Documents/Graphs/Flow.gv"}]}]})", layout));
        RecordingTree tree;
        RefreshCatalogue(tree, root.path());
        const GraphFile* graph = GraphAt(tree, tree.FirstRoot(), 0);
        ASSERT_NE(graph, nullptr);
        // The db layout keeps the file in a subfolder named by the id's first two hex digits, so
        // "ab12…" lives at dev/ab/ab12…. The mbdb layout keeps it directly in the device folder.
        const std::filesystem::path file = std::string(layout) == "db"
                                               ? root.path() / "dev" / expected.substr(0, 2) / expected
                                               : root.path() / "dev" / expected;
        EXPECT_EQ(graph->BasePath(), file);
    }
}

// Rows and records that are not regular files of the companion app, and
// content files that are missing or not files: the row stays listed when its
// path is a graph's and says why when read; nothing else is listed.
TEST(BackupLayouts, OnlyRegularFilesOfTheCompanionDomainAreGraphs)
{
    // FLAGS2 and FLAGS4 are placeholders filled in per layout below. "other_domains" adds rows
    // outside the companion domain, including one whose domain only begins with the companion's.
    const char* const spec = R"({"devices": [{"folder": "dev", "display_name": "Phone",
        "layout": "LAYOUT",
        "entries": [
            {"path": "Documents/Graphs/Dir.gv", "mode": 16877 FLAGS2},
            {"path": "Documents/Graphs/Link.gv", "mode": 41453 FLAGS4},
            {"path": "Documents/Graphs/Missing.gv", "content": "missing"},
            {"path": "Documents/Graphs/Folder.gv", "content": "folder"},
            {"path": "Documents/Graphs/Pipe.gv", "content": "fifo"},
            {"path": "Documents/Graphs/Good.gv", "contents": "digraph g {}\n"}],
        "other_domains": {"HomeDomain": [{"path": "Documents/Graphs/Home.gv"}],
                          "AppDomain-org.example.arborist.extra": [{"path": "Documents/Graphs/Near.gv"}]}}]})";
    for (const char* layout : {"mbdb", "db"}) {
        SCOPED_TRACE(layout);
        const TempDir root;
        // Only the database has flags beside the mode.
        std::string json = WithLayout(spec, layout);
        const bool database = std::string(layout) == "db";
        // Each six-character placeholder becomes a flags member for the database layout, or
        // nothing for mbdb, so the JSON stays valid either way.
        json.replace(json.find("FLAGS2"), 6, database ? ", \"flags\": 2" : "");
        json.replace(json.find("FLAGS4"), 6, database ? ", \"flags\": 4" : "");
        MakeBackup(root.path(), json);
        RecordingTree tree;
        RefreshCatalogue(tree, root.path());
        // The Dir and Link rows, the HomeDomain file and the look-alike domain drop out. Missing,
        // Folder and Pipe stay listed, because only their content files are wrong, and the error
        // shows up on reading.
        ASSERT_EQ(Outline(tree), (Lines{"device Phone", "  graph Missing", "  graph Folder",
                                        "  graph Pipe", "  graph Good"}));
        const Node device = tree.FirstRoot();
        // Each of the three fails to read: no text, marked unreadable, a message starting with
        // "cannot" (rfind at 0 tests the prefix), and the content file's path in the message.
        for (int i = 0; i < 3; ++i) {
            const GraphFile* graph = GraphAt(tree, device, i);
            ASSERT_NE(graph, nullptr);
            const GraphFile::GraphText read = graph->TryReadGraphText();
            EXPECT_FALSE(read.text.has_value());
            EXPECT_TRUE(read.unreadable);
            EXPECT_EQ(read.why.rfind("cannot ", 0), 0u) << read.why;
            EXPECT_NE(read.why.find(graph->BasePath().string()), std::string::npos) << read.why;
        }
        // The one proper graph among the damaged rows still reads back.
        EXPECT_EQ(GraphAt(tree, device, 3)->TryReadGraphText().text, "digraph g {}\n");
    }
}

// The newest manifest present decides, even when it lists nothing.
TEST(BackupLayouts, TheNewestManifestPresentIsRead)
{
    const TempDir root;
    // Two generator runs into one root leave two manifests in each device folder. The asserts
    // below check that the older files are still there.
    MakeBackup(root.path(), R"({"devices": [
        {"folder": "a", "display_name": "Old and new", "layout": "records",
         "entries": [{"path": "Documents/Graphs/FromRecords.gv"}]},
        {"folder": "b", "display_name": "Empty database", "layout": "mbdb",
         "entries": [{"path": "Documents/Graphs/FromMbdb.gv"}]},
        {"folder": "c", "display_name": "Records and mbdb", "layout": "records",
         "entries": [{"path": "Documents/Graphs/FromRecords.gv"}]}]})");
    // Device a goes from records to db, so the database wins. Device b goes from mbdb to an empty
    // database, so it shows no graphs although Manifest.mbdb still lists one. Device c goes from
    // records to mbdb, so mbdb wins.
    MakeBackup(root.path(), R"({"devices": [
        {"folder": "a", "display_name": "Old and new", "layout": "db",
         "entries": [{"path": "Documents/Graphs/FromDatabase.gv"}]},
        {"folder": "b", "display_name": "Empty database", "layout": "db", "entries": []},
        {"folder": "c", "display_name": "Records and mbdb", "layout": "mbdb",
         "entries": [{"path": "Documents/Graphs/FromMbdb.gv"}]}]})");
    ASSERT_TRUE(std::filesystem::exists(root.path() / "b" / "Manifest.mbdb"));
    ASSERT_TRUE(std::filesystem::exists(root.path() / "c" / "Manifest.plist"));
    RecordingTree tree;
    RefreshCatalogue(tree, root.path());
    EXPECT_EQ(Outline(tree), (Lines{"device Old and new", "  graph FromDatabase",
                                    "device Empty database", "device Records and mbdb",
                                    "  graph FromMbdb"}));
}

// The encrypted device keeps its display name but lists no graphs and gets the encrypted image.
// The open device beside it is unaffected.
TEST(BackupLayouts, EncryptedBackupsAreMarkedAndListNoGraphs)
{
    for (const char* layout : kLayouts) {
        SCOPED_TRACE(layout);
        const TempDir root;
        MakeBackup(root.path(), WithLayout(R"({"devices": [
            {"folder": "locked", "display_name": "Locked", "layout": "LAYOUT", "encrypted": true,
             "entries": [{"path": "Documents/Graphs/Secret.gv"}]},
            {"folder": "open", "display_name": "Open", "layout": "LAYOUT",
             "entries": [{"path": "Documents/Graphs/Plain.gv"}]}]})", layout));
        RecordingTree tree;
        RefreshCatalogue(tree, root.path());
        EXPECT_EQ(Outline(tree), (Lines{"device Locked", "device Open", "  graph Plain"}));
        const Node locked = tree.FirstRoot();
        const auto* directory = dynamic_cast<const DeviceDirectory*>(tree.Payload(locked));
        ASSERT_NE(directory, nullptr);
        EXPECT_TRUE(directory->IsEncrypted());
        EXPECT_EQ(tree.Image(locked), CatalogueTree::kEncryptedDeviceImage);
        const Node open = tree.NextSibling(locked);
        EXPECT_FALSE(dynamic_cast<const DeviceDirectory*>(tree.Payload(open))->IsEncrypted());
        EXPECT_EQ(tree.Image(open), CatalogueTree::kDeviceImage);
    }
}

TEST(BackupLayouts, ARootThatIsOneDeviceFolderListsThatDevice)
{
    for (const char* layout : kLayouts) {
        SCOPED_TRACE(layout);
        const TempDir root;
        MakeBackup(root.path(), WithLayout(R"({"devices": [{"folder": "00008030-001A", 
            "display_name": "Only", "layout": "LAYOUT",
            "entries": [{"path": "Documents/Graphs/One.gv"}, {"path": "Documents/Graphs/Two.gv"}]}]})",
                                           layout));
        const std::filesystem::path device = root.path() / "00008030-001A";
        RecordingTree tree;
        RefreshCatalogue(tree, device);
        EXPECT_EQ(Outline(tree), (Lines{"device Only", "  graph One", "  graph Two"}));
        EXPECT_EQ(dynamic_cast<const DeviceDirectory*>(tree.Payload(tree.FirstRoot()))->Path(),
                  device);
        // Reselected across a refresh like any other device's graph.
        tree.Select(tree.NextSibling(tree.FirstChild(tree.FirstRoot())));
        RefreshCatalogue(tree, device);
        EXPECT_EQ(Dendrix::Testing::Utf8(tree.Text(tree.SelectedNode())), "Two");
    }
}

// Damaged databases: the device stays, only what cannot be read is missing.
TEST(BackupLayouts, BadDatabasesKeepTheDevice)
{
    struct Row
    {
        const char* label;
        const char* device; // the device's JSON members after "folder"
        Lines graphs;
    };
    // Each row is one variant of the database. The listed graphs are what should appear under the
    // device, which itself always stays.
    const Row rows[] = {
        {"not SQLite", R"("db": "garbage", "entries": [{"path": "Documents/Graphs/A.gv"}])", {}},
        {"no Files table", R"("db": "no-table", "entries": [{"path": "Documents/Graphs/A.gv"}])", {}},
        {"other columns", R"("db": "other-columns", "entries": [{"path": "Documents/Graphs/A.gv"}])",
         {}},
        {"WAL journal mode", R"("db": "wal", "entries": [{"path": "Documents/Graphs/A.gv"}])",
         {"  graph A"}},
        {"odd rows", R"("entries": [
            {"path": "Documents/Graphs/Before.gv"},
            {"raw_row": [null, "AppDomain-org.example.arborist", "Documents/Graphs/N1.gv", 1, null]},
            {"raw_row": ["0123456789abcdef0123456789abcdef01234567", null, "Documents/Graphs/N2.gv", 1, null]},
            {"raw_row": ["1123456789abcdef0123456789abcdef01234567", "AppDomain-org.example.arborist", null, 1, null]},
            {"raw_row": ["2123456789abcdef0123456789abcdef01234567", "AppDomain-org.example.arborist", "Documents/Graphs/N4.gv", null, null]},
            {"raw_row": ["3123456789abcdef0123456789abcdef01234567", "AppDomain-org.example.arborist", "Documents/Graphs/Real.gv", 1.5, null]},
            {"raw_row": ["4123456789abcdef0123456789abcdef01234567", "AppDomain-org.example.arborist", {"blob_hex": "446f63756d656e74732f4772617068732f426c6f622e6776"}, 1, null]},
            {"raw_row": ["5123456789abcdef0123456789abcdef01234567", "AppDomain-org.example.arborist", "Documents/Graphs/Text.gv", "1", null]},
            {"raw_row": ["short", "AppDomain-org.example.arborist", "Documents/Graphs/Short.gv", 1, null]},
            {"raw_row": ["../../../../../../../../../../etc/passwd", "AppDomain-org.example.arborist", "Documents/Graphs/Escape.gv", 1, null]},
            {"raw_row": ["../0123456789abcdef0123456789abcdef012345", "AppDomain-org.example.arborist", "Documents/Graphs/Up.gv", 1, null]},
            {"raw_row": ["g123456789abcdef0123456789abcdef01234567", "AppDomain-org.example.arborist", "Documents/Graphs/NotHex.gv", 1, null]},
            {"raw_row": [{"blob_hex": "00"}, "AppDomain-org.example.arborist", "Documents/Graphs/BlobId.gv", 1, null]},
            {"path": "Documents/Graphs/After.gv"}])",
         // A text "1" in the INTEGER column is stored as the integer 1.
         {"  graph Before", "  graph Text", "  graph After"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const TempDir root;
        // The device members from the row are spliced into a fixed "db" layout device named Phone.
        MakeBackup(root.path(), std::string(R"({"devices": [{"folder": "dev", "display_name": "Phone",
            "layout": "db", )") + row.device + "}]}");
        // The fingerprint includes modification and change times as well as contents. Opening a
        // WAL database that leaves side files or touches a file would therefore show up as a
        // difference.
        const std::string before = Fingerprint(root.path());
        RecordingTree tree;
        RefreshCatalogue(tree, root.path());
        Lines expected{"device Phone"};
        expected.insert(expected.end(), row.graphs.begin(), row.graphs.end());
        EXPECT_EQ(Outline(tree), expected);
        EXPECT_EQ(Fingerprint(root.path()), before); // nothing made beside the database
    }
}

// Damaged mbdb files keep the graphs read before the damage.
TEST(BackupLayouts, BadMbdbFilesKeepTheGraphsBeforeTheDamage)
{
    // Two graph entries. Each row damages the mbdb differently and expects the graphs read before
    // the damage.
    const std::string entries = R"("entries": [{"path": "Documents/Graphs/One.gv"},
        {"path": "Documents/Graphs/Two.gv"}])";
    struct Row
    {
        const char* label;
        std::string mbdb;
        Lines graphs;
    };
    // A negative truncate counts from the end and cuts into the last record, so only One survives.
    // A truncate of 6 or 4 leaves no records. A bad magic value rejects the whole file.
    const Row rows[] = {
        {"whole", R"("ok")", {"  graph One", "  graph Two"}},
        {"last record cut short", R"({"truncate": -3})", {"  graph One"}},
        {"only the header", R"({"truncate": 6})", {}},
        {"shorter than the header", R"({"truncate": 4})", {}},
        {"bad magic", R"({"bad_magic": true})", {}},
        // A string whose length runs past the end.
        {"length past the end", R"({"append_hex": "0010414243"})", {"  graph One", "  graph Two"}},
        // A whole record of empty strings claiming 255 properties, none there.
        {"huge property count",
         R"({"append_hex": ")" + std::string(20, '0') + "81a4" + std::string(2 * (8 + 20 + 8 + 1), '0') +
             R"(ff"})",
         {"  graph One", "  graph Two"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const TempDir root;
        // "folders": false leaves out the folder records, so the outline holds only the graph
        // entries.
        MakeBackup(root.path(), R"({"devices": [{"folder": "dev", "display_name": "Phone",
            "layout": "mbdb", "folders": false, "mbdb": )" + row.mbdb + ", " + entries + "}]}");
        RecordingTree tree;
        RefreshCatalogue(tree, root.path());
        Lines expected{"device Phone"};
        expected.insert(expected.end(), row.graphs.begin(), row.graphs.end());
        EXPECT_EQ(Outline(tree), expected);
    }
}

// Cut at every length, the reader hands over a growing prefix of the records
// and never reads past the end.
TEST(BackupLayouts, MbdbCutAtEveryLengthGivesAPrefixOfTheRecords)
{
    const TempDir root;
    // The spec gives One extra properties, so the cuts also fall inside a property list. The
    // HomeDomain entry makes a fifth record after the graphs.
    MakeBackup(root.path(), R"({"devices": [{"folder": "dev", "layout": "mbdb",
        "entries": [{"path": "Documents/Graphs/One.gv", "properties": {"a": "b", "cc": "dd"}},
                    {"path": "Documents/Graphs/Two.gv"}],
        "other_domains": {"HomeDomain": [{"path": "Library/x"}]}}]})");
    const FileBytes whole(root.path() / "dev" / "Manifest.mbdb");
    std::vector<std::string> all;
    // The whole file must parse cleanly and hand over the records in file order.
    ASSERT_TRUE(Dendrix::detail::ReadMbdb({whole.data(), whole.size()},
                                          [&](const Dendrix::detail::MbdbRecord& record) {
                                              all.emplace_back(record.path);
                                          }));
    // The two folder records, the two graphs, the other domain's file.
    ASSERT_EQ(all, (std::vector<std::string>{"Documents", "Documents/Graphs",
                                             "Documents/Graphs/One.gv", "Documents/Graphs/Two.gv",
                                             "Library/x"}));
    std::size_t previous = 0, cleanCuts = 0;
    // Every cut shorter than the whole file is parsed. Each result must be a prefix of the full
    // record list and no shorter than the previous cut's.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const std::vector<std::uint8_t> cut(whole.data(), whole.data() + length);
        std::vector<std::string> got;
        const bool clean = Dendrix::detail::ReadMbdb(
            cut, [&](const Dendrix::detail::MbdbRecord& record) { got.emplace_back(record.path); });
        ASSERT_LE(got.size(), all.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
        EXPECT_GE(got.size(), previous);
        // Clean exactly where a record ends (or the header does).
        if (clean) {
            EXPECT_EQ(got.size(), cleanCuts) << length;
            ++cleanCuts;
        } else {
            EXPECT_LT(length, whole.size());
        }
        previous = got.size();
    }
    // Five records give five clean cuts: the header end plus the ends of the first four records.
    // The fifth record's end is the full length, which the loop never reaches.
    EXPECT_EQ(cleanCuts, all.size());
}

// Reading lists and graph texts of every layout writes nothing below the root.
TEST(BackupLayouts, NothingIsWrittenBelowTheRoot)
{
    const TempDir root;
    // All three layouts share one root under folders records-dev, mbdb-dev and db-dev. A WAL
    // database and an encrypted device are added beside them.
    for (const char* layout : kLayouts) {
        MakeBackup(root.path(), WithLayout(kGraphsSpec, layout));
    }
    MakeBackup(root.path(), R"({"devices": [{"folder": "wal", "layout": "db", "db": "wal",
        "entries": [{"path": "Documents/Graphs/W.gv"}]},
        {"folder": "enc", "layout": "db", "encrypted": true,
         "entries": [{"path": "Documents/Graphs/E.gv"}]}]})");
    const std::string before = Fingerprint(root.path());
    RecordingTree tree;
    // Three refreshes each read every listed graph's text. A read that creates, rewrites or
    // touches any file would change the fingerprint.
    for (int i = 0; i < 3; ++i) {
        RefreshCatalogue(tree, root.path());
        for (Node d = tree.FirstRoot(); d != Node::None; d = tree.NextSibling(d)) {
            for (Node g = tree.FirstChild(d); g != Node::None; g = tree.NextSibling(g)) {
                EXPECT_TRUE(dynamic_cast<const GraphFile*>(tree.Payload(g))->TryReadGraphText().text);
            }
        }
    }
    // Each layout device shows 1 device line plus 4 graph lines, so 3 × 5 = 15. The WAL device
    // adds 2 and the encrypted device 1, giving 18.
    EXPECT_EQ(Outline(tree).size(), 3u * 5 + 2 + 1);
    EXPECT_EQ(Fingerprint(root.path()), before);
}

} // namespace
