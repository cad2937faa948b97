// The key derivation's own SHA-256 rounds (with the processor's SHA
// extensions) against nettle's PBKDF2 on the same inputs, and the published
// PBKDF2-HMAC-SHA256 vector; and the CBC padding rules.
#include "backup_crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Dendrix::detail;

// Byte i is the low eight bits of seed + i * 131, so sizes and seeds give distinct, repeatable
// inputs. For example, seed 7 gives 7, 138, 13 (269 less 256), and so on.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 131);
    }
    return bytes;
}

// Each byte becomes its high nibble then its low nibble as lowercase digits, so 0xAC gives "ac"
// and a 32-byte key gives 64 characters. Keys are compared as hex so a failure prints readable
// values.
std::string Hex(const Key256& key)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        out += kDigits[key.data()[i] >> 4];
        out += kDigits[key.data()[i] & 15];
    }
    return out;
}

// Each case derives a key with both functions and requires the same hex. The sizes straddle the
// 64-byte block: 64 fits exactly, while 65 must first be hashed down.
TEST(Pbkdf2Sha256, AgreesWithNettleOnPasswordsAroundTheBlockSize)
{
    struct Case
    {
        std::size_t password, salt;
        unsigned iterations;
    };
    // Empty, short, a whole block, a block and a byte (hashed first), long;
    // one round (nettle's HMAC alone), two, many.
    const Case cases[] = {{0, 20, 2},   {13, 20, 1},  {13, 20, 2},  {13, 0, 3},
                          {64, 20, 77}, {65, 20, 77}, {200, 100, 500}, {32, 20, 10000}};
    for (const Case& c : cases) {
        // Labels a failing case with its password length, salt length and iteration count, since
        // the cases have no names.
        SCOPED_TRACE(std::to_string(c.password) + " " + std::to_string(c.salt) + " " +
                     std::to_string(c.iterations));
        const std::vector<std::uint8_t> password = Pattern(c.password, 7);
        // Different seeds keep password and salt apart even when they have the same length.
        const std::vector<std::uint8_t> salt = Pattern(c.salt, 91);
        Key256 ours, nettle;
        DerivePbkdf2Sha256(password, salt, c.iterations, ours);
        DerivePbkdf2Sha256Portable(password, salt, c.iterations, nettle);
        EXPECT_EQ(Hex(ours), Hex(nettle));
    }
}

TEST(Pbkdf2Sha256, GivesThePublishedVector)
{
    // RFC 7914, section 11: P "passwd", S "salt", c 1 (the first 32 bytes).
    const std::string password = "passwd", salt = "salt";
    Key256 key;
    // The strings' bytes are passed as pointer-and-length pairs, with no terminating zero. A
    // single iteration gives just the first block of output.
    DerivePbkdf2Sha256({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                       {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}, 1, key);
    EXPECT_EQ(Hex(key), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
}

// Each case gives the bytes, whether StripPkcs7 should report success, and the size left
// afterwards. A rejected input must keep its full size.
TEST(Pkcs7, OnlyWellFormedPaddingIsRemoved)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool stripped;
        std::size_t size;
    };
    std::vector<std::uint8_t> full(16, 16);
    // Thirteen pattern bytes followed by 3, 3, 3 is valid padding, so 16 - 3 leaves 13. In the
    // mixed case the third-from-last byte is 2, not 3, so it is rejected.
    std::vector<std::uint8_t> three = Pattern(13, 1);
    three.insert(three.end(), {3, 3, 3});
    std::vector<std::uint8_t> mixed = Pattern(13, 1);
    mixed.insert(mixed.end(), {2, 3, 3});
    std::vector<std::uint8_t> zero = Pattern(15, 1);
    zero.push_back(0);
    std::vector<std::uint8_t> large = Pattern(15, 1);
    large.push_back(17);
    const Case cases[] = {
        {"a whole block of 16", full, true, 0},
        {"three threes", three, true, 13},
        {"a two among the threes", mixed, false, 16},
        {"a last byte of 0", zero, false, 16},
        {"a last byte of 17", large, false, 16},
        {"nothing at all", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case bytes are copied into a SecretBytes buffer because StripPkcs7 works on that
        // type and shortens it in place.
        SecretBytes bytes(c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.data());
        EXPECT_EQ(StripPkcs7(bytes), c.stripped);
        EXPECT_EQ(bytes.size(), c.size);
    }
}

} // namespace
