// libxml2 side of the XML property-list reader: parsing with validation
// against the plist schema, and the node accessors the walk uses.
#include "plist/plist.h"
#include "plist_schema.h"
#include "xml_limits.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <memory>
#include <optional>
#include <string>

namespace PList::detail
{
namespace
{
const xmlNode* Native(const XmlNode* node)
{
    return reinterpret_cast<const xmlNode*>(node);
}
const XmlNode* Opaque(const xmlNode* node)
{
    return reinterpret_cast<const XmlNode*>(node);
}

bool IsBlankText(const xmlNode* node)
{
    if (node->type != XML_TEXT_NODE || node->content == nullptr) {
        return false;
    }
    for (const xmlChar* c = node->content; *c != 0; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') {
            return false;
        }
    }
    return true;
}

const xmlNode* SkipBlanks(const xmlNode* node)
{
    while (node != nullptr && IsBlankText(node)) {
        node = node->next;
    }
    return node;
}

// Nothing outside the document is ever loaded: no DTD, no external entity.
xmlParserInputPtr RefuseExternal(const char* /*url*/, const char* /*id*/, xmlParserCtxtPtr)
{
    return nullptr;
}

// Swallows libxml2's messages while the schema itself is parsed.
void IgnoreError(void*, xmlErrorPtr) {}

// Installs process-wide libxml2 hooks for the duration of one call.
class ScopedHooks
{
public:
    ScopedHooks(void* errorContext, xmlStructuredErrorFunc onError)
        : m_loader(xmlGetExternalEntityLoader()), m_errorContext(xmlStructuredErrorContext),
          m_onError(xmlStructuredError)
    {
        xmlSetExternalEntityLoader(RefuseExternal);
        xmlSetStructuredErrorFunc(errorContext, onError);
    }
    ~ScopedHooks()
    {
        xmlSetStructuredErrorFunc(m_errorContext, m_onError);
        xmlSetExternalEntityLoader(m_loader);
    }
    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;

private:
    xmlExternalEntityLoader m_loader;
    void* m_errorContext;
    xmlStructuredErrorFunc m_onError;
};

// Parsed once per process; a failed set-up is tried again on the next read.
xmlSchemaPtr Schema()
{
    static xmlSchemaPtr schema = nullptr;
    if (schema == nullptr) {
        const ScopedHooks hooks(nullptr, IgnoreError);
        xmlSchemaParserCtxtPtr parser =
            xmlSchemaNewMemParserCtxt(kPlistSchema, sizeof kPlistSchema - 1);
        if (parser != nullptr) {
            schema = xmlSchemaParse(parser);
            xmlSchemaFreeParserCtxt(parser);
        }
        if (schema == nullptr) {
            throw XmlError(XmlError::Code::SchemaSetup, "cannot set up the plist schema");
        }
    }
    return schema;
}

// The first error of a parse, with a byte offset into the bytes parsed (the
// caller's, or a copy with its line ends made LF).
struct FirstError
{
    xmlParserCtxtPtr parser = nullptr;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    bool seen = false;
    std::uint64_t offset = 0;
    std::string reason;
};

// The caller's bytes, kept with a parsed document (in its _private slot) so
// that errors found while walking it can name a byte offset.
struct Source
{
    const std::uint8_t* bytes;
    std::size_t size;
    bool crEndsLines; // the parse saw CR LF and CR as line ends (WithLineFeeds)
};

// Offset of a 1-based line and column, counting the column in bytes; lines
// end with LF, and also with CR LF or CR when `crEndsLines`.
std::uint64_t OffsetOfLine(const std::uint8_t* bytes, std::size_t size, int line, int column,
                           bool crEndsLines = false)
{
    std::size_t at = 0;
    for (int l = 1; l < line && at < size; ++at) {
        if (bytes[at] == '\n') {
            ++l;
        } else if (crEndsLines && bytes[at] == '\r') {
            ++l;
            if (at + 1 < size && bytes[at + 1] == '\n') {
                ++at;
            }
        }
    }
    const std::size_t columnBytes = column > 1 ? static_cast<std::size_t>(column - 1) : 0;
    return std::min(size, at + std::min(columnBytes, size - at));
}

std::uint64_t OffsetOfLine(const FirstError& first, int line, int column)
{
    return OffsetOfLine(first.bytes, first.size, line, column);
}

// Where the parser stands, in bytes of the caller's buffer.
// Errors of the encoding layer are raised while the input buffer is being
// refilled, when its pointers cannot be trusted; those use line and column.
std::uint64_t ErrorOffset(const FirstError& first, const xmlError& error)
{
    const xmlParserInputPtr input = first.parser != nullptr ? first.parser->input : nullptr;
    const bool parserState = error.domain == XML_FROM_PARSER || error.domain == XML_FROM_SCHEMASV;
    if (parserState && input != nullptr && input->cur != nullptr && input->base != nullptr &&
        input->cur >= input->base) {
        if (input->buf != nullptr && input->buf->encoder != nullptr) {
            // Input in another encoding (UTF-16, Latin-1): the pointers count
            // the converted UTF-8 text, so let libxml2 map the position back
            // to the caller's bytes.
            const long consumed = xmlByteConsumed(first.parser);
            if (consumed >= 0) {
                return std::min<std::uint64_t>(static_cast<std::uint64_t>(consumed), first.size);
            }
            return OffsetOfLine(first, error.line, error.int2);
        }
        const std::uint64_t offset =
            input->consumed + static_cast<std::uint64_t>(input->cur - input->base);
        return std::min<std::uint64_t>(offset, first.size);
    }
    return OffsetOfLine(first, error.line, error.int2);
}

void RecordError(void* context, xmlErrorPtr error)
{
    auto* first = static_cast<FirstError*>(context);
    if (first->seen || error == nullptr || error->level == XML_ERR_WARNING) {
        return;
    }
    first->seen = true;
    first->offset = ErrorOffset(*first, *error);
    first->reason = error->message != nullptr ? error->message : "invalid document";
    while (!first->reason.empty() &&
           (first->reason.back() == '\n' || first->reason.back() == ' ')) {
        first->reason.pop_back();
    }
}

// A bound of ParseLimits passed: the error is placed at the parser's
// position in the document's own text (a parameter entity's text may be the
// current input).
void RecordOverrun(void* context, const char* reason)
{
    auto* first = static_cast<FirstError*>(context);
    if (first->seen) {
        return;
    }
    const xmlParserCtxtPtr parser = first->parser;
    const xmlParserInputPtr input = parser->inputNr > 0 ? parser->inputTab[0] : nullptr;
    first->seen = true;
    first->reason = reason;
    if (input != nullptr && input->buf != nullptr && input->buf->encoder == nullptr &&
        input->base != nullptr && input->cur >= input->base) {
        first->offset = std::min<std::uint64_t>(
            input->consumed + static_cast<std::uint64_t>(input->cur - input->base), first->size);
    } else if (input != nullptr) {
        first->offset = OffsetOfLine(*first, input->line, input->col);
    }
}

struct ParserDeleter
{
    void operator()(xmlParserCtxt* p) const { xmlFreeParserCtxt(p); }
};
struct ValidatorDeleter
{
    void operator()(xmlSchemaValidCtxt* v) const { xmlSchemaFreeValidCtxt(v); }
};

// No XML_PARSE_NOCDATA: together with the schema's SAX plug it drops the
// text of CDATA sections altogether; kept as CDATA nodes, they are part of
// an element's content like any other text.
// XML_PARSE_NOENT: entities are expanded while parsing, where ParseLimits
// bounds the expansion; left as references, the validator and
// xmlNodeGetContent expand them without bound (a 100 KB document of
// references to one large entity ran for minutes and reached a gigabyte).
// External entities still go to RefuseExternal and are never loaded.
// XML_PARSE_HUGE: one text node may pass ten million characters; the bounds
// that this lifts besides are ParseLimits' (see there).
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                              XML_PARSE_NOWARNING | XML_PARSE_NOENT | XML_PARSE_HUGE;
} // namespace

XmlDocument::XmlDocument(const std::uint8_t* bytes, std::size_t size) : m_document(nullptr)
{
    if (size == 0) {
        ThrowListAt(0, "Document is empty");
    }
    if (size > static_cast<std::size_t>(INT_MAX)) {
        ThrowListAt(0, "Document is too large for the XML parser");
    }
    const xmlSchemaPtr schema = Schema();
    // Parsed in place, unless its line ends are made LF first (see
    // WithLineFeeds); error offsets are mapped back to the caller's bytes.
    const std::optional<std::string> withLineFeeds = WithLineFeeds(bytes, size);
    FirstError first;
    first.bytes =
        withLineFeeds ? reinterpret_cast<const std::uint8_t*>(withLineFeeds->data()) : bytes;
    first.size = withLineFeeds ? withLineFeeds->size() : size;
    const ScopedHooks hooks(&first, RecordError);

    std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(xmlCreateMemoryParserCtxt(
        reinterpret_cast<const char*>(first.bytes), static_cast<int>(first.size)));
    std::unique_ptr<xmlSchemaValidCtxt, ValidatorDeleter> validator(xmlSchemaNewValidCtxt(schema));
    if (!parser || !validator) {
        throw XmlError(XmlError::Code::ParserSetup, "cannot set up the XML parser");
    }
    first.parser = parser.get();
    xmlCtxtUseOptions(parser.get(), kParseOptions);
    xmlSchemaSetValidStructuredErrors(validator.get(), RecordError, &first);
    const ParseLimits limits(parser.get(), RecordOverrun, &first);
    if (!limits.Hooked()) {
        throw XmlError(XmlError::Code::ParserSetup, "cannot set up the XML parser");
    }

    // Validation runs inside the parse, so one pass both builds and checks.
    xmlSchemaSAXPlugPtr plug = xmlSchemaSAXPlug(validator.get(), &parser->sax, &parser->userData);
    if (plug == nullptr) {
        throw XmlError(XmlError::Code::ParserSetup, "cannot attach the schema validator");
    }
    xmlParseDocument(parser.get());
    xmlSchemaSAXUnplug(plug);

    xmlDocPtr document = parser->myDoc;
    parser->myDoc = nullptr;
    const bool valid = parser->wellFormed != 0 && !first.seen && document != nullptr &&
                       xmlSchemaIsValid(validator.get()) == 1;
    if (!valid) {
        xmlFreeDoc(document);
        const std::uint64_t offset =
            withLineFeeds ? OffsetBeforeLineFeeds(bytes, size, first.offset) : first.offset;
        ThrowListAt(offset, "%s",
                    first.seen ? first.reason.c_str() : "Document is not a valid plist");
    }
    document->_private = new Source{bytes, size, withLineFeeds.has_value()};
    m_document = document;
}

XmlDocument::~XmlDocument()
{
    const auto document = static_cast<xmlDocPtr>(m_document);
    delete static_cast<Source*>(document->_private);
    xmlFreeDoc(document);
}

const XmlNode* XmlDocument::Value() const
{
    const xmlNode* root = xmlDocGetRootElement(static_cast<xmlDocPtr>(m_document));
    const std::string_view name = ElementName(RequireElement(Opaque(root)));
    if (name != "plist") {
        const std::string tag(name);
        Throw("root tag should be plist, not %s", tag.c_str());
    }
    return RequireElement(FirstChild(Opaque(root)));
}

const XmlNode* FirstChild(const XmlNode* node)
{
    return Opaque(SkipBlanks(Native(node)->children));
}

const XmlNode* NextSibling(const XmlNode* node)
{
    return Opaque(SkipBlanks(Native(node)->next));
}

const XmlNode* RequireElement(const XmlNode* node)
{
    if (node == nullptr || Native(node)->type != XML_ELEMENT_NODE) {
        throw XmlError(XmlError::Code::MissingElement, "missing element");
    }
    return node;
}

std::string_view ElementName(const XmlNode* element)
{
    return reinterpret_cast<const char*>(Native(element)->name);
}

namespace
{
// The element's text, entity references included, as UTF-8.
std::string ContentOf(const XmlNode* element)
{
    xmlChar* content = xmlNodeGetContent(Native(element));
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Hands the element's text to `use` as ContentOf would give it. The usual
// element, with one text child or none, is read in place: a manifest's data
// element holds megabytes that xmlNodeGetContent would copy twice.
template <class Use>
auto WithContent(const XmlNode* element, Use use)
{
    const xmlNode* only = Native(element)->children;
    if (only == nullptr) {
        return use(std::string_view());
    }
    if (only->next == nullptr && only->type == XML_TEXT_NODE && only->content != nullptr) {
        return use(std::string_view(reinterpret_cast<const char*>(only->content)));
    }
    const std::string text = ContentOf(element);
    return use(std::string_view(text));
}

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
// digit, padding nor white space. The schema's base64Binary check lets a few
// such texts through (libxml2 passes "!!!!"), and checking them here costs
// nothing, where an xs:pattern made validation several times slower.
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

std::u16string ElementText(const XmlNode* element)
{
    return WithContent(element, [](std::string_view text) { return FromUtf8(text); });
}

bool KeyMatches(const XmlNode* keyElement, Key& key)
{
    const std::u16string text = ElementText(keyElement);
    bool equal = text.size() == key.length;
    for (std::size_t i = 0; equal && i < text.size(); ++i) {
        equal = text[i] == static_cast<unsigned char>(key.text[i]);
    }
    key.found = equal;
    return equal;
}

std::vector<std::uint8_t> ElementBytes(const XmlNode* element)
{
    std::optional<std::vector<std::uint8_t>> bytes = WithContent(element, DecodeBase64);
    if (!bytes) {
        const xmlNode* node = Native(element);
        const auto* source = static_cast<const Source*>(node->doc->_private);
        const auto line = static_cast<int>(xmlGetLineNo(node));
        ThrowListAt(OffsetOfLine(source->bytes, source->size, line, 1, source->crEndsLines),
                    "invalid Base64 data in element data");
    }
    return std::move(*bytes);
}

} // namespace PList::detail
