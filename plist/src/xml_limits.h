// Limits of the XML reader that libxml2 keeps only without XML_PARSE_HUGE,
// and the line-end handling that keeps large texts linear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <libxml/parser.h>
#include <optional>
#include <string>
#include <unordered_map>

namespace PList::detail
{

// The reader parses with XML_PARSE_HUGE, so that one text node may pass ten
// million characters (the Base64 data of a large manifest or record does).
// In libxml2 2.9 that option also lifts the parser's bound on entity
// expansion and on nesting: a "billion laughs" document ran for half a
// minute, one entity of 50,000 characters referenced 50,000 times grew to a
// gigabyte of text, nested parameter entities made eleven million look-ups,
// and elements nested without end. ParseLimits puts both bounds back.
//
// Every entity look-up of the parser is charged with the whole size that the
// entity's replacement text expands to, nested references included; once a
// document's charges pass kMaxEntityBytes the parse stops. Look-ups made
// while a declaration is read are charged too, so a document that merely
// declares such an entity is refused as well. Elements nested deeper than
// kMaxDepth (libxml2's own limit without the option) stop the parse too.
class ParseLimits
{
public:
    static constexpr std::uint64_t kMaxEntityBytes = 10'000'000;
    static constexpr int kMaxDepth = 256;

    // Called once, with the reason, when a bound is passed; the parse is
    // stopped right after.
    using Overrun = void (*)(void* context, const char* reason);

    // Hooks the parser's handlers; in force on the calling thread while this
    // lives. Made before the schema validator is plugged in, which passes
    // the hooked calls on.
    ParseLimits(xmlParserCtxtPtr parser, Overrun overrun, void* context);
    ~ParseLimits();
    ParseLimits(const ParseLimits&) = delete;
    ParseLimits& operator=(const ParseLimits&) = delete;

    // False when the parser lacks a handler that the hooks pass calls on to.
    bool Hooked() const { return m_hooked; }

private:
    static xmlEntityPtr GetEntity(void* context, const xmlChar* name);
    static xmlEntityPtr GetParameterEntity(void* context, const xmlChar* name);
    static void StartElement(void* context, const xmlChar* name, const xmlChar* prefix,
                             const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                             int attributeCount, int defaultedCount, const xmlChar** attributes);
    static void EndElement(void* context, const xmlChar* name, const xmlChar* prefix,
                           const xmlChar* uri);

    xmlEntityPtr Charge(xmlEntityPtr entity);
    std::uint64_t ExpandedSize(const xmlEntity* entity, int depth);
    void Stop(const char* reason);

    xmlParserCtxtPtr m_parser;
    Overrun m_overrun;
    void* m_context;
    bool m_hooked = false;
    bool m_stopped = false;
    getEntitySAXFunc m_getEntity = nullptr;
    getParameterEntitySAXFunc m_getParameterEntity = nullptr;
    startElementNsSAX2Func m_startElement = nullptr;
    endElementNsSAX2Func m_endElement = nullptr;
    std::uint64_t m_spent = 0;
    int m_depth = 0;
    std::unordered_map<const xmlEntity*, std::uint64_t> m_sizes; // expanded, capped
    ParseLimits* m_previous;
};

// Line ends. libxml2 hands the text of lines ended by CR to the schema
// validator a line at a time, and the validator appends each piece to the
// text gathered so far by measuring that text again: quadratic time, about
// 25 seconds for 8 MiB of Base64 data in 76-character lines ended by CR LF,
// against a fifth of a second with LF. XML's end-of-line handling turns CR
// LF and a lone CR into LF before parsing anyway, so the reader does that
// itself, on a copy.
//
// The document with its line ends made LF; nothing when it holds no CR, or
// when its encoding is not one where CR is the single byte 0x0D (UTF-16 and
// UTF-32, told by their first bytes, are left alone).
std::optional<std::string> WithLineFeeds(const std::uint8_t* bytes, std::size_t size);

// The offset in the original bytes of an offset into WithLineFeeds' result.
std::uint64_t OffsetBeforeLineFeeds(const std::uint8_t* bytes, std::size_t size,
                                    std::uint64_t offset);

} // namespace PList::detail
