// Walk of a parsed and validated XML property list along a schema chain.
//
// The parse keeps only what a walk can look at: the elements (by kind),
// the comments, processing instructions and unresolved entity references
// that stand between them (a walk that meets one where an element must
// stand raises XmlError), and the text of string, key and data elements.
// Text is converted and Base64 decoded only when the chain asks for it.
#pragma once

#include "plist/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace PList::detail
{

// The elements of a valid document; Other for a comment, a processing
// instruction or an entity reference left unresolved.
enum class XmlKind : std::uint8_t {
    Array,
    Data,
    Date,
    Dict,
    Real,
    Integer,
    String,
    True,
    False,
    Key,
    Plist,
    Other
};

struct XmlNode
{
    std::uint32_t next = 0;       // the next sibling's index; 0 for none (0 is the root)
    std::uint32_t firstChild = 0; // likewise
    XmlKind kind = XmlKind::Other;
    std::uint32_t line = 0; // where the start tag ended, as libxml2 counts lines
    // String, key and data: the text in the document's store, which holds
    // less than the document's size (below 2 GiB) plus the bounded entity
    // expansion.
    std::uint32_t textBegin = 0; // in the text store, or in the bytes when read plainly
    std::uint32_t textSize = 0;
};

// How a document is parsed: by its plain shape when it has it, else by
// libxml2; or by libxml2 alone (what the plain reading is compared with).
enum class XmlParsing { PlainFirst, LibxmlOnly };

// A parsed document that passed validation. Throws ListException with the
// parser's byte offset and reason when the bytes do not load or validate.
class XmlDocument
{
public:
    XmlDocument(const std::uint8_t* bytes, std::size_t size,
                XmlParsing parsing = XmlParsing::PlainFirst);
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // The root's value: checks that the root is "plist" and returns its
    // first child as an element.
    const XmlNode* Value() const;

    // Children in document order, comments included.
    const XmlNode* FirstChild(const XmlNode* node) const { return At(node->firstChild); }
    const XmlNode* NextSibling(const XmlNode* node) const { return At(node->next); }
    std::u16string ElementText(const XmlNode* element) const;
    // The Base64-decoded content of a "data" element.
    std::vector<std::uint8_t> ElementBytes(const XmlNode* element) const;
    bool KeyMatches(const XmlNode* keyElement, Key& key) const;

    // What the parse kept: the nodes in document order, the root first;
    // the UTF-8 text of a string, key or data element; whether the plain
    // shape gave them.
    const std::vector<XmlNode>& Nodes() const { return m_nodes; }
    std::string_view Text(const XmlNode* element) const
    {
        // The plain shape's text stands unchanged in the document's bytes.
        const std::string_view store =
            m_plain ? std::string_view(reinterpret_cast<const char*>(m_bytes), m_size)
                    : std::string_view(m_text);
        return store.substr(element->textBegin, element->textSize);
    }
    bool ReadPlainly() const { return m_plain; }

private:
    void ParseWithLibxml(const std::uint8_t* bytes, std::size_t size);
    const XmlNode* At(std::uint32_t index) const { return index != 0 ? &m_nodes[index] : nullptr; }

    std::vector<XmlNode> m_nodes;
    std::string m_text;
    const std::uint8_t* m_bytes;
    std::size_t m_size;
    bool m_crEndsLines;
    bool m_plain = false;
};

// Frees the parser this thread keeps for its next document, so that the next
// document is parsed by a new one.
void ReleaseXmlParser();

// The node itself when it is an element; XmlError (missing element) otherwise.
const XmlNode* RequireElement(const XmlNode* node);
std::string_view ElementName(const XmlNode* element);

template <class Node>
void VisitXml(const XmlDocument& document, const XmlNode* node, Node& schema);

struct XmlArray
{
    using IsArray = void;
    const XmlDocument& document;
    const XmlNode* element;

    template <class Child>
    void VisitEach(Child& child)
    {
        for (const XmlNode* item = document.FirstChild(element); item != nullptr;
             item = document.NextSibling(item)) {
            VisitXml(document, item, child);
        }
    }
};

struct XmlDict
{
    using IsDict = void;
    const XmlDocument& document;
    const XmlNode* element;

    // Children pair up as key, value; an odd last child is ignored.
    template <class Child>
    void VisitValue(Key& key, Child& child)
    {
        for (const XmlNode* k = document.FirstChild(element); k != nullptr;) {
            const XmlNode* v = document.NextSibling(k);
            if (v == nullptr) {
                return;
            }
            const XmlNode* keyElement = RequireElement(k);
            const XmlNode* valueElement = RequireElement(v);
            if (keyElement->kind != XmlKind::Key) {
                const std::string name(ElementName(keyElement));
                Throw("key tag unexpected: %s", name.c_str());
            }
            if (document.KeyMatches(keyElement, key)) {
                VisitXml(document, valueElement, child);
                return;
            }
            k = document.NextSibling(v);
        }
    }
};

template <class Node>
void VisitXml(const XmlDocument& document, const XmlNode* node, Node& schema)
{
    const XmlNode* element = RequireElement(node);
    const XmlKind kind = element->kind;
    if constexpr (Takes<Node, XmlDict>) {
        if (kind == XmlKind::Dict) {
            XmlDict dict{document, element};
            schema.Take(dict);
            return;
        }
    }
    if constexpr (Takes<Node, XmlArray>) {
        if (kind == XmlKind::Array) {
            XmlArray array{document, element};
            schema.Take(array);
            return;
        }
    }
    if constexpr (Takes<Node, StringValue>) {
        if (kind == XmlKind::String) {
            const std::u16string text = document.ElementText(element);
            StringValue value{text};
            schema.Take(value);
            return;
        }
    }
    if constexpr (Takes<Node, DataValue>) {
        if (kind == XmlKind::Data) {
            const std::vector<std::uint8_t> bytes = document.ElementBytes(element);
            DataValue value{bytes};
            schema.Take(value);
            return;
        }
    }
    if constexpr (Takes<Node, BooleanValue>) {
        if (kind == XmlKind::True || kind == XmlKind::False) {
            BooleanValue value{kind == XmlKind::True};
            schema.Take(value);
            return;
        }
    }
    const std::string tag(ElementName(element));
    Throw("object tag unexpected: %s", tag.c_str());
}

} // namespace PList::detail
