// Writing catalogue text for list: tab-separated lines and JSON strings.
#pragma once

#include <string>
#include <string_view>

namespace Dendrix::Cli
{

// Appends `text` (UTF-8) as one tab-separated field: backslash, tab, newline
// and carriage return as \\ \t \n \r, other control characters as \xHH.
void AppendField(std::string& out, std::string_view text);

// Appends `text` as a quoted JSON string, UTF-8 encoded. Control characters,
// quotes and backslashes are escaped; an unpaired surrogate, which UTF-8
// cannot carry, is written as its \uXXXX escape so that nothing is lost.
void AppendJsonString(std::string& out, std::u16string_view text);

} // namespace Dendrix::Cli
