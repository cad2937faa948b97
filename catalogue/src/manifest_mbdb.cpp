// Reading "Manifest.mbdb": a bounds-checked cursor over its packed records,
// and the SHA-1 names of the content files.
#include "backup_manifests.h"

#include <array>
#include <cstring>
#include <nettle/sha1.h>

namespace Dendrix::detail
{
namespace
{
constexpr std::array<std::uint8_t, 6> kMagic{'m', 'b', 'd', 'b', 5, 0};
constexpr std::uint16_t kNoString = 0xFFFF;

// Every read checks the length left first; a failed read leaves the cursor
// where it was and tells the caller to stop.
class Cursor
{
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool AtEnd() const { return m_at == m_bytes.size(); }

    bool Skip(std::size_t count)
    {
        if (count > m_bytes.size() - m_at) {
            return false;
        }
        m_at += count;
        return true;
    }

    bool Unsigned(std::size_t width, std::uint64_t& value)
    {
        if (width > m_bytes.size() - m_at) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | m_bytes[m_at + i];
        }
        m_at += width;
        return true;
    }

    // A 16-bit length and that many bytes; 0xFFFF is a missing string.
    bool String(std::string_view& text)
    {
        std::uint64_t length = 0;
        if (!Unsigned(2, length)) {
            return false;
        }
        if (length == kNoString) {
            text = {};
            return true;
        }
        if (length > m_bytes.size() - m_at) {
            return false;
        }
        text = {reinterpret_cast<const char*>(m_bytes.data() + m_at), length};
        m_at += length;
        return true;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

// One record; false when it does not fit in what is left.
bool NextRecord(Cursor& cursor, MbdbRecord& record)
{
    std::string_view linkTarget, dataHash;
    std::uint64_t mode = 0, size = 0, propertyCount = 0;
    if (!cursor.String(record.domain) || !cursor.String(record.path) ||
        !cursor.String(linkTarget) || !cursor.String(dataHash) ||
        !cursor.String(record.encryptionKey) || !cursor.Unsigned(2, mode)) {
        return false;
    }
    // Inode (8), user and group ids, three times (4 each), then the size
    // (8) and the protection class (1).
    if (!cursor.Skip(8 + 5 * 4) || !cursor.Unsigned(8, size) || !cursor.Skip(1) ||
        !cursor.Unsigned(1, propertyCount)) {
        return false;
    }
    for (std::uint64_t i = 0; i < propertyCount; ++i) {
        std::string_view name, value;
        if (!cursor.String(name) || !cursor.String(value)) {
            return false;
        }
    }
    record.mode = static_cast<std::uint16_t>(mode);
    record.size = size;
    return true;
}
} // namespace

bool ReadMbdb(std::span<const std::uint8_t> bytes,
              const std::function<void(const MbdbRecord&)>& record)
{
    if (bytes.size() < kMagic.size() || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
        return false;
    }
    Cursor cursor(bytes.subspan(kMagic.size()));
    while (!cursor.AtEnd()) {
        MbdbRecord next;
        if (!NextRecord(cursor, next)) {
            return false;
        }
        record(next);
    }
    return true;
}

std::string MbdbFileId(std::string_view domain, std::string_view path)
{
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, domain.size(), reinterpret_cast<const std::uint8_t*>(domain.data()));
    sha1_update(&context, 1, reinterpret_cast<const std::uint8_t*>("-"));
    sha1_update(&context, path.size(), reinterpret_cast<const std::uint8_t*>(path.data()));
    std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
    sha1_digest(&context, digest.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        id += kHex[byte >> 4];
        id += kHex[byte & 0xF];
    }
    return id;
}

} // namespace Dendrix::detail
