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

alignas(16) constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

bool HasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & (1u << 29)) == 0) {
        return false;
    }
    __get_cpuid(1, &a, &b, &c, &d);
    return (c & bit_SSE4_1) != 0 && (c & bit_SSSE3) != 0;
}

#define DENDRIX_SHA_TARGET __attribute__((target("sha,sse4.1"), always_inline)) inline

// Four rounds with the message words `w` (W[t..t+3]) and the round
// constants from K[t].
DENDRIX_SHA_TARGET void Rounds(__m128i& abef, __m128i& cdgh, __m128i w, int t)
{
    __m128i k = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + t)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
    k = _mm_shuffle_epi32(k, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
}

// W[t..t+3] into `w16`, which held W[t-16..t-13], from the three groups after it.
DENDRIX_SHA_TARGET void Schedule(__m128i& w16, __m128i w12, __m128i w8, __m128i w4)
{
    const __m128i next = _mm_add_epi32(_mm_sha256msg1_epu32(w16, w12), _mm_alignr_epi8(w4, w8, 4));
    w16 = _mm_sha256msg2_epu32(next, w4);
}

// One SHA-256 compression. The state is kept as the instructions want it,
// (a, b, e, f) and (c, d, g, h); the message is W[0..15], four to a vector
// with W[t] in the lowest lane. Written out in full so that every vector
// stays in a register.
DENDRIX_SHA_TARGET void Compress(__m128i& abef, __m128i& cdgh, __m128i m0, __m128i m1,
                                 __m128i m2, __m128i m3)
{
    const __m128i abefStart = abef, cdghStart = cdgh;
    Rounds(abef, cdgh, m0, 0);
    Rounds(abef, cdgh, m1, 4);
    Rounds(abef, cdgh, m2, 8);
    Rounds(abef, cdgh, m3, 12);
    for (int t = 16; t < 64; t += 16) {
        Schedule(m0, m1, m2, m3);
        Rounds(abef, cdgh, m0, t);
        Schedule(m1, m2, m3, m0);
        Rounds(abef, cdgh, m1, t + 4);
        Schedule(m2, m3, m0, m1);
        Rounds(abef, cdgh, m2, t + 8);
        Schedule(m3, m0, m1, m2);
        Rounds(abef, cdgh, m3, t + 12);
    }
    abef = _mm_add_epi32(abef, abefStart);
    cdgh = _mm_add_epi32(cdgh, cdghStart);
}

// Between the instructions' form and words in order: (a, b, c, d) and
// (e, f, g, h), a in the lowest lane.
DENDRIX_SHA_TARGET void ToWords(__m128i abef, __m128i cdgh, __m128i& abcd, __m128i& efgh)
{
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    abcd = _mm_blend_epi16(feba, dchg, 0xF0);
    efgh = _mm_alignr_epi8(dchg, feba, 8);
}

DENDRIX_SHA_TARGET void FromWords(__m128i abcd, __m128i efgh, __m128i& abef, __m128i& cdgh)
{
    const __m128i cdab = _mm_shuffle_epi32(abcd, 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
    abef = _mm_alignr_epi8(cdab, hgfe, 8);
    cdgh = _mm_blend_epi16(hgfe, cdab, 0xF0);
}

// The state after one block of the key XORed with `pad`.
__attribute__((target("sha,sse4.1"))) void KeyState(const std::uint8_t key[64], std::uint8_t pad,
                                                     __m128i& abef, __m128i& cdgh)
{
    std::uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        words[i] = ((std::uint32_t{key[4 * i]} << 24) | (std::uint32_t{key[4 * i + 1]} << 16) |
                    (std::uint32_t{key[4 * i + 2]} << 8) | key[4 * i + 3]) ^
                   (0x01010101u * pad);
    }
    const auto load = [&](int i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * i));
    };
    FromWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kInitial)),
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(kInitial + 4)), abef, cdgh);
    Compress(abef, cdgh, load(0), load(1), load(2), load(3));
    Wipe(words, sizeof words);
}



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

__attribute__((target("sha,sse4.1"))) void
DeriveWithShaExtensions(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        unsigned iterations, Key256& out)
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
    __m128i innerAbef, innerCdgh, outerAbef, outerCdgh;
    KeyState(key, 0x36, innerAbef, innerCdgh);
    KeyState(key, 0x5c, outerAbef, outerCdgh);
    Wipe(key, sizeof key);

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
    std::uint32_t words[8];
    for (int i = 0; i < 8; ++i) {
        words[i] = LoadBig(first + 4 * i);
    }
    Wipe(first, sizeof first);

    // Every later round: a 32-byte message after a 64-byte key block, so one
    // padded block each for the inner and the outer hash, whose last eight
    // words are the same every time.
    __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4));
    Wipe(words, sizeof words);
    __m128i t0 = u0, t1 = u1;
    const __m128i pad0 = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
    const __m128i pad1 = _mm_set_epi32((64 + 32) * 8, 0, 0, 0);
    for (unsigned round = 1; round < iterations; ++round) {
        __m128i abef = innerAbef, cdgh = innerCdgh;
        Compress(abef, cdgh, u0, u1, pad0, pad1);
        ToWords(abef, cdgh, u0, u1);
        abef = outerAbef;
        cdgh = outerCdgh;
        Compress(abef, cdgh, u0, u1, pad0, pad1);
        ToWords(abef, cdgh, u0, u1);
        t0 = _mm_xor_si128(t0, u0);
        t1 = _mm_xor_si128(t1, u1);
    }
    alignas(16) std::uint32_t result[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(result), t0);
    _mm_store_si128(reinterpret_cast<__m128i*>(result + 4), t1);
    for (int i = 0; i < 8; ++i) {
        StoreBig(result[i], out.data() + 4 * i);
    }
    Wipe(result, sizeof result);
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
