// FileBytes: POSIX reads in large requests until end of file.
#include "catalogue/file_bytes.h"

#include "plist/text.h"
#include "posix_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Dendrix
{
namespace
{
// Backup records are mostly small; 64 KiB keeps a typical read to one or two
// system calls.
constexpr std::size_t kRequest = std::size_t{64} * 1024;

} // namespace

FileException::FileException(Kind kind, const std::filesystem::path& path) : m_kind(kind)
{
    // Formatted as every catalogue message is: into 1000 bytes, cut to 999.
    char buffer[1000];
    std::snprintf(buffer, sizeof buffer, kind == Kind::Open ? "cannot open %s" : "cannot read %s",
                  path.c_str());
    m_message = buffer;
    // A cut never leaves half a UTF-8 sequence at the end of the message.
    if (m_message.size() == sizeof buffer - 1) {
        PList::TrimPartialUtf8(m_message);
    }
}

std::optional<FileException::Kind> FileBytes::Load(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
    const detail::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        return FileException::Kind::Open;
    }
    // Nothing but files and folders (whose read fails): a FIFO would hang the
    // refresh and a device such as /dev/zero never ends. The size is not
    // looked at.
    struct stat info
    {};
    if (::fstat(fd.get(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
        return FileException::Kind::Open;
    }
    // Chunks land in a reused scratch buffer and are appended, so a small
    // file costs one exactly sized allocation and no zero-filling.
    thread_local std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[kRequest]);
    for (;;) {
        const ssize_t got = ::read(fd.get(), scratch.get(), kRequest);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FileException::Kind::Read;
        }
        if (got == 0) {
            return std::nullopt;
        }
        m_bytes.insert(m_bytes.end(), scratch.get(), scratch.get() + got);
    }
}

FileBytes::FileBytes(const std::filesystem::path& path)
{
    if (const auto failure = Load(path)) {
        throw FileException(*failure, path);
    }
}

std::optional<FileBytes> FileBytes::TryRead(const std::filesystem::path& path)
{
    FileBytes bytes;
    if (bytes.Load(path)) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace Dendrix
