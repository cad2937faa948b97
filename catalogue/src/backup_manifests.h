// The two manifests of newer backups, which list every backed-up file of a
// device in one file instead of one record document per file:
// "Manifest.mbdb", a packed binary list, and "Manifest.db", an SQLite
// database. Both name a file by its domain (the owning application, say)
// and its path inside that domain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace Dendrix::detail
{

// One record of "Manifest.mbdb". The views point into the manifest's bytes.
struct MbdbRecord
{
    std::string_view domain;
    std::string_view path;
    std::string_view encryptionKey; // empty in an unencrypted backup
    std::uint16_t mode = 0; // the file's st_mode: type and permission bits
    std::uint64_t size = 0;
};

// Walks "Manifest.mbdb": the bytes "mbdb" 05 00, then packed records. Each is
// five strings (domain, path, link target, data hash, encryption key; a
// string is a big-endian 16-bit length and that many bytes, 0xFFFF meaning
// none, read as empty), then big-endian fields: mode (16 bits), inode (64),
// user id, group id, modified, accessed, changed (32 each), size (64),
// protection class (8), property count (8), then that many name/value string
// pairs. Calls `record` for every complete record in order and stops at the
// first that runs past the end. False when the header is wrong or the bytes
// end inside a record; the records before the damage have been handed over.
bool ReadMbdb(std::span<const std::uint8_t> bytes,
              const std::function<void(const MbdbRecord&)>& record);

// The file the backup keeps a "Manifest.mbdb" record's contents in: the
// lowercase hex SHA-1 of domain, "-" and path.
std::string MbdbFileId(std::string_view domain, std::string_view path);

inline constexpr std::uint16_t kFileTypeMask = 0xF000;
inline constexpr std::uint16_t kRegularFile = 0x8000;

// Calls `file` with the relative path and the content file of every regular
// file (flags 1) of `domain` that "<folder>/Manifest.db" lists, in the
// table's row order. The database is opened read-only and immutable, so that
// nothing is created beside it (no journal, lock or shared-memory file) and
// a backup being written is never waited on. Rows with a value of the wrong
// type, or whose fileID is not 40 hexadecimal digits, are passed over. False
// when the database cannot be opened or read (not SQLite, no "Files" table,
// damaged); the rows before a failure have been handed over.
bool ReadManifestDb(const std::filesystem::path& folder, std::string_view domain,
                    const std::function<void(std::string_view relativePath,
                                             std::string contentFile)>& file);

// The same over a decrypted "Manifest.db" held in memory (opened with
// sqlite3_deserialize, read-only; nothing is written anywhere), handing
// each row's "file" column too (empty when it is not a blob). The content
// files are still named below `folder`.
bool ReadDecryptedManifestDb(
    std::span<const std::uint8_t> database, const std::filesystem::path& folder,
    std::string_view domain,
    const std::function<void(std::string_view relativePath, std::string contentFile,
                             std::span<const std::uint8_t> archive)>& file);

} // namespace Dendrix::detail
