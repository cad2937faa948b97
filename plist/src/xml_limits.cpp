// ParseLimits: entity expansion and nesting bounded through the parser's
// SAX handlers; WithLineFeeds: XML's end-of-line handling done before the
// parse.
#include "xml_limits.h"

#include <algorithm>
#include <cstring>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <string_view>

namespace PList::detail
{
namespace
{
constexpr int kMaxEntityNesting = 64;

// The limits of the parse running on this thread, if any.
thread_local ParseLimits* tLimits = nullptr;
} // namespace

ParseLimits::ParseLimits(xmlParserCtxtPtr parser, Overrun overrun, void* context)
    : m_parser(parser), m_overrun(overrun), m_context(context), m_previous(tLimits)
{
    xmlSAXHandlerPtr sax = parser->sax;
    if (sax == nullptr || sax->getEntity == nullptr || sax->getParameterEntity == nullptr ||
        sax->startElementNs == nullptr || sax->endElementNs == nullptr) {
        return;
    }
    m_getEntity = sax->getEntity;
    m_getParameterEntity = sax->getParameterEntity;
    m_startElement = sax->startElementNs;
    m_endElement = sax->endElementNs;
    sax->getEntity = GetEntity;
    sax->getParameterEntity = GetParameterEntity;
    sax->startElementNs = StartElement;
    sax->endElementNs = EndElement;
    m_hooked = true;
    tLimits = this;
}

ParseLimits::~ParseLimits()
{
    if (m_hooked) {
        tLimits = m_previous;
        // The parser may be used no further than its own clean-up, but leave
        // it as it was found.
        xmlSAXHandlerPtr sax = m_parser->sax;
        if (sax != nullptr && sax->getEntity == GetEntity) {
            sax->getEntity = m_getEntity;
            sax->getParameterEntity = m_getParameterEntity;
            sax->startElementNs = m_startElement;
            sax->endElementNs = m_endElement;
        }
    }
}

xmlEntityPtr ParseLimits::GetEntity(void* context, const xmlChar* name)
{
    return tLimits->Charge(tLimits->m_getEntity(context, name));
}

xmlEntityPtr ParseLimits::GetParameterEntity(void* context, const xmlChar* name)
{
    return tLimits->Charge(tLimits->m_getParameterEntity(context, name));
}

void ParseLimits::StartElement(void* context, const xmlChar* name, const xmlChar* prefix,
                               const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                               int attributeCount, int defaultedCount, const xmlChar** attributes)
{
    ParseLimits& limits = *tLimits;
    if (++limits.m_depth > kMaxDepth) {
        limits.Stop("elements nested deeper than 256");
        return;
    }
    limits.m_startElement(context, name, prefix, uri, namespaceCount, namespaces, attributeCount,
                          defaultedCount, attributes);
}

void ParseLimits::EndElement(void* context, const xmlChar* name, const xmlChar* prefix,
                             const xmlChar* uri)
{
    ParseLimits& limits = *tLimits;
    --limits.m_depth;
    limits.m_endElement(context, name, prefix, uri);
}

xmlEntityPtr ParseLimits::Charge(xmlEntityPtr entity)
{
    if (entity == nullptr || m_stopped) {
        return m_stopped ? nullptr : entity;
    }
    m_spent = std::min(m_spent + ExpandedSize(entity, 0), kMaxEntityBytes + 1);
    if (m_spent <= kMaxEntityBytes) {
        return entity;
    }
    Stop("entity references expand to more than 10000000 bytes");
    return nullptr; // not expanded: the parser takes it as undeclared
}

void ParseLimits::Stop(const char* reason)
{
    if (!m_stopped) {
        m_stopped = true;
        m_overrun(m_context, reason);
    }
    xmlStopParser(m_parser);
}

// The size of an entity's replacement text with every entity reference in it
// expanded, capped just above the budget. A reference loop, or nesting deeper
// than kMaxEntityNesting, counts as too large.
std::uint64_t ParseLimits::ExpandedSize(const xmlEntity* entity, int depth)
{
    constexpr std::uint64_t kTooLarge = kMaxEntityBytes + 1;
    if (entity == nullptr || entity->content == nullptr) {
        return 0; // an external entity: never loaded
    }
    if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
        return 1;
    }
    if (depth > kMaxEntityNesting) {
        return kTooLarge;
    }
    // Marked too large while being measured, so that a loop ends at once.
    const auto [known, measuring] = m_sizes.try_emplace(entity, kTooLarge);
    if (!measuring) {
        return known->second;
    }
    const bool parameter = entity->etype == XML_INTERNAL_PARAMETER_ENTITY ||
                           entity->etype == XML_EXTERNAL_PARAMETER_ENTITY;
    const char mark = parameter ? '%' : '&';
    const std::string_view text(reinterpret_cast<const char*>(entity->content),
                                static_cast<std::size_t>(std::max(entity->length, 0)));
    const xmlDocPtr document = m_parser->myDoc;
    std::uint64_t size = text.size();
    for (std::size_t at = text.find(mark); at != std::string_view::npos && size < kTooLarge;
         at = text.find(mark, at + 1)) {
        const std::size_t end = text.find(';', at + 1);
        if (end == std::string_view::npos) {
            break;
        }
        if (text[at + 1] == '#' || document == nullptr) {
            continue; // a character reference
        }
        const std::string name(text.substr(at + 1, end - at - 1));
        const auto* key = reinterpret_cast<const xmlChar*>(name.c_str());
        const xmlEntity* inner =
            parameter ? xmlGetParameterEntity(document, key) : xmlGetDocEntity(document, key);
        size += ExpandedSize(inner, depth + 1);
    }
    size = std::min(size, kTooLarge);
    m_sizes[entity] = size;
    return size;
}

namespace
{
// True when the document's first character is ASCII in one byte: "<" or
// white space, after a UTF-8 byte-order mark if any, and not followed by a
// zero byte as in UTF-16 or UTF-32.
bool CrIsOneByte(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t at = 0;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        at = 3;
    }
    if (size - at < 2) {
        return false;
    }
    const std::uint8_t first = bytes[at];
    return (first == '<' || first == ' ' || first == '\t' || first == '\r' || first == '\n') &&
           bytes[at + 1] != 0;
}
} // namespace

std::optional<std::string> WithLineFeeds(const std::uint8_t* bytes, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*>(bytes);
    const char* cr = static_cast<const char*>(std::memchr(text, '\r', size));
    if (cr == nullptr || !CrIsOneByte(bytes, size)) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(size);
    const char* const end = text + size;
    const char* from = text;
    while (cr != nullptr) {
        out.append(from, cr);
        out.push_back('\n');
        from = cr + 1 < end && cr[1] == '\n' ? cr + 2 : cr + 1;
        cr =
            static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(end - from)));
    }
    out.append(from, end);
    return out;
}

std::uint64_t OffsetBeforeLineFeeds(const std::uint8_t* bytes, std::size_t size,
                                    std::uint64_t offset)
{
    std::size_t at = 0;
    for (std::uint64_t passed = 0; passed < offset && at < size; ++passed) {
        at += bytes[at] == '\r' && at + 1 < size && bytes[at + 1] == '\n' ? 2 : 1;
    }
    return at;
}

} // namespace PList::detail
