// dendrix-cli never writes into the backups it reads: an export or an
// export-all aimed inside the backup folder, by any path, is refused with
// status 5 and leaves the folder as it was.
#include "cli_test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace CliTest;
namespace fs = std::filesystem;

namespace
{

// One device in binary form holding one graph, States, so export and export-all both have
// something to write.
const char kSpec[] = R"({
  "devices": [
    {"folder": "A-device", "display_name": "Anna", "form": "binary",
     "entries": [{"entry": "e1", "path": "Documents/Graphs/States.gv",
                  "contents": "digraph States { idle -> running; }"}]}
  ]
})";

// SetUp builds the backup, the output folder and four links that lead into the backup. TearDown
// then checks, for every test, that nothing under the root changed.
class BackupRefusalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Dendrix::Testing::MakeBackup(root, kSpec);
        fs::create_directory(out);
        // Ways into the backup folder from outside it.
        fs::create_directory_symlink(root, work / "root-link");
        // The links cover a linked folder, a linked file that exists, and a dangling link whose
        // target would be a new file inside a device folder. Writing through any of them would
        // change the backup.
        fs::create_directory_symlink(root / "A-device", out / "device-link");
        fs::create_symlink(root / "A-device" / "Manifest.plist", out / "manifest-link.png");
        fs::create_symlink(root / "A-device" / "new.png", out / "dangling.png");
        // Taken after the links are made. The links live under work and out, not under root, so
        // they are not part of the snapshot.
        before = Snapshot(root);
    }
    void TearDown() override { EXPECT_EQ(Snapshot(root), before) << "the backup tree changed"; }

    // rootArg lets a case name the root through its link while the target names it directly, or
    // the other way round.
    std::vector<std::string> Export(const fs::path& target, const fs::path& rootArg) const
    {
        return {"export", "--root", rootArg.string(), "--device", "A-device", "--graph", "States",
                "--format", "gv", "-o", target.string()};
    }

    // Declared before root and out because both are initialised from it, and members are built in
    // declaration order.
    TempDir work;
    fs::path root = work / "Backup";
    fs::path out = work / "out";
    std::map<std::string, std::string> before;
};

TEST_F(BackupRefusalTest, ExportsAimedInsideTheBackupFolderAreRefused)
{
    const fs::path link = work / "root-link";
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
    };
    // Every case must be refused with status 5. The target may be the root itself, a new or
    // existing file under it, or a place reached through "..", a link or a relative path.
    const Case cases[] = {
        {"over the manifest", Export(root / "A-device" / "Manifest.plist", root)},
        {"a new file in a device folder", Export(root / "A-device" / "States.gv", root)},
        {"a new file in the root itself", Export(root / "States.gv", root)},
        {"the root itself", Export(root, root)},
        {"through dot-dot", Export(out / ".." / "Backup" / "A-device" / "x.gv", root)},
        {"through a linked folder", Export(out / "device-link" / "x.gv", root)},
        {"through a link to the manifest", Export(out / "manifest-link.png", root)},
        {"through a dangling link into the backup", Export(out / "dangling.png", root)},
        {"the root named through a link", Export(root / "A-device" / "x.gv", link)},
        {"the target named through the root's link", Export(link / "A-device" / "x.gv", root)},
        {"relative to the working folder", Export("Backup/A-device/x.gv", root)},
        {"export-all into the root",
         {"export-all", "--root", root.string(), "--format", "png", "-o", root.string()}},
        {"export-all into a new folder below it",
         {"export-all", "--root", root.string(), "--format", "png", "-o",
          (root / "exports").string()}},
        {"export-all through a linked folder",
         {"export-all", "--root", root.string(), "--format", "png", "-o",
          (out / "device-link" / "exports").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cd prefix runs every case from work, so the relative target resolves to
        // Backup/A-device/x.gv under it.
        const Result result = Cli(c.args, "cd " + Quoted(work.path().string()) + " && ");
        EXPECT_EQ(result.status, 5) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(OneLineMessage(result.err)) << result.err;
        EXPECT_NE(result.err.find("will not write inside the backup folder"), std::string::npos)
            << result.err;
        EXPECT_TRUE(Snapshot(root) == before) << "the backup tree changed";
    }
    // Nothing was made outside either, on the way.
    EXPECT_FALSE(fs::exists(out / "device-link" / "exports"));
}

// export-all's folder lies outside, but what it writes into may lead back:
// a device's folder there, or a file in it, that is a link into the backup.
TEST_F(BackupRefusalTest, ExportAllDoesNotFollowLinksBackIntoTheBackupFolder)
{
    struct Case
    {
        const char* name;
        std::string link;
        fs::path to;
    };
    // The link sits inside the export folder at a path export-all will write to: the device's
    // folder, or its States.gv file pointing at the manifest.
    const Case cases[] = {
        {"the device's folder", "A-device", root / "A-device"},
        {"the graph's file", "A-device/States.gv", root / "A-device" / "Manifest.plist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir exports;
        // For the file case, the A-device folder must exist before the link inside it can be made.
        fs::create_directories((exports / c.link).parent_path());
        fs::create_symlink(c.to, exports / c.link);
        const Result result = Cli({"export-all", "--root", root.string(), "--format", "gv", "-o",
                                   exports.path().string()});
        EXPECT_EQ(result.status, 1) << result.err; // the graph failed, named on its line
        EXPECT_TRUE(OneLineMessage(result.err)) << result.err;
        EXPECT_NE(result.err.find("will not write inside the backup folder"), std::string::npos)
            << result.err;
        EXPECT_TRUE(Snapshot(root) == before) << "the backup tree changed";
    }
}

// Backup-exports shares the root's name as a string prefix but is a different folder, so exports
// there must be accepted.
TEST_F(BackupRefusalTest, ExportsBesideTheBackupFolderAreWritten)
{
    // A sibling whose name starts with the root's name is not inside it, nor
    // is the folder that holds the root.
    const fs::path sibling = work / "Backup-exports";
    fs::create_directory(sibling);
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        fs::path written;
    };
    const Case cases[] = {
        {"a sibling folder", Export(sibling / "States.gv", root), sibling / "States.gv"},
        {"the root's parent", Export(work / "States.gv", root), work / "States.gv"},
        {"export-all beside the root",
         {"export-all", "--root", root.string(), "--format", "gv", "-o", sibling.string()},
         sibling / "A-device" / "States.gv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Cli(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        // rfind with position 0 matches only at the start, so this checks that the written gv file
        // begins with the graph's text.
        EXPECT_EQ(ReadFile(c.written).rfind("digraph States", 0), 0u);
    }
}

} // namespace
