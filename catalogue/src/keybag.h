// The keybag of an encrypted backup ("BackupKeyBag" in Manifest.plist): the
// password's salts and iteration counts, and each protection class's key
// wrapped under the key the password gives.
#pragma once

#include "backup_crypto.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Dendrix::detail
{

// Beyond these counts a keybag is refused before any derivation: a hostile
// folder must not cost hours. Real backups use 10,000,000 and 10,000.
inline constexpr std::uint32_t kMaximumDpic = 100'000'000;
inline constexpr std::uint32_t kMaximumIter = 10'000'000;

// WRAP bits: bit 1 wraps with the device's own key (unreachable here), bit 2
// with the key the password gives.
inline constexpr std::uint32_t kWrapDevice = 1;
inline constexpr std::uint32_t kWrapPassword = 2;

struct KeybagClass
{
    std::uint32_t protectionClass = 0;
    std::uint32_t wrap = 0;
    bool hasWrappedKey = false; // a 40-byte WPKY
    std::array<std::uint8_t, kWrappedKeySize> wrappedKey{};
};

struct Keybag
{
    std::vector<std::uint8_t> salt; // SALT
    std::uint32_t iterations = 0;   // ITER
    // DPSL and DPIC, the first derivation step of iOS 10.2 and later; absent
    // in older keybags, whose key is the SHA-1 step alone.
    bool twoSteps = false;
    std::vector<std::uint8_t> dpsl;
    std::uint32_t dpic = 0;
    std::vector<KeybagClass> classes; // in the keybag's order
};

// Reads a keybag: a run of records, each a 4-byte tag, a 4-byte big-endian
// length and the value (a 4-byte value of an integer tag is a big-endian
// integer). The header comes first; every UUID after the header's own
// starts a class entry. Nothing when it is damaged or asks for more
// iterations than allowed; `why` says what is wrong.
std::optional<Keybag> ParseKeybag(std::span<const std::uint8_t> bytes, std::string& why);

// The key that unwraps the class keys, from the password: PBKDF2-HMAC-SHA1
// over SALT and ITER, of PBKDF2-HMAC-SHA256 over DPSL and DPIC when the
// keybag has those, else of the password itself.
void DeriveKeyEncryptionKey(const Keybag& keybag, std::span<const std::uint8_t> password,
                            Key256& kek);

} // namespace Dendrix::detail
