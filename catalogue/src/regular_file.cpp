// ReadRegularFile: positioned reads, and the file's type only when they
// leave it open.
#include "regular_file.h"

#include "posix_io.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Dendrix::detail
{
namespace
{
// Backup records are mostly small; 64 KiB keeps a typical read to one or two
// system calls.
constexpr std::size_t kRequest = std::size_t{64} * 1024;

// What fstat says: nothing for a regular file, Read for a folder (its read
// fails), Open for anything else. `size` gets a regular file's size.
std::optional<FileException::Kind> Refusal(int fd, off_t& size)
{
    struct stat info
    {};
    if (::fstat(fd, &info) != 0) {
        return FileException::Kind::Open;
    }
    if (S_ISREG(info.st_mode)) {
        size = info.st_size;
        return std::nullopt;
    }
    return S_ISDIR(info.st_mode) ? FileException::Kind::Read : FileException::Kind::Open;
}
} // namespace

std::optional<FileException::Kind> ReadRegularFile(int fd, std::vector<std::uint8_t>& bytes,
                                                   std::size_t limit)
{
    const std::size_t start = bytes.size();
    // Chunks land in a reused scratch buffer and are appended, so a small
    // file costs one exactly sized allocation and no zero-filling.
    thread_local std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[kRequest]);
    bool regular = false; // fstat has said so
    bool positioned = true;
    off_t offset = 0;
    off_t size = 0; // as fstat gave it
    for (;;) {
        const ssize_t got = positioned ? ::pread(fd, scratch.get(), kRequest, offset)
                                       : ::read(fd, scratch.get(), kRequest);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (regular) {
                return FileException::Kind::Read;
            }
            // No positioned reads: a FIFO, socket or terminal, or a regular
            // file of a file system that allows none, read on in order.
            const bool unpositioned = errno == ESPIPE && positioned;
            if (const auto refused = Refusal(fd, size)) {
                return refused;
            }
            if (!unpositioned) {
                return FileException::Kind::Read;
            }
            regular = true;
            positioned = false;
            continue;
        }
        const bool suspect = got == 0 ? offset == 0
                                      : static_cast<std::size_t>(got) == kRequest || offset > 0;
        if (suspect && !regular) {
            if (const auto refused = Refusal(fd, size)) {
                return refused;
            }
            regular = true;
            // A large file is read into room made once, not grown chunk by
            // chunk; its size is only a hint, the reads still decide.
            if (got > 0 && size > offset) {
                bytes.reserve(bytes.size() + static_cast<std::size_t>(size - offset) + 1);
            }
        }
        if (got == 0) {
            return std::nullopt;
        }
        bytes.insert(bytes.end(), scratch.get(), scratch.get() + got);
        offset += got;
        if (bytes.size() - start > limit) {
            return FileException::Kind::Read;
        }
    }
}

std::optional<FileException::Kind> ReadFileAt(int folder, const char* name,
                                              std::vector<std::uint8_t>& bytes)
{
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
    const Descriptor fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        return FileException::Kind::Open;
    }
    return ReadRegularFile(fd.get(), bytes);
}

} // namespace Dendrix::detail
