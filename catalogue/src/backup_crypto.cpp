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
constexpr std::size_t kBlock = AES_BLOCK_SIZE;

// A cipher context holds the expanded key: wiped like the key itself.
struct DecryptContext
{
    aes256_ctx ctx;
    explicit DecryptContext(const Key256& key) { aes256_set_decrypt_key(&ctx, key.data()); }
    ~DecryptContext() { Wipe(&ctx, sizeof ctx); }
    DecryptContext(const DecryptContext&) = delete;
    DecryptContext& operator=(const DecryptContext&) = delete;
};
} // namespace

void Wipe(void* bytes, std::size_t size) noexcept
{
    if (bytes != nullptr && size != 0) {
        ::explicit_bzero(bytes, size);
    }
}

void SecretBytes::Shrink(std::size_t size) noexcept
{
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

bool UnwrapKey(const Key256& kek, std::span<const std::uint8_t, kWrappedKeySize> wrapped,
               Key256& out)
{
    DecryptContext context(kek);
    return nist_keyunwrap16(&context.ctx, reinterpret_cast<nettle_cipher_func*>(aes256_decrypt),
                            kDefaultIv, out.size(), out.data(), wrapped.data()) != 0;
}

bool DecryptCbc(const Key256& key, std::span<const std::uint8_t> cipher, Padding padding,
                SecretBytes& plain, const char*& why)
{
    plain.Clear();
    if (cipher.size() % kBlock != 0) {
        why = "its length is not a multiple of 16 bytes";
        return false;
    }
    if (cipher.empty()) {
        if (padding == Padding::Pkcs7) {
            why = "it is empty, without even its padding";
            return false;
        }
        return true;
    }
    SecretBytes out(cipher.size());
    {
        DecryptContext context(key);
        std::uint8_t iv[kBlock] = {};
        cbc_decrypt(&context.ctx, reinterpret_cast<nettle_cipher_func*>(aes256_decrypt), kBlock, iv,
                    cipher.size(), out.data(), cipher.data());
        Wipe(iv, sizeof iv);
    }
    if (padding == Padding::Pkcs7 && !StripPkcs7(out)) {
        why = "its padding is wrong";
        return false;
    }
    plain = std::move(out);
    return true;
}

bool StripPkcs7(SecretBytes& plain) noexcept
{
    if (plain.size() == 0) {
        return false;
    }
    const std::uint8_t n = plain.data()[plain.size() - 1];
    if (n < 1 || n > kBlock || n > plain.size()) {
        return false;
    }
    for (std::size_t i = 1; i <= n; ++i) {
        if (plain.data()[plain.size() - i] != n) {
            return false;
        }
    }
    plain.Shrink(plain.size() - n);
    return true;
}

} // namespace Dendrix::detail
