// Reading backup files of every kind a folder can hold, by each way the
// catalogue reads them: by path (FileBytes), relative to the folder, and
// after listing the folder. All three must agree: regular files are read
// whole, anything else is refused without waiting, whatever the listing
// said of it.
#include "catalogue/file_bytes.h"
#include "dendrix_testing/scratch.h"
#include "record_folder.h"
#include "regular_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Dendrix::FileBytes;
using Dendrix::FileException;
using Dendrix::Testing::TempDir;
using Kind = FileException::Kind;
using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 13 + i / 509) & 0xFF);
    }
    return bytes;
}

void Write(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Descriptors a case keeps open while the file is read (a FIFO's writer, a
// socket's listener), closed when the test ends.
struct Held
{
    std::vector<int> fds;
    ~Held()
    {
        for (const int fd : fds) {
            ::close(fd);
        }
    }
};

struct OddFile
{
    const char* name;
    // Makes the file `path` in the folder.
    std::function<void(const fs::path& path, Held& held)> make;
    std::optional<Bytes> bytes; // what is read; nothing when refused
    Kind kind = Kind::Open;     // the refusal
};

const std::vector<OddFile>& OddFiles()
{
    static const std::vector<OddFile> files = {
        {"small", [](const fs::path& p, Held&) { Write(p, Pattern(300)); }, Pattern(300)},
        {"empty", [](const fs::path& p, Held&) { Write(p, {}); }, Bytes{}},
        // One whole read request, and one byte more: the reads that make
        // the reader ask what the file is.
        {"request", [](const fs::path& p, Held&) { Write(p, Pattern(65536)); }, Pattern(65536)},
        {"request+1", [](const fs::path& p, Held&) { Write(p, Pattern(65537)); }, Pattern(65537)},
        {"large", [](const fs::path& p, Held&) { Write(p, Pattern(300000)); }, Pattern(300000)},
        {"link to a file",
         [](const fs::path& p, Held&) {
             Write(p.string() + ".target", Pattern(77));
             fs::create_symlink(p.filename().string() + ".target", p);
         },
         Pattern(77)},
        {"dangling link", [](const fs::path& p, Held&) { fs::create_symlink("gone", p); },
         std::nullopt, Kind::Open},
        {"folder", [](const fs::path& p, Held&) { fs::create_directory(p); }, std::nullopt,
         Kind::Read},
        {"fifo", [](const fs::path& p, Held&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         std::nullopt, Kind::Open},
        // A FIFO whose writer has put a whole property list in it: readable
        // at once, and still refused.
        {"fifo with data",
         [](const fs::path& p, Held& held) {
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
             const int reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             const int writer = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
             ASSERT_GE(writer, 0);
             held.fds = {reader, writer};
             const char text[] = "<plist><dict/></plist>";
             ASSERT_EQ(::write(writer, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
         },
         std::nullopt, Kind::Open},
        {"socket",
         [](const fs::path& p, Held& held) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             ASSERT_GE(fd, 0);
             held.fds = {fd};
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(p.string().size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, p.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ASSERT_EQ(::listen(fd, 1), 0);
         },
         std::nullopt, Kind::Open},
        {"link to the null device", [](const fs::path& p, Held&) { fs::create_symlink("/dev/null", p); },
         std::nullopt, Kind::Open},
        {"link to the zero device", [](const fs::path& p, Held&) { fs::create_symlink("/dev/zero", p); },
         std::nullopt, Kind::Open},
        {"link to the random device",
         [](const fs::path& p, Held&) { fs::create_symlink("/dev/urandom", p); }, std::nullopt,
         Kind::Open},
        {"missing", [](const fs::path&, Held&) {}, std::nullopt, Kind::Open},
    };
    return files;
}

enum class Way { Path, Relative, Listed };
const char* const kWayNames[] = {"by path", "relative to the folder", "after listing"};

std::optional<Kind> ReadBy(Way way, const fs::path& folder, const std::string& name, Bytes& bytes)
{
    if (way == Way::Path) {
        return Dendrix::detail::ReadFileAt(AT_FDCWD, (folder / name).c_str(), bytes);
    }
    Dendrix::detail::RecordFolder records(folder.string());
    if (way == Way::Listed) {
        EXPECT_TRUE(records.List());
    }
    return records.Read(name, bytes);
}

TEST(OddFiles, EveryWayReadsFilesAndRefusesTheRest)
{
    // A read that waited on a FIFO would hang here; CTest's timeout ends it.
    for (const Way way : {Way::Path, Way::Relative, Way::Listed}) {
        const TempDir folder("odd-files");
        std::vector<Held> held(OddFiles().size());
        for (std::size_t i = 0; i < OddFiles().size(); ++i) {
            OddFiles()[i].make(folder / OddFiles()[i].name, held[i]);
        }
        for (const OddFile& file : OddFiles()) {
            SCOPED_TRACE(std::string(file.name) + ", " + kWayNames[static_cast<int>(way)]);
            Bytes bytes;
            const std::optional<Kind> failure = ReadBy(way, folder.path(), file.name, bytes);
            if (file.bytes) {
                EXPECT_FALSE(failure.has_value());
                EXPECT_EQ(bytes, *file.bytes);
            } else {
                ASSERT_TRUE(failure.has_value());
                EXPECT_EQ(*failure, file.kind);
            }
            // FileBytes agrees, message and all.
            if (way == Way::Path) {
                const fs::path path = folder / file.name;
                if (file.bytes) {
                    const FileBytes read(path);
                    EXPECT_EQ(Bytes(read.data(), read.data() + read.size()), *file.bytes);
                } else {
                    try {
                        FileBytes read(path);
                        ADD_FAILURE() << "read";
                    } catch (const FileException& e) {
                        EXPECT_EQ(e.kind(), file.kind);
                        EXPECT_EQ(std::string(e.what()),
                                  (file.kind == Kind::Open ? "cannot open " : "cannot read ") +
                                      path.string());
                    }
                }
            }
        }
    }
}

// Descriptors of things that have no path in a folder: a pipe and a socket
// pair with data waiting are refused, a memory file is read.
TEST(OddFiles, DescriptorsOfPipesAndSocketsAreRefused)
{
    const char text[] = "bplist00";
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::write(pipeEnds[1], text, 8), 8);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets), 0);
    ASSERT_EQ(::write(sockets[1], text, 8), 8);
    const int memory = ::memfd_create("record", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(::write(memory, text, 8), 8);

    struct Row
    {
        const char* label;
        int fd;
        std::optional<Kind> failure;
    };
    const Row rows[] = {
        {"pipe", pipeEnds[0], Kind::Open},
        {"socket pair", sockets[0], Kind::Open},
        {"memory file", memory, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Bytes bytes;
        EXPECT_EQ(Dendrix::detail::ReadRegularFile(row.fd, bytes), row.failure);
        EXPECT_EQ(bytes.empty(), row.failure.has_value());
    }
    for (const int fd : {pipeEnds[0], pipeEnds[1], sockets[0], sockets[1], memory}) {
        ::close(fd);
    }
}

// The listing is a snapshot: a record removed after it fails to open, one
// added after it is not seen, one replaced by a FIFO is refused. Only
// records that are not there count as misses.
TEST(RecordFolder, ListingIsASnapshotAndTheOpenStillDecides)
{
    const TempDir folder("record-folder");
    Write(folder / "kept.mdinfo", Pattern(10));
    Write(folder / "removed.mdinfo", Pattern(10));
    Write(folder / "replaced.mdinfo", Pattern(10));
    fs::create_directory(folder / "folder.mdinfo");

    Dendrix::detail::RecordFolder records(folder.path().string());
    ASSERT_TRUE(records.List());
    fs::remove(folder / "removed.mdinfo");
    Write(folder / "added.mdinfo", Pattern(10));
    fs::remove(folder / "replaced.mdinfo");
    ASSERT_EQ(::mkfifo((folder / "replaced.mdinfo").c_str(), 0600), 0);

    struct Row
    {
        const char* name;
        std::optional<Kind> failure;
        std::size_t misses; // counted so far
    };
    const Row rows[] = {
        {"kept.mdinfo", std::nullopt, 0},
        {"removed.mdinfo", Kind::Open, 1},
        {"added.mdinfo", Kind::Open, 1}, // not asked for: the listing lacks it
        {"replaced.mdinfo", Kind::Open, 1},
        {"folder.mdinfo", Kind::Read, 1},
        {"never.mdinfo", Kind::Open, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes;
        EXPECT_EQ(records.Read(row.name, bytes), row.failure);
        EXPECT_EQ(records.Misses(), row.misses);
    }

    // Unlisted, every missing record is asked for and counted.
    Dendrix::detail::RecordFolder probing(folder.path().string());
    Bytes bytes;
    EXPECT_EQ(probing.Read("never.mdinfo", bytes), Kind::Open);
    EXPECT_EQ(probing.Read("removed.mdinfo", bytes), Kind::Open);
    EXPECT_EQ(probing.Read("added.mdinfo", bytes), std::nullopt);
    EXPECT_EQ(probing.Misses(), 2u);
    EXPECT_FALSE(probing.Listed());
}

// A folder that cannot be opened is read by full paths and cannot be listed.
TEST(RecordFolder, UnopenableFolderReadsByPath)
{
    const TempDir folder("record-folder");
    Write(folder / "a.mdinfo", Pattern(5));
    // A path through a file is never a folder.
    Dendrix::detail::RecordFolder records((folder / "a.mdinfo").string());
    EXPECT_FALSE(records.List());
    EXPECT_FALSE(records.Listed());
    EXPECT_EQ(records.FolderBytes(), 0u);
    Bytes bytes;
    EXPECT_EQ(records.Read("x", bytes), Kind::Open);
}

// When listing pays: the misses still expected, against the entries the
// folder's size suggests.
TEST(RecordFolder, ListingPaysOnlyForEnoughMisses)
{
    struct Row
    {
        const char* label;
        std::size_t entries, probed, misses;
        std::uint64_t folderBytes;
        bool pays;
    };
    const Row rows[] = {
        {"no misses", 1000, 32, 0, 4096, false},
        {"nothing probed", 1000, 0, 0, 4096, false},
        {"folder size unknown", 1000, 32, 32, 0, false},
        {"every record missing, small folder", 168, 32, 16, 32768, true},
        {"half missing among many other files", 4968, 32, 16, 3862528, false},
        {"all missing in a huge folder", 5000, 32, 32, 3862528, false},
        {"all missing, folder of the same size", 5000, 32, 32, 5000 * 100, true},
        {"one miss in a small folder", 100, 32, 1, 8192, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Dendrix::detail::ListingPays(row.entries, row.probed, row.misses, row.folderBytes),
                  row.pays);
    }
}

} // namespace
