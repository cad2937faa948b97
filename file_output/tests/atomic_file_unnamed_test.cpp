// Writing an export's file through an unnamed file: no name shows while it
// is written, a kill leaves the old file alone, a refused O_TMPFILE falls
// back to a short temporary name, and a replaced file with hard links.
#include "dendrix_testing/scratch.h"
#include "file_output/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using Dendrix::WriteFileAtomically;
using Dendrix::WriteResult;
using Dendrix::Testing::ReadFile;
using Dendrix::Testing::TempDir;

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool TakesUnnamedFiles(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// open(2) as the system does it, except that O_TMPFILE is refused as a file
// system without it refuses it.
int RefuseUnnamed(const char* path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(path, flags, mode);
}

// Each case runs unnamed (the system's O_TMPFILE) and with O_TMPFILE refused.
class WriteFileAtomicallyBoth : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        m_unnamed = GetParam();
        if (m_unnamed && !TakesUnnamedFiles(dir.path()))
            GTEST_SKIP() << dir.path() << " takes no unnamed file";
        if (!m_unnamed)
            m_previous = Dendrix::detail::SetOpenTemporary(&RefuseUnnamed);
    }
    void TearDown() override
    {
        if (!m_unnamed)
            Dendrix::detail::SetOpenTemporary(m_previous);
    }

    bool m_unnamed = true;
    Dendrix::detail::OpenTemporaryFunction m_previous = nullptr;
    TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(, WriteFileAtomicallyBoth, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "Unnamed" : "NamedTemporary";
                         });

TEST_P(WriteFileAtomicallyBoth, OnlyTheNamedTemporaryShowsWhileTheFileIsWritten)
{
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "new file");
        const fs::path file = dir / "graph.png";
        fs::remove(file);
        if (replacing)
            WriteText(file, "old");
        std::vector<std::string> during;
        const WriteResult result = WriteFileAtomically(file, [&](std::FILE* stream, std::string&) {
            std::fputs("new", stream);
            during = Names(dir.path());
            return true;
        });
        ASSERT_TRUE(result.written) << result.error;
        EXPECT_EQ(ReadFile(file), "new");
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"graph.png"});
        std::vector<std::string> others;
        std::copy_if(during.begin(), during.end(), std::back_inserter(others),
                     [](const std::string& name) { return name != "graph.png"; });
        if (m_unnamed) {
            EXPECT_TRUE(others.empty()) << others.front();
        } else {
            ASSERT_EQ(others.size(), 1u);
            EXPECT_EQ(others.front().rfind(".dendrix-", 0), 0u) << others.front();
        }
    }
}

TEST_P(WriteFileAtomicallyBoth, AFailedWriteLeavesTheOldFileAndNothingElse)
{
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "new file");
        const fs::path file = dir / "graph.svg";
        fs::remove(file);
        if (replacing)
            WriteText(file, "old picture");
        const WriteResult result =
            WriteFileAtomically(file, [](std::FILE* stream, std::string& error) {
                std::fputs("half a picture", stream);
                error = "the encoder stopped";
                return false;
            });
        EXPECT_FALSE(result.written);
        EXPECT_EQ(result.error, "the encoder stopped");
        EXPECT_EQ(Names(dir.path()),
                  replacing ? std::vector<std::string>{"graph.svg"} : std::vector<std::string>{});
        if (replacing) {
            EXPECT_EQ(ReadFile(file), "old picture");
        }
    }
}

// A replaced file is a new file under that name: the names linked to the
// old one keep the old picture, as a snapshot made with hard links needs.
TEST_P(WriteFileAtomicallyBoth, AReplacedFileLeavesItsOtherHardLinksWithTheOldContents)
{
    const fs::path file = dir / "graph.png";
    const fs::path snapshot = dir / "yesterday.png";
    const fs::path other = dir / "kept" / "graph.png";
    WriteText(file, "old picture");
    fs::create_directory(dir / "kept");
    fs::create_hard_link(file, snapshot);
    fs::create_hard_link(file, other);
    ASSERT_EQ(fs::hard_link_count(file), 3u);
    struct stat before = {};
    ASSERT_EQ(::stat(snapshot.c_str(), &before), 0);

    const WriteResult result = WriteFileAtomically(file, "new picture");
    ASSERT_TRUE(result.written) << result.error;
    EXPECT_EQ(ReadFile(file), "new picture");
    EXPECT_EQ(fs::hard_link_count(file), 1u);
    for (const fs::path& link : {snapshot, other}) {
        SCOPED_TRACE(link.string());
        EXPECT_EQ(ReadFile(link), "old picture");
        EXPECT_EQ(fs::hard_link_count(link), 2u);
        struct stat after = {};
        ASSERT_EQ(::stat(link.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"graph.png", "kept", "yesterday.png"}));
}

// A process killed while it writes leaves the old file, or no file, and no
// other name; with O_TMPFILE refused its temporary file stays behind, which
// is why the unnamed file is used wherever the system allows.
TEST_P(WriteFileAtomicallyBoth, AKillWhileWritingLeavesTheOldFile)
{
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "new file");
        TempDir folder;
        const fs::path file = folder / "graph.pdf";
        if (replacing)
            WriteText(file, "old picture");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            WriteFileAtomically(file, [&](std::FILE* stream, std::string&) {
                std::fputs("half a picture", stream);
                std::fflush(stream);
                if (::write(ready[1], "w", 1) != 1)
                    ::_exit(3);
                ::pause(); // until killed
                return true;
            });
            ::_exit(2);
        }
        ::close(ready[1]);
        char signal = 0;
        const bool writing = ::read(ready[0], &signal, 1) == 1;
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(writing);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        std::vector<std::string> names = Names(folder.path());
        if (replacing) {
            EXPECT_EQ(ReadFile(file), "old picture");
            names.erase(std::find(names.begin(), names.end(), "graph.pdf"));
        }
        if (m_unnamed) {
            EXPECT_TRUE(names.empty()) << names.front();
        } else {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names.front().rfind(".dendrix-", 0), 0u) << names.front();
        }
    }
}

// The unnamed file gets the replaced file's mode before it has a name, and
// a new file the mode the umask leaves.
TEST_P(WriteFileAtomicallyBoth, ModesAreKept)
{
    const fs::path kept = dir / "kept.png";
    WriteText(kept, "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    const mode_t mask = ::umask(027);
    const WriteResult replaced = WriteFileAtomically(kept, "new");
    const WriteResult made = WriteFileAtomically(dir / "made.png", "new");
    ::umask(mask);
    ASSERT_TRUE(replaced.written) << replaced.error;
    ASSERT_TRUE(made.written) << made.error;
    struct stat status = {};
    ASSERT_EQ(::stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat((dir / "made.png").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

} // namespace
