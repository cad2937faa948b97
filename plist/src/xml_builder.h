// The SAX2 side of the XML reader: validation of the plist grammar as
// libxml2's XML Schema validator judged it, and the nodes a walk reads.
#pragma once

#include "plist/plist.h"
#include "xml_errors.h"

#include <array>
#include <libxml/parser.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace PList::detail
{

// The names of the XmlKind elements, in their order.
inline constexpr std::array<std::string_view, 11> kElementNames = {
    "array", "data", "date", "dict", "real", "integer", "string", "true", "false", "key", "plist"};

class XmlBuilder
{
public:
    // Errors go to `first` (the parse stops at the first); the nodes and the
    // text of string, key and data elements are appended to `nodes` and
    // `text`, the root first.
    XmlBuilder(FirstError& first, std::vector<XmlNode>& nodes, std::string& text);
    ~XmlBuilder();
    XmlBuilder(const XmlBuilder&) = delete;
    XmlBuilder& operator=(const XmlBuilder&) = delete;

    // Puts the element, text, comment, instruction and reference handlers
    // into the parser's SAX handler (the rest stay libxml2's own), before
    // ParseLimits wraps them.
    void Install(xmlParserCtxtPtr parser);
    // The root element ended without an error.
    bool Complete() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace PList::detail
