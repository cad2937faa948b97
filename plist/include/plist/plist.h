// Typed key-path access to property lists, binary or XML.
//
// A caller declares a short chain of schema nodes on its stack, naming the
// dictionary keys that lead to the value it wants and what it expects there:
//
//     PList::Key name{"Display Name"};
//     PList::Text text;
//     PList::Field top{&name, &text};
//     PList::read(bytes, size, top);   // text.text now holds the value
//
// The reader walks the document along that chain only and decodes nothing
// else. Every node type and decoder is a template over the chain, so each
// chain gets its own reader with its handlers bound at compile time.
#pragma once

#include "plist/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace PList
{

// The eight kinds of value either form can hold.
enum class Category { Boolean, Integer, Real, Date, Data, String, Array, Dict };

// One dictionary step of a chain. `found` records the outcome of the last
// comparison made with this key: true after a read exactly when it matched.
struct Key
{
    const char* text = nullptr;
    std::size_t length = 0;
    bool found = false;

    Key() = default;
    constexpr Key(const char* t, std::size_t n) : text(t), length(n) {}
    constexpr Key(std::string_view s) : text(s.data()), length(s.size()) {}
    constexpr Key(const char* s) : Key(std::string_view(s)) {}
};

// Values handed to the leaf handlers. Text and bytes are valid for the call
// only: the binary decoder hands out the one decoded copy of a string that
// any number of references may share.
struct StringValue
{
    const std::u16string& text;
};

struct DataValue
{
    std::span<const std::uint8_t> bytes;
};

struct BooleanValue
{
    bool value = false;
};

// Decoders give containers to handlers as objects with these members:
//   dict.VisitValue(Key&, Child&)  visit the first entry whose key matches
//   array.VisitEach(Child&)        visit every element in order
template <class D>
concept DictValue = requires
{
    typename D::IsDict;
};
template <class A>
concept ArrayValue = requires
{
    typename A::IsArray;
};

// Looks a key up in a dictionary and visits its value with the child.
template <class Child>
struct Field
{
    Key* key;
    Child* child;

    template <DictValue D>
    void Take(D& dict)
    {
        dict.VisitValue(*key, *child);
    }
};

// Keeps the text of a string value; a later value replaces an earlier one.
struct Text
{
    std::u16string text;

    void Take(StringValue& value) { text = value.text; }
};

// Keeps a boolean value; `found` tells a present false from an absent key.
struct Flag
{
    bool value = false;
    bool found = false;

    void Take(BooleanValue& boolean)
    {
        value = boolean.value;
        found = true;
    }
};

// Hands the text of a string value to a consumer callable with a u16string.
// A consumer that takes a const reference (or a view) copies nothing; the
// text is valid for the call only.
template <class Consumer>
struct TextSink
{
    Consumer consumer;

    void Take(StringValue& value) { consumer(value.text); }
};

template <class Top>
Top& read(const std::uint8_t* bytes, std::size_t size, Top& top);

// Reads a data value's bytes as a property list of its own, either form.
template <class Child>
struct Embedded
{
    Child* child;

    void Take(DataValue& value) { PList::read(value.bytes.data(), value.bytes.size(), *child); }
};

// Hands the bytes of a data value to a consumer callable with a byte span.
template <class Consumer>
struct Blob
{
    Consumer consumer;

    void Take(DataValue& value) { consumer(value.bytes); }
};

// Visits every element of an array (or a binary set) with the child.
template <class Child>
struct Each
{
    Child* child;

    template <ArrayValue A>
    void Take(A& array)
    {
        array.VisitEach(*child);
    }
};

// Deduction guides: clang does not deduce from aggregate initialisation yet.
template <class Child>
Field(Key*, Child*) -> Field<Child>;
template <class Consumer>
TextSink(Consumer) -> TextSink<Consumer>;
template <class Child>
Embedded(Child*) -> Embedded<Child>;
template <class Consumer>
Blob(Consumer) -> Blob<Consumer>;
template <class Child>
Each(Child*) -> Each<Child>;

// Whether a node type has a handler for the value type V; a node without one
// rejects the category.
template <class Node, class V>
concept Takes = requires(Node& node, V& value)
{
    node.Take(value);
};

} // namespace PList

#include "plist/detail/binary_list.h"
#include "plist/detail/xml_walk.h"

namespace PList
{

// Decodes the binary form and visits its top-level object with `top`.
template <class Top>
Top& readBinary(const std::uint8_t* bytes, std::size_t size, Top& top)
{
    detail::BinaryList list(bytes, size);
    list.VisitTop(top);
    return top;
}

// Parses and validates the XML form and visits the root's value with `top`.
template <class Top>
Top& readXml(const std::uint8_t* bytes, std::size_t size, Top& top)
{
    const detail::XmlDocument document(bytes, size);
    detail::VisitXml(document, document.Value(), top);
    return top;
}

// Tries the binary form, then the XML form when the bytes are not a binary
// list. Leaves filled by the binary attempt are not reset.
template <class Top>
Top& read(const std::uint8_t* bytes, std::size_t size, Top& top)
{
    if (!detail::HasBinaryHeader(bytes, size)) {
        // The binary attempt would raise ListException at once; XML
        // documents are common enough to skip the throw.
        return readXml(bytes, size, top);
    }
    try {
        return readBinary(bytes, size, top);
    } catch (const ListException&) {
        // Not the binary form (possibly deep inside a nested list): try XML.
    }
    return readXml(bytes, size, top);
}

} // namespace PList
