// Character conversions used by the decoders and by callers that turn
// native UTF-8 paths into the UTF-16 text of the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace PList
{

// 8-bit strings of the binary form are in the ANSI code page of a Western
// Windows install, Windows-1252; its five unassigned bytes map to the C1
// controls of the same value, as Windows itself converts them.
std::u16string FromWindows1252(const std::uint8_t* bytes, std::size_t count);

// `units` big-endian UTF-16 code units.
std::u16string FromUtf16BigEndian(const std::uint8_t* bytes, std::size_t units);

// UTF-8 as libxml2 delivers it; malformed sequences become U+FFFD.
std::u16string FromUtf8(std::string_view text);

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Drops a UTF-8 sequence left incomplete at the end of `text`, as a cut to a
// fixed buffer size can leave it.
void TrimPartialUtf8(std::string& text);

// UTF-16 to UTF-8 for messages; unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);

} // namespace PList
