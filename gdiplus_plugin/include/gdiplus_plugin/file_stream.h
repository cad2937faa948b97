// A stream over a standard I/O file that someone else opened and will close:
// the picture decoder reads Graphviz's user-shape files through it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace Gdiplus
{

// Results of the stream calls, with the values of the COM codes they stand for.
enum class StreamResult : std::uint32_t {
    Ok = 0,                       // S_OK
    False = 1,                    // S_FALSE
    NotImplemented = 0x80004001u, // E_NOTIMPL
};

enum class SeekOrigin : std::uint32_t { Set = 0, Current = 1, End = 2 };

// A count of 100-nanosecond units since 1601-01-01 (UTC).
using FileTime = std::uint64_t;

struct StreamStat
{
    std::u16string name;    // left as it was when the name is not asked for
    std::uint32_t type = 0; // 2: a stream
    std::uint64_t size = 0;
    FileTime modified = 0;
    FileTime created = 0; // the status-change time, the nearest a POSIX file has
    FileTime accessed = 0;
    std::uint32_t mode = 0; // 2: read and write
};

class FileStream
{
public:
    // Neither the name nor the file is owned; the file is never closed here.
    FileStream(const char* name, std::FILE* file) : m_name(name), m_file(file) {}
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Up to `count` bytes; Ok also at the end of the file, with 0 read.
    StreamResult Read(void* buffer, std::uint32_t count, std::uint32_t* read);
    StreamResult Write(const void* buffer, std::uint32_t count, std::uint32_t* written);
    // Moves of 2^32 bytes or more forwards fail with False, as do moves the
    // file refuses; the low 32 bits are a signed move.
    StreamResult Seek(std::int64_t move, SeekOrigin origin, std::uint64_t* newPosition);
    StreamResult SetSize(std::uint64_t) { return StreamResult::NotImplemented; }
    StreamResult Commit(std::uint32_t) { return StreamResult::NotImplemented; }
    StreamResult Revert() { return StreamResult::Ok; }
    // Fills size, times, type and mode; the name too unless `noName`.
    // False, with nothing filled, when the file's status cannot be read.
    StreamResult Stat(StreamStat* stat, bool noName) const;

private:
    const char* m_name;
    std::FILE* m_file;
};

// Seconds since 1970 as a FileTime.
FileTime ToFileTime(std::int64_t seconds, std::int64_t nanoseconds = 0);

} // namespace Gdiplus
