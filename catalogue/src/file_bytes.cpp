// FileBytes: an open with O_NONBLOCK, then ReadRegularFile.
#include "catalogue/file_bytes.h"

#include "plist/text.h"
#include "posix_io.h"
#include "regular_file.h"

#include <cstdio>
#include <fcntl.h>

namespace Dendrix
{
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
    return detail::ReadRegularFile(fd.get(), m_bytes);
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
