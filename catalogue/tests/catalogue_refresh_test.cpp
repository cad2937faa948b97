// RefreshCatalogue: which folders and entries become nodes, in what order,
// what is left out quietly, and which graph is selected again.
#include "backup_fixture.h"
#include "catalogue/catalogue_refresh.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
using Dendrix::CatalogueTree;
using Dendrix::DeviceDirectory;
using Dendrix::GraphFile;
using Dendrix::RefreshCatalogue;
using Dendrix::Testing::Fingerprint;
using Dendrix::Testing::MakeBackup;
using Dendrix::Testing::Outline;
using Dendrix::Testing::RecordingTree;
using Dendrix::Testing::TempDir;
using Node = CatalogueTree::Node;
using Lines = std::vector<std::string>;

// Folders whose names sort otherwise than their display names, so the
// order shows that folders are taken by name.
const char* const kMixedRoot = R"({
  "files": {"plain-file": "not a device"},
  "devices": [
    {"folder": "A-no-info", "info": "missing",
     "entries": [{"path": "Documents/Graphs/Lost.gv"}]},
    {"folder": "B-garbage-info", "info": "garbage", "display_name": "never shown",
     "entries": [{"path": "Documents/Graphs/Lost.gv"}]},
    {"folder": "C-phone", "display_name": "Zed's phone", "form": "FORM",
     "entries": [
       {"entry": "zulu", "path": "Documents/Graphs/Zulu.gv"},
       {"entry": "alpha", "path": "Documents/Graphs/Alpha.gv", "record": "mdbackup"},
       "no-records-at-all",
       {"entry": "library", "path": "Library/Preferences/x.gv"},
       {"entry": "sub", "path": "Documents/Graphs/Sub/Deep.gv"},
       {"entry": "garbled", "path": "Documents/Graphs/Garbled.gv", "record": "garbage-mdinfo"},
       {"entry": "folder", "path": "Documents/Graphs/Folder.gv", "record": "none",
        "mdbackup_as": "folder"},
       {"entry": "dangling", "path": "Documents/Graphs/Dangling.gv", "record": "none",
        "mdinfo_as": "dangling"},
       "../E-tablet/escape",
       {"entry": "mid", "path": "Documents/Graphs/Mid.gv", "record": "mdinfo-top"},
       {"entry": "bravo", "path": "Documents/Graphs/Bravo.gv"}],
     "other_apps": {"com.example.other": [{"entry": "other", "path": "Documents/Graphs/Other.gv"}]},
     "extra_files": {"notes.txt": "a file that is no record", "Status.plist": "x"}},
    {"folder": "D-no-manifest", "display_name": "Quiet", "manifest": "missing"},
    {"folder": "E-tablet", "form": "FORM",
     "entries": [{"entry": "escape", "path": "Documents/Graphs/Escaped.gv"}]},
    {"folder": "F-no-applications", "display_name": "No apps", "manifest": "no-applications",
     "entries": [{"path": "Documents/Graphs/Lost.gv"}]},
    {"folder": "G-no-bundle", "display_name": "Other apps only", "manifest": "no-bundle",
     "entries": [{"path": "Documents/Graphs/Lost.gv"}]},
    {"folder": "H-garbage-manifest", "display_name": "Broken manifest", "manifest": "garbage"},
    {"folder": "I-bad-element", "display_name": "Odd list", "form": "FORM",
     "entries": [{"entry": "one", "path": "Documents/Graphs/One.gv"}, {"raw": 5},
                 {"entry": "two", "path": "Documents/Graphs/Two.gv"}]},
    {"folder": ".hidden", "display_name": "Hidden", "form": "FORM",
     "entries": [{"entry": "h", "path": "Documents/Graphs/H.gv"}]}
  ]})";

// The outline that kMixedRoot must give. A-no-info and B-garbage-info do not appear, and neither
// does plain-file. C-phone keeps only Zulu, Alpha, Mid and Bravo, in manifest order. Dropped from
// it are the Library path, the graph in a subfolder, the garbled, folder and dangling records, the
// bare string entries and the other app's entry. E-tablet's graph shows under E-tablet only.
const Lines kMixedOutline = {
    // ".hidden" sorts first.
    "device Hidden",
    "  graph H",
    "device Zed's phone",
    "  graph Zulu",
    "  graph Alpha",
    "  graph Mid",
    "  graph Bravo",
    // No Manifest.plist.
    "device Quiet",
    // No "Display Name".
    "device ",
    "  graph Escaped",
    "device No apps",
    "device Other apps only",
    "device Broken manifest",
    // The list stops at its non-string element.
    "device Odd list",
    "  graph One",
};

// Replaces each "FORM" placeholder with the given form name, searching again from the front after
// every replacement until none is left. For example, kMixedRoot holds four placeholders, on
// C-phone, E-tablet, I-bad-element and .hidden, and with "xml" all four become "xml".
std::string WithForm(std::string json, const std::string& form)
{
    for (auto at = json.find("FORM"); at != std::string::npos; at = json.find("FORM")) {
        // The 4 is the length of "FORM".
        json.replace(at, 4, form);
    }
    return json;
}

// The same backup in each form gives the same tree, whatever is wrong in it.
TEST(RefreshCatalogue, ListsDevicesAndGraphsAndLeavesOutTheRest)
{
    // Each form builds the backup afresh in its own TempDir. Every form must give the same
    // outline, no selection and no notices.
    for (const char* form : {"binary", "xml", "mixed"}) {
        SCOPED_TRACE(form);
        const TempDir root;
        MakeBackup(root.path(), WithForm(kMixedRoot, form));
        RecordingTree tree;
        RefreshCatalogue(tree, root.path());
        EXPECT_EQ(Outline(tree), kMixedOutline);
        EXPECT_EQ(tree.SelectedNode(), Node::None);
        // Nothing was selected before the refresh, so no selection notice is given.
        EXPECT_TRUE(tree.notices.empty());
    }
}

TEST(RefreshCatalogue, NodesCarryTheirPayloadsKeysAndImages)
{
    const TempDir root;
    MakeBackup(root.path(), R"({"devices": [{"folder": "dev", "display_name": "Phone",
        "entries": [{"entry": "e1", "path": "Documents/Graphs/Flow.gv"}]}]})");
    RecordingTree tree;
    // The root is given with a "." and a trailing separator. The payload path must still come out
    // as root/"dev".
    RefreshCatalogue(tree, root.path() / "." / ""); // the folder's full path is used
    const Node device = tree.FirstRoot();
    ASSERT_NE(device, Node::None);
    const auto* directory = dynamic_cast<const DeviceDirectory*>(tree.Payload(device));
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(directory->Path(), root.path() / "dev");
    // A device's key is its full path. A graph's key is the file's stem from the manifest
    // ("Flow"), not the entry name "e1".
    EXPECT_EQ(Dendrix::Testing::Utf8(directory->GetKey()), (root.path() / "dev").string());
    EXPECT_EQ(tree.Image(device), CatalogueTree::kDeviceImage);
    EXPECT_EQ(tree.Parent(device), Node::None);

    const Node graph = tree.FirstChild(device);
    const auto* file = dynamic_cast<const GraphFile*>(tree.Payload(graph));
    ASSERT_NE(file, nullptr);
    // BasePath joins the device folder with the entry name, so it holds "e1" and not the graph's
    // own file name.
    EXPECT_EQ(file->BasePath(), root.path() / "dev" / "e1");
    EXPECT_EQ(std::u16string(file->GetKey()), u"Flow");
    EXPECT_EQ(tree.Image(graph), CatalogueTree::kGraphImage);
    EXPECT_EQ(tree.Parent(graph), device);
    // Devices are added collapsed; only reselection expands one, as the reselect cases check.
    EXPECT_FALSE(tree.Expanded(device));
}

TEST(RefreshCatalogue, OrderIsFolderNamesThenManifestOrder)
{
    const TempDir root;
    // Folder "b" comes first in the JSON but last in the tree. Its graphs Zeta, Alpha, Mu keep
    // their manifest order rather than being sorted.
    MakeBackup(root.path(), R"({"devices": [
        {"folder": "b", "display_name": "first by name? no",
         "entries": [{"path": "Documents/Graphs/Zeta.gv"}, {"path": "Documents/Graphs/Alpha.gv"},
                     {"path": "Documents/Graphs/Mu.gv"}]},
        {"folder": "B", "display_name": "capital B"},
        {"folder": "a10", "display_name": "a10"},
        {"folder": "a9", "display_name": "a9"}]})");
    RecordingTree tree;
    RefreshCatalogue(tree, root.path());
    // Byte order of the folder names: "B" < "a10" < "a9" < "b".
    EXPECT_EQ(Outline(tree),
              (Lines{"device capital B", "device a10", "device a9", "device first by name? no",
                     "  graph Zeta", "  graph Alpha", "  graph Mu"}));
}

TEST(RefreshCatalogue, LinksToFoldersCountDanglingLinksDoNot)
{
    const TempDir root, elsewhere;
    MakeBackup(root.path(), R"({"devices": [{"folder": "real", "display_name": "Real"}]})");
    MakeBackup(elsewhere.path(), R"({"devices": [{"folder": "dev", "display_name": "Linked",
        "entries": [{"path": "Documents/Graphs/Flow.gv"}]}]})");
    // Three links are made: one to a device folder elsewhere, one to a folder that does not exist,
    // and one to a file. Only the first becomes a device.
    std::filesystem::create_directory_symlink(elsewhere.path() / "dev", root.path() / "linked");
    std::filesystem::create_directory_symlink(root.path() / "gone", root.path() / "dangling");
    std::filesystem::create_symlink(root.path() / "real" / "Info.plist", root.path() / "file-link");
    RecordingTree tree;
    RefreshCatalogue(tree, root.path());
    // "Linked" comes before "Real" because the folder name "linked" sorts before "real", not
    // because of the display names.
    EXPECT_EQ(Outline(tree), (Lines{"device Linked", "  graph Flow", "device Real"}));
    const auto* linked = dynamic_cast<const DeviceDirectory*>(tree.Payload(tree.FirstRoot()));
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->Path(), root.path() / "linked"); // the path below the root, not the target
}

TEST(RefreshCatalogue, MissingOrEmptyRootGivesEmptyTree)
{
    const TempDir root;
    MakeBackup(root.path(), R"({"devices": [{"folder": "dev", "display_name": "Phone",
        "entries": [{"path": "Documents/Graphs/Flow.gv"}]}]})");
    RecordingTree tree;
    RefreshCatalogue(tree, root.path());
    ASSERT_EQ(Outline(tree).size(), 2u);
    // Flow is selected before the emptying refreshes, so that they must also clear the selection.
    tree.Select(tree.FirstChild(tree.FirstRoot()));

    // A path that does not exist and a path to a plain file are both treated as a root with no
    // devices.
    for (const auto& empty : {root.path() / "missing", root.path() / "dev" / "Info.plist"}) {
        SCOPED_TRACE(empty.string());
        RefreshCatalogue(tree, empty);
        EXPECT_TRUE(Outline(tree).empty());
        EXPECT_EQ(tree.SelectedNode(), Node::None);
    }
    EXPECT_FALSE(std::filesystem::exists(root.path() / "missing")); // an explicit root is not made
}

TEST(RefreshCatalogue, LeavesTheBackupByteForByteUnchanged)
{
    const TempDir root;
    MakeBackup(root.path(), WithForm(kMixedRoot, "mixed"));
    const std::string before = Fingerprint(root.path());
    const std::size_t beforeHash = std::hash<std::string>{}(before);
    RecordingTree tree;
    // Each round selects a graph before the next refresh, so the reselection path runs against the
    // backup too. After three rounds the fingerprint must match byte for byte and the outline must
    // still be kMixedOutline.
    for (int i = 0; i < 3; ++i) {
        RefreshCatalogue(tree, root.path());
        tree.Select(tree.FirstChild(tree.FirstRoot()));
    }
    const std::string after = Fingerprint(root.path());
    EXPECT_EQ(std::hash<std::string>{}(after), beforeHash);
    EXPECT_EQ(after, before);
    EXPECT_EQ(Outline(tree), kMixedOutline);
}

// --- The remembered selection -------------------------------------------

Node FindGraph(const Dendrix::CatalogueModel& tree, const std::string& deviceText,
               const std::string& name)
{
    // Devices are matched by display text. The graph returned is the first of that name under the
    // first matching device that has one. Node::None is returned when there is no match.
    for (Node d = tree.FirstRoot(); d != Node::None; d = tree.NextSibling(d)) {
        if (Dendrix::Testing::Utf8(tree.Text(d)) != deviceText) {
            continue;
        }
        for (Node g = tree.FirstChild(d); g != Node::None; g = tree.NextSibling(g)) {
            if (Dendrix::Testing::Utf8(tree.Text(g)) == name) {
                return g;
            }
        }
    }
    return Node::None;
}

std::string DeviceOf(const RecordingTree& tree, Node node)
{
    // "(none)" is the same spelling the recorded notice texts use for no node, so a case can
    // expect "(none)" as its device.
    return node == Node::None ? "(none)" : Dendrix::Testing::Utf8(tree.Text(tree.Parent(node)));
}

// Flow is listed under both X and Y, with Y in xml form. A reselection must therefore choose X's
// Flow by its folder, not the first Flow found.
const char* const kTwoDevices = R"({"devices": [
    {"folder": "X", "display_name": "X",
     "entries": [{"path": "Documents/Graphs/Alpha.gv"}, {"path": "Documents/Graphs/Flow.gv"}]},
    {"folder": "Y", "display_name": "Y", "form": "xml",
     "entries": [{"path": "Documents/Graphs/Flow.gv"}, {"path": "Documents/Graphs/Other.gv"}]}]})";

struct ReselectCase
{
    const char* label;
    const char* change;               // rewrites the backup between the refreshes; "" for none
    const char* renameFrom = nullptr; // a device folder renamed between the refreshes
    const char* renameTo = nullptr;
    // The first text, "(none)", comes from the selection being cleared as the refresh starts.
    // After it comes one "Flow" for each node the refresh selects again.
    Lines notices;      // given by the second refresh, in order
    std::string device; // of the node selected at the end
};

// The cases show that a graph is reselected only by exact name in the same folder. "flow" does not
// match "Flow". A changed display name still matches, because the folder stays "X". A folder
// renamed to "X2" does not match, although the display name is unchanged.
const ReselectCase kReselectCases[] = {
    {"same folder, same name", "", nullptr, nullptr, {"(none)", "Flow"}, "X"},
    {"gone from the manifest",
     R"({"devices": [{"folder": "X", "display_name": "X",
         "entries": [{"path": "Documents/Graphs/Alpha.gv"}]}]})",
     nullptr,
     nullptr,
     {"(none)"},
     "(none)"},
    {"name differs in case only",
     R"({"devices": [{"folder": "X", "display_name": "X",
         "entries": [{"path": "Documents/Graphs/flow.gv"}]}]})",
     nullptr,
     nullptr,
     {"(none)"},
     "(none)"},
    {"listed twice: each in turn, the last stays",
     R"({"devices": [{"folder": "X", "display_name": "X",
         "entries": [{"entry": "f1", "path": "Documents/Graphs/Flow.gv"},
                     {"entry": "f2", "path": "Documents/Graphs/Flow.gv", "record": "mdbackup"}]}]})",
     nullptr,
     nullptr,
     {"(none)", "Flow", "Flow"},
     "X"},
    {"device display name changed, folder the same",
     R"({"devices": [{"folder": "X", "display_name": "renamed phone",
         "entries": [{"path": "Documents/Graphs/Flow.gv"}]}]})",
     nullptr,
     nullptr,
     {"(none)", "Flow"},
     "renamed phone"},
    {"device folder renamed", "", "X", "X2", {"(none)"}, "(none)"},
};

TEST(RefreshCatalogue, ReselectsOnlyInTheSameDeviceFolder)
{
    for (const ReselectCase& c : kReselectCases) {
        SCOPED_TRACE(c.label);
        const TempDir root;
        MakeBackup(root.path(), kTwoDevices);
        RecordingTree tree;
        RefreshCatalogue(tree, root.path());
        const Node flow = FindGraph(tree, "X", "Flow");
        ASSERT_NE(flow, Node::None);
        tree.Select(flow);
        tree.notices.clear();
        tree.noticeTexts.clear();

        // An empty change leaves the backup as it was first built.
        if (*c.change != '\0') {
            MakeBackup(root.path(), c.change);
        }
        if (c.renameFrom != nullptr) {
            std::filesystem::rename(root.path() / c.renameFrom, root.path() / c.renameTo);
        }
        RefreshCatalogue(tree, root.path());

        EXPECT_EQ(tree.noticeTexts, c.notices);
        const Node selected = tree.SelectedNode();
        EXPECT_EQ(DeviceOf(tree, selected), c.device);
        if (selected != Node::None) {
            // The last notice must be for the node that stays selected, so no later notice can
            // move the selection away.
            EXPECT_EQ(tree.notices.back(), selected);
            EXPECT_EQ(Dendrix::Testing::Utf8(tree.Text(selected)), "Flow");
            // Reselection expands the parent device of the chosen graph.
            EXPECT_TRUE(tree.Expanded(tree.Parent(selected)));
            // Y lists Flow too, and stays as it was.
            EXPECT_FALSE(tree.Expanded(tree.NextSibling(tree.Parent(selected))));
        }
    }
}

// More devices than the machine has cores, in both forms, a graph of one
// name in several of them, listed twice in a late one: the tree and the
// selection notices are those of reading the devices in turn.
TEST(RefreshCatalogue, ManyDevicesGiveTheTreeOfReadingThemInTurn)
{
    // Builds nine devices, d0 to d8, with odd ones in xml and even ones in binary form. Each lists
    // A<n>, Flow and Z<n>. For example, i = 6 adds a second Flow entry "f2", giving "device Device
    // 6", "  graph A6", "  graph Flow", "  graph Flow", "  graph Z6".
    std::string json = R"({"devices": [)";
    Lines outline;
    for (int i = 0; i < 9; ++i) {
        const std::string n = std::to_string(i);
        const bool twice = i == 6;
        // The folder names are single digits, so their byte order matches the loop order and the
        // outline can be built in the same pass.
        json += std::string(i ? ", " : "") + R"({"folder": "d)" + n +
                R"(", "display_name": "Device )" + n + R"(", "form": ")" +
                (i % 2 ? "xml" : "binary") + R"(", "entries": [)" +
                R"({"entry": "a", "path": "Documents/Graphs/A)" + n + R"(.gv"}, )" +
                R"({"entry": "f", "path": "Documents/Graphs/Flow.gv"})" +
                (twice ? R"(, {"entry": "f2", "path": "Documents/Graphs/Flow.gv"})" : "") +
                R"(, {"entry": "z", "path": "Documents/Graphs/Z)" + n + R"(.gv"}]})";
        outline.insert(outline.end(), {"device Device " + n, "  graph A" + n, "  graph Flow"});
        if (twice) {
            outline.push_back("  graph Flow");
        }
        outline.push_back("  graph Z" + n);
    }
    json += "]}";
    const TempDir root;
    MakeBackup(root.path(), json);
    using Dendrix::DeviceReading;
    // Both ways of reading the devices must give the same outline and the same notices.
    for (const DeviceReading reading : {DeviceReading::InTurn, DeviceReading::SideBySide}) {
        SCOPED_TRACE(reading == DeviceReading::InTurn ? "in turn" : "side by side");
        RecordingTree tree;
        RefreshCatalogue(tree, root.path(), nullptr, reading);
        EXPECT_EQ(Outline(tree), outline);
        EXPECT_TRUE(tree.notices.empty());

        // Selected in the device listing it twice: each is selected in turn as
        // the refresh comes to it, and the last stays.
        const Node flow = FindGraph(tree, "Device 6", "Flow");
        ASSERT_NE(flow, Node::None);
        tree.Select(flow);
        tree.notices.clear();
        tree.noticeTexts.clear();
        RefreshCatalogue(tree, root.path(), nullptr, reading);
        EXPECT_EQ(Outline(tree), outline);
        // Only Device 6's two Flow entries are reselected. The Flow graphs in the other devices do
        // not match, because their folders differ.
        EXPECT_EQ(tree.noticeTexts, (Lines{"(none)", "Flow", "Flow"}));
        const Node selected = tree.SelectedNode();
        EXPECT_EQ(DeviceOf(tree, selected), "Device 6");
        // The node that stays selected is the second Flow, the one whose next sibling is Z6. This
        // shows that the last match in manifest order wins.
        EXPECT_EQ(tree.NextSibling(selected), FindGraph(tree, "Device 6", "Z6"));
    }
}

TEST(RefreshCatalogue, NothingSelectedNothingRemembered)
{
    const TempDir root;
    MakeBackup(root.path(), kTwoDevices);
    RecordingTree tree;
    RefreshCatalogue(tree, root.path());
    // Two refreshes with nothing selected give no notice at all, not even a clearing one.
    RefreshCatalogue(tree, root.path());
    EXPECT_TRUE(tree.notices.empty());
    EXPECT_EQ(tree.SelectedNode(), Node::None);

    // A selected device node (which the frame never allows) is not remembered.
    tree.Select(tree.FirstRoot());
    tree.noticeTexts.clear();
    RefreshCatalogue(tree, root.path());
    // Clearing the selected device gives a single "(none)" notice and nothing is selected again,
    // so only a graph node is remembered.
    EXPECT_EQ(tree.noticeTexts, Lines{"(none)"});
    EXPECT_EQ(tree.SelectedNode(), Node::None);
}

TEST(RefreshCatalogue, ReselectionReachesTheHandlerWithThePayloadInPlace)
{
    const TempDir root;
    MakeBackup(root.path(), kTwoDevices);
    Dendrix::CatalogueModel tree;
    std::vector<std::u16string> seen;
    // The handler reads the payload while the notice is being given. A null payload is recorded as
    // "-".
    tree.SetSelectionHandler([&tree, &seen](Node node) {
        // As the frame does: read the new node's payload inside the notice.
        const auto* graph = dynamic_cast<const GraphFile*>(tree.Payload(node));
        seen.push_back(graph != nullptr ? graph->GetKey() : u"-");
    });
    RefreshCatalogue(tree, root.path());
    tree.Select(FindGraph(tree, "X", "Flow"));
    RefreshCatalogue(tree, root.path());
    // "Flow" comes from the manual Select and "-" from clearing at the start of the refresh. The
    // last "Flow" comes from reselection, which means the new node's payload was in place before
    // its notice.
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Flow", u"-", u"Flow"}));
}

} // namespace
