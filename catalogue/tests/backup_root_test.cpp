// BackupRoot: where it is found and what it makes; the refresh without an
// explicit root.
#include "backup_fixture.h"
#include "catalogue/catalogue_refresh.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace
{
using Dendrix::BackupRoot;
using Dendrix::Testing::TempDir;
namespace fs = std::filesystem;

// Sets environment variables for one test and puts them back afterwards.
class Environment
{
public:
    // Puts back each saved variable, unsetting those that had no value before Set.
    ~Environment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // Saves the current value, or its absence, before changing it. A null value unsets the
    // variable.
    void Set(const std::string& name, const char* value)
    {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            ::setenv(name.c_str(), value, 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

unsigned Mode(const fs::path& path)
{
    struct stat status = {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Keeps the permission bits together with the setuid, setgid and sticky bits, so 0700 compares
    // exactly.
    return status.st_mode & 07777;
}

const fs::path kBelow = fs::path("Apple Computer") / "MobileSync" / "Backup";

struct RootCase
{
    const char* label;
    const char* xdg;      // relative to the temporary folder; "" unset; "rel:" a relative value
    const char* home;     // relative to the temporary folder
    const char* expected; // relative to the temporary folder
};

// A relative XDG_DATA_HOME is ignored like an unset one, so the root falls back to
// HOME/.local/share.
const RootCase kRootCases[] = {
    {"XDG_DATA_HOME set", "xdg", "home", "xdg"},
    {"XDG_DATA_HOME unset", "", "home", "home/.local/share"},
    {"XDG_DATA_HOME relative", "rel:data", "home", "home/.local/share"},
};

TEST(BackupRoot, FollowsXdgDataHomeAndMakesMissingFoldersPrivate)
{
    for (const RootCase& c : kRootCases) {
        SCOPED_TRACE(c.label);
        const TempDir temp;
        fs::create_directory(temp / "home");
        ::chmod((temp / "home").c_str(), 0755);
        Environment env;
        const std::string xdg = c.xdg;
        // An empty case leaves the variable unset. "rel:" passes the rest as a relative value.
        // Anything else is made absolute under the temporary folder.
        env.Set("XDG_DATA_HOME", xdg.empty()                 ? nullptr
                                 : xdg.rfind("rel:", 0) == 0 ? xdg.substr(4).c_str()
                                                             : (temp / xdg).c_str());
        env.Set("HOME", (temp / c.home).c_str());

        const std::optional<fs::path> root = BackupRoot();
        ASSERT_TRUE(root.has_value());
        const fs::path base = temp / c.expected;
        EXPECT_EQ(*root, base / kBelow);
        EXPECT_TRUE(fs::is_directory(*root));
        // Every folder it made is private; the existing home is left alone.
        EXPECT_EQ(Mode(temp / "home"), 0755u);
        // Walks up from the root to the temporary folder or home. In the unset case, home/.local,
        // home/.local/share and every folder down to Backup must be 0700.
        for (fs::path made = *root; made != temp.path() && made != temp / "home";
             made = made.parent_path()) {
            EXPECT_EQ(Mode(made), 0700u) << made;
        }
        // Resolving again finds the same folder and changes nothing.
        ::chmod(root->c_str(), 0750);
        EXPECT_EQ(BackupRoot(), root);
        EXPECT_EQ(Mode(*root), 0750u);
        // The relative value must not have made anything under the current directory.
        EXPECT_FALSE(fs::exists(fs::current_path() / "data" / "Apple Computer"));
    }
}

TEST(BackupRoot, NothingWhenAFolderCannotBeMade)
{
    const TempDir temp;
    Environment env;
    // A regular file where XDG_DATA_HOME points means no folder can be made below it.
    std::ofstream(temp / "file") << "in the way";
    env.Set("XDG_DATA_HOME", (temp / "file").c_str());
    EXPECT_EQ(BackupRoot(), std::nullopt);

    // The refresh then ends with an empty tree and no selection.
    const TempDir backups;
    Dendrix::Testing::MakeBackup(backups.path(), R"({"devices": [{"folder": "d",
        "entries": [{"path": "Documents/Graphs/Flow.gv"}]}]})");
    Dendrix::Testing::RecordingTree tree;
    Dendrix::RefreshCatalogue(tree, backups.path());
    tree.Select(tree.FirstChild(tree.FirstRoot()));
    // One device line plus one graph line. The refresh without a root then clears both and reports
    // a selection of none.
    ASSERT_EQ(Dendrix::Testing::Outline(tree).size(), 2u);
    Dendrix::RefreshCatalogue(tree);
    EXPECT_TRUE(Dendrix::Testing::Outline(tree).empty());
    EXPECT_EQ(tree.noticeTexts.back(), "(none)");
}

TEST(BackupRoot, RefreshReadsTheResolvedRootAndMakesItWhenMissing)
{
    const TempDir temp;
    Environment env;
    env.Set("XDG_DATA_HOME", (temp / "data").c_str());
    Dendrix::Testing::RecordingTree tree;
    // The first refresh creates the missing root and lists nothing. A backup written there
    // afterwards shows up on the next refresh.
    Dendrix::RefreshCatalogue(tree);
    EXPECT_TRUE(Dendrix::Testing::Outline(tree).empty());
    const fs::path root = temp / "data" / kBelow;
    ASSERT_TRUE(fs::is_directory(root));

    Dendrix::Testing::MakeBackup(root, R"({"devices": [{"folder": "d", "display_name": "Phone",
        "entries": [{"path": "Documents/Graphs/Flow.gv"}]}]})");
    Dendrix::RefreshCatalogue(tree);
    EXPECT_EQ(Dendrix::Testing::Outline(tree),
              (std::vector<std::string>{"device Phone", "  graph Flow"}));
}

} // namespace
