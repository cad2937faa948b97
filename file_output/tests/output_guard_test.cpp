// The refusal to write into the backup folder, by whatever path the output
// is named: links, linked folders, "..", relative paths, the root itself.
#include "dendrix_testing/scratch.h"
#include "file_output/output_guard.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace
{

namespace fs = std::filesystem;
using Dendrix::OutputKind;
using Dendrix::RefuseInsideBackup;
using Dendrix::ResolveOutputLinks;
using Dendrix::Testing::TempDir;

// The working folder for a scope.
class WorkingFolder
{
public:
    // Saves the current working folder before switching to `folder`, so that the destructor can
    // switch back to it.
    explicit WorkingFolder(const fs::path& folder) : m_old(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~WorkingFolder() { fs::current_path(m_old); }
    // Copying is deleted so that only one object restores the saved folder.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path m_old;
};

// Builds one layout in a scratch folder: a backup root holding a device folder with a manifest, a
// sibling "Backup-exports" whose name starts with the root's, and an output folder holding links
// that lead into the root and out of it.
class OutputGuard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(root / "device");
        std::ofstream(root / "device" / "Manifest.plist") << "manifest";
        fs::create_directories(out);
        fs::create_directory(work / "Backup-exports");
        // A link to the root, so that either the root or an output can be named through it.
        fs::create_directory_symlink(root, work / "root-link");
        fs::create_directory_symlink(root / "device", out / "device-link");
        fs::create_symlink(root / "device" / "Manifest.plist", out / "manifest-link.png");
        // A relative target counts from the link's own folder, so this names a file in the device
        // folder that is never created.
        fs::create_symlink("../Backup/device/new.png", out / "dangling.png");
        // A link to a link: it ends inside only by way of the dangling one.
        fs::create_symlink("dangling.png", out / "chain.png");
        // An absolute target outside the root that does not exist either.
        fs::create_symlink(out / "elsewhere.png", out / "outward.png");
    }

    // Declared before `root` and `out` because members are initialised in declaration order and
    // both are built from it.
    TempDir work;
    fs::path root = work / "Backup";
    fs::path out = work / "out";
};

// The message must repeat the root and the output exactly as they were passed, not as resolved: a
// trailing slash or a link's name appears as given.
TEST_F(OutputGuard, RefusesEveryPathIntoTheBackupFolder)
{
    struct Case
    {
        const char* name;
        fs::path root;
        fs::path output;
        OutputKind kind;
    };
    const Case cases[] = {
        {"a file in a device folder", root, root / "device" / "Manifest.plist", OutputKind::File},
        {"a new file in the root", root, root / "new.png", OutputKind::File},
        {"the root itself", root, root, OutputKind::File},
        {"the root with a trailing slash", root / "", root / "x.png", OutputKind::File},
        {"a missing folder below the root", root, root / "a" / "b" / "x.png", OutputKind::File},
        {"dot-dot back in", root, out / ".." / "Backup" / "x.png", OutputKind::File},
        {"dot-dot after a linked folder", root, out / "device-link" / ".." / "x.png",
         OutputKind::File},
        {"a linked folder", root, out / "device-link" / "x.png", OutputKind::File},
        {"a link to a file inside", root, out / "manifest-link.png", OutputKind::File},
        {"a dangling link naming a file inside", root, out / "dangling.png", OutputKind::File},
        {"a chain ending inside", root, out / "chain.png", OutputKind::File},
        {"the root named by a link", work / "root-link", root / "x.png", OutputKind::File},
        {"the output named through the root's link", root, work / "root-link" / "x.png",
         OutputKind::File},
        {"a folder: the root", root, root, OutputKind::Folder},
        {"a folder: a new one below the root", root, root / "exports" / "png", OutputKind::Folder},
        {"a folder: a linked folder", root, out / "device-link", OutputKind::Folder},
    };
    // SCOPED_TRACE puts the case's name on any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = RefuseInsideBackup(c.root, c.output, c.kind);
        EXPECT_EQ(refusal, "will not write inside the backup folder " + c.root.string() + ": " +
                               c.output.string());
    }
}

// An empty string means the output is let through.
TEST_F(OutputGuard, LetsEverythingOutsideTheBackupFolderThrough)
{
    struct Case
    {
        const char* name;
        fs::path output;
        OutputKind kind;
    };
    // The "Backup-exports" cases fail if paths are compared as strings rather than part by part,
    // since "Backup" is a prefix of that name.
    const Case cases[] = {
        {"a sibling whose name starts with the root's", work / "Backup-exports" / "x.png",
         OutputKind::File},
        {"the folder holding the root", work / "x.png", OutputKind::File},
        {"out of the root by dot-dot", root / "device" / ".." / ".." / "x.png", OutputKind::File},
        {"a link leading out", out / "outward.png", OutputKind::File},
        {"a link's own name inside is no matter when it leads out",
         out / "device-link" / ".." / ".." / "out" / "x.png", OutputKind::File},
        {"a folder beside the root", work / "Backup-exports", OutputKind::Folder},
        {"a folder holding the root", work.path(), OutputKind::Folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RefuseInsideBackup(root, c.output, c.kind), "");
    }
}

TEST_F(OutputGuard, RelativePathsCountFromTheWorkingFolder)
{
    // Relative paths below count from the scratch folder; the original folder comes back when the
    // test ends.
    const WorkingFolder here(work.path());
    EXPECT_NE(RefuseInsideBackup("Backup", "Backup/device/x.png"), "");
    EXPECT_NE(RefuseInsideBackup(root, "out/device-link/x.png"), "");
    // "root-link" names the root through the link, so "Backup/x.png" is still inside it.
    EXPECT_NE(RefuseInsideBackup("root-link", "Backup/x.png"), "");
    EXPECT_EQ(RefuseInsideBackup("Backup", "out/x.png"), "");
    EXPECT_EQ(RefuseInsideBackup("Backup", "x.png"), "");
    // Nested: destroyed first, it returns to the scratch folder, and then `here` returns to the
    // original.
    const WorkingFolder inside(root / "device");
    EXPECT_NE(RefuseInsideBackup(root, "x.png"), "");
    // From the device folder, two levels up is the scratch folder, outside the root.
    EXPECT_EQ(RefuseInsideBackup(root, "../../x.png"), "");
}

TEST_F(OutputGuard, LinksAreFollowedToTheFileTheyName)
{
    std::error_code error;
    // chain.png leads to dangling.png, whose relative target is joined to the link's folder and
    // not normalised; the error stays clear although that file does not exist.
    EXPECT_EQ(ResolveOutputLinks(out / "chain.png", error), out / "../Backup/device/new.png");
    EXPECT_FALSE(error);
    // A path without links comes back unchanged.
    EXPECT_EQ(ResolveOutputLinks(out / "x.png", error), out / "x.png");
    EXPECT_FALSE(error);
    // A folder link at the end is what the path names, and is returned as such.
    EXPECT_EQ(ResolveOutputLinks(out / "device-link", error), root / "device");
    // Two links naming each other never reach a file.
    fs::create_symlink("loop-b", out / "loop-a");
    fs::create_symlink("loop-a", out / "loop-b");
    // On a loop the path comes back as given, and the error is ELOOP.
    EXPECT_EQ(ResolveOutputLinks(out / "loop-a", error), out / "loop-a");
    EXPECT_EQ(error.value(), ELOOP);
}

} // namespace
