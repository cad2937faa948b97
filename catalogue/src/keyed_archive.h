// The "file" column of an encrypted Manifest.db: an NSKeyedArchiver binary
// property list of an MBFile. Its objects refer to each other by UID
// (marker 0x8_), which the backup-file reader (PList::read) refuses as the
// property-list format of the record documents requires; this small reader
// takes UIDs and nothing more than the MBFile path needs.
#pragma once

#include "backup_crypto.h"

#include <array>
#include <cstdint>
#include <span>

namespace Dendrix::detail
{

// What an encrypted file's metadata gives for decrypting it.
struct MbFileKey
{
    std::uint64_t size = 0;            // "Size": the plaintext's length
    std::uint32_t protectionClass = 0; // "ProtectionClass"
    bool hasKey = false;               // "EncryptionKey" present
    std::uint32_t keyClass = 0;        // its first 4 bytes, little-endian
    std::array<std::uint8_t, kWrappedKeySize> wrappedKey{};
};

// The size of an encryption key: a 4-byte little-endian class and the
// 40-byte wrapped key.
inline constexpr std::size_t kFileKeySize = 4 + kWrappedKeySize;

// Reads "$objects[$top.root]" of the archive: "Size" (required),
// "ProtectionClass" and "EncryptionKey" (a reference to an object whose
// "NS.data", or which itself, is the 44-byte key). False when the archive
// is damaged or the key has the wrong size; `why` says what is wrong.
bool ReadMbFileArchive(std::span<const std::uint8_t> bytes, MbFileKey& file, const char*& why);

// A 44-byte key into `file` (keyClass and wrappedKey); false for any other size.
bool ReadFileKey(std::span<const std::uint8_t> key, MbFileKey& file);

} // namespace Dendrix::detail
