// FileBytes: ReadFileAt, and the messages of its failures.
#include "catalogue/file_bytes.h"

#include "plist/text.h"
#include "regular_file.h"

#include <cstdio>
#include <fcntl.h>

namespace Dendrix
{
FileException::FileException(Kind kind, const std::filesystem::path& path, const std::string& why)
    : m_kind(kind)
{
    // Formatted as every catalogue message is: into 1000 bytes, cut to 999.
    char buffer[1000];
    if (kind == Kind::Decrypt || !why.empty()) {
        const char* verb = kind == Kind::Decrypt ? "decrypt" : kind == Kind::Open ? "open" : "read";
        std::snprintf(buffer, sizeof buffer, "cannot %s %s: %s", verb, path.c_str(), why.c_str());
    } else {
        std::snprintf(buffer, sizeof buffer, kind == Kind::Open ? "cannot open %s" : "cannot read %s",
                      path.c_str());
    }
    m_message = buffer;
    // A cut never leaves half a UTF-8 sequence at the end of the message.
    if (m_message.size() == sizeof buffer - 1) {
        PList::TrimPartialUtf8(m_message);
    }
}

std::optional<FileException::Kind> FileBytes::Load(const std::filesystem::path& path)
{
    return detail::ReadFileAt(AT_FDCWD, path.c_str(), m_bytes);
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
