// Which runs of white space in a string or key libxml2's tree builder keeps,
// followed without a tree.
#include "xml_blank_text.h"

#include "xml_builder.h"

#include <algorithm>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <string>

namespace PList::detail
{
namespace
{

// Whether the input just read a character or entity reference ("&...;"),
// whose text the parser hands on from a buffer of its own.
bool EndsWithReference(const xmlParserInputPtr input)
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
        if (c == ';' || c == '<' || c == '>' || c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            return false;
        }
    }
    return false;
}

// areBlanks: false when the tree builder takes the run for indentation.
bool AskTree(xmlParserCtxtPtr parser, XmlKind kind, const TextChildren& children,
             std::string_view text)
{
    if (children.space == 1 || children.space == -2 || !IsBlank(text)) {
        return true;
    }
    if (parser->myDoc != nullptr) {
        const std::string name(kElementNames[static_cast<std::size_t>(kind)]);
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
    if (!children.anyChild) {
        return raw[0] == '<' && raw[1] == '/';
    }
    return children.lastIsText || children.firstIsText;
}

} // namespace

bool IsBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

bool TreeKeepsText(xmlParserCtxtPtr parser, xmlParserCtxtPtr documentParser, XmlKind kind,
                   TextChildren& children, std::string_view text)
{
    const xmlParserInputPtr input = parser->input;
    if (parser != documentParser || input == nullptr || input->cur == nullptr) {
        return true; // the text of an entity, parsed apart
    }
    const auto* begin = reinterpret_cast<const xmlChar*>(text.data());
    const xmlChar* end = begin + text.size();
    const bool inInput = begin >= input->base && end <= input->end;
    if (inInput ? end != input->cur : EndsWithReference(input)) {
        // Read in place without asking, or a reference's text.
        return true;
    }
    if (AskTree(parser, kind, children, text)) {
        if (children.space == -1) {
            children.space = -2;
        }
        return true;
    }
    return false;
}

} // namespace PList::detail
