// The ciphers of an encrypted backup, over nettle: the two password
// derivations, the AES key unwrap of RFC 3394 and AES-256-CBC with a zero
// IV. Every key lives in a Secret, wiped when it goes.
#pragma once

#include <array>
#include <cstddef>
#include <nettle/aes.h>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Dendrix::detail
{

// Wipes bytes so that the compiler cannot drop the stores.
void Wipe(void* bytes, std::size_t size) noexcept;

// A fixed-size key, wiped on destruction. Copies are deliberate (Copy).
template <std::size_t N>
class Secret
{
public:
    Secret() = default;
    ~Secret() { Wipe(m_bytes.data(), N); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    std::uint8_t* data() noexcept { return m_bytes.data(); }
    const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    void CopyFrom(const Secret& other) noexcept { m_bytes = other.m_bytes; }

private:
    std::array<std::uint8_t, N> m_bytes{};
};

using Key256 = Secret<32>;

// A byte vector that wipes what it held when it goes (decrypted manifests,
// a password read from a file).
class SecretBytes
{
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : m_bytes(size) {}
    // Takes the bytes over (a file read whole, to be decrypted in place).
    explicit SecretBytes(std::vector<std::uint8_t>&& bytes) noexcept : m_bytes(std::move(bytes)) {}
    ~SecretBytes() { Clear(); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) {}
    SecretBytes& operator=(SecretBytes&& other) noexcept
    {
        Clear();
        m_bytes = std::move(other.m_bytes);
        return *this;
    }

    std::uint8_t* data() noexcept { return m_bytes.data(); }
    const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    std::size_t size() const noexcept { return m_bytes.size(); }
    // Shortens without reallocating, wiping the bytes cut off.
    void Shrink(std::size_t size) noexcept;
    void Clear() noexcept;

private:
    std::vector<std::uint8_t> m_bytes;
};

// The size of a wrapped 32-byte key: the key and the 8-byte check block.
inline constexpr std::size_t kWrappedKeySize = 40;

// PBKDF2-HMAC-SHA256 and PBKDF2-HMAC-SHA1, 32 bytes out. The SHA-256 one
// uses the processor's SHA extensions where it has them
// (pbkdf2_sha256.cpp), else nettle's PBKDF2, which is also the Portable one.
void DerivePbkdf2Sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        unsigned iterations, Key256& out);
void DerivePbkdf2Sha256Portable(std::span<const std::uint8_t> password,
                                std::span<const std::uint8_t> salt, unsigned iterations,
                                Key256& out);
void DerivePbkdf2Sha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      unsigned iterations, Key256& out);

// A key expanded for AES-256 decryption, once for all its uses; wiped.
class DecryptionKey
{
public:
    explicit DecryptionKey(const Key256& key) { aes256_set_decrypt_key(&m_ctx, key.data()); }
    ~DecryptionKey() { Wipe(&m_ctx, sizeof m_ctx); }
    DecryptionKey(const DecryptionKey&) = delete;
    DecryptionKey& operator=(const DecryptionKey&) = delete;
    const aes256_ctx* Context() const noexcept { return &m_ctx; }

private:
    aes256_ctx m_ctx;
};

// RFC 3394 AES-256 key unwrap of a 40-byte wrapped key. False when the
// integrity check fails (the wrapping key is not the one that wrapped it);
// `out` then holds nothing of use.
bool UnwrapKey(const DecryptionKey& kek, std::span<const std::uint8_t, kWrappedKeySize> wrapped,
               Key256& out);
bool UnwrapKey(const Key256& kek, std::span<const std::uint8_t, kWrappedKeySize> wrapped,
               Key256& out);

// How the end of a CBC-encrypted file is read.
enum class Padding
{
    Pkcs7, // must be there and well formed; removed
    None,  // the plaintext is taken whole
};

// Removes well-formed PKCS7 padding (the last byte n, 1 to 16, and the n
// bytes before the end all n); false, leaving the bytes alone, otherwise.
bool StripPkcs7(SecretBytes& plain) noexcept;

// AES-256-CBC with a zero IV, in place: `bytes` holds the cipher text and
// then the plain text, `size` its length (the padding removed for Pkcs7).
// False when the length is not a multiple of 16, or the padding is required
// and wrong; `why` says which.
bool DecryptCbc(const Key256& key, std::uint8_t* bytes, std::size_t& size, Padding padding,
                const char*& why);

} // namespace Dendrix::detail
