// The XML Schema judgement of an XML property list, as libxml2's validator
// gives it: the oracle that the reader's own validation is checked against
// by the tests and the differential fuzz target. Never part of a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PList::SchemaOracle
{

struct Verdict
{
    bool valid = false;
    // When not valid: the message a ListException would carry,
    // "offset 0x...: reason", with the first error libxml2 reported.
    std::string message;
};

// Parses the bytes as the reader does (same options, entity and nesting
// bounds, line ends) with the plist schema plugged into the parse.
Verdict Validate(const std::uint8_t* bytes, std::size_t size);

// The text of every string and key element in document order, as libxml2's
// tree gives it when built with the reader's parse options (white space it
// takes for indentation dropped); nothing when the bytes do not parse.
std::vector<std::string> TreeTexts(const std::uint8_t* bytes, std::size_t size);

} // namespace PList::SchemaOracle
