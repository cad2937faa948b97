// The unlocked keys of one device and what reading its files with them
// needs: the class keys, the decrypted Manifest.db, a file's wrapped key.
#pragma once

#include "backup_crypto.h"
#include "keyed_archive.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Dendrix::detail
{

struct DeviceKeys
{
    // SHA-256 of the keybag the keys came from: a new keybag locks again.
    std::array<std::uint8_t, 32> keybagDigest{};
    struct ClassKey
    {
        std::uint32_t protectionClass = 0;
        Key256 key;
        // Expanded once: every file of the class is unwrapped with it.
        std::unique_ptr<DecryptionKey> schedule;
    };
    std::vector<std::unique_ptr<ClassKey>> classes;

    const ClassKey* Find(std::uint32_t protectionClass) const;
};

std::array<std::uint8_t, 32> KeybagDigest(std::span<const std::uint8_t> keybag);

// What Manifest.plist says of encryption.
struct EncryptionInfo
{
    bool encrypted = false;
    std::vector<std::uint8_t> keybag;      // "BackupKeyBag"
    std::optional<std::vector<std::uint8_t>> manifestKey; // "ManifestKey"
};
// Nothing when Manifest.plist cannot be read or is malformed.
std::optional<EncryptionInfo> ReadEncryptionInfo(const std::filesystem::path& folder);

// An encrypted file's key and the device keys that unwrap it.
struct EncryptedContent
{
    std::shared_ptr<const DeviceKeys> keys;
    MbFileKey file;
    // Why the file's key could not be read from the manifest, if it could
    // not: reading the text then fails with this.
    std::string problem;
};

// Decrypts a content file's bytes: the file key unwrapped with its class's
// key, AES-256-CBC with a zero IV, the PKCS7 padding removed, cut to the
// recorded size. False with `why` when it cannot be done.
bool DecryptContent(const EncryptedContent& content, std::span<const std::uint8_t> cipher,
                    std::string& plain, std::string& why);

// Decrypts "Manifest.db", in place, with the ManifestKey: the key's class
// and wrapped key, unwrapped with that class's key; AES-256-CBC with a zero
// IV, normally PKCS7-padded, taken whole when a page-sized file has no
// padding.
bool DecryptManifestDb(const DeviceKeys& keys, std::span<const std::uint8_t> manifestKey,
                       SecretBytes& database, std::string& why);

// Why an encrypted backup cannot be read even with its password, checked
// without deriving anything: a damaged keybag, a database without a
// ManifestKey (the short-lived scheme of iOS 10.0 and 10.1). Empty when the
// password is all it takes.
std::string EncryptionProblem(const EncryptionInfo& info, bool database);

// The companion's files (`domain`) that an unlocked device's manifest
// lists, with what decrypting each needs. Returns why the manifest itself
// cannot be read, or nothing; files handed over before a failure stay.
using EncryptedFileHandler = std::function<void(
    std::string_view relativePath, std::string contentFile,
    std::shared_ptr<const EncryptedContent> content)>;
std::string ListEncryptedDb(const std::filesystem::path& folder, const EncryptionInfo& info,
                            const std::shared_ptr<const DeviceKeys>& keys, std::string_view domain,
                            const EncryptedFileHandler& file);
std::string ListEncryptedMbdb(const std::filesystem::path& folder,
                              const std::shared_ptr<const DeviceKeys>& keys,
                              std::string_view domain, const EncryptedFileHandler& file);

} // namespace Dendrix::detail
