// The schema judgement: libxml2 builds the document with the XML Schema
// validator plugged into its SAX stream, as the reader once did.
#include "schema_oracle.h"

#include "../src/xml_errors.h"
#include "../src/xml_limits.h"
#include "plist/exceptions.h"
#include "plist_schema.h"

#include <climits>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlschemas.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace PList::SchemaOracle
{
namespace
{
using namespace PList::detail;

// Parsed once per process.
xmlSchemaPtr Schema()
{
    // A function-local static is initialised once per process. If the lambda throws,
    // initialisation is not complete and the next call tries again. The schema is parsed under
    // hooks with IgnoreError and a null record, so its messages reach no FirstError.
    static const xmlSchemaPtr schema = [] {
        const ScopedHooks hooks(nullptr, IgnoreError);
        xmlSchemaPtr parsed = nullptr;
        xmlSchemaParserCtxtPtr parser =
            xmlSchemaNewMemParserCtxt(kPlistSchema, sizeof kPlistSchema - 1);
        if (parser != nullptr) {
            parsed = xmlSchemaParse(parser);
            xmlSchemaFreeParserCtxt(parser);
        }
        // Either a context that could not be made or a failed parse ends here.
        if (parsed == nullptr) {
            throw std::runtime_error("cannot set up the plist schema");
        }
        return parsed;
    }();
    return schema;
}

// These deleters let unique_ptr free the parser and validator contexts on every return and throw
// below.
struct ParserDeleter
{
    void operator()(xmlParserCtxt* p) const { xmlFreeParserCtxt(p); }
};
struct ValidatorDeleter
{
    void operator()(xmlSchemaValidCtxt* v) const { xmlSchemaFreeValidCtxt(v); }
};

// The options mean no network access, blank text dropped as indentation, libxml2's default error
// and warning output off, entities substituted, and libxml2's built-in size limits lifted.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                              XML_PARSE_NOWARNING | XML_PARSE_NOENT | XML_PARSE_HUGE;

// Formats through ThrowListAt so the verdict text is exactly what a ListException would carry, for
// example "offset 0x1f: reason" for offset 31, with the same 1000-byte cut. The reason goes in as
// a %s argument, so a '%' inside it is not read as a directive.
Verdict Reject(std::uint64_t offset, const std::string& reason)
{
    try {
        ThrowListAt(offset, "%s", reason.c_str());
    } catch (const ListException& e) {
        return {false, e.what()};
    }
}
} // namespace

Verdict Validate(const std::uint8_t* bytes, std::size_t size)
{
    // An empty buffer is turned down at offset 0 before libxml2 sees it.
    if (size == 0) {
        return Reject(0, "Document is empty");
    }
    // xmlCreateMemoryParserCtxt takes the size as an int, so larger buffers are refused here.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        return Reject(0, "Document is too large for the XML parser");
    }
    const xmlSchemaPtr schema = Schema();
    // When WithLineFeeds yields a copy, the parse, the recorded error and its offset all refer to
    // that copy, and the offset is mapped back at the end.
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
        throw std::runtime_error("cannot set up the XML parser");
    }
    // Set before parsing, so anything holding `first` can reach the running parser.
    first.parser = parser.get();
    xmlCtxtUseOptions(parser.get(), kParseOptions);
    // Schema errors go to the same record as parser errors, so whichever comes first in the parse
    // is the one reported.
    xmlSchemaSetValidStructuredErrors(validator.get(), RecordError, &first);
    // If the limits cannot be hooked, setup fails rather than parsing without the bounds.
    const ParseLimits limits(parser.get(), RecordOverrun, &first);
    if (!limits.Hooked()) {
        throw std::runtime_error("cannot set up the XML parser");
    }
    // The plug wraps the parser's SAX handler and user data, so the validator sees each event
    // during the parse. The unplug afterwards restores the originals.
    xmlSchemaSAXPlugPtr plug = xmlSchemaSAXPlug(validator.get(), &parser->sax, &parser->userData);
    if (plug == nullptr) {
        throw std::runtime_error("cannot attach the schema validator");
    }
    xmlParseDocument(parser.get());
    xmlSchemaSAXUnplug(plug);

    // The tree is taken out of the context and freed here; only whether it exists counts towards
    // validity.
    xmlDocPtr document = parser->myDoc;
    parser->myDoc = nullptr;
    // Valid only when all four hold: the document is well formed, no error was recorded, a tree
    // was built, and the validator reports 1.
    const bool valid = parser->wellFormed != 0 && !first.seen && document != nullptr &&
                       xmlSchemaIsValid(validator.get()) == 1;
    xmlFreeDoc(document);
    if (valid) {
        return {true, {}};
    }
    const std::uint64_t offset =
        withLineFeeds ? OffsetBeforeLineFeeds(bytes, size, first.offset) : first.offset;
    // A failure that recorded no error still gets a reason.
    return Reject(offset, first.seen ? first.reason : "Document is not a valid plist");
}

namespace
{
// Walks depth-first in document order. A string or key contributes its whole content and is not
// descended into; any other element is descended into. Non-element nodes at each level are
// skipped, and null content becomes an empty string.
void CollectTexts(const xmlNode* node, std::vector<std::string>& texts)
{
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string_view name = reinterpret_cast<const char*>(node->name);
        if (name == "string" || name == "key") {
            xmlChar* content = xmlNodeGetContent(node);
            texts.emplace_back(content != nullptr ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
        } else {
            CollectTexts(node->children, texts);
        }
    }
}
} // namespace

// Errors are ignored, and a parse that yields no document gives an empty list. With
// XML_PARSE_NOBLANKS the tree has already dropped the blank runs it takes for indentation, which
// is the text TreeKeepsText has to reproduce.
std::vector<std::string> TreeTexts(const std::uint8_t* bytes, std::size_t size)
{
    const ScopedHooks hooks(nullptr, IgnoreError);
    const std::optional<std::string> withLineFeeds = WithLineFeeds(bytes, size);
    const auto* text = withLineFeeds ? withLineFeeds->data() : reinterpret_cast<const char*>(bytes);
    const int length = static_cast<int>(withLineFeeds ? withLineFeeds->size() : size);
    xmlDocPtr document = xmlReadMemory(text, length, nullptr, nullptr, kParseOptions);
    std::vector<std::string> texts;
    if (document != nullptr) {
        CollectTexts(xmlDocGetRootElement(document), texts);
        xmlFreeDoc(document);
    }
    return texts;
}

} // namespace PList::SchemaOracle
