// The plain shape read in one pass. Setting up and running libxml2 costs
// more than a small record holds, and records are nearly all of this shape.
// The shape is kept narrow on purpose, so that what libxml2 would do with it
// is plain: only ASCII (no encoding or character checks to repeat), no
// carriage return (no end-of-line handling), no "&" (no references), no
// comment, instruction or CDATA, no attribute but the root's version, no
// white space inside a tag (lines stay those of each tag's "<"), and no text
// of white space alone in a string or key (which libxml2's blank-text rules
// may drop). Everything else, and every invalid document, declines.
#include "xml_plain.h"

#include "xml_builder.h"
#include "xml_lexical.h"

#include <array>
#include <cstring>
#include <string_view>

namespace PList::detail
{
namespace
{
// The declarations and document types of the plist writers, byte for byte.
constexpr std::array<std::string_view, 3> kDeclarations = {
    R"(<?xml version="1.0" encoding="UTF-8"?>)", R"(<?xml version="1.0" encoding="utf-8"?>)",
    R"(<?xml version="1.0"?>)"};
constexpr std::array<std::string_view, 2> kDocumentTypes = {
    R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" )"
    R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd">)",
    R"(<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" )"
    R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd">)"};

// What a byte of text is to the plain shape: Refused for a reference, a
// control character or anything beyond ASCII.
enum class TextByte : std::uint8_t { Plain, Space, LineFeed, Greater, Refused };
constexpr auto kTextBytes = [] {
    std::array<TextByte, 256> bytes{};
    bytes.fill(TextByte::Refused);
    for (int c = 0x20; c <= 0x7E; ++c) {
        bytes[static_cast<std::size_t>(c)] = TextByte::Plain;
    }
    bytes[' '] = bytes['\t'] = TextByte::Space;
    bytes['\n'] = TextByte::LineFeed;
    bytes['>'] = TextByte::Greater;
    bytes['&'] = TextByte::Refused;
    return bytes;
}();

// Well inside both libxml2's nesting limit and the reader's own.
constexpr std::size_t kMaxDepth = 128;
// Well inside libxml2's limits on one text (with XML_PARSE_HUGE).
constexpr std::size_t kMaxSize = std::size_t{256} << 20;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Room for every node at once. A small document gets a share of its size;
// a large one as many nodes as it has "<", each element having one of its
// own, since a share of the size would be megabytes for a manifest that is
// nearly all one data element.
std::size_t NodeRoom(const std::uint8_t* bytes, std::size_t size)
{
    constexpr std::size_t kSmall = 16384;
    if (size <= kSmall) {
        return size / 32 + 16;
    }
    std::size_t count = 1;
    const auto* end = bytes + size;
    for (const auto* at = bytes; (at = static_cast<const std::uint8_t*>(std::memchr(
                                      at, '<', static_cast<std::size_t>(end - at)))) != nullptr;
         ++at) {
        ++count;
    }
    return count;
}

struct Open
{
    XmlKind kind;
    std::uint8_t state; // plist, array: 1 once a value came; dict: 1 between key and value
    std::uint32_t node;
    std::uint32_t lastChild;
};

class PlainReader
{
public:
    PlainReader(std::string_view bytes, std::vector<XmlNode>& nodes) : m_in(bytes), m_nodes(nodes)
    {}

    bool Read()
    {
        if (!Prolog()) {
            return false;
        }
        while (!m_stack.empty()) {
            SkipSpace();
            if (m_at >= m_in.size() || m_in[m_at] != '<') {
                return false;
            }
            if (!(m_at + 1 < m_in.size() && m_in[m_at + 1] == '/' ? Close() : Element())) {
                return false;
            }
        }
        SkipSpace();
        return m_at == m_in.size();
    }

private:
    bool Take(std::string_view expected)
    {
        if (m_in.substr(m_at, expected.size()) != expected) {
            return false;
        }
        m_at += expected.size();
        return true;
    }

    template <std::size_t N>
    bool TakeAny(const std::array<std::string_view, N>& choices)
    {
        for (const std::string_view choice : choices) {
            if (Take(choice)) {
                return true;
            }
        }
        return false;
    }

    void SkipSpace()
    {
        for (; m_at < m_in.size() && IsSpace(m_in[m_at]); ++m_at) {
            m_line += m_in[m_at] == '\n' ? 1 : 0;
        }
    }

    bool Prolog()
    {
        // A declaration stands first or not at all.
        TakeAny(kDeclarations);
        SkipSpace();
        if (TakeAny(kDocumentTypes)) {
            SkipSpace();
        }
        if (!Take("<plist>") && !Take(R"(<plist version="1.0">)")) {
            return false;
        }
        m_nodes.emplace_back().kind = XmlKind::Plist;
        m_nodes.back().line = m_line;
        m_stack.push_back({XmlKind::Plist, 0, 0, 0});
        return true;
    }

    // A start tag "<name>" or "<name/>" of a plist element.
    bool Element()
    {
        ++m_at;
        const std::size_t nameEnd = m_in.find_first_of("/>", m_at);
        if (nameEnd == std::string_view::npos) {
            return false;
        }
        const std::string_view name = m_in.substr(m_at, nameEnd - m_at);
        const bool empty = m_in[nameEnd] == '/';
        m_at = nameEnd + (empty ? 1 : 0);
        if (!Take(">")) {
            return false;
        }
        XmlKind kind = XmlKind::Other;
        for (std::size_t i = 0; i < kElementNames.size(); ++i) {
            if (kElementNames[i] == name) {
                kind = static_cast<XmlKind>(i);
            }
        }
        if (kind == XmlKind::Other || kind == XmlKind::Plist || !Admit(m_stack.back(), kind)) {
            return false;
        }
        const auto index = static_cast<std::uint32_t>(m_nodes.size());
        XmlNode& node = m_nodes.emplace_back();
        node.kind = kind;
        node.line = m_line;
        Open& parent = m_stack.back();
        (parent.lastChild != 0 ? m_nodes[parent.lastChild].next : m_nodes[parent.node].firstChild) =
            index;
        parent.lastChild = index;
        switch (kind) {
        case XmlKind::Array:
        case XmlKind::Dict:
            if (!empty) {
                if (m_stack.size() >= kMaxDepth) {
                    return false;
                }
                m_stack.push_back({kind, 0, index, 0});
            }
            return true;
        case XmlKind::True:
        case XmlKind::False:
            return empty || Take(kind == XmlKind::True ? "</true>" : "</false>");
        default:
            return TextElement(index, name, empty);
        }
    }

    // The parent takes an element of this kind next.
    static bool Admit(Open& parent, XmlKind kind)
    {
        const bool value = kind != XmlKind::Key;
        switch (parent.kind) {
        case XmlKind::Dict:
            if (value != (parent.state == 1)) {
                return false;
            }
            parent.state = value ? 0 : 1;
            return true;
        case XmlKind::Plist:
            if (!value || parent.state != 0) {
                return false;
            }
            parent.state = 1;
            return true;
        default:
            return value;
        }
    }

    // The text of a string, key, data, integer, real or date up to its end
    // tag, checked as the schema checks it.
    bool TextElement(std::uint32_t index, std::string_view name, bool empty)
    {
        std::string_view value = m_in.substr(m_at, 0);
        if (!empty) {
            const std::size_t end = m_in.find('<', m_at);
            if (end == std::string_view::npos) {
                return false;
            }
            value = m_in.substr(m_at, end - m_at);
            bool blank = true;
            for (std::size_t i = 0; i < value.size(); ++i) {
                switch (kTextBytes[static_cast<unsigned char>(value[i])]) {
                case TextByte::Plain:
                    blank = false;
                    break;
                case TextByte::Space:
                    break;
                case TextByte::LineFeed:
                    ++m_line;
                    break;
                case TextByte::Greater: // "]]>" may not stand in text
                    if (i >= 2 && value[i - 1] == ']' && value[i - 2] == ']') {
                        return false;
                    }
                    blank = false;
                    break;
                case TextByte::Refused:
                    return false;
                }
            }
            m_at = end;
            if (blank && !value.empty()) {
                return false;
            }
            if (!Take("</") || !Take(name) || !Take(">")) {
                return false;
            }
        }
        XmlNode& node = m_nodes[index];
        switch (node.kind) {
        case XmlKind::Integer:
            return IsXsInteger(value);
        case XmlKind::Real:
            return IsXsDouble(value);
        case XmlKind::Date:
            return IsXsDateOrDateTime(value);
        case XmlKind::Data:
            if (!IsXsBase64Binary(value)) {
                return false;
            }
            break;
        default:
            break;
        }
        node.textBegin = static_cast<std::uint32_t>(value.data() - m_in.data());
        node.textSize = static_cast<std::uint32_t>(value.size());
        return true;
    }

    // An end tag "</name>" of the element open last.
    bool Close()
    {
        const Open& open = m_stack.back();
        if ((open.kind == XmlKind::Plist && open.state == 0) ||
            (open.kind == XmlKind::Dict && open.state == 1)) {
            return false;
        }
        if (!Take("</") || !Take(kElementNames[static_cast<std::size_t>(open.kind)]) ||
            !Take(">")) {
            return false;
        }
        m_stack.pop_back();
        return true;
    }

    std::string_view m_in;
    std::size_t m_at = 0;
    std::uint32_t m_line = 1;
    std::vector<XmlNode>& m_nodes;
    std::vector<Open> m_stack;
};
} // namespace

bool ReadPlainXml(const std::uint8_t* bytes, std::size_t size, std::vector<XmlNode>& nodes)
{
    if (size > kMaxSize) {
        return false;
    }
    nodes.reserve(NodeRoom(bytes, size));
    PlainReader reader(std::string_view(reinterpret_cast<const char*>(bytes), size), nodes);
    return reader.Read();
}

} // namespace PList::detail
