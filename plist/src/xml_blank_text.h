// White space in strings and keys as libxml2's tree builder kept it when
// asked to drop blank text: the reader keeps the same text without a tree.
#pragma once

#include "plist/plist.h"

#include <libxml/parser.h>
#include <string_view>

namespace PList::detail
{

// The children a string or key element has had so far, as libxml2's tree
// builder would have made them.
struct TextChildren
{
    bool anyChild = false;
    bool firstIsText = false;
    bool lastIsText = false;
    int space = -1; // the parser's xml:space state for the element, as the tree builder left it
};

// Only spaces, tabs, line feeds and carriage returns (or nothing).
bool IsBlank(std::string_view text);

// Whether libxml2's tree builder, asked to drop blank text, would have
// kept this run of character data in a string or key element. Its
// parser asks (areBlanks) about the runs it reads from the document, not
// about the text of references: a run of white space is dropped when
// the element's xml:space state is "not yet seen text" (-1), the
// document type declares the element without text, or else no text
// child came before it and markup other than the end tag follows.
// Once it keeps a run it asks, the state becomes "seen text" (-2).
// Reading without a tree, the parser keeps every run, so the state is
// followed here, in `children`.
// `parser` is the one the run was read by; `documentParser` the document's
// own (an entity's text is parsed apart).
bool TreeKeepsText(xmlParserCtxtPtr parser, xmlParserCtxtPtr documentParser, XmlKind kind,
                   TextChildren& children, std::string_view text);

} // namespace PList::detail
