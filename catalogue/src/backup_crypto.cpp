// The ciphers of an encrypted backup, through nettle's explicit contexts.
#include "backup_crypto.h"

#include <cstring>
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/nist-keywrap.h>
#include <nettle/pbkdf2.h>
#include <string.h>

namespace Dendrix::detail
{
namespace
{
// RFC 3394's default initial value, the check block of every wrapped key.
constexpr std::uint8_t kDefaultIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
// The AES block size, 16 bytes: both the unit CBC works in and the longest padding PKCS7 may add.
constexpr std::size_t kBlock = AES_BLOCK_SIZE;

// PKCS7: the length of a well-formed padding at the end of `bytes`, or 0.
std::size_t PaddingOf(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The last byte is the padding length. For example, 32 bytes ending in four bytes of 4 give n
    // = 4, while a last byte of 0, above 16 or above the whole size means no padding.
    const std::uint8_t n = bytes[size - 1];
    if (n < 1 || n > kBlock || n > size) {
        return 0;
    }
    // i runs from 1 to n inclusive, so the last byte itself and the nth byte from the end are both
    // checked.
    for (std::size_t i = 1; i <= n; ++i) {
        if (bytes[size - i] != n) {
            return 0;
        }
    }
    return n;
}
} // namespace

void Wipe(void* bytes, std::size_t size) noexcept
{
    // Null or empty buffers skip the call, so an empty vector's data() needs no special handling.
    if (bytes != nullptr && size != 0) {
        ::explicit_bzero(bytes, size);
    }
}

void SecretBytes::Shrink(std::size_t size) noexcept
{
    // A size equal to or above the current one leaves the bytes untouched; Shrink never grows.
    if (size < m_bytes.size()) {
        Wipe(m_bytes.data() + size, m_bytes.size() - size);
        m_bytes.resize(size);
    }
}

void SecretBytes::Clear() noexcept
{
    Wipe(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

void DerivePbkdf2Sha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      unsigned iterations, Key256& out)
{
    pbkdf2_hmac_sha1(password.size(), password.data(), iterations, salt.size(), salt.data(),
                     out.size(), out.data());
}

bool UnwrapKey(const DecryptionKey& kek, std::span<const std::uint8_t, kWrappedKeySize> wrapped,
               Key256& out)
{
    return nist_keyunwrap16(kek.Context(), reinterpret_cast<nettle_cipher_func*>(aes256_decrypt),
                            kDefaultIv, out.size(), out.data(), wrapped.data()) != 0;
}

bool UnwrapKey(const Key256& kek, std::span<const std::uint8_t, kWrappedKeySize> wrapped,
               Key256& out)
{
    return UnwrapKey(DecryptionKey(kek), wrapped, out);
}

bool DecryptCbc(const Key256& key, std::uint8_t* bytes, std::size_t& size, Padding padding,
                const char*& why)
{
    // CBC works on whole blocks, so any other length cannot be cipher text.
    if (size % kBlock != 0) {
        why = "its length is not a multiple of 16 bytes";
        return false;
    }
    // An empty input succeeds only with Padding::None; why is set either way and is meant to be
    // read only on failure.
    if (size == 0) {
        why = "it is empty, without even its padding";
        return padding == Padding::None;
    }
    {
        // The expanded key and the IV are wiped as this block closes, before the padding is looked
        // at.
        const DecryptionKey context(key);
        std::uint8_t iv[kBlock] = {};
        // nettle decrypts CBC in place.
        cbc_decrypt(context.Context(), reinterpret_cast<nettle_cipher_func*>(aes256_decrypt),
                    kBlock, iv, size, bytes, bytes);
        Wipe(iv, sizeof iv);
    }
    if (padding == Padding::Pkcs7) {
        const std::size_t n = PaddingOf(bytes, size);
        if (n == 0) {
            why = "its padding is wrong";
            return false;
        }
        // The padding bytes are wiped before size drops, so nothing decrypted remains past the new
        // length.
        Wipe(bytes + size - n, n);
        size -= n;
    }
    return true;
}

bool StripPkcs7(SecretBytes& plain) noexcept
{
    const std::size_t n = PaddingOf(plain.data(), plain.size());
    if (n == 0) {
        return false;
    }
    // Shrink wipes the cut-off bytes; on bad padding nothing is touched.
    plain.Shrink(plain.size() - n);
    return true;
}

} // namespace Dendrix::detail
