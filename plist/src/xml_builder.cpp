// The plist grammar checked on libxml2's SAX2 events as they come: the
// element structure (a root plist with one value, arrays, dicts of key and
// value pairs, empty true and false, text elsewhere), attributes (version),
// and the lexical forms of integer, real, date and data. Each check is made
// in the callback where libxml2's XML Schema validator made it, with its
// message, so that errors stand at the same parser position.
#include "xml_builder.h"

#include "xml_blank_text.h"
#include "xml_lexical.h"

#include <algorithm>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/valid.h>

namespace PList::detail
{
namespace
{
// Appended to an error wherever libxml2 lists the value elements it would accept.
constexpr const char* kValues =
    "Expected is one of ( array, data, date, dict, real, integer, string, true, false ).";
constexpr const char* kKeyExpected = "Expected is ( key ).";
// The namespace of xsi:nil, xsi:type and the schema-location attributes, then the namespace of
// xml:id.
constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// What an element may hold: elements only (plist, array, dict), nothing
// (true, false), or text (the rest).
enum class Content { Elements, Empty, Text };

// Decides which errors Admit and Text give and whether text is collected.
Content ContentOf(XmlKind kind)
{
    switch (kind) {
    case XmlKind::Array:
    case XmlKind::Dict:
    case XmlKind::Plist:
        return Content::Elements;
    case XmlKind::True:
    case XmlKind::False:
        return Content::Empty;
    default:
        return Content::Text;
    }
}

// Every plist element except key and plist itself may stand as a value.
bool IsValueKind(XmlKind kind)
{
    return kind != XmlKind::Key && kind != XmlKind::Plist && kind != XmlKind::Other;
}

std::string_view View(const xmlChar* text)
{
    return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text))
                           : std::string_view();
}

// The element a name stands for: one of the plist elements, in no namespace.
XmlKind KindOf(const xmlChar* localName, const xmlChar* uri)
{
    // Any element in a namespace is foreign. The position in kElementNames is the XmlKind, so that
    // table must follow the enum's order.
    if (uri != nullptr) {
        return XmlKind::Other;
    }
    const std::string_view name = View(localName);
    for (std::size_t i = 0; i < kElementNames.size(); ++i) {
        if (kElementNames[i] == name) {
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

// A value quoted in a message; past this much, the message is cut anyway.
std::string_view Quoted(std::string_view value)
{
    return value.substr(0, 1200);
}

// An open element.
struct Frame
{
    XmlKind kind = XmlKind::Other;
    std::uint8_t state = 0; // plist, array: 1 once a value came; dict: 1 between key and value
    // The index of this element's own node in m_nodes.
    std::uint32_t node = 0;
    // A child always comes after its parent in m_nodes, so index 0 never names a child and means
    // none yet.
    std::uint32_t lastChild = 0; // elements: the last child node kept
    // String and key: the children libxml2's tree builder would have made
    // so far, which decide whether it keeps a run of white space.
    TextChildren children;
    std::size_t textBegin = 0; // string, key, data: in the document's text; others: in scratch
};

} // namespace

// The SAX user's side of one parse.
class XmlBuilder::Impl
{
public:
    // Keeps references to the caller's nodes and text, which must outlive the parse.
    Impl(FirstError& first, std::vector<XmlNode>& nodes, std::string& text)
        : m_first(first), m_nodes(nodes), m_text(text)
    {}

    // Only the namespace-aware element callbacks are set; the older ones are cleared. Comments,
    // processing instructions and references all end in Other.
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
    // The callback context is taken to be the parser context, whose _private XmlBuilder::Install
    // set to this Impl.
    static Impl& Of(void* context)
    {
        return *static_cast<Impl*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }

    // After the first failure every event is dropped, so only the first error is recorded even if
    // the parser delivers more before it stops.
    static void StartElement(void* context, const xmlChar* localName, const xmlChar* /*prefix*/,
                             const xmlChar* uri, int /*namespaceCount*/,
                             const xmlChar** /*namespaces*/, int attributeCount,
                             int /*defaultedCount*/, const xmlChar** attributes)
    {
        Impl& b = Of(context);
        if (!b.m_failed) {
            b.Start(static_cast<xmlParserCtxtPtr>(context), localName, uri, attributeCount,
                    attributes);
        }
    }
    static void EndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        Impl& b = Of(context);
        if (!b.m_failed) {
            b.End();
        }
    }
    static void Characters(void* context, const xmlChar* text, int length)
    {
        Impl& b = Of(context);
        if (!b.m_failed) {
            b.Text(static_cast<xmlParserCtxtPtr>(context), text, length, false);
        }
    }
    // Handled exactly as characters; only registering it as a separate function matters (see
    // Install).
    static void Whitespace(void* context, const xmlChar* text, int length)
    {
        Characters(context, text, length);
    }
    static void CData(void* context, const xmlChar* text, int length)
    {
        Impl& b = Of(context);
        if (!b.m_failed) {
            b.Text(static_cast<xmlParserCtxtPtr>(context), text, length, true);
        }
    }
    static void Comment(void* context, const xmlChar*)
    {
        Impl& b = Of(context);
        if (!b.m_failed) {
            b.Other();
        }
    }
    static void Instruction(void* context, const xmlChar*, const xmlChar*)
    {
        Comment(context, nullptr);
    }
    static void Reference(void* context, const xmlChar*) { Comment(context, nullptr); }

    // Records the reason at the parser's current offset, marks the builder failed and stops the
    // parser.
    void Fail(std::string reason)
    {
        RecordAt(m_first, ParserOffset(m_first), std::move(reason));
        m_failed = true;
        xmlStopParser(m_first.parser);
    }

    // For dict this gives "Element 'dict': ".
    std::string ElementPrefix(XmlKind kind) const
    {
        return "Element '" + std::string(kElementNames[static_cast<std::size_t>(kind)]) + "': ";
    }

    // The order follows the validator's: xml:id first, then the parent's content model or the root
    // declaration, then attributes. Only an element that passes all three gets a node and a frame.
    void Start(xmlParserCtxtPtr parser, const xmlChar* localName, const xmlChar* uri,
               int attributeCount, const xmlChar** attributes)
    {
        if (!CheckXmlId(parser, attributeCount, attributes)) {
            return;
        }
        const XmlKind kind = KindOf(localName, uri);
        if (m_stack.empty()) {
            // A foreign root has no declaration, and neither has any element after the root has
            // closed.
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
        // Line numbers are clamped to 0..65535, so later lines are stored as 65535.
        node.line = static_cast<std::uint32_t>(std::clamp(parser->input->line, 0, 65535));
        if (!m_stack.empty()) {
            Link(m_stack.back(), index);
        }
        Frame& frame = m_stack.emplace_back();
        frame.kind = kind;
        frame.node = index;
        // Holds the xml:space state at the element's start, or 1 when the parser keeps none.
        // TreeKeepsText keeps every run while it is 1 or -2.
        frame.children.space = parser->space != nullptr ? *parser->space : 1;
        // String, key and data text goes straight into the shared m_text from textBegin on.
        // Integer, real and date text builds in m_scratch. Scratch is cleared at every other
        // element start, and text elements admit no child elements, so only the innermost open one
        // collects.
        if (kind == XmlKind::String || kind == XmlKind::Key || kind == XmlKind::Data) {
            frame.textBegin = m_text.size();
        } else {
            m_scratch.clear();
        }
    }

    // Appends to the parent's child list through lastChild, without walking the list.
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
        case Content::Elements:
            break;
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
        // Covers a key, a plist or a foreign element where a value belongs. After an array's first
        // value, the list of expected elements is left out.
        if (!IsValueKind(kind)) {
            Fail(parent.kind == XmlKind::Array && parent.state == 1 ? unexpected()
                                                                    : unexpected() + " " + kValues);
            return false;
        }
        parent.state = parent.kind == XmlKind::Dict ? 0 : 1;
        return true;
    }

    // libxml2's tree builder checked an xml:id's value before the schema
    // validator saw the element, and placed its error by line and column.
    bool CheckXmlId(xmlParserCtxtPtr parser, int count, const xmlChar** attributes)
    {
        for (int i = 0; i < count; ++i) {
            const xmlChar** a = attributes + 5 * i;
            if (View(a[2]) != kXmlNamespace || View(a[0]) != "id") {
                continue;
            }
            const std::string value(reinterpret_cast<const char*>(a[3]),
                                    static_cast<std::size_t>(a[4] - a[3]));
            if (xmlValidateNCName(reinterpret_cast<const xmlChar*>(value.c_str()), 1) != 0) {
                const xmlParserInputPtr input = parser->input;
                RecordAt(m_first,
                         OffsetOfLine(m_first.bytes, m_first.size, input->line, input->col),
                         "xml:id : attribute value " + value + " is not an NCName");
                m_failed = true;
                xmlStopParser(m_first.parser);
                return false;
            }
        }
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
                // A valid boolean still fails because no element is nillable; an invalid one fails
                // on its type first.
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
        // The prefix without its trailing ": ", for example "Element 'plist'".
        const std::string element = ElementPrefix(kind).substr(0, ElementPrefix(kind).size() - 2);
        const auto isVersion = [kind](const xmlChar** a) {
            // Only an unqualified version on plist counts.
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
                // These three xsi attributes pass on any element.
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

    // A plist without its value, or a dict left between key and value, is missing a child.
    // Integer, real and date are checked on their collected text, and data on its span of m_text;
    // string and key text stands as it is. Only after that is the text span recorded and the frame
    // popped.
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
            // A date's text must match either xs:dateTime or xs:date, the two members of the
            // schema's union.
            value = m_scratch;
            valid = IsXsDateOrDateTime(value);
            type = "the local union type";
            break;
        case XmlKind::Data:
            value = std::string_view(m_text).substr(frame.textBegin);
            valid = IsXsBase64Binary(value);
            type = "the atomic type 'xs:base64Binary'";
            break;
        default:
            break;
        }
        if (!valid) {
            Fail(ElementPrefix(kind) + "'" + std::string(Quoted(value)) +
                 "' is not a valid value of " + type + ".");
            return;
        }
        if (kind == XmlKind::String || kind == XmlKind::Key || kind == XmlKind::Data) {
            XmlNode& node = m_nodes[frame.node];
            // Offsets and sizes are narrowed to 32 bits.
            node.textBegin = static_cast<std::uint32_t>(frame.textBegin);
            node.textSize = static_cast<std::uint32_t>(m_text.size() - frame.textBegin);
        }
        m_stack.pop_back();
        // The root's end tag empties the stack; text and comments after it are then ignored.
        m_rootClosed = m_stack.empty();
    }

    // Text outside the root is ignored. Element-only parents accept blank text but no CDATA, even
    // blank CDATA. Empty parents accept no text at all, not even white space.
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
        case Content::Text:
            break;
        }
        switch (frame.kind) {
        case XmlKind::String:
        case XmlKind::Key:
            // CDATA is always kept but counts as a non-text child, because the tree builder makes
            // a CDATA node for it rather than a text node.
            if (cdata) {
                m_text.append(text);
                frame.children.anyChild = true;
                frame.children.lastIsText = false;
            } else if (TreeKeepsText(parser, m_first.parser, frame.kind, frame.children, text)) {
                m_text.append(text);
                // firstIsText holds only if this run came before any other child.
                frame.children.firstIsText = frame.children.firstIsText || !frame.children.anyChild;
                frame.children.anyChild = true;
                frame.children.lastIsText = true;
            }
            return;
        case XmlKind::Data:
            // Data text is kept as it comes, white space included, for the check at End.
            m_text.append(text);
            return;
        default:
            // Integer, real and date text.
            m_scratch.append(text);
            return;
        }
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
        frame.children.anyChild = true;
        frame.children.lastIsText = false;
    }

    FirstError& m_first;
    std::vector<XmlNode>& m_nodes;
    std::string& m_text;
    std::string m_scratch; // the text of an integer, real or date
    // The open elements, innermost last.
    std::vector<Frame> m_stack;
    // Set by the first error; every callback returns early from then on.
    bool m_failed = false;
    // Set when the root element closes after passing its checks.
    bool m_rootClosed = false;
};

// The builder holds references to `first`, `nodes` and `text`, so all three must outlive it.
XmlBuilder::XmlBuilder(FirstError& first, std::vector<XmlNode>& nodes, std::string& text)
    : m_impl(std::make_unique<Impl>(first, nodes, text))
{}

XmlBuilder::~XmlBuilder() = default;

// Must come before the parse: sets the handlers and the _private pointer that the callbacks read
// back.
void XmlBuilder::Install(xmlParserCtxtPtr parser)
{
    Impl::Install(*parser->sax);
    parser->_private = m_impl.get();
}

// True once the root element has closed after passing its checks; a failure after that does not
// reset it.
bool XmlBuilder::Complete() const
{
    return m_impl->Complete();
}

} // namespace PList::detail
