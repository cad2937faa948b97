// The XML property-list reader: libxml2 tokenizes (encodings, entities, the
// document type, positions) and hands its SAX2 events to an XmlBuilder,
// which validates them and keeps the little a walk needs; the walk's
// accessors, which convert text and decode Base64 only when asked.
#include "plist/plist.h"
#include "xml_builder.h"
#include "xml_errors.h"
#include "xml_limits.h"
#include "xml_plain.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <libxml/dict.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <memory>
#include <optional>
#include <string>

namespace PList::detail
{
namespace
{
// A parser context set up once and used document after document: setting
// one up costs more than parsing a small record. Each document starts from
// the state of a new context: xmlCtxtReset clears the parse's state (inputs,
// document, entities, attribute defaults, error state) as soon as a document
// is done, and the SAX handler is put back as the new context had it. What a reset keeps is the
// dictionary of names; a context whose dictionary has grown past kMaxKeptNames, or whose document
// failed, is not kept.
constexpr std::size_t kMaxKeptNames = 4096;

struct ParserDeleter
{
    void operator()(xmlParserCtxt* p) const
    {
        xmlFreeDoc(p->myDoc);
        p->myDoc = nullptr;
        xmlFreeParserCtxt(p);
    }
};
using ParserPtr = std::unique_ptr<xmlParserCtxt, ParserDeleter>;

struct KeptParser
{
    ParserPtr parser;
    xmlSAXHandler freshSax{};
};

// This thread's context between documents; empty while one is parsing.
thread_local std::optional<KeptParser> tKept;

KeptParser TakeParser()
{
    if (tKept) {
        KeptParser kept = std::move(*tKept);
        tKept.reset();
        *kept.parser->sax = kept.freshSax;
        return kept;
    }
    KeptParser kept;
    kept.parser.reset(xmlNewParserCtxt());
    if (!kept.parser || kept.parser->sax == nullptr) {
        throw XmlError(XmlError::Code::ParserSetup, "cannot set up the XML parser");
    }
    kept.freshSax = *kept.parser->sax;
    return kept;
}

void KeepParser(KeptParser kept)
{
    // Nothing of the document stays behind: its input (a copy of its
    // bytes) and tree go now, not when the next document comes.
    xmlCtxtReset(kept.parser.get());
    kept.parser->_private = nullptr;
    const int names = kept.parser->dict != nullptr ? xmlDictSize(kept.parser->dict) : 0;
    if (names >= 0 && static_cast<std::size_t>(names) <= kMaxKeptNames) {
        tKept = std::move(kept);
    }
}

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

XmlDocument::XmlDocument(const std::uint8_t* bytes, std::size_t size, XmlParsing parsing)
    : m_bytes(bytes), m_size(size), m_crEndsLines(false)
{
    if (size == 0) {
        ThrowListAt(0, "Document is empty");
    }
    if (size > static_cast<std::size_t>(INT_MAX)) {
        ThrowListAt(0, "Document is too large for the XML parser");
    }
    if (parsing == XmlParsing::PlainFirst) {
        m_plain = ReadPlainXml(bytes, size, m_nodes);
        if (m_plain) {
            return;
        }
        m_nodes.clear();
    }
    ParseWithLibxml(bytes, size);
}

void XmlDocument::ParseWithLibxml(const std::uint8_t* bytes, std::size_t size)
{
    // Parsed in place, unless its line ends are made LF first (see
    // WithLineFeeds); error offsets are mapped back to the caller's bytes.
    const std::optional<std::string> withLineFeeds = WithLineFeeds(bytes, size);
    m_crEndsLines = withLineFeeds.has_value();
    FirstError first;
    first.bytes =
        withLineFeeds ? reinterpret_cast<const std::uint8_t*>(withLineFeeds->data()) : bytes;
    first.size = withLineFeeds ? withLineFeeds->size() : size;
    const ScopedHooks hooks(&first, RecordError);

    KeptParser kept = TakeParser();
    xmlParserCtxtPtr parser = kept.parser.get();
    xmlParserInputBufferPtr buffer =
        xmlParserInputBufferCreateMem(reinterpret_cast<const char*>(first.bytes),
                                      static_cast<int>(first.size), XML_CHAR_ENCODING_NONE);
    if (buffer == nullptr) {
        throw XmlError(XmlError::Code::ParserSetup, "cannot set up the XML parser");
    }
    const xmlParserInputPtr input = xmlNewIOInputStream(parser, buffer, XML_CHAR_ENCODING_NONE);
    if (input == nullptr) {
        xmlFreeParserInputBuffer(buffer);
        throw XmlError(XmlError::Code::ParserSetup, "cannot set up the XML parser");
    }
    if (inputPush(parser, input) < 0) {
        throw XmlError(XmlError::Code::ParserSetup, "cannot set up the XML parser");
    }
    first.parser = parser;
    xmlCtxtUseOptions(parser, kParseOptions);
    // The text kept is at most the document's (entities aside), and an
    // element takes a few bytes at least: one allocation each, as a rule.
    m_text.reserve(first.size);
    m_nodes.reserve(first.size / 32 + 16);
    XmlBuilder builder(first, m_nodes, m_text);
    builder.Install(parser);
    std::optional<ParseLimits> limits(std::in_place, parser, RecordOverrun, &first);
    if (!limits->Hooked()) {
        throw XmlError(XmlError::Code::ParserSetup, "cannot set up the XML parser");
    }
    xmlParseDocument(parser);

    const bool valid =
        parser->wellFormed != 0 && !first.seen && parser->myDoc != nullptr && builder.Complete();
    limits.reset();
    if (valid) {
        KeepParser(std::move(kept));
    } else {
        const std::uint64_t offset =
            withLineFeeds ? OffsetBeforeLineFeeds(bytes, size, first.offset) : first.offset;
        ThrowListAt(offset, "%s",
                    first.seen ? first.reason.c_str() : "Document is not a valid plist");
    }
}

XmlDocument::~XmlDocument() = default;

void ReleaseXmlParser()
{
    tKept.reset();
}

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
    return kElementNames[static_cast<std::size_t>(element->kind)];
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
        ThrowListAt(
            OffsetOfLine(m_bytes, m_size, static_cast<int>(element->line), 1, m_crEndsLines),
            "invalid Base64 data in element data");
    }
    return std::move(*bytes);
}

} // namespace PList::detail
