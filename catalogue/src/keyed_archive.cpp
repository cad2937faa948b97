// An MBFile archive read in place: the binary property-list trailer checked
// once, then only the objects on the way to the file's size and key.
//
// Format, as read here: "bplist0?" header; the last 32 bytes are the
// trailer (offset width at 6, reference width at 7, object count at 8, top
// object at 16, offset table at 24, big-endian). An object is a marker byte
// (type in the high nibble, count in the low; 15 means an integer object
// follows with the count) and its payload: 0x1_ integer of 2^n bytes, 0x4_
// data, 0x5_ ASCII string, 0x8_ UID of n+1 bytes, 0xA_ array of references,
// 0xD_ dictionary of key references then value references.
#include "keyed_archive.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace Dendrix::detail
{
namespace
{
constexpr std::size_t kTrailer = 32;
constexpr std::size_t kHeader = 8;

std::uint64_t BigEndian(const std::uint8_t* p, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

class Archive
{
public:
    explicit Archive(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool Open()
    {
        if (m_bytes.size() < kHeader + kTrailer ||
            std::memcmp(m_bytes.data(), "bplist0", 7) != 0) {
            return false;
        }
        const std::uint8_t* trailer = m_bytes.data() + m_bytes.size() - kTrailer;
        m_offsetWidth = trailer[6];
        m_refWidth = trailer[7];
        m_count = BigEndian(trailer + 8, 8);
        m_top = BigEndian(trailer + 16, 8);
        m_table = BigEndian(trailer + 24, 8);
        m_end = m_bytes.size() - kTrailer;
        if (m_offsetWidth < 1 || m_offsetWidth > 8 || m_refWidth < 1 || m_refWidth > 8 ||
            m_top >= m_count || m_table < kHeader || m_table > m_end) {
            return false;
        }
        // The table must hold m_count entries: checked by division, no overflow.
        return m_count <= (m_end - m_table) / m_offsetWidth;
    }

    std::uint64_t Top() const { return m_top; }

    // The position of object `index`, inside the objects' area.
    std::optional<std::size_t> Object(std::uint64_t index) const
    {
        if (index >= m_count) {
            return std::nullopt;
        }
        const std::uint64_t at =
            BigEndian(m_bytes.data() + m_table + index * m_offsetWidth, m_offsetWidth);
        if (at < kHeader || at >= m_table) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(at);
    }

    // The marker's type and the payload's element count; `at` moves past
    // the marker and any count integer.
    bool Marker(std::size_t& at, std::uint8_t& type, std::uint64_t& count) const
    {
        if (at >= m_table) {
            return false;
        }
        type = m_bytes[at] & 0xF0;
        count = m_bytes[at] & 0x0F;
        ++at;
        if (count == 15 && type != 0x10 && type != 0x80) {
            if (at >= m_table || (m_bytes[at] & 0xF0) != 0x10 || (m_bytes[at] & 0x0F) > 3) {
                return false;
            }
            const std::size_t width = std::size_t{1} << (m_bytes[at] & 0x0F);
            ++at;
            if (width > m_table - at) {
                return false;
            }
            count = BigEndian(m_bytes.data() + at, width);
            at += width;
        }
        return true;
    }

    // Whether `count` elements of `width` bytes fit from `at` on.
    bool Fits(std::size_t at, std::uint64_t count, std::size_t width) const
    {
        return count <= (m_table - at) / width;
    }

    std::optional<std::uint64_t> Integer(std::uint64_t index) const
    {
        std::optional<std::size_t> at = Object(index);
        std::uint8_t type = 0;
        std::uint64_t exponent = 0;
        if (!at || !Marker(*at, type, exponent) || type != 0x10 || exponent > 3) {
            return std::nullopt;
        }
        const std::size_t width = std::size_t{1} << exponent;
        if (!Fits(*at, 1, width)) {
            return std::nullopt;
        }
        return BigEndian(m_bytes.data() + *at, width);
    }

    std::optional<std::uint64_t> Uid(std::uint64_t index) const
    {
        std::optional<std::size_t> at = Object(index);
        std::uint8_t type = 0;
        std::uint64_t low = 0;
        if (!at || !Marker(*at, type, low) || type != 0x80 || low > 7 || !Fits(*at, 1, low + 1)) {
            return std::nullopt;
        }
        return BigEndian(m_bytes.data() + *at, low + 1);
    }

    std::optional<std::span<const std::uint8_t>> Data(std::uint64_t index) const
    {
        std::optional<std::size_t> at = Object(index);
        std::uint8_t type = 0;
        std::uint64_t count = 0;
        if (!at || !Marker(*at, type, count) || type != 0x40 || !Fits(*at, count, 1)) {
            return std::nullopt;
        }
        return m_bytes.subspan(*at, count);
    }

    std::optional<std::uint64_t> Element(std::uint64_t array, std::uint64_t i) const
    {
        std::optional<std::size_t> at = Object(array);
        std::uint8_t type = 0;
        std::uint64_t count = 0;
        if (!at || !Marker(*at, type, count) || type != 0xA0 || !Fits(*at, count, m_refWidth) ||
            i >= count) {
            return std::nullopt;
        }
        return BigEndian(m_bytes.data() + *at + i * m_refWidth, m_refWidth);
    }

    // The value reference of the ASCII key `key`, when the object is a
    // dictionary holding it.
    std::optional<std::uint64_t> Value(std::uint64_t dict, std::string_view key) const
    {
        std::optional<std::size_t> at = Object(dict);
        std::uint8_t type = 0;
        std::uint64_t count = 0;
        if (!at || !Marker(*at, type, count) || type != 0xD0 || count > m_count ||
            !Fits(*at, 2 * count, m_refWidth)) {
            return std::nullopt;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t keyRef = BigEndian(m_bytes.data() + *at + i * m_refWidth, m_refWidth);
            if (IsString(keyRef, key)) {
                return BigEndian(m_bytes.data() + *at + (count + i) * m_refWidth, m_refWidth);
            }
        }
        return std::nullopt;
    }

private:
    bool IsString(std::uint64_t index, std::string_view text) const
    {
        std::optional<std::size_t> at = Object(index);
        std::uint8_t type = 0;
        std::uint64_t count = 0;
        if (!at || !Marker(*at, type, count) || type != 0x50 || count != text.size() ||
            !Fits(*at, count, 1)) {
            return false;
        }
        return std::memcmp(m_bytes.data() + *at, text.data(), text.size()) == 0;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offsetWidth = 0, m_refWidth = 0;
    std::uint64_t m_count = 0, m_top = 0, m_table = 0;
    std::size_t m_end = 0;
};
} // namespace

bool ReadFileKey(std::span<const std::uint8_t> key, MbFileKey& file)
{
    if (key.size() != kFileKeySize) {
        return false;
    }
    file.keyClass = std::uint32_t{key[0]} | (std::uint32_t{key[1]} << 8) |
                    (std::uint32_t{key[2]} << 16) | (std::uint32_t{key[3]} << 24);
    std::memcpy(file.wrappedKey.data(), key.data() + 4, kWrappedKeySize);
    file.hasKey = true;
    return true;
}

bool ReadMbFileArchive(std::span<const std::uint8_t> bytes, MbFileKey& file, const char*& why)
{
    file = MbFileKey{};
    why = "its metadata is not a keyed archive";
    Archive archive(bytes);
    if (!archive.Open()) {
        return false;
    }
    const std::optional<std::uint64_t> objects = archive.Value(archive.Top(), "$objects");
    const std::optional<std::uint64_t> top = archive.Value(archive.Top(), "$top");
    const std::optional<std::uint64_t> rootRef = top ? archive.Value(*top, "root") : std::nullopt;
    const std::optional<std::uint64_t> rootUid = rootRef ? archive.Uid(*rootRef) : std::nullopt;
    const std::optional<std::uint64_t> root =
        objects && rootUid ? archive.Element(*objects, *rootUid) : std::nullopt;
    if (!root) {
        return false;
    }
    why = "its metadata has no Size";
    const std::optional<std::uint64_t> sizeRef = archive.Value(*root, "Size");
    const std::optional<std::uint64_t> size = sizeRef ? archive.Integer(*sizeRef) : std::nullopt;
    if (!size || *size > (std::uint64_t{1} << 62)) {
        return false;
    }
    file.size = *size;
    if (const auto classRef = archive.Value(*root, "ProtectionClass")) {
        file.protectionClass = static_cast<std::uint32_t>(archive.Integer(*classRef).value_or(0));
    }
    const std::optional<std::uint64_t> keyRef = archive.Value(*root, "EncryptionKey");
    if (!keyRef) {
        return true; // a folder or an empty file
    }
    why = "its EncryptionKey is damaged or not 44 bytes";
    const std::optional<std::uint64_t> keyUid = archive.Uid(*keyRef);
    const std::optional<std::uint64_t> keyObject =
        keyUid ? archive.Element(*objects, *keyUid) : std::nullopt;
    if (!keyObject) {
        return false;
    }
    std::optional<std::span<const std::uint8_t>> key = archive.Data(*keyObject);
    if (!key) {
        const std::optional<std::uint64_t> dataRef = archive.Value(*keyObject, "NS.data");
        key = dataRef ? archive.Data(*dataRef) : std::nullopt;
    }
    return key && ReadFileKey(*key, file);
}

} // namespace Dendrix::detail
