// File names for exports, made from device folder and graph names: the
// window's export dialog proposes what export-all writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace Dendrix
{

// The longest file name, in bytes, that Linux file systems take.
constexpr std::size_t kMaxFileName = 255;

// `stem` + `suffix` as one file name: "/" and control characters (NUL, tab,
// newline, DEL...) in the stem become "_", an empty stem becomes "_", a stem
// of "." or ".." (with an empty suffix) gets a "_" in front, and the stem is
// cut at a UTF-8 character boundary so that the whole name fits kMaxFileName
// bytes. `suffix` is ours (".png") and
// taken as it is.
std::string SafeFileName(std::string_view stem, std::string_view suffix);

// Hands out distinct safe names within one folder: the second "a.png" is
// "a (2).png", and so on. Names that differ only in ASCII case count as the
// same, so that no export replaces another on a case-insensitive file system.
class NameAllocator
{
public:
    std::string Claim(std::string_view stem, std::string_view suffix);

private:
    std::unordered_set<std::string> m_taken; // lower-cased names handed out
};

} // namespace Dendrix
