// The stream over an open standard I/O file.
#include "gdiplus_plugin/file_stream.h"

#include <QString>
#include <sys/stat.h>

namespace Gdiplus
{

StreamResult FileStream::Read(void* buffer, std::uint32_t count, std::uint32_t* read)
{
    std::size_t n = 0;
    // With no file, a null buffer or a zero count nothing is read and `n` stays 0, yet the call
    // still reports Ok; a short read at end of file is told only through `*read`.
    if (m_file != nullptr && buffer != nullptr && count > 0)
        n = std::fread(buffer, 1, count, m_file);
    // The count out is optional, so a caller may pass null and learn nothing of how much was read.
    if (read != nullptr)
        *read = static_cast<std::uint32_t>(n);
    return StreamResult::Ok;
}

StreamResult FileStream::Write(const void* buffer, std::uint32_t count, std::uint32_t* written)
{
    std::size_t n = 0;
    // Writing follows the same rules as `Read`: nothing is written without a file, a buffer and a
    // nonzero count, and the result is Ok either way.
    if (m_file != nullptr && buffer != nullptr && count > 0)
        n = std::fwrite(buffer, 1, count, m_file);
    if (written != nullptr)
        *written = static_cast<std::uint32_t>(n);
    return StreamResult::Ok;
}

StreamResult FileStream::Seek(std::int64_t move, SeekOrigin origin, std::uint64_t* newPosition)
{
    if (m_file == nullptr)
        return StreamResult::False;
    const auto raw = static_cast<std::uint64_t>(move);
    const auto high = static_cast<std::int32_t>(raw >> 32);
    // A move of 2^32 bytes or more forward has a positive high half (2^32 gives 1) and is refused
    // before `fseek` is called.
    if (high > 0)
        return StreamResult::False;
    // The move is the low half taken as a signed number, so a backward move
    // of less than 2^31 bytes (high half all ones) works.
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    const int whence = origin == SeekOrigin::Current ? SEEK_CUR
                       : origin == SeekOrigin::End   ? SEEK_END
                                                     : SEEK_SET;
    if (std::fseek(m_file, low, whence) != 0)
        return StreamResult::False;
    if (newPosition != nullptr) {
        // The position is only asked for when the caller wants it, and a failing `ftell` turns an
        // already done seek into False.
        const long position = std::ftell(m_file);
        if (position == -1)
            return StreamResult::False;
        *newPosition = static_cast<std::uint64_t>(position);
    }
    return StreamResult::Ok;
}

FileTime ToFileTime(std::int64_t seconds, std::int64_t nanoseconds)
{
    // Shifts the seconds by a fixed count and scales to 100-nanosecond ticks, so seconds 0 and 250
    // ns give 11644473600 × 10^7 + 2.
    return static_cast<FileTime>((seconds + 11644473600LL) * 10000000LL + nanoseconds / 100);
}

StreamResult FileStream::Stat(StreamStat* stat, bool noName) const
{
    struct stat status
    {};
    // On any of these failures `stat` is left untouched.
    if (m_file == nullptr || stat == nullptr || ::fstat(::fileno(m_file), &status) != 0)
        return StreamResult::False;
    // With `noName` the caller's name is kept as it was; without a file name the name becomes
    // empty.
    if (!noName)
        stat->name =
            m_name != nullptr ? QString::fromUtf8(m_name).toStdU16String() : std::u16string();
    stat->type = 2;
    stat->size = static_cast<std::uint64_t>(static_cast<std::int64_t>(status.st_size));
    stat->modified = ToFileTime(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    stat->created = ToFileTime(status.st_ctim.tv_sec, status.st_ctim.tv_nsec);
    stat->accessed = ToFileTime(status.st_atim.tv_sec, status.st_atim.tv_nsec);
    stat->mode = 2;
    return StreamResult::Ok;
}

} // namespace Gdiplus
