// The plain shape of an XML property list read without libxml2: the shape
// every plist writer produces (an optional XML declaration and Apple's
// document type, indented elements without attributes, text without
// references). A document of that shape that is valid gives the nodes and
// text libxml2's parse would; anything else is left to libxml2.
#pragma once

#include "plist/plist.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PList::detail
{

// Appends the document's nodes to the empty `nodes` and returns true when
// the bytes are of the plain shape and valid; the text of a string, key or
// data node is then where it stands in `bytes` (none needs changing). False
// when they are not, or are and fail validation: the caller then clears the
// nodes and parses with libxml2, which gives the error and its position.
bool ReadPlainXml(const std::uint8_t* bytes, std::size_t size, std::vector<XmlNode>& nodes);

} // namespace PList::detail
