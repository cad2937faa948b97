// The XML property-list reader: libxml2 tokenizes (encodings, entities, the
// document type, positions) and hands its SAX2 events to a Builder, which
// checks them against the plist grammar as they come, the way libxml2's XML
// Schema validator judged the same events (same decisions, same messages,
// same positions), and keeps the little a walk needs.
#include "plist/plist.h"
#include "xml_errors.h"
#include "xml_lexical.h"
#include "xml_limits.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <memory>
#include <optional>
#include <string>

namespace PList::detail
{
namespace
{
constexpr std::array<std::string_view, 11> kNames = {
    "array", "data", "date", "dict", "real", "integer", "string", "true", "false", "key", "plist"};

constexpr const char* kValues =
    "Expected is one of ( array, data, date, dict, real, integer, string, true, false ).";
constexpr const char* kKeyExpected = "Expected is ( key ).";
constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// What an element may hold: elements only (plist, array, dict), nothing
// (true, false), or text (the rest).
enum class Content { Elements, Empty, Text };

Content ContentOf(XmlKind kind)
{
    switch (kind) {
    case XmlKind::Array:
    case XmlKind::Dict:
    case XmlKind::Plist: return Content::Elements;
    case XmlKind::True:
    case XmlKind::False: return Content::Empty;
    default: return Content::Text;
    }
}

bool IsValueKind(XmlKind kind) { return kind != XmlKind::Key && kind != XmlKind::Plist && kind != XmlKind::Other; }

std::string_view View(const xmlChar* text)
{
    return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The element a name stands for: one of the plist elements, in no namespace.
XmlKind KindOf(const xmlChar* localName, const xmlChar* uri)
{
    if (uri != nullptr) {
        return XmlKind::Other;
    }
    const std::string_view name = View(localName);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) {
            return static_cast<XmlKind>(i);
        }
    }
    return XmlKind::Other;
}

// A name as libxml2's validator quotes it: {namespace}local.
std::string Qualified(const xmlChar* localName, const xmlChar* uri)
{
    std::string name;
    if (uri != nullptr) {
        name.append("{").append(View(uri)).append("}");
    }
    name.append(View(localName));
    return name;
}

bool IsBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// A value quoted in a message; past this much, the message is cut anyway.
std::string_view Quoted(std::string_view value) { return value.substr(0, 1200); }

// An open element.
struct Frame
{
    XmlKind kind;
    std::uint8_t state = 0;      // plist, array: 1 once a value came; dict: 1 between key and value
    std::uint32_t node = 0;
    std::uint32_t lastChild = 0; // elements: the last child node kept
    // String and key: the children libxml2's tree builder would have made
    // so far, which decide whether it keeps a run of white space.
    bool anyChild = false;
    bool firstIsText = false;
    bool lastIsText = false;
    int space = -1; // the parser's xml:space state for the element, as the tree builder left it
    std::size_t textBegin = 0;   // string, key, data: in the document's text; others: in scratch
};

// The SAX user's side of one parse.
class Builder
{
public:
    Builder(FirstError& first, std::vector<XmlNode>& nodes, std::string& text)
        : m_first(first), m_nodes(nodes), m_text(text)
    {
    }

    static void Install(xmlSAXHandler& sax)
    {
        sax.startElementNs = StartElement;
        sax.endElementNs = EndElement;
        sax.startElement = nullptr;
        sax.endElement = nullptr;
        sax.characters = Characters;
        // Not the same handler as characters: the parser places a run of
        // white space differently when they differ (as they did for the
        // schema validator), and positions must stay the same.
        sax.ignorableWhitespace = Whitespace;
        sax.cdataBlock = CData;
        sax.comment = Comment;
        sax.processingInstruction = Instruction;
        sax.reference = Reference;
    }

    bool Failed() const { return m_failed; }
    bool Complete() const { return m_rootClosed; }

private:
    static Builder& Of(void* context)
    {
        return *static_cast<Builder*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }

    static void StartElement(void* context, const xmlChar* localName, const xmlChar* /*prefix*/,
                             const xmlChar* uri, int /*namespaceCount*/,
                             const xmlChar** /*namespaces*/, int attributeCount,
                             int /*defaultedCount*/, const xmlChar** attributes)
    {
        Builder& b = Of(context);
        if (!b.m_failed) {
            b.Start(static_cast<xmlParserCtxtPtr>(context), localName, uri, attributeCount,
                    attributes);
        }
    }
    static void EndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        Builder& b = Of(context);
        if (!b.m_failed) {
            b.End();
        }
    }
    static void Characters(void* context, const xmlChar* text, int length)
    {
        Builder& b = Of(context);
        if (!b.m_failed) {
            b.Text(static_cast<xmlParserCtxtPtr>(context), text, length, false);
        }
    }
    static void Whitespace(void* context, const xmlChar* text, int length)
    {
        Characters(context, text, length);
    }
    static void CData(void* context, const xmlChar* text, int length)
    {
        Builder& b = Of(context);
        if (!b.m_failed) {
            b.Text(static_cast<xmlParserCtxtPtr>(context), text, length, true);
        }
    }
    static void Comment(void* context, const xmlChar*)
    {
        Builder& b = Of(context);
        if (!b.m_failed) {
            b.Other();
        }
    }
    static void Instruction(void* context, const xmlChar*, const xmlChar*) { Comment(context, nullptr); }
    static void Reference(void* context, const xmlChar*) { Comment(context, nullptr); }

    void Fail(std::string reason)
    {
        RecordAt(m_first, ParserOffset(m_first), std::move(reason));
        m_failed = true;
        xmlStopParser(m_first.parser);
    }

    std::string ElementPrefix(XmlKind kind) const
    {
        return "Element '" + std::string(kNames[static_cast<std::size_t>(kind)]) + "': ";
    }

    void Start(xmlParserCtxtPtr parser, const xmlChar* localName, const xmlChar* uri,
               int attributeCount, const xmlChar** attributes)
    {
        const XmlKind kind = KindOf(localName, uri);
        if (m_stack.empty()) {
            if (kind == XmlKind::Other || m_rootClosed) {
                Fail("Element '" + Qualified(localName, uri) +
                     "': No matching global declaration available for the validation root.");
                return;
            }
        } else if (!Admit(m_stack.back(), kind, localName, uri)) {
            return;
        }
        if (!CheckAttributes(kind, attributeCount, attributes)) {
            return;
        }
        const auto index = static_cast<std::uint32_t>(m_nodes.size());
        XmlNode& node = m_nodes.emplace_back();
        node.kind = kind;
        node.line = static_cast<std::uint32_t>(std::clamp(parser->input->line, 0, 65535));
        if (!m_stack.empty()) {
            Link(m_stack.back(), index);
        }
        Frame& frame = m_stack.emplace_back(Frame{kind});
        frame.node = index;
        frame.space = parser->space != nullptr ? *parser->space : 1;
        if (kind == XmlKind::String || kind == XmlKind::Key || kind == XmlKind::Data) {
            frame.textBegin = m_text.size();
        } else {
            m_scratch.clear();
        }
    }

    void Link(Frame& parent, std::uint32_t index)
    {
        if (parent.lastChild != 0) {
            m_nodes[parent.lastChild].next = index;
        } else {
            m_nodes[parent.node].firstChild = index;
        }
        parent.lastChild = index;
    }

    // The parent's content model takes a child element, or the first error.
    bool Admit(Frame& parent, XmlKind kind, const xmlChar* localName, const xmlChar* uri)
    {
        const auto unexpected = [&] {
            return "Element '" + Qualified(localName, uri) + "': This element is not expected.";
        };
        switch (ContentOf(parent.kind)) {
        case Content::Text:
            Fail(ElementPrefix(parent.kind) +
                 "Element content is not allowed, because the type definition is simple.");
            return false;
        case Content::Empty:
            Fail(ElementPrefix(parent.kind) +
                 "Element content is not allowed, because the content type is empty.");
            return false;
        case Content::Elements: break;
        }
        if (parent.kind == XmlKind::Dict && parent.state == 0) {
            if (kind != XmlKind::Key) {
                Fail(unexpected() + " " + kKeyExpected);
                return false;
            }
            parent.state = 1;
            return true;
        }
        // libxml2 lists what it expects only where no value came yet: at
        // the start of a plist or an array, and after a key.
        if (parent.kind == XmlKind::Plist && parent.state == 1) {
            Fail(unexpected());
            return false;
        }
        if (!IsValueKind(kind)) {
            Fail(parent.kind == XmlKind::Array && parent.state == 1 ? unexpected()
                                                                    : unexpected() + " " + kValues);
            return false;
        }
        parent.state = parent.kind == XmlKind::Dict ? 0 : 1;
        return true;
    }

    // xsi:nil first, then the version's value, then attributes not allowed,
    // in the order libxml2's validator reports them.
    bool CheckAttributes(XmlKind kind, int count, const xmlChar** attributes)
    {
        if (count == 0) {
            return true;
        }
        const auto value = [](const xmlChar** a) {
            return std::string_view(reinterpret_cast<const char*>(a[3]),
                                    static_cast<std::size_t>(a[4] - a[3]));
        };
        for (int i = 0; i < count; ++i) {
            const xmlChar** a = attributes + 5 * i;
            if (View(a[2]) == kXsiNamespace && View(a[0]) == "nil") {
                if (!IsXsBoolean(value(a))) {
                    Fail(ElementPrefix(kind).substr(0, ElementPrefix(kind).size() - 2) +
                         ", attribute '{" + std::string(kXsiNamespace) + "}nil': '" +
                         std::string(value(a)) +
                         "' is not a valid value of the atomic type 'xs:boolean'.");
                } else {
                    Fail(ElementPrefix(kind) + "The element is not 'nillable'.");
                }
                return false;
            }
        }
        const std::string element = ElementPrefix(kind).substr(0, ElementPrefix(kind).size() - 2);
        const auto isVersion = [kind](const xmlChar** a) {
            return kind == XmlKind::Plist && a[2] == nullptr && View(a[0]) == "version";
        };
        for (int i = 0; i < count; ++i) {
            const xmlChar** a = attributes + 5 * i;
            if (isVersion(a) && value(a) != "1.0") {
                Fail(element + ", attribute 'version': [facet 'enumeration'] The value '" +
                     std::string(Quoted(value(a))) + "' is not an element of the set {'1.0'}.");
                return false;
            }
        }
        for (int i = 0; i < count; ++i) {
            const xmlChar** a = attributes + 5 * i;
            if (isVersion(a)) {
                continue;
            }
            if (View(a[2]) == kXsiNamespace) {
                const std::string_view name = View(a[0]);
                if (name == "type" || name == "schemaLocation" ||
                    name == "noNamespaceSchemaLocation") {
                    continue;
                }
            }
            const std::string name = Qualified(a[0], a[2]);
            Fail(element + ", attribute '" + name + "': The attribute '" + name +
                 "' is not allowed.");
            return false;
        }
        return true;
    }

    void End()
    {
        Frame& frame = m_stack.back();
        const XmlKind kind = frame.kind;
        if ((kind == XmlKind::Plist && frame.state == 0) ||
            (kind == XmlKind::Dict && frame.state == 1)) {
            Fail(ElementPrefix(kind) + "Missing child element(s). " + kValues);
            return;
        }
        std::string_view value;
        bool valid = true;
        const char* type = nullptr;
        switch (kind) {
        case XmlKind::Integer:
            value = m_scratch;
            valid = IsXsInteger(value);
            type = "the atomic type 'xs:integer'";
            break;
        case XmlKind::Real:
            value = m_scratch;
            valid = IsXsDouble(value);
            type = "the atomic type 'xs:double'";
            break;
        case XmlKind::Date:
            value = m_scratch;
            valid = IsXsDateOrDateTime(value);
            type = "the local union type";
            break;
        case XmlKind::Data:
            value = std::string_view(m_text).substr(frame.textBegin);
            valid = IsXsBase64Binary(value);
            type = "the atomic type 'xs:base64Binary'";
            break;
        default: break;
        }
        if (!valid) {
            Fail(ElementPrefix(kind) + "'" + std::string(Quoted(value)) +
                 "' is not a valid value of " + type + ".");
            return;
        }
        if (kind == XmlKind::String || kind == XmlKind::Key || kind == XmlKind::Data) {
            XmlNode& node = m_nodes[frame.node];
            node.textBegin = static_cast<std::uint32_t>(frame.textBegin);
            node.textSize = static_cast<std::uint32_t>(m_text.size() - frame.textBegin);
        }
        m_stack.pop_back();
        m_rootClosed = m_stack.empty();
    }

    void Text(xmlParserCtxtPtr parser, const xmlChar* bytes, int length, bool cdata)
    {
        if (m_stack.empty()) {
            return;
        }
        Frame& frame = m_stack.back();
        const std::string_view text(reinterpret_cast<const char*>(bytes),
                                    static_cast<std::size_t>(std::max(length, 0)));
        switch (ContentOf(frame.kind)) {
        case Content::Elements:
            if (cdata || !IsBlank(text)) {
                Fail(ElementPrefix(frame.kind) +
                     "Character content other than whitespace is not allowed because the "
                     "content type is 'element-only'.");
            }
            return;
        case Content::Empty:
            Fail(ElementPrefix(frame.kind) +
                 "Character content is not allowed, because the content type is empty.");
            return;
        case Content::Text: break;
        }
        switch (frame.kind) {
        case XmlKind::String:
        case XmlKind::Key:
            if (cdata) {
                m_text.append(text);
                frame.anyChild = true;
                frame.lastIsText = false;
            } else if (TreeKeeps(parser, frame, text)) {
                m_text.append(text);
                frame.firstIsText = frame.firstIsText || !frame.anyChild;
                frame.anyChild = true;
                frame.lastIsText = true;
            }
            return;
        case XmlKind::Data: m_text.append(text); return;
        default: m_scratch.append(text); return;
        }
    }

    // Whether libxml2's tree builder, asked to drop blank text, would have
    // kept this run of character data in a string or key element. Its
    // parser asks (areBlanks) about the runs it reads from the document, not
    // about the text of references: a run of white space is dropped when
    // the element's xml:space state is "not yet seen text" (-1), the
    // document type declares the element without text, or else no text
    // child came before it and markup other than the end tag follows.
    // Once it keeps a run it asks, the state becomes "seen text" (-2).
    // Reading without a tree, the parser keeps every run, so the state is
    // followed here, in the frame.
    bool TreeKeeps(xmlParserCtxtPtr parser, Frame& frame, std::string_view text) const
    {
        const xmlParserInputPtr input = parser->input;
        if (parser != m_first.parser || input == nullptr || input->cur == nullptr) {
            return true; // the text of an entity, parsed apart
        }
        const auto* begin = reinterpret_cast<const xmlChar*>(text.data());
        const xmlChar* end = begin + text.size();
        const bool inInput = begin >= input->base && end <= input->end;
        if (inInput ? end != input->cur : EndsWithReference(input)) {
            // Read in place without asking, or a reference's text.
            return true;
        }
        if (AskTree(parser, frame, text)) {
            if (frame.space == -1) {
                frame.space = -2;
            }
            return true;
        }
        return false;
    }

    // areBlanks: false when the tree builder takes the run for indentation.
    bool AskTree(xmlParserCtxtPtr parser, const Frame& frame, std::string_view text) const
    {
        if (frame.space == 1 || frame.space == -2 || !IsBlank(text)) {
            return true;
        }
        if (parser->myDoc != nullptr) {
            const std::string name(kNames[static_cast<std::size_t>(frame.kind)]);
            const int mixed =
                xmlIsMixedElement(parser->myDoc, reinterpret_cast<const xmlChar*>(name.c_str()));
            if (mixed == 0) {
                return false;
            }
            if (mixed == 1) {
                return true;
            }
        }
        const xmlChar* raw = parser->input->cur;
        if (raw[0] != '<' && raw[0] != '\r') {
            return true;
        }
        if (!frame.anyChild) {
            return raw[0] == '<' && raw[1] == '/';
        }
        return frame.lastIsText || frame.firstIsText;
    }

    // Whether the input just read a character or entity reference ("&...;"),
    // whose text the parser hands on from a buffer of its own.
    static bool EndsWithReference(const xmlParserInputPtr input)
    {
        const xmlChar* at = input->cur;
        if (at == input->base || at[-1] != ';') {
            return false;
        }
        --at;
        for (int n = 0; at > input->base && n < 256; ++n) {
            const xmlChar c = *--at;
            if (c == '&') {
                return true;
            }
            if (c == ';' || c == '<' || c == '>' || c == ' ' || c == '\n' || c == '\t' ||
                c == '\r') {
                return false;
            }
        }
        return false;
    }

    // A comment, processing instruction or unresolved entity reference.
    void Other()
    {
        if (m_stack.empty()) {
            return;
        }
        Frame& frame = m_stack.back();
        if (ContentOf(frame.kind) == Content::Elements) {
            const auto index = static_cast<std::uint32_t>(m_nodes.size());
            m_nodes.emplace_back().kind = XmlKind::Other;
            Link(frame, index);
        }
        frame.anyChild = true;
        frame.lastIsText = false;
    }

    FirstError& m_first;
    std::vector<XmlNode>& m_nodes;
    std::string& m_text;
    std::string m_scratch; // the text of an integer, real or date
    std::vector<Frame> m_stack;
    bool m_failed = false;
    bool m_rootClosed = false;
};

struct ParserDeleter
{
    void operator()(xmlParserCtxt* p) const
    {
        xmlFreeDoc(p->myDoc);
        p->myDoc = nullptr;
        xmlFreeParserCtxt(p);
    }
};

// No XML_PARSE_NOCDATA: CDATA sections are text like any other.
// XML_PARSE_NOENT: entities are expanded while parsing, where ParseLimits
// bounds the expansion. External entities still go to the refusing loader
// and are never loaded.
// XML_PARSE_HUGE: one text node may pass ten million characters; the bounds
// that this lifts besides are ParseLimits' (see there).
// XML_PARSE_NOBLANKS: kept for the positions and text it gives (see
// Builder::TreeKeeps).
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                              XML_PARSE_NOWARNING | XML_PARSE_NOENT | XML_PARSE_HUGE;

// Base64 digit values; kSpace for the white space allowed between groups,
// kEnd for the padding that ends the data, kInvalid for anything else.
constexpr std::int16_t kSpace = -1;
constexpr std::int16_t kEnd = -2;
constexpr std::int16_t kInvalid = -3;
constexpr auto kBase64Digits = [] {
    std::array<std::int16_t, 256> digits{};
    digits.fill(kInvalid);
    for (const unsigned char space : {' ', '\t', '\n', '\r'}) {
        digits[space] = kSpace;
    }
    for (int i = 0; i < 26; ++i) {
        digits['A' + i] = static_cast<std::int16_t>(i);
        digits['a' + i] = static_cast<std::int16_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) {
        digits['0' + i] = static_cast<std::int16_t>(52 + i);
    }
    digits['+'] = 62;
    digits['/'] = 63;
    digits['='] = kEnd;
    return digits;
}();

// The decoded bytes, or nothing when the text holds a byte that is neither a
// digit, padding nor white space before the padding. The schema's lexical
// check ignores such bytes (libxml2 passes "!!!!"); a data value the chain
// reads is held to this stricter rule.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text)
{
    // Every 4 digits make at most 3 bytes.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::uint8_t* out = bytes.data();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::uint32_t group = 0;
    int bits = 0;
    std::size_t i = 0;
    while (i < size) {
        // Four digits in a row from a group boundary make three bytes at
        // once; at a boundary the bits kept from before play no part.
        if (bits == 0 && size - i >= 4) {
            const int a = kBase64Digits[in[i]], b = kBase64Digits[in[i + 1]],
                      c = kBase64Digits[in[i + 2]], d = kBase64Digits[in[i + 3]];
            if ((a | b | c | d) >= 0) {
                const auto four = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
                out[0] = static_cast<std::uint8_t>(four >> 16);
                out[1] = static_cast<std::uint8_t>(four >> 8);
                out[2] = static_cast<std::uint8_t>(four);
                out += 3;
                i += 4;
                continue;
            }
        }
        const int value = kBase64Digits[in[i++]];
        if (value == kInvalid) {
            return std::nullopt;
        }
        if (value == kEnd) {
            break;
        }
        if (value == kSpace) {
            continue;
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<std::uint8_t>(group >> bits);
        }
    }
    bytes.resize(static_cast<std::size_t>(out - bytes.data()));
    return bytes;
}
} // namespace

XmlDocument::XmlDocument(const std::uint8_t* bytes, std::size_t size)
    : m_bytes(bytes), m_size(size), m_crEndsLines(false)
{
    if (size == 0) {
        ThrowListAt(0, "Document is empty");
    }
    if (size > static_cast<std::size_t>(INT_MAX)) {
        ThrowListAt(0, "Document is too large for the XML parser");
    }
    // Parsed in place, unless its line ends are made LF first (see
    // WithLineFeeds); error offsets are mapped back to the caller's bytes.
    const std::optional<std::string> withLineFeeds = WithLineFeeds(bytes, size);
    m_crEndsLines = withLineFeeds.has_value();
    FirstError first;
    first.bytes =
        withLineFeeds ? reinterpret_cast<const std::uint8_t*>(withLineFeeds->data()) : bytes;
    first.size = withLineFeeds ? withLineFeeds->size() : size;
    const ScopedHooks hooks(&first, RecordError);

    std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(xmlCreateMemoryParserCtxt(
        reinterpret_cast<const char*>(first.bytes), static_cast<int>(first.size)));
    if (!parser || parser->sax == nullptr) {
        throw XmlError(XmlError::Code::ParserSetup, "cannot set up the XML parser");
    }
    first.parser = parser.get();
    xmlCtxtUseOptions(parser.get(), kParseOptions);
    // The text kept is at most the document's (entities aside), and an
    // element takes a few bytes at least: one allocation each, as a rule.
    m_text.reserve(first.size);
    m_nodes.reserve(first.size / 32 + 16);
    Builder builder(first, m_nodes, m_text);
    Builder::Install(*parser->sax);
    parser->_private = &builder;
    const ParseLimits limits(parser.get(), RecordOverrun, &first);
    if (!limits.Hooked()) {
        throw XmlError(XmlError::Code::ParserSetup, "cannot set up the XML parser");
    }
    xmlParseDocument(parser.get());

    const bool valid = parser->wellFormed != 0 && !first.seen && parser->myDoc != nullptr &&
                       builder.Complete();
    if (!valid) {
        const std::uint64_t offset =
            withLineFeeds ? OffsetBeforeLineFeeds(bytes, size, first.offset) : first.offset;
        ThrowListAt(offset, "%s",
                    first.seen ? first.reason.c_str() : "Document is not a valid plist");
    }
}

XmlDocument::~XmlDocument() = default;

const XmlNode* XmlDocument::Value() const
{
    const XmlNode& root = m_nodes.front();
    if (root.kind != XmlKind::Plist) {
        const std::string tag(ElementName(&root));
        Throw("root tag should be plist, not %s", tag.c_str());
    }
    return RequireElement(FirstChild(&root));
}

const XmlNode* RequireElement(const XmlNode* node)
{
    if (node == nullptr || node->kind == XmlKind::Other) {
        throw XmlError(XmlError::Code::MissingElement, "missing element");
    }
    return node;
}

std::string_view ElementName(const XmlNode* element)
{
    return kNames[static_cast<std::size_t>(element->kind)];
}

std::u16string XmlDocument::ElementText(const XmlNode* element) const
{
    return FromUtf8(Text(element));
}

bool XmlDocument::KeyMatches(const XmlNode* keyElement, Key& key) const
{
    const std::string_view text = Text(keyElement);
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool equal;
    if (ascii) {
        // UTF-16 of ASCII is the bytes themselves.
        equal = text.size() == key.length &&
                (key.length == 0 || std::memcmp(text.data(), key.text, key.length) == 0);
    } else {
        const std::u16string wide = FromUtf8(text);
        equal = wide.size() == key.length;
        for (std::size_t i = 0; equal && i < wide.size(); ++i) {
            equal = wide[i] == static_cast<unsigned char>(key.text[i]);
        }
    }
    key.found = equal;
    return equal;
}

std::vector<std::uint8_t> XmlDocument::ElementBytes(const XmlNode* element) const
{
    std::optional<std::vector<std::uint8_t>> bytes = DecodeBase64(Text(element));
    if (!bytes) {
        ThrowListAt(OffsetOfLine(m_bytes, m_size, static_cast<int>(element->line), 1,
                                 m_crEndsLines),
                    "invalid Base64 data in element data");
    }
    return std::move(*bytes);
}

} // namespace PList::detail
