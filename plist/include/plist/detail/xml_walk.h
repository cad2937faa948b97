// Walk of a parsed and validated XML property list along a schema chain.
//
// libxml2 stays behind a handful of accessors over an opaque node type, so
// that users of the reader need not see its headers.
#pragma once

#include "plist/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace PList::detail
{

struct XmlNode; // a libxml2 xmlNode

// Children in document order, comments included; white-space-only text is
// passed over, as the parser is asked to drop it.
const XmlNode* FirstChild(const XmlNode* node);
const XmlNode* NextSibling(const XmlNode* node);
// The node itself when it is an element; XmlError (missing element) otherwise.
const XmlNode* RequireElement(const XmlNode* node);
std::string_view ElementName(const XmlNode* element);
std::u16string ElementText(const XmlNode* element);
// The Base64-decoded content of a "data" element.
std::vector<std::uint8_t> ElementBytes(const XmlNode* element);
bool KeyMatches(const XmlNode* keyElement, Key& key);

// A parsed document that passed validation. Throws ListException with the
// parser's byte offset and reason when the bytes do not load or validate.
class XmlDocument
{
public:
    XmlDocument(const std::uint8_t* bytes, std::size_t size);
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // The root's value: checks that the root is "plist" and returns its
    // first child as an element.
    const XmlNode* Value() const;

private:
    void* m_document;
};

template <class Node>
void VisitXml(const XmlNode* node, Node& schema);

struct XmlArray
{
    using IsArray = void;
    const XmlNode* element;

    template <class Child>
    void VisitEach(Child& child)
    {
        for (const XmlNode* item = FirstChild(element); item != nullptr; item = NextSibling(item)) {
            VisitXml(item, child);
        }
    }
};

struct XmlDict
{
    using IsDict = void;
    const XmlNode* element;

    // Children pair up as key, value; an odd last child is ignored.
    template <class Child>
    void VisitValue(Key& key, Child& child)
    {
        for (const XmlNode* k = FirstChild(element); k != nullptr;) {
            const XmlNode* v = NextSibling(k);
            if (v == nullptr) {
                return;
            }
            const XmlNode* keyElement = RequireElement(k);
            const XmlNode* valueElement = RequireElement(v);
            if (ElementName(keyElement) != "key") {
                const std::string name(ElementName(keyElement));
                Throw("key tag unexpected: %s", name.c_str());
            }
            if (KeyMatches(keyElement, key)) {
                VisitXml(valueElement, child);
                return;
            }
            k = NextSibling(v);
        }
    }
};

template <class Node>
void VisitXml(const XmlNode* node, Node& schema)
{
    const XmlNode* element = RequireElement(node);
    const std::string_view name = ElementName(element);
    if constexpr (Takes<Node, XmlDict>) {
        if (name == "dict") {
            XmlDict dict{element};
            schema.Take(dict);
            return;
        }
    }
    if constexpr (Takes<Node, XmlArray>) {
        if (name == "array") {
            XmlArray array{element};
            schema.Take(array);
            return;
        }
    }
    if constexpr (Takes<Node, StringValue>) {
        if (name == "string") {
            const std::u16string text = ElementText(element);
            StringValue value{text};
            schema.Take(value);
            return;
        }
    }
    if constexpr (Takes<Node, DataValue>) {
        if (name == "data") {
            const std::vector<std::uint8_t> bytes = ElementBytes(element);
            DataValue value{bytes};
            schema.Take(value);
            return;
        }
    }
    if constexpr (Takes<Node, BooleanValue>) {
        if (name == "true" || name == "false") {
            BooleanValue value{name == "true"};
            schema.Take(value);
            return;
        }
    }
    const std::string tag(name);
    Throw("object tag unexpected: %s", tag.c_str());
}

} // namespace PList::detail
