// The stream over an open file: reading at the end, seeking from every origin
// (backwards too), the refusal of moves past 32 bits, writing, and Stat.
#include "gdiplus_plugin/file_stream.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Gdiplus;

namespace
{

// Closes the FILE when the owning pointer goes, and a tmpfile is removed on close, so each test's
// file disappears at its end.
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A temporary file holding "0123456789", open for reading and writing.
File Digits()
{
    // tmpfile opens the file for update, so the stream can both read and write it.
    File f(std::tmpfile());
    std::fputs("0123456789", f.get());
    // Rewinds to the start so reads begin at '0'.
    std::rewind(f.get());
    return f;
}

} // namespace

TEST(FileStream, SeeksFromEveryOriginAndReadsFromThere)
{
    struct Case
    {
        const char* name;
        std::int64_t before; // an absolute position to start from
        std::int64_t move;
        SeekOrigin origin;
        std::uint64_t position;
        char next;
    } cases[] = {
        {"from the start", 0, 3, SeekOrigin::Set, 3, '3'},
        {"forwards from the current position", 2, 5, SeekOrigin::Current, 7, '7'},
        {"backwards from the current position", 8, -6, SeekOrigin::Current, 2, '2'},
        {"backwards from the end", 0, -4, SeekOrigin::End, 6, '6'},
        {"an unknown origin counts from the start", 5, 1, static_cast<SeekOrigin>(7), 1, '1'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f = Digits();
        FileStream stream("digits", f.get());
        // Each case gets a fresh file. The position of this first seek is not needed, so nullptr
        // is passed.
        ASSERT_EQ(stream.Seek(c.before, SeekOrigin::Set, nullptr), StreamResult::Ok);
        // 99 is a sentinel that shows whether Seek wrote the position.
        std::uint64_t position = 99;
        // For example, from 8 a move of -6 from the current position lands at 2 and reads '2';
        // from the end of ten bytes, -4 lands at 6.
        EXPECT_EQ(stream.Seek(c.move, c.origin, &position), StreamResult::Ok);
        EXPECT_EQ(position, c.position);
        char byte = 0;
        std::uint32_t read = 0;
        EXPECT_EQ(stream.Read(&byte, 1, &read), StreamResult::Ok);
        EXPECT_EQ(read, 1u);
        EXPECT_EQ(byte, c.next);
    }
}

TEST(FileStream, RefusesMovesTheFileCannotMake)
{
    File f = Digits();
    FileStream stream("digits", f.get());
    ASSERT_EQ(stream.Seek(4, SeekOrigin::Set, nullptr), StreamResult::Ok);
    std::uint64_t position = 99;
    // 2^32 and more forwards: refused before the file is asked.
    EXPECT_EQ(stream.Seek(std::int64_t{1} << 32, SeekOrigin::Set, &position), StreamResult::False);
    // From 4, a further 2^32 + 1 also goes past 32 bits.
    EXPECT_EQ(stream.Seek((std::int64_t{1} << 32) + 1, SeekOrigin::Current, &position),
              StreamResult::False);
    // Refused moves leave the position argument untouched.
    EXPECT_EQ(position, 99u);
    // Before the start of the file: the file refuses.
    EXPECT_EQ(stream.Seek(-20, SeekOrigin::Current, &position), StreamResult::False);
    // A refused move also leaves the file where it was, at 4.
    EXPECT_EQ(std::ftell(f.get()), 4);
}

TEST(FileStream, ReadsUpToTheEndAndThenNothingWithoutFailing)
{
    File f = Digits();
    FileStream stream("digits", f.get());
    char buffer[16] = {};
    std::uint32_t read = 0;
    // Asking for 16 of 10 bytes is not a failure; the count tells how many came.
    EXPECT_EQ(stream.Read(buffer, sizeof buffer, &read), StreamResult::Ok);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(std::string(buffer, read), "0123456789");
    // At the end, Read returns Ok with 0 bytes, and a null count pointer is accepted.
    EXPECT_EQ(stream.Read(buffer, sizeof buffer, &read), StreamResult::Ok);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(stream.Read(buffer, sizeof buffer, nullptr), StreamResult::Ok);
}

TEST(FileStream, WritesThroughTheFile)
{
    File f = Digits();
    FileStream stream("digits", f.get());
    // Seeks to the end first so the write goes after '9'.
    ASSERT_EQ(stream.Seek(0, SeekOrigin::End, nullptr), StreamResult::Ok);
    std::uint32_t written = 0;
    EXPECT_EQ(stream.Write("ab", 2, &written), StreamResult::Ok);
    EXPECT_EQ(written, 2u);
    // Flushes the FILE's buffer before reading back through it.
    std::fflush(f.get());
    std::rewind(f.get());
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f.get()), 12u);
    EXPECT_EQ(std::string(buffer, 12), "0123456789ab");
    // Resizing and committing are not supported; reverting reports success.
    EXPECT_EQ(stream.SetSize(0), StreamResult::NotImplemented);
    EXPECT_EQ(stream.Commit(0), StreamResult::NotImplemented);
    EXPECT_EQ(stream.Revert(), StreamResult::Ok);
}

TEST(FileStream, StatGivesSizeTimesAndTheNameUnlessItIsLeftOut)
{
    File f = Digits();
    struct stat status
    {};
    // The file's own times, which Stat must report in converted form.
    ASSERT_EQ(::fstat(::fileno(f.get()), &status), 0);
    // "Grüße.png" in UTF-8 comes back as UTF-16.
    FileStream stream("Gr\xC3\xBC\xC3\x9F"
                      "e.png",
                      f.get());
    // The same stream is asked twice; the flag only controls whether the name is filled in.
    for (bool noName : {false, true}) {
        SCOPED_TRACE(noName ? "without the name" : "with the name");
        StreamStat stat;
        stat.name = u"untouched";
        ASSERT_EQ(stream.Stat(&stat, noName), StreamResult::Ok);
        EXPECT_EQ(stat.name, noName ? u"untouched" : u"Gr\u00FC\u00DFe.png");
        EXPECT_EQ(stat.type, 2u);
        EXPECT_EQ(stat.mode, 2u);
        // The ten bytes that Digits wrote.
        EXPECT_EQ(stat.size, 10u);
        // 100-nanosecond units since 1601.
        EXPECT_EQ(stat.modified / 10000000 - 11644473600ull,
                  static_cast<std::uint64_t>(status.st_mtim.tv_sec));
        EXPECT_EQ(stat.accessed / 10000000 - 11644473600ull,
                  static_cast<std::uint64_t>(status.st_atim.tv_sec));
        // created is compared with st_ctim, the status-change time.
        EXPECT_EQ(stat.created / 10000000 - 11644473600ull,
                  static_cast<std::uint64_t>(status.st_ctim.tv_sec));
    }
    // Unix time 0 is 11644473600 seconds after 1601, which is 116444736000000000
    // hundred-nanosecond units.
    EXPECT_EQ(ToFileTime(0), 116444736000000000ull);
}

TEST(FileStream, StatOfAClosedDescriptorFillsNothing)
{
    File f = Digits();
    FileStream stream("digits", f.get());
    ::close(::fileno(f.get())); // the descriptor is gone; the FILE stays
    StreamStat stat;
    stat.size = 77;
    // With fstat failing, Stat returns False and leaves size and name as they were.
    EXPECT_EQ(stream.Stat(&stat, false), StreamResult::False);
    EXPECT_EQ(stat.size, 77u);
    EXPECT_TRUE(stat.name.empty());
}
