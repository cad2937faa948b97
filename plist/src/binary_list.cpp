// Bounds-checked primitives of the binary property-list decoder.
#include "plist/plist.h"

#include <cstring>

namespace PList::detail
{
namespace
{
// The buffer opens with the 8-byte magic "bplist00" or "bplist01" and closes with the 32-byte
// trailer.
constexpr std::uint64_t kHeaderSize = 8;
constexpr std::uint64_t kTrailerSize = 32;
// Strings of fewer characters are decoded at every visit.
constexpr std::uint64_t kKeptStringLength = 64;

} // namespace

// The size test comes first, so memcmp never reads past a buffer shorter than the magic.
bool HasBinaryHeader(const std::uint8_t* start, std::size_t size)
{
    return size >= kHeaderSize && (std::memcmp(start, "bplist00", kHeaderSize) == 0 ||
                                   std::memcmp(start, "bplist01", kHeaderSize) == 0);
}

// The trailer is laid out big-endian. Byte 6 is the offset width and byte 7 the reference width.
// Bytes 8..15 hold the object count, 16..23 the top object's index, and 24..31 the offset table's
// position. Every field is checked here, so later lookups can index the table without further
// bounds tests.
BinaryList::BinaryList(const std::uint8_t* start, std::size_t size)
    : m_start(start), m_size(size), m_trailer(0), m_offsetTable(0)
{
    if (!HasBinaryHeader(start, size)) {
        ThrowListAt(0, "binary plist header missing");
    }
    if (m_size < kHeaderSize + kTrailerSize) {
        // Too short to be a binary list at all: let the XML attempt have it.
        ThrowListAt(0, "binary plist too short for its trailer");
    }
    // For a 100-byte buffer the trailer starts at 68, and the widths are read at 74 and 75.
    m_trailer = m_size - kTrailerSize;
    m_offsetWidth = m_start[m_trailer + 6];
    m_referenceWidth = m_start[m_trailer + 7];
    // Widths of 1 to 8 bytes keep every ReadNumber within a uint64_t.
    if (m_offsetWidth < 1 || m_offsetWidth > 8) {
        ThrowAt(m_trailer + 6, "offset width %u out of range", m_offsetWidth);
    }
    if (m_referenceWidth < 1 || m_referenceWidth > 8) {
        ThrowAt(m_trailer + 7, "reference width %u out of range", m_referenceWidth);
    }
    m_objectCount = ReadNumber(m_trailer + 8, 8);
    const std::uint64_t topIndex = ReadNumber(m_trailer + 16, 8);
    // The table must lie between header and trailer with room for every entry. Dividing instead of
    // multiplying keeps a huge count from overflowing: with the table at 50, the trailer at 68 and
    // width 2, at most 9 objects fit.
    m_offsetTable = ReadNumber(m_trailer + 24, 8);
    // The table lies between the header and the trailer.
    if (m_offsetTable < kHeaderSize || m_offsetTable > m_trailer ||
        m_objectCount > (m_trailer - m_offsetTable) / m_offsetWidth) {
        ThrowAt(m_trailer + 24, "offset table out of range");
    }
    // The top object is resolved now, so a bad index fails at construction and is reported at the
    // trailer's top-index field.
    m_topPosition = ObjectPosition(topIndex, m_trailer + 16);
}

// Reads big-endian: bytes 01 2C with width 2 give 300.
std::uint64_t BinaryList::ReadNumber(std::uint64_t at, unsigned width) const
{
    // Callers have checked [at, at + width) against the buffer.
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = (value << 8) | m_start[at + i];
    }
    return value;
}

// An index below the count puts its entry inside the table the constructor checked, and keeps
// index * width from overflowing: table at 50, width 2 and index 3 read the entry at 56. The
// position found there must lie past the header and inside the buffer, which ensures only that the
// object's marker byte can be read.
std::uint64_t BinaryList::ObjectPosition(std::uint64_t index, std::uint64_t referencedAt) const
{
    if (index >= m_objectCount) {
        ThrowAt(referencedAt, "object index 0x%llx not below object count 0x%llx",
                static_cast<unsigned long long>(index),
                static_cast<unsigned long long>(m_objectCount));
    }
    const std::uint64_t entry = m_offsetTable + index * m_offsetWidth;
    const std::uint64_t position = ReadNumber(entry, m_offsetWidth);
    if (position < kHeaderSize || position >= m_size) {
        ThrowAt(entry, "object offset 0x%llx out of range",
                static_cast<unsigned long long>(position));
    }
    return position;
}

// Reads a reference-width index at `at` and resolves it; errors about it are reported at the
// reference itself.
std::uint64_t BinaryList::Reference(std::uint64_t at) const
{
    // `at` lies in a payload range that Count() has checked.
    return ObjectPosition(ReadNumber(at, m_referenceWidth), at);
}

// The marker's low nibble is the count unless it is 0xF. Then an integer object follows, marker
// 0x1k with 2^k big-endian bytes, k at most 3: marker 0x5F followed by 11 01 2C gives 300 elements
// starting at marker + 4. The marker must lie inside the buffer, and the range returned is checked
// to hold count * elementSize bytes.
BinaryList::Range BinaryList::Count(std::uint64_t marker, std::uint64_t elementSize) const
{
    std::uint64_t cursor = marker + 1;
    std::uint64_t count = m_start[marker] & 0x0FU;
    if (count == 0x0F) {
        if (cursor >= m_size) {
            ThrowAt(cursor, "count runs past the end of the buffer");
        }
        const std::uint8_t intMarker = m_start[cursor];
        if ((intMarker & 0xF0U) != 0x10U) {
            ThrowAt(cursor, "integer tag should be 0x%2X, not 0x%2X", 0x10U, intMarker & 0xF0U);
        }
        const unsigned k = intMarker & 0x0FU;
        if (k > 3) {
            ThrowAt(cursor, "count integer of 2^%u bytes too wide", k);
        }
        const unsigned width = 1U << k;
        // cursor is below m_size here, so the subtraction cannot wrap.
        if (m_size - cursor - 1 < width) {
            ThrowAt(cursor, "count runs past the end of the buffer");
        }
        count = ReadNumber(cursor + 1, width);
        cursor += 1 + width;
    }
    // Division keeps count * elementSize from overflowing.
    if (count > (m_size - cursor) / elementSize) {
        ThrowAt(marker, "payload of 0x%llx elements runs past the end of the buffer",
                static_cast<unsigned long long>(count));
    }
    return {cursor, count};
}

// Only 8-bit (0x5_) and UTF-16 (0x6_) strings can be keys. Units are compared one to one with the
// key's bytes taken as unsigned; 8-bit units are compared raw, without the Windows-1252 mapping.
// The loop stops at a length mismatch or the first differing unit.
bool BinaryList::KeyMatches(std::uint64_t position, Key& key) const
{
    const unsigned type = m_start[position] & 0xF0U;
    if (type != 0x50 && type != 0x60) {
        ThrowAt(position, "key tag unexpected: 0x%2X", type);
    }
    const std::uint64_t unit = type == 0x50 ? 1 : 2;
    const Range chars = Count(position, unit);
    bool equal = chars.count == key.length;
    for (std::uint64_t i = 0; equal && i < chars.count; ++i) {
        const std::uint8_t* at = m_start + chars.begin + i * unit;
        const unsigned code = unit == 1 ? at[0] : (unsigned{at[0]} << 8 | at[1]);
        equal = code == static_cast<unsigned char>(key.text[i]);
    }
    key.found = equal;
    return equal;
}

// Any tag other than 0x5_ is read as UTF-16 here. Strings shorter than kKeptStringLength are
// decoded into the single m_shortString, so a reference returned for one is overwritten by the
// next short string. Longer ones are decoded once and kept by position in m_strings.
// m_stringsDecoded counts each decode.
const std::u16string& BinaryList::String(std::uint64_t position)
{
    const bool narrow = (m_start[position] & 0xF0U) == 0x50;
    const Range chars = Count(position, narrow ? 1 : 2);
    const auto decode = [&] {
        ++m_stringsDecoded;
        return narrow ? FromWindows1252(m_start + chars.begin, chars.count)
                      : FromUtf16BigEndian(m_start + chars.begin, chars.count);
    };
    if (chars.count < kKeptStringLength) {
        m_shortString = decode();
        return m_shortString;
    }
    const auto kept = m_strings.find(position);
    if (kept != m_strings.end()) {
        return kept->second;
    }
    std::u16string text = decode();
    return m_strings.emplace(position, std::move(text)).first->second;
}

// Returns a view into the caller's buffer, valid only as long as that buffer is.
std::span<const std::uint8_t> BinaryList::DecodeData(std::uint64_t position) const
{
    const Range bytes = Count(position, 1);
    return {m_start + bytes.begin, static_cast<std::size_t>(bytes.count)};
}

} // namespace PList::detail
