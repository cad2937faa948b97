// The manifests of an unlocked encrypted backup: Manifest.db decrypted into
// memory and opened there, or Manifest.mbdb (in the clear) with a wrapped
// key in each record; every listed file paired with what decrypts it.
#include "backup_manifests.h"
#include "catalogue/file_bytes.h"
#include "device_keys.h"
#include "keybag.h"
#include "regular_file.h"

#include <fcntl.h>

namespace Dendrix::detail
{
namespace
{
// The file-type value that a record's mode, masked with kFileTypeMask, must equal for the record
// to be listed; folders and links fail the test.
constexpr std::uint16_t kRegular = kRegularFile;
}

// The checks run in order and the first failure is returned. The parsed keybag is discarded and
// only its `why` is kept, so a damaged keybag or one with too many rounds is reported before any
// key is derived. `database` is true for a backup with Manifest.db.
std::string EncryptionProblem(const EncryptionInfo& info, bool database)
{
    std::string why;
    if (info.keybag.empty()) {
        return "the backup has no keybag (BackupKeyBag)";
    }
    if (!ParseKeybag(info.keybag, why)) {
        return why;
    }
    if (database && !info.manifestKey) {
        return "encrypted in the way of iOS 10.0 and 10.1, which cannot be read";
    }
    return {};
}

std::string ListEncryptedDb(const std::filesystem::path& folder, const EncryptionInfo& info,
                            const std::shared_ptr<const DeviceKeys>& keys, std::string_view domain,
                            const EncryptedFileHandler& file)
{
    // Read into the buffer it is decrypted in: the plain text has no copy.
    std::vector<std::uint8_t> bytes;
    if (ReadFileAt(AT_FDCWD, (folder / "Manifest.db").c_str(), bytes)) {
        return "Manifest.db cannot be read";
    }
    SecretBytes database(std::move(bytes));
    std::string why;
    // Expects `info.manifestKey` to be set and `keys` to be non-null; an empty
    // EncryptionProblem(info, true) guarantees the key.
    if (!DecryptManifestDb(*keys, *info.manifestKey, database, why)) {
        return why;
    }
    // `archive` is the record's MBFile keyed archive. A damaged archive does not drop the file: it
    // is still handed over with `problem` set, and reading its text later fails with that message.
    const bool read = ReadDecryptedManifestDb(
        {database.data(), database.size()}, folder, domain,
        [&](std::string_view path, std::string content, std::span<const std::uint8_t> archive) {
            auto encrypted = std::make_shared<EncryptedContent>();
            encrypted->keys = keys;
            const char* failure = "";
            if (!ReadMbFileArchive(archive, encrypted->file, failure)) {
                encrypted->problem = failure;
            }
            file(path, std::move(content), std::move(encrypted));
        });
    // Files handed over before the read failed stay with the caller.
    return read ? std::string() : "the decrypted Manifest.db is not a readable manifest";
}

std::string ListEncryptedMbdb(const std::filesystem::path& folder,
                              const std::shared_ptr<const DeviceKeys>& keys,
                              std::string_view domain, const EncryptedFileHandler& file)
{
    // Manifest.mbdb is not encrypted, so it is read as it is.
    const std::optional<FileBytes> manifest = FileBytes::TryRead(folder / "Manifest.mbdb");
    if (!manifest) {
        return "Manifest.mbdb cannot be read";
    }
    const bool read = ReadMbdb({manifest->data(), manifest->size()}, [&](const MbdbRecord& record) {
        if (record.domain != domain || (record.mode & kFileTypeMask) != kRegular) {
            return;
        }
        auto encrypted = std::make_shared<EncryptedContent>();
        encrypted->keys = keys;
        // The size comes from the record itself; an mbdb record has no keyed archive.
        encrypted->file.size = record.size;
        const auto* key = reinterpret_cast<const std::uint8_t*>(record.encryptionKey.data());
        // An empty key leaves `hasKey` false, as for an empty file. A key of the wrong length sets
        // `problem`, but the file is still handed over.
        if (!record.encryptionKey.empty() &&
            !ReadFileKey({key, record.encryptionKey.size()}, encrypted->file)) {
            encrypted->problem = "its encryption key is not 44 bytes";
        }
        // The content file's name is MbdbFileId of the record's domain and path, inside the backup
        // folder.
        file(record.path, folder.native() + "/" + MbdbFileId(record.domain, record.path),
             std::move(encrypted));
    });
    return read ? std::string() : "Manifest.mbdb is damaged";
}

} // namespace Dendrix::detail
