// Opened DOT files: their names, their text, and what is said of a file that
// cannot be read (missing, a folder, a FIFO, a device, too large).
#include "catalogue/file_bytes.h"
#include "catalogue/graph_file.h"
#include "dendrix_testing/scratch.h"
#include "opened_file.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Dendrix::FileException;
using Dendrix::GraphFile;
using Dendrix::Testing::TempDir;

// The temporary stream is flushed and closed at the end of the statement, before anything reads
// the file.
void Write(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// GraphFile::OpenedFile shows the last path component decoded as UTF-8. Invalid bytes, newlines
// and tabs each become U+FFFD, while BasePath keeps the given bytes unchanged.
TEST(OpenedFile, IsNamedByItsFileNameOnOneLine)
{
    struct Case
    {
        const char* label;
        std::string file;
        std::u16string shown;
    };
    // "not UTF-8" is split into two literals so that \xff is not read together with the following
    // b as one escape, \xffb.
    const Case cases[] = {
        {"plain", "/tmp/some folder/flow.gv", u"flow.gv"},
        {"no extension", "/tmp/graph", u"graph"},
        {"UTF-8", "/tmp/gr\xc3\xa4ph.dot", u"gr\u00e4ph.dot"},
        {"not UTF-8",
         "/tmp/a\xff"
         "b.gv",
         u"a\uFFFDb.gv"},
        {"newline and tab", "/tmp/two\nlines\t.gv", u"two\uFFFDlines\uFFFD.gv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto graph = GraphFile::OpenedFile(c.file);
        EXPECT_EQ(graph->GetDisplayName(), c.shown);
        EXPECT_TRUE(graph->IsOpenedFile());
        EXPECT_EQ(graph->BasePath().native(), c.file);
    }
}

// The text is the file's bytes with nothing cut at a zero, unlike a .mdbackup record's "Data". An
// empty file reads as an empty string, not as unreadable.
TEST(OpenedFile, TextIsTheWholeFile)
{
    const TempDir folder("opened");
    // A zero byte stays: the file is DOT text as it is, not a record.
    const std::string text = std::string("digraph { a -> b }\n") + '\0' + "tail";
    Write(folder / "g.gv", text);
    const auto graph = GraphFile::OpenedFile(folder / "g.gv");
    const GraphFile::GraphText read = graph->TryReadGraphText();
    ASSERT_TRUE(read.text) << read.why;
    EXPECT_EQ(*read.text, text);
    Write(folder / "empty.gv", "");
    EXPECT_EQ(GraphFile::OpenedFile(folder / "empty.gv")->ReadGraphText(), std::string());
}

// Every failure has the form "cannot open|read <path>: <reason>". A folder or an over-limit file
// is a Read failure. A missing file, FIFO, device or denied file is an Open failure.
TEST(OpenedFile, SaysWhyAFileCannotBeRead)
{
    const TempDir folder("opened");
    Write(folder / "big.gv", std::string(100, 'x'));
    Write(folder / "small.gv", std::string(10, 'x'));
    std::filesystem::create_directory(folder / "folder.gv");
    ASSERT_EQ(::mkfifo((folder / "fifo.gv").c_str(), 0600), 0);
    Write(folder / "private.gv", "digraph {}");
    ::chmod((folder / "private.gv").c_str(), 0);
    // Root is not stopped by permission bits, so the "Permission denied" row is skipped when
    // running as root.
    const bool root = ::geteuid() == 0;
    struct Case
    {
        const char* label;
        std::filesystem::path file;
        std::size_t limit;
        FileException::Kind kind;
        std::string why;
    };
    // The 100-byte file is read with limit 99 to exceed it by one. small.gv, at exactly its
    // 10-byte limit, is read in full below.
    const Case cases[] = {
        {"missing", folder / "gone.gv", 1000, FileException::Kind::Open,
         "No such file or directory"},
        {"folder", folder / "folder.gv", 1000, FileException::Kind::Read, "it is a folder"},
        {"FIFO without a writer", folder / "fifo.gv", 1000, FileException::Kind::Open,
         "it is a FIFO, not a regular file"},
        {"device", "/dev/zero", 1000, FileException::Kind::Open,
         "it is a device, not a regular file"},
        {"larger than the limit", folder / "big.gv", 99, FileException::Kind::Read,
         "it is larger than 99 bytes"},
        // A file whose size says 0 but whose reads go on (as /proc's do)
        // is stopped by the reads.
        {"grows past the limit as it is read", "/proc/self/maps", 16, FileException::Kind::Read,
         "it is larger than 16 bytes"},
        {"no permission", folder / "private.gv", 1000, FileException::Kind::Open,
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (root && c.why == "Permission denied")
            continue; // root reads it anyway
        try {
            const std::string text = Dendrix::detail::ReadOpenedFile(c.file, c.limit);
            ADD_FAILURE() << "read " << text.size() << " bytes";
        } catch (const FileException& error) {
            EXPECT_EQ(error.kind(), c.kind);
            const std::string verb =
                c.kind == FileException::Kind::Open ? "cannot open " : "cannot read ";
            EXPECT_EQ(std::string(error.what()), verb + c.file.string() + ": " + c.why);
        }
    }
    // At the limit, the file is read.
    EXPECT_EQ(Dendrix::detail::ReadOpenedFile(folder / "small.gv", 10), std::string(10, 'x'));
}

TEST(OpenedFile, AHugeFileIsRefusedWithoutBeingRead)
{
    const TempDir folder("opened");
    // Sparse: its size says it all, and nothing of it is read.
    const std::filesystem::path huge = folder / "huge.gv";
    Write(huge, "");
    // resize_file makes a sparse file of limit + 1 bytes, so it can be refused on its size alone.
    // The message gives the limit in MiB: "larger than 64 MiB".
    std::filesystem::resize_file(huge, GraphFile::kOpenedFileLimit + 1);
    const GraphFile::GraphText read = GraphFile::OpenedFile(huge)->TryReadGraphText();
    EXPECT_FALSE(read.text);
    EXPECT_TRUE(read.unreadable);
    EXPECT_EQ(read.why, "cannot read " + huge.string() + ": it is larger than 64 MiB");
}

} // namespace
