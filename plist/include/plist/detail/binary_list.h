// In-place decoder of the binary property-list form.
//
// The format, as read here (all numbers big-endian and unsigned):
//
//   header   "bplist00" or "bplist01" at offset 0
//   trailer  the last 32 bytes: [6] offset width, [7] reference width,
//            [8..15] object count, [16..23] top object index,
//            [24..31] position of the offset table
//   table    object count entries of offset width bytes: object i's position
//   object   a marker byte, high nibble the type, low nibble a count (15:
//            an integer marker 0x1k follows, then a 2^k-byte count)
//            0x4_ data (count bytes)       0x5_ 8-bit string (count bytes)
//            0x6_ UTF-16 string (count units)
//            0xA_ array, 0xC_ set (count references)
//            0xD_ dict (count key references, then count value references)
//            everything else carries no payload the reader needs
//
// The trailer is validated once on construction (widths 1..8, the offset
// table inside the buffer, the top index below the object count); after that
// every object position, count and payload is checked against the buffer
// before it is read, with overflow-free arithmetic. Only the objects on the
// chain's path are touched.
//
// Recursion follows the schema chain: a visit with node N only ever visits
// children with N's child type, so the depth is bounded by the chain's length
// whatever references the document holds, cycles included.
//
// Any number of references may share one object. A long string object is
// decoded once per read and kept by its position, so that an array holding
// one long string many times costs its references, not their length each
// time; the leaves get the kept text by reference. Short strings (a
// manifest's file names) are decoded at each visit, which costs a bounded
// amount per reference and keeps a list of many different names free of
// the bookkeeping.
#pragma once

#include "plist/exceptions.h"
#include "plist/text.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

namespace PList
{
struct Key;
struct StringValue;
struct DataValue;
} // namespace PList

namespace PList::detail
{

// Whether the bytes begin with "bplist00" or "bplist01".
bool HasBinaryHeader(const std::uint8_t* bytes, std::size_t size);

class BinaryList
{
public:
    // Checks header and trailer; ListException when the bytes are not of this
    // form (no header, or too short for the trailer).
    BinaryList(const std::uint8_t* start, std::size_t size);

    template <class Top>
    void VisitTop(Top& top)
    {
        Visit(m_topPosition, top);
    }

    template <class Node>
    void Visit(std::uint64_t position, Node& node);

    // A payload: `count` elements starting at `begin`.
    struct Range
    {
        std::uint64_t begin;
        std::uint64_t count;
    };

    // Reads the count of the object whose marker is at `marker` and checks
    // that count x elementSize bytes of payload fit in the buffer.
    Range Count(std::uint64_t marker, std::uint64_t elementSize) const;
    // The position of the object referenced at `at`.
    std::uint64_t Reference(std::uint64_t at) const;
    // Compares the string object at `position` with `key`; sets key.found.
    bool KeyMatches(std::uint64_t position, Key& key) const;
    // The text of the string object at `position`, valid until the next
    // call: a long one is decoded on its first visit and kept until the list
    // goes, a short one decoded again.
    const std::u16string& String(std::uint64_t position);
    std::span<const std::uint8_t> DecodeData(std::uint64_t position) const;
    unsigned ReferenceWidth() const { return m_referenceWidth; }
    // How many times this list has decoded a string object so far.
    std::size_t StringsDecoded() const { return m_stringsDecoded; }

private:
    std::uint64_t ReadNumber(std::uint64_t at, unsigned width) const;
    std::uint64_t ObjectPosition(std::uint64_t index, std::uint64_t referencedAt) const;

    const std::uint8_t* m_start;
    std::uint64_t m_size;
    std::uint64_t m_trailer;
    std::uint64_t m_offsetTable;
    std::uint64_t m_objectCount = 0;
    std::uint64_t m_topPosition = 0;
    unsigned m_offsetWidth = 0;
    unsigned m_referenceWidth = 0;
    std::unordered_map<std::uint64_t, std::u16string> m_strings; // long ones, by position
    std::u16string m_shortString; // the last short one
    std::size_t m_stringsDecoded = 0;
};

struct BinaryArray
{
    using IsArray = void;
    BinaryList& list;
    BinaryList::Range references;

    template <class Child>
    void VisitEach(Child& child)
    {
        const unsigned width = list.ReferenceWidth();
        for (std::uint64_t i = 0; i < references.count; ++i) {
            list.Visit(list.Reference(references.begin + i * width), child);
        }
    }
};

struct BinaryDict
{
    using IsDict = void;
    BinaryList& list;
    BinaryList::Range keys; // the value references follow the key references

    template <class Child>
    void VisitValue(Key& key, Child& child)
    {
        const unsigned width = list.ReferenceWidth();
        const std::uint64_t values = keys.begin + keys.count * width;
        for (std::uint64_t i = 0; i < keys.count; ++i) {
            if (list.KeyMatches(list.Reference(keys.begin + i * width), key)) {
                list.Visit(list.Reference(values + i * width), child);
                return;
            }
        }
    }
};

template <class Node>
void BinaryList::Visit(std::uint64_t position, Node& node)
{
    const std::uint8_t marker = m_start[position];
    switch (marker >> 4) {
    case 0x0:
        if constexpr (Takes<Node, BooleanValue>) {
            if (marker == 0x08 || marker == 0x09) {
                BooleanValue value{marker == 0x09};
                node.Take(value);
                return;
            }
        }
        break;
    case 0x4:
        if constexpr (Takes<Node, DataValue>) {
            DataValue value{DecodeData(position)};
            node.Take(value);
            return;
        }
        break;
    case 0x5:
    case 0x6:
        if constexpr (Takes<Node, StringValue>) {
            StringValue value{String(position)};
            node.Take(value);
            return;
        }
        break;
    case 0xA:
    case 0xC:
        if constexpr (Takes<Node, BinaryArray>) {
            BinaryArray array{*this, Count(position, m_referenceWidth)};
            node.Take(array);
            return;
        }
        break;
    case 0xD:
        if constexpr (Takes<Node, BinaryDict>) {
            // Key and value references together: 2 x width per entry.
            BinaryDict dict{*this, Count(position, 2ULL * m_referenceWidth)};
            node.Take(dict);
            return;
        }
        break;
    default:
        break;
    }
    ThrowAt(position, "object tag unexpected: 0x%2X", marker & 0xF0U);
}

} // namespace PList::detail
