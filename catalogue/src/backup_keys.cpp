// Unlocking a device: Manifest.plist's keybag, one derivation, the class
// keys unwrapped; and decrypting what those keys open.
#include "catalogue/backup_keys.h"

#include "catalogue/file_bytes.h"
#include "device_keys.h"
#include "keybag.h"
#include "plist/plist.h"

#include <algorithm>
#include <nettle/sha2.h>

namespace Dendrix
{
namespace detail
{
namespace
{
// The top of Manifest.plist: the three keys encryption needs.
struct EncryptionTop
{
    // The info being filled; it must outlive this visitor, as ReadEncryptionInfo's local does.
    EncryptionInfo& info;
    PList::Key encryptedKey{"IsEncrypted"}, keybagKey{"BackupKeyBag"}, manifestKey{"ManifestKey"};

    // PList::read hands the top dictionary here. IsEncrypted is always copied, as Flag's default
    // when absent, while the keybag and ManifestKey are copied only when their callbacks are
    // handed bytes.
    template <PList::DictValue D>
    void Take(D& dict)
    {
        PList::Flag encrypted;
        dict.VisitValue(encryptedKey, encrypted);
        info.encrypted = encrypted.value;
        PList::Blob keybag{[this](std::span<const std::uint8_t> bytes) {
            info.keybag.assign(bytes.begin(), bytes.end());
        }};
        dict.VisitValue(keybagKey, keybag);
        PList::Blob key{[this](std::span<const std::uint8_t> bytes) {
            // emplace engages the optional, so a ManifestKey that was handed over is told apart
            // from one never seen.
            info.manifestKey.emplace(bytes.begin(), bytes.end());
        }};
        dict.VisitValue(manifestKey, key);
    }
};

// The unwrapped key of an encryption key (class and wrapped key).
bool FileKey(const DeviceKeys& keys, std::uint32_t keyClass,
             const std::array<std::uint8_t, kWrappedKeySize>& wrapped, Key256& key, std::string& why)
{
    // Null when the device's unlocked classes hold no key of this class.
    const DeviceKeys::ClassKey* classKey = keys.Find(keyClass);
    if (classKey == nullptr) {
        why = "its key names protection class " + std::to_string(keyClass) +
              ", which the keybag does not unlock";
        return false;
    }
    // The class key's precomputed decryption schedule is used, so no key expansion happens per
    // file.
    if (!UnwrapKey(*classKey->schedule, wrapped, key)) {
        why = "its wrapped key fails the integrity check (damaged)";
        return false;
    }
    return true;
}
} // namespace

const DeviceKeys::ClassKey* DeviceKeys::Find(std::uint32_t protectionClass) const
{
    // A linear scan returning the first match, so a class listed twice yields the earlier key.
    for (const auto& entry : classes) {
        if (entry->protectionClass == protectionClass) {
            return entry.get();
        }
    }
    return nullptr;
}

// The SHA-256 of the raw keybag bytes, which BackupKeyring::Find compares so kept keys are used
// only with the keybag they were unlocked from.
std::array<std::uint8_t, 32> KeybagDigest(std::span<const std::uint8_t> keybag)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, keybag.size(), keybag.data());
    std::array<std::uint8_t, 32> digest{};
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

std::optional<EncryptionInfo> ReadEncryptionInfo(const std::filesystem::path& folder)
{
    // A missing or unreadable Manifest.plist gives nothing, the same as a malformed one below.
    const std::optional<FileBytes> manifest = FileBytes::TryRead(folder / "Manifest.plist");
    if (!manifest) {
        return std::nullopt;
    }
    EncryptionInfo info;
    EncryptionTop top{info};
    // All three property-list errors collapse into nothing; TryPassword reports that as the
    // manifest being unreadable.
    try {
        PList::read(manifest->data(), manifest->size(), top);
    } catch (const PList::XmlError&) {
        return std::nullopt;
    } catch (const PList::Exception&) {
        return std::nullopt;
    } catch (const PList::ListException&) {
        return std::nullopt;
    }
    return info;
}

bool DecryptContent(const EncryptedContent& content, std::span<const std::uint8_t> cipher,
                    std::string& plain, std::string& why)
{
    // A problem recorded when the content was set up is reported before any decryption is tried.
    if (!content.problem.empty()) {
        why = content.problem;
        return false;
    }
    if (!content.file.hasKey) {
        // Without a key, only a file recorded as empty succeeds, and the cipher bytes are then
        // ignored.
        if (content.file.size == 0) {
            plain.clear(); // an empty file has no key and no contents
            return true;
        }
        why = "the backup keeps no encryption key for it";
        return false;
    }
    Key256 key;
    if (!FileKey(*content.keys, content.file.keyClass, content.file.wrappedKey, key, why)) {
        return false;
    }
    // Decrypted where it will be returned: no second copy of the text.
    plain.assign(reinterpret_cast<const char*>(cipher.data()), cipher.size());
    // Passed by reference: DecryptCbc leaves it at the plain length once the padding is removed.
    std::size_t size = plain.size();
    const char* failure = "";
    if (!DecryptCbc(key, reinterpret_cast<std::uint8_t*>(plain.data()), size, Padding::Pkcs7,
                    failure)) {
        // clear keeps the string's buffer, so the decrypted bytes are wiped first.
        Wipe(plain.data(), plain.size());
        plain.clear();
        why = failure;
        return false;
    }
    // For example, 1,008 decrypted bytes against a recorded 1,000 keep the first 1,000, while 990
    // against 1,000 fail here.
    if (size < content.file.size) {
        why = "it is shorter than its recorded size (" + std::to_string(size) + " of " +
              std::to_string(content.file.size) + " bytes)";
        Wipe(plain.data(), plain.size());
        plain.clear();
        return false;
    }
    // Cuts the text to the recorded size, dropping whatever decrypted past it.
    plain.resize(static_cast<std::size_t>(content.file.size));
    return true;
}

bool DecryptManifestDb(const DeviceKeys& keys, std::span<const std::uint8_t> manifestKey,
                       SecretBytes& database, std::string& why)
{
    MbFileKey key;
    // The reason reports the ManifestKey's length against the 44 bytes it must have.
    if (!ReadFileKey(manifestKey, key)) {
        why = "its ManifestKey is " + std::to_string(manifestKey.size()) + " bytes, not 44";
        return false;
    }
    Key256 databaseKey;
    // FileKey's reason is prefixed, giving for example "Manifest.db cannot be decrypted: its
    // wrapped key fails the integrity check (damaged)".
    if (!FileKey(keys, key.keyClass, key.wrappedKey, databaseKey, why)) {
        why = "Manifest.db cannot be decrypted: " + why;
        return false;
    }
    const char* failure = "";
    std::size_t size = database.size();
    // Decrypted whole with no padding; whether padding is there is decided afterwards from the
    // length.
    if (!DecryptCbc(databaseKey, database.data(), size, Padding::None, failure)) {
        why = std::string("Manifest.db cannot be decrypted: ") + failure;
        return false;
    }
    // A database is whole pages (512 bytes at least); anything more is the
    // padding, which must then be well formed.
    if (database.size() % 512 != 0 && !StripPkcs7(database)) {
        why = "Manifest.db cannot be decrypted: its padding is wrong";
        database.Clear();
        return false;
    }
    return true;
}
} // namespace detail

UnlockAttempt TryPassword(const std::filesystem::path& folder,
                          std::span<const std::uint8_t> password)
{
    UnlockAttempt attempt;
    attempt.folder = folder;
    // Both failures leave result as UnlockAttempt starts it, with why telling which one happened.
    const std::optional<detail::EncryptionInfo> info = detail::ReadEncryptionInfo(folder);
    if (!info || !info->encrypted) {
        attempt.why = info ? "the backup is not encrypted" : "its Manifest.plist cannot be read";
        return attempt;
    }
    // ParseKeybag writes its own reason into attempt.why.
    std::optional<detail::Keybag> keybag = detail::ParseKeybag(info->keybag, attempt.why);
    if (!keybag) {
        return attempt;
    }
    detail::Key256 kek;
    // One derivation for the whole keybag; this key unwraps every password-wrapped class.
    detail::DeriveKeyEncryptionKey(*keybag, password, kek);
    auto keys = std::make_shared<detail::DeviceKeys>();
    // Stored with the keys so BackupKeyring::Find can later refuse them for a changed keybag.
    keys->keybagDigest = detail::KeybagDigest(info->keybag);
    std::size_t failed = 0, wrapped = 0;
    for (const detail::KeybagClass& entry : keybag->classes) {
        // Classes without the password wrap bit are neither counted nor unwrapped.
        if ((entry.wrap & detail::kWrapPassword) == 0) {
            continue; // wrapped with the device's own key only
        }
        ++wrapped;
        auto classKey = std::make_unique<detail::DeviceKeys::ClassKey>();
        classKey->protectionClass = entry.protectionClass;
        if (detail::UnwrapKey(kek, entry.wrappedKey, classKey->key)) {
            // Expanded once here and reused by FileKey for every file of that class.
            classKey->schedule = std::make_unique<detail::DecryptionKey>(classKey->key);
            keys->classes.push_back(std::move(classKey));
        } else {
            ++failed;
        }
    }
    // Every password-wrapped class failing means the wrong password. A keybag with no
    // password-wrapped class gives 0 of 0 and lands here too.
    if (failed == wrapped) {
        attempt.result = UnlockAttempt::Result::WrongPassword;
        attempt.why = "wrong password";
        return attempt;
    }
    // Some classes unwrapped and some not: the keys are dropped and result stays unset.
    if (failed != 0) {
        attempt.why = "the keybag is damaged: some class keys fail the integrity check";
        return attempt;
    }
    // Only here are the keys handed over.
    attempt.result = UnlockAttempt::Result::Unlocked;
    attempt.keys = std::move(keys);
    return attempt;
}

void BackupKeyring::Keep(const UnlockAttempt& attempt)
{
    // Only an unlocked attempt with keys is kept, under the folder's native path; a later unlock
    // of the same folder replaces the earlier keys.
    if (attempt.result == UnlockAttempt::Result::Unlocked && attempt.keys) {
        m_devices[attempt.folder.native()] = attempt.keys;
    }
}

std::shared_ptr<const detail::DeviceKeys>
BackupKeyring::Find(const std::filesystem::path& folder, std::span<const std::uint8_t> keybag) const
{
    const auto found = m_devices.find(folder.native());
    // A folder whose keybag digest differs from the one it was unlocked with gets null, so keys
    // are never applied to another keybag.
    if (found == m_devices.end() || found->second->keybagDigest != detail::KeybagDigest(keybag)) {
        return nullptr;
    }
    return found->second;
}

} // namespace Dendrix
