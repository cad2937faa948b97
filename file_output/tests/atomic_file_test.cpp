// Writing an export's file: through symbolic links, keeping the replaced
// file's mode and owner, short temporary names, in place where the folder
// takes no new file, and never inside the backup folder.
#include "dendrix_testing/scratch.h"
#include "file_output/atomic_file.h"
#include "file_output/output_guard.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

struct stat StatOf(const fs::path& path)
{
    struct stat status = {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path << ": " << std::strerror(errno);
    return status;
}

// The names in `folder`, sorted: a temporary file left behind shows here.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the process's file-mode mask for a scope.
class Umask
{
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_old;
};

TEST(WriteFileAtomically, WritesTheFileALinkLeadsTo)
{
    struct Case
    {
        const char* name;
        // Made in the scratch folder; "out/link.png" is written.
        std::vector<std::pair<std::string, std::string>> links; // link -> what it holds
        bool targetExists;
        const char* lands; // where the bytes must land
    };
    const Case cases[] = {
        {"link to a file elsewhere", {{"out/link.png", "../real/pic.png"}}, true, "real/pic.png"},
        {"absolute link", {{"out/link.png", "@/real/pic.png"}}, true, "real/pic.png"},
        {"chain of links, each relative to its own folder",
         {{"out/link.png", "../hop/next.png"}, {"hop/next.png", "../real/pic.png"}},
         true,
         "real/pic.png"},
        {"link to a file in the same folder", {{"out/link.png", "pic.png"}}, false, "out/pic.png"},
        {"dangling link: the file it names is made",
         {{"out/link.png", "../real/new.png"}},
         false,
         "real/new.png"},
        {"dangling chain",
         {{"out/link.png", "../hop/next.png"}, {"hop/next.png", "../real/new.png"}},
         false,
         "real/new.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* folder : {"out", "real", "hop"})
            fs::create_directory(dir / folder);
        if (c.targetExists)
            WriteText(dir / "real" / "pic.png", "old picture");
        for (const auto& [link, to] : c.links) {
            const std::string target = to[0] == '@' ? (dir.path().string() + (to.c_str() + 1)) : to;
            fs::create_symlink(target, dir / link);
        }
        const WriteResult result = WriteFileAtomically(dir / "out" / "link.png", "new picture");
        ASSERT_TRUE(result.written) << result.error;
        EXPECT_EQ(ReadFile(dir / c.lands), "new picture");
        // Every link is still a link, and leads to the new bytes.
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(S_ISLNK(StatOf(dir / link).st_mode)) << link;
        }
        EXPECT_EQ(ReadFile(dir / "out" / "link.png"), "new picture");
        // No temporary file is left in any folder.
        for (const char* folder : {"out", "real", "hop"}) {
            for (const std::string& name : Names(dir / folder)) {
                EXPECT_NE(name[0], '.') << folder << "/" << name;
            }
        }
    }
}

TEST(WriteFileAtomically, ALinkLoopIsAnErrorAndWritesNothing)
{
    TempDir dir;
    fs::create_symlink("b.png", dir / "a.png");
    fs::create_symlink("a.png", dir / "b.png");
    const WriteResult result = WriteFileAtomically(dir / "a.png", "bytes");
    EXPECT_FALSE(result.written);
    EXPECT_NE(result.error.find(std::strerror(ELOOP)), std::string::npos) << result.error;
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(WriteFileAtomically, TheReplacedFileKeepsItsModeANewFileTakesTheUmask)
{
    struct Case
    {
        const char* name;
        bool exists;
        mode_t mode; // of the existing file
        mode_t mask;
        mode_t expected;
    };
    const Case cases[] = {
        {"shared file", true, 0666, 022, 0666},
        {"private file", true, 0600, 022, 0600},
        {"group-readable file", true, 0640, 077, 0640},
        {"executable file", true, 0755, 022, 0755},
        {"read-only file", true, 0444, 022, 0444},
        {"new file, umask 022", false, 0, 022, 0644},
        {"new file, umask 077", false, 0, 077, 0600},
        {"new file, umask 002", false, 0, 002, 0664},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "graph.svg";
        if (c.exists) {
            WriteText(file, "old");
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        }
        const Umask mask(c.mask);
        const WriteResult result = WriteFileAtomically(file, "new");
        ASSERT_TRUE(result.written) << result.error;
        EXPECT_EQ(ReadFile(file), "new");
        EXPECT_EQ(StatOf(file).st_mode & 07777, c.expected)
            << std::oct << (StatOf(file).st_mode & 07777);
    }
}

TEST(WriteFileAtomically, TheReplacedFileKeepsItsOwnerWhereThatIsAllowed)
{
    TempDir dir;
    const fs::path file = dir / "graph.png";
    WriteText(file, "old");
    if (::geteuid() != 0) {
        // Giving a file away takes privilege: the file is ours and stays ours.
        const WriteResult result = WriteFileAtomically(file, "new");
        ASSERT_TRUE(result.written) << result.error;
        EXPECT_EQ(StatOf(file).st_uid, ::geteuid());
        GTEST_SKIP() << "not root: another owner cannot be kept, only our own";
    }
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    ASSERT_EQ(::chown(file.c_str(), nobody, nogroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    const WriteResult result = WriteFileAtomically(file, "new");
    ASSERT_TRUE(result.written) << result.error;
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(StatOf(file).st_uid, nobody);
    EXPECT_EQ(StatOf(file).st_gid, nogroup);
    EXPECT_EQ(StatOf(file).st_mode & 07777, 0664u);
}

TEST(WriteFileAtomically, NamesUpToTheFileSystemsLimitAreWritten)
{
    std::string multibyte;
    while (multibyte.size() + 2 <= NAME_MAX - 4)
        multibyte += "\xc3\xa4"; // ä, two bytes
    struct Case
    {
        const char* name;
        std::string fileName;
        bool exists;
    };
    const Case cases[] = {
        {"255 ASCII bytes, new", std::string(NAME_MAX - 4, 'n') + ".png", false},
        {"255 ASCII bytes, replaced", std::string(NAME_MAX - 4, 'r') + ".png", true},
        {"multi-byte characters near the limit", multibyte + ".svg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.fileName.size(), std::size_t(NAME_MAX));
        TempDir dir;
        const fs::path file = dir / c.fileName;
        if (c.exists)
            WriteText(file, "old");
        const WriteResult result = WriteFileAtomically(file, "new");
        ASSERT_TRUE(result.written) << result.error;
        EXPECT_EQ(ReadFile(file), "new");
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{c.fileName});
    }
    // One byte more is the file system's refusal, said as such.
    TempDir dir;
    const WriteResult tooLong =
        WriteFileAtomically(dir / (std::string(NAME_MAX - 3, 'x') + ".png"), "new");
    EXPECT_FALSE(tooLong.written);
    EXPECT_NE(tooLong.error.find(std::strerror(ENAMETOOLONG)), std::string::npos) << tooLong.error;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The temporary file cannot be made beside the target (the unit seam: the
// folder refuses with the error given); a regular file that exists is then
// written in place.
class TemporaryRefused : public ::testing::Test
{
protected:
    static int Refuse(const char*, int, mode_t)
    {
        errno = s_error;
        return -1;
    }
    void SetUp() override { m_previous = Dendrix::detail::SetOpenTemporary(&Refuse); }
    void TearDown() override { Dendrix::detail::SetOpenTemporary(m_previous); }

    static int s_error;
    Dendrix::detail::OpenTemporaryFunction m_previous = nullptr;
    TempDir dir;
};
int TemporaryRefused::s_error = EACCES;

TEST_F(TemporaryRefused, AnExistingFileIsWrittenInPlaceKeepingItsInodeAndMode)
{
    for (const int error : {EACCES, EPERM}) {
        SCOPED_TRACE(std::strerror(error));
        s_error = error;
        const fs::path file = dir / "graph.png";
        WriteText(file, "an older and longer picture");
        ASSERT_EQ(::chmod(file.c_str(), 0606), 0);
        const ino_t inode = StatOf(file).st_ino;
        const WriteResult result = WriteFileAtomically(file, "new");
        ASSERT_TRUE(result.written) << result.error;
        EXPECT_EQ(ReadFile(file), "new"); // truncated first
        EXPECT_EQ(StatOf(file).st_ino, inode);
        EXPECT_EQ(StatOf(file).st_mode & 07777, 0606u);
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"graph.png"});
    }
}

TEST_F(TemporaryRefused, WhatCannotBeWrittenInPlaceIsSaid)
{
    struct Case
    {
        const char* name;
        int error;           // the folder's refusal
        const char* prepare; // "file", "folder" or "" (nothing)
        const char* mentions;
        const char* leaves; // the file's contents afterwards, when it is a file
    };
    const Case cases[] = {
        {"no file to write in place", EACCES, "", "cannot create", nullptr},
        {"a full disk is no reason to write in place", ENOSPC, "file", std::strerror(ENOSPC),
         "old"},
        {"a read-only file system neither", EROFS, "file", std::strerror(EROFS), "old"},
        {"a folder at the target", EACCES, "folder", std::strerror(EACCES), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_error = c.error;
        const fs::path target = dir / c.name;
        const std::string prepare = c.prepare;
        if (prepare == "file") {
            WriteText(target, "old");
        } else if (prepare == "folder") {
            fs::create_directory(target);
        }
        const WriteResult result = WriteFileAtomically(target, "new");
        EXPECT_FALSE(result.written);
        EXPECT_NE(result.error.find(c.mentions), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(target.string()), std::string::npos) << result.error;
        if (c.leaves != nullptr) {
            EXPECT_EQ(ReadFile(target), c.leaves);
        }
        EXPECT_EQ(fs::exists(target), !prepare.empty());
    }
}

TEST_F(TemporaryRefused, AWriteThatFailsInPlaceSaysTheFileIsIncomplete)
{
    const fs::path file = dir / "graph.png";
    WriteText(file, "old picture");
    const WriteResult result = WriteFileAtomically(file, [](std::FILE* stream, std::string& error) {
        std::fputs("half", stream);
        error = "the encoder stopped";
        return false;
    });
    EXPECT_FALSE(result.written);
    EXPECT_NE(result.error.find("the encoder stopped"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("incomplete"), std::string::npos) << result.error;
}

// A device, a FIFO or a socket at the target is written into, never
// replaced by a file: "-o /dev/null" must leave /dev/null a device.
TEST(WriteFileAtomically, DevicesAndPipesAreWrittenIntoNotReplaced)
{
    TempDir dir;
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("pipe", dir / "link.png");
    for (const fs::path& target : {fifo, dir / "link.png"}) {
        SCOPED_TRACE(target.filename().string());
        // A reader first, so that opening the FIFO to write does not wait;
        // what was written waits in the pipe.
        const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(readEnd, 0) << std::strerror(errno);
        const WriteResult result = WriteFileAtomically(target, "through the pipe");
        char buffer[64];
        const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
        ::close(readEnd);
        EXPECT_TRUE(result.written) << result.error;
        EXPECT_EQ(std::string(buffer, std::size_t(std::max<ssize_t>(n, 0))), "through the pipe");
        EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));
    }
    // A null device of our own, where the system lets us make one.
    const fs::path null = dir / "null";
    if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    const WriteResult result = WriteFileAtomically(null, "discarded");
    EXPECT_TRUE(result.written) << result.error;
    EXPECT_TRUE(S_ISCHR(StatOf(null).st_mode));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"link.png", "null", "pipe"}));
}

// A real folder that its user cannot write, holding a file that user can:
// as root, which any folder lets in, the write runs in a child process as
// "nobody".
TEST(WriteFileAtomically, AWritableFileInAFolderTheUserCannotWriteIsWrittenInPlace)
{
    TempDir dir;
    const fs::path folder = dir / "locked";
    fs::create_directory(folder);
    const fs::path file = folder / "graph.png";
    const fs::path missing = folder / "new.png";
    WriteText(file, "old picture");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    const ino_t inode = StatOf(file).st_ino;
    const bool root = ::geteuid() == 0;
    if (root) {
        // Root owns both: "nobody" may pass the folders and write the file
        // only, and gets a 0755 folder it cannot add to.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    }

    // The results, as "written|error" for the file and the missing one.
    std::string outcome;
    const auto attempt = [&] {
        const WriteResult written = WriteFileAtomically(file, "new");
        const WriteResult created = WriteFileAtomically(missing, "new");
        return std::string(written.written ? "1" : "0") + written.error + "|" +
               (created.written ? "1" : "0") + created.error;
    };
    if (root) {
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            const gid_t nogroup = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            if (::access(file.c_str(), W_OK) != 0)
                ::_exit(4); // a temporary folder "nobody" cannot reach
            const std::string text = attempt();
            const bool sent = ::write(pipe[1], text.data(), text.size()) == ssize_t(text.size());
            ::_exit(sent ? 0 : 3);
        }
        ::close(pipe[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0)
            outcome.append(buffer, std::size_t(n));
        ::close(pipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 4)
            GTEST_SKIP() << "\"nobody\" cannot reach " << folder;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        outcome = attempt();
        ::chmod(folder.c_str(), 0755); // so that the scratch folder can go
    }
    const std::size_t bar = outcome.find('|');
    ASSERT_NE(bar, std::string::npos) << outcome;
    EXPECT_EQ(outcome.substr(0, bar), "1") << outcome;
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(StatOf(file).st_ino, inode);
    // A new file cannot be made there at all, and says so.
    EXPECT_EQ(outcome[bar + 1], '0') << outcome;
    EXPECT_NE(outcome.find(std::strerror(EACCES), bar), std::string::npos) << outcome;
    EXPECT_EQ(Names(folder), std::vector<std::string>{"graph.png"});
}

} // namespace
