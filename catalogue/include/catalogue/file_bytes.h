// Whole-file reading for every reader of backup files.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Dendrix
{

// A file could not be opened or read: "cannot open PATH" / "cannot read PATH",
// followed by ": WHY" when a reason is given; or, in an unlocked encrypted
// backup, decrypted: "cannot decrypt PATH: WHY".
class FileException : public std::exception
{
public:
    enum class Kind { Open, Read, Decrypt };
    FileException(Kind kind, const std::filesystem::path& path, const std::string& why = {});
    const char* what() const noexcept override { return m_message.c_str(); }
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
    std::string m_message;
};

// The complete contents of one file, sized exactly to what was read.
class FileBytes
{
public:
    // Reads until a read returns 0 bytes; never trusts the file's size, so a
    // file that grows or shrinks while it is read yields what was there.
    explicit FileBytes(const std::filesystem::path& path);

    // The same read, for callers that fall back to another file when this
    // one cannot be opened or read: nothing instead of a FileException.
    static std::optional<FileBytes> TryRead(const std::filesystem::path& path);

    const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    std::size_t size() const noexcept { return m_bytes.size(); }

private:
    FileBytes() = default;
    // Fills m_bytes; the kind of failure, or nothing on success.
    std::optional<FileException::Kind> Load(const std::filesystem::path& path);

    std::vector<std::uint8_t> m_bytes;
};

} // namespace Dendrix
