// PBKDF2-HMAC-SHA256 for one 32-byte block, the cost a user waits for when
// unlocking (10,000,000 rounds). Each round after the first hashes one
// 64-byte block under the key's inner and outer states; with the processor's
// SHA extensions those two compressions run back to back on words kept in
// registers, without the general HMAC's buffering, padding and copying of
// contexts between them. Without the extensions nettle's PBKDF2 runs.
#include "backup_crypto.h"

#include <cstring>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define DENDRIX_SHA_NI 1
#endif

namespace Dendrix::detail
{
namespace
{
#ifdef DENDRIX_SHA_NI
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

bool HasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & (1u << 29)) == 0) {
        return false;
    }
    __get_cpuid(1, &a, &b, &c, &d);
    return (c & bit_SSE4_1) != 0 && (c & bit_SSSE3) != 0;
}

// One SHA-256 compression of the 16 message words `w` (w[0] first) into
// `state` (a to h).
__attribute__((target("sha,sse4.1"))) void Compress(std::uint32_t state[8],
                                                     const std::uint32_t w[16])
{
    // The instructions keep the state as (a, b, e, f) and (c, d, g, h).
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    __m128i cdab = _mm_shuffle_epi32(abcd, 0xB1);
    __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, cdab, 0xF0);
    const __m128i abefStart = abef, cdghStart = cdgh;

    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
        m[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * i));
    }
    for (int group = 0; group < 16; ++group) {
        __m128i& current = m[group & 3];
        if (group >= 4) {
            // W[t..t+3] from W[t-16..t-1]: m[group&3] holds W[t-16..t-13].
            const __m128i& w12 = m[(group + 1) & 3]; // W[t-12..t-9]
            const __m128i& w8 = m[(group + 2) & 3];  // W[t-8..t-5]
            const __m128i& w4 = m[(group + 3) & 3];  // W[t-4..t-1]
            __m128i next = _mm_sha256msg1_epu32(current, w12);
            next = _mm_add_epi32(next, _mm_alignr_epi8(w4, w8, 4));
            current = _mm_sha256msg2_epu32(next, w4);
        }
        __m128i k = _mm_add_epi32(
            current, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * group)));
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
        k = _mm_shuffle_epi32(k, 0x0E);
        abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
    }
    abef = _mm_add_epi32(abef, abefStart);
    cdgh = _mm_add_epi32(cdgh, cdghStart);

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    abcd = _mm_blend_epi16(feba, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), efgh);
}

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

std::uint32_t LoadBig(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

void StoreBig(std::uint32_t v, std::uint8_t* p)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void DeriveWithShaExtensions(std::span<const std::uint8_t> password,
                             std::span<const std::uint8_t> salt, unsigned iterations, Key256& out)
{
    // The HMAC key block: the password, or its hash when longer than a block.
    std::uint8_t key[64] = {};
    if (password.size() > sizeof key) {
        sha256_ctx hash;
        sha256_init(&hash);
        sha256_update(&hash, password.size(), password.data());
        sha256_digest(&hash, SHA256_DIGEST_SIZE, key);
        Wipe(&hash, sizeof hash);
    } else if (!password.empty()) {
        std::memcpy(key, password.data(), password.size());
    }
    std::uint32_t inner[8], outer[8], block[16];
    std::memcpy(inner, kInitial, sizeof inner);
    std::memcpy(outer, kInitial, sizeof outer);
    for (int i = 0; i < 16; ++i) {
        block[i] = LoadBig(key + 4 * i) ^ 0x36363636u;
    }
    Compress(inner, block);
    for (int i = 0; i < 16; ++i) {
        block[i] = LoadBig(key + 4 * i) ^ 0x5c5c5c5cu;
    }
    Compress(outer, block);

    // The first round hashes the salt and the block number; nettle's HMAC
    // does that one, from the same key.
    std::uint8_t first[SHA256_DIGEST_SIZE];
    hmac_sha256_ctx hmac;
    hmac_sha256_set_key(&hmac, password.size(), password.data());
    hmac_sha256_update(&hmac, salt.size(), salt.data());
    static constexpr std::uint8_t kBlockOne[4] = {0, 0, 0, 1};
    hmac_sha256_update(&hmac, sizeof kBlockOne, kBlockOne);
    hmac_sha256_digest(&hmac, sizeof first, first);
    Wipe(&hmac, sizeof hmac);

    // Every later round: a 32-byte message after a 64-byte key block, so one
    // padded block each for the inner and the outer hash.
    std::uint32_t u[8], t[8];
    for (int i = 0; i < 8; ++i) {
        u[i] = t[i] = LoadBig(first + 4 * i);
    }
    block[8] = 0x80000000u;
    for (int i = 9; i < 15; ++i) {
        block[i] = 0;
    }
    block[15] = (64 + 32) * 8;
    for (unsigned round = 1; round < iterations; ++round) {
        std::uint32_t state[8];
        std::memcpy(block, u, sizeof u);
        std::memcpy(state, inner, sizeof state);
        Compress(state, block);
        std::memcpy(block, state, sizeof state);
        std::memcpy(u, outer, sizeof u);
        Compress(u, block);
        for (int i = 0; i < 8; ++i) {
            t[i] ^= u[i];
        }
    }
    for (int i = 0; i < 8; ++i) {
        StoreBig(t[i], out.data() + 4 * i);
    }
    Wipe(key, sizeof key);
    Wipe(inner, sizeof inner);
    Wipe(outer, sizeof outer);
    Wipe(block, sizeof block);
    Wipe(u, sizeof u);
    Wipe(t, sizeof t);
    Wipe(first, sizeof first);
}
#endif
} // namespace

void DerivePbkdf2Sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        unsigned iterations, Key256& out)
{
#ifdef DENDRIX_SHA_NI
    static const bool extensions = HasShaExtensions();
    if (extensions && iterations >= 1) {
        DeriveWithShaExtensions(password, salt, iterations, out);
        return;
    }
#endif
    DerivePbkdf2Sha256Portable(password, salt, iterations, out);
}

void DerivePbkdf2Sha256Portable(std::span<const std::uint8_t> password,
                                std::span<const std::uint8_t> salt, unsigned iterations,
                                Key256& out)
{
    pbkdf2_hmac_sha256(password.size(), password.data(), iterations, salt.size(), salt.data(),
                       out.size(), out.data());
}

} // namespace Dendrix::detail
