// FileBytes: whole files of every size around the read request sizes, files
// whose reported size lies, and the two failure messages.
#include "catalogue/file_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

namespace
{
using Dendrix::FileBytes;
using Dendrix::FileException;

class ScratchDir
{
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "filebytes-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Bytes that differ from position to position, so a lost or repeated block
// shows.
std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Failure
{
    FileException::Kind kind;
    std::string message;
};

template <class F>
Failure Expect(F&& f)
{
    try {
        f();
    } catch (const FileException& e) {
        return {e.kind(), e.what()};
    }
    ADD_FAILURE() << "no FileException";
    return {};
}

TEST(FileBytes, ReadsEverySizeWhole)
{
    const ScratchDir dir;
    const std::size_t sizes[] = {0,         1,         511,       512,       513,
                                 4096,      65535,     65536,     65537,     2 * 65536,
                                 2 * 65536 + 1, 5 * 1024 * 1024 + 3};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const auto path = dir / ("f" + std::to_string(size));
        const std::vector<std::uint8_t> expected = Pattern(size);
        WriteFile(path, expected);
        const FileBytes bytes(path);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.data()));
    }
}

TEST(FileBytes, MissingFileNamesThePath)
{
    const ScratchDir dir;
    const auto missing = dir / "Info.plist";
    const Failure f = Expect([&] { FileBytes bytes(missing); });
    EXPECT_EQ(f.kind, FileException::Kind::Open);
    EXPECT_EQ(f.message, "cannot open " + missing.string());

    // A non-ASCII path appears in UTF-8, as it is on disk.
    const auto accented = dir / "Zo\u00eb\u2019s backup" / "Info.plist";
    const Failure g = Expect([&] { FileBytes bytes(accented); });
    EXPECT_EQ(g.message, "cannot open " + accented.string());
}

// A FIFO without a writer and an endless device fail at once with
// "cannot open"; a folder opens but cannot be read.
TEST(FileBytes, OnlyFilesAreRead)
{
    const ScratchDir dir;
    const auto folder = dir / "Info.plist";
    std::filesystem::create_directory(folder);
    const auto fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Should the open wait for a writer after all, this one ends the wait
    // and the test fails instead of hanging.
    std::thread rescue([&] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
    });
    struct Row
    {
        std::filesystem::path path;
        FileException::Kind kind;
        const char* verb;
    };
    const Row rows[] = {
        {fifo, FileException::Kind::Open, "cannot open "},
        {"/dev/zero", FileException::Kind::Open, "cannot open "},
        {"/dev/null", FileException::Kind::Open, "cannot open "},
        {folder, FileException::Kind::Read, "cannot read "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        const Failure f = Expect([&] { FileBytes bytes(row.path); });
        EXPECT_EQ(f.kind, row.kind);
        EXPECT_EQ(f.message, row.verb + row.path.string());
    }
    rescue.join();
}

// A read that fails: /proc/self/mem is a regular file whose first page is
// never mapped.
TEST(FileBytes, FailedReadNamesThePath)
{
    const Failure f = Expect([&] { FileBytes bytes("/proc/self/mem"); });
    EXPECT_EQ(f.kind, FileException::Kind::Read);
    EXPECT_EQ(f.message, "cannot read /proc/self/mem");
}

// Messages are cut to 999 characters, as the 1000-byte buffer holds.
TEST(FileBytes, LongPathMessageIsCut)
{
    std::string path = "/nonexistent";
    while (path.size() < 1500) {
        path += "/folder";
    }
    const Failure f = Expect([&] { FileBytes bytes(path); });
    EXPECT_EQ(f.kind, FileException::Kind::Open);
    EXPECT_EQ(f.message.size(), 999U);
    EXPECT_EQ(f.message, ("cannot open " + path).substr(0, 999));
}

// A cut inside a multi-byte character drops the whole character.
TEST(FileBytes, LongPathMessageIsCutOnACharacterBoundary)
{
    for (const std::string prefix : {"/nonexistent/", "/nonexistent/x", "/nonexistent/xy"}) {
        std::string path = prefix;
        while (path.size() < 1500) {
            path += "\u00e9\u2603"; // two- and three-byte characters
        }
        SCOPED_TRACE(prefix);
        const Failure f = Expect([&] { FileBytes bytes(path); });
        const std::string whole = "cannot open " + path;
        EXPECT_GE(f.message.size(), 996U);
        EXPECT_LE(f.message.size(), 999U);
        EXPECT_EQ(whole.rfind(f.message, 0), 0U);
        // The next byte of the whole message starts a character.
        EXPECT_NE(static_cast<unsigned char>(whole[f.message.size()]) & 0xC0U, 0x80U);
    }
}

TEST(FileBytes, UnreadableFileCannotBeOpened)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their mode";
    }
    const ScratchDir dir;
    const auto path = dir / "locked";
    WriteFile(path, Pattern(10));
    std::filesystem::permissions(path, std::filesystem::perms::none);
    const Failure f = Expect([&] { FileBytes bytes(path); });
    EXPECT_EQ(f.kind, FileException::Kind::Open);
    EXPECT_EQ(f.message, "cannot open " + path.string());
}

// Files whose size says nothing about their contents are read to their end.
TEST(FileBytes, ProcFileOfSizeZeroIsReadWhole)
{
    struct stat info{};
    ASSERT_EQ(::stat("/proc/self/status", &info), 0);
    EXPECT_EQ(info.st_size, 0);
    const FileBytes bytes("/proc/self/status");
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(text.rfind("Name:", 0), 0U);
    EXPECT_NE(text.find("\nPid:"), std::string::npos);
}

} // namespace
