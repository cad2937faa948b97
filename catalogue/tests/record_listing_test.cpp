// The refresh of per-file records reads the same tree whether it opens each
// record in turn, lists the folder first, or switches to the listing once
// the first records show that it pays: with odd files named like records
// (folders, dangling links, FIFOs, sockets, links) among them.
#include "backup_fixture.h"
#include "catalogue/catalogue_refresh.h"
#include "catalogue/file_bytes.h"
#include "catalogue/graph_file.h"
#include "record_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using Dendrix::detail::RecordListing;
using Dendrix::Testing::TempDir;

constexpr int kPadding = 60; // graphs before the odd entries, each without .mdinfo

// Puts the listing rule back whatever the test did.
struct ListingRule
{
    ~ListingRule() { Dendrix::detail::SetRecordListing(RecordListing::Measured); }
};

TEST(RecordListing, EveryWayOfReadingRecordsGivesTheSameTree)
{
    TempDir root;
    std::string entries;
    std::vector<std::string> expected = {"device Phone"};
    for (int i = 0; i < kPadding; ++i) {
        const std::string name = "Pad" + std::to_string(i);
        entries += R"({"entry": "pad)" + std::to_string(i) +
                   R"(", "record": "mdbackup", "path": "Documents/Graphs/)" + name + R"(.gv"},)";
        expected.push_back("  graph " + name);
    }
    entries += R"(
        {"entry": "info", "path": "Documents/Graphs/Info.gv"},
        {"entry": "infofolder", "record": "mdbackup", "path": "Documents/Graphs/InfoFolder.gv",
         "mdinfo_as": "folder"},
        {"entry": "infodangling", "record": "mdbackup", "path": "Documents/Graphs/InfoDangling.gv",
         "mdinfo_as": "dangling"},
        {"entry": "infofifo", "record": "mdbackup", "path": "Documents/Graphs/InfoFifo.gv"},
        {"entry": "infosocket", "record": "mdbackup", "path": "Documents/Graphs/InfoSocket.gv"},
        {"entry": "garbage", "record": "garbage-mdinfo", "path": "Documents/Graphs/Garbage.gv"},
        {"entry": "none", "record": "none"},
        {"entry": "backupfolder", "record": "none", "mdbackup_as": "folder"},
        {"entry": "backupdangling", "record": "none", "mdbackup_as": "dangling"},
        {"entry": "backupfifo", "record": "none"},
        {"entry": "linked", "record": "none"},
        {"entry": "info.x", "path": "Documents/Graphs/Dotted.gv"}
    )";
    Dendrix::Testing::MakeBackup(
        root.path(), R"({"devices": [{"folder": "d", "display_name": "Phone", "entries": [)" +
                         entries + "]}]}");
    const fs::path folder = root / "d";
    ASSERT_EQ(::mkfifo((folder / "infofifo.mdinfo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder / "backupfifo.mdbackup").c_str(), 0600), 0);
    fs::create_symlink("info.mdinfo", folder / "linked.mdinfo");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (folder / "infosocket.mdinfo").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const char* graph : {"Info", "InfoFolder", "InfoDangling", "InfoFifo", "InfoSocket",
                              "Info", "Dotted"}) {
        expected.push_back(std::string("  graph ") + graph);
    }

    // The measured rule does switch here: the padding's records all miss
    // their .mdinfo, and the folder is small.
    struct stat info{};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(Dendrix::detail::ListingPays(kPadding - 32 + 12, 32, 32,
                                             static_cast<std::uint64_t>(info.st_size)));

    const ListingRule restore;
    for (const RecordListing rule :
         {RecordListing::Never, RecordListing::Always, RecordListing::Measured}) {
        SCOPED_TRACE(static_cast<int>(rule));
        Dendrix::detail::SetRecordListing(rule);
        Dendrix::CatalogueModel tree;
        Dendrix::RefreshCatalogue(tree, root.path());
        EXPECT_EQ(Dendrix::Testing::Outline(tree), expected);
    }
    ::close(listener);
}

// A record removed between the listing and its open: the open fails, and a
// graph whose .mdinfo went is read from its .mdbackup, as when the .mdinfo
// was never there; with neither left, the .mdbackup cannot be opened.
TEST(RecordListing, RecordRemovedAfterTheListing)
{
    TempDir root;
    Dendrix::Testing::MakeBackup(root.path(), R"({"devices": [{"folder": "d", "entries": [
        {"entry": "both", "record": "garbage-mdinfo", "path": "Documents/Graphs/Both.gv"},
        {"entry": "info", "path": "Documents/Graphs/Info.gv"}]}]})");
    const fs::path folder = root / "d";
    Dendrix::detail::RecordFolder records(folder.string());
    ASSERT_TRUE(records.List());
    // Read now, the garbage .mdinfo would be taken and fail to parse.
    fs::remove(folder / "both.mdinfo");
    fs::remove(folder / "info.mdinfo");

    const Dendrix::GraphFile both(records, "both");
    EXPECT_EQ(std::u16string(both.GetDisplayName()), u"Both");
    EXPECT_FALSE(both.HasMetadata());
    EXPECT_EQ(both.BasePath(), folder / "both");
    try {
        Dendrix::GraphFile info(records, "info");
        ADD_FAILURE() << "read";
    } catch (const Dendrix::FileException& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + (folder / "info.mdbackup").string());
    }
    // The two removed after the listing; info.mdbackup, never listed, was
    // not asked for.
    EXPECT_EQ(records.Misses(), 2u);
}

} // namespace
