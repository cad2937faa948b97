// Lexical forms of the XML property list's scalar elements, as libxml2's
// XML Schema validator judges them (it is the reference: where it departs
// from the XML Schema standard, these follow libxml2).
#pragma once

#include <string_view>

namespace PList::detail
{

// xs:integer: white space around, an optional sign, then digits, of which
// at most 24 after the leading zeros (libxml2 keeps no more).
bool IsXsInteger(std::string_view text);

// xs:double: white space around a number with digits before or after an
// optional point and an optional exponent whose digits may be missing
// ("1e", "1e+" pass, as in libxml2); "INF", "-INF" and "NaN" with leading
// white space only ("NaN " fails, as in libxml2).
bool IsXsDouble(std::string_view text);

// xs:dateTime or xs:date, after collapsing white space: a year of four
// digits or more (no leading zero beyond four, not 0, within a long), month,
// day valid for the month (leap years as libxml2 counts them, negative
// years too), then optionally "T" hh:mm:ss[.f+] (24:00:00 alone allowed),
// and an optional zone Z or +-hh:mm within 14:00.
bool IsXsDateOrDateTime(std::string_view text);

// xs:base64Binary as libxml2 checks it: characters outside the Base64
// alphabet and "=" are ignored; after the first "=" only "=" may follow
// (besides ignored ones); the digit count and padding must make whole
// bytes, with zero bits where the padding says.
bool IsXsBase64Binary(std::string_view text);

// xs:boolean with white space around: true, false, 1 or 0.
bool IsXsBoolean(std::string_view text);

} // namespace PList::detail
