// Safe and distinct export file names, for the window's export dialog and
// for export-all.
#include "file_output/output_names.h"

#include <algorithm>

namespace Dendrix
{

namespace
{

// The longest prefix of `text` of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
std::string_view CutAtCharacter(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string FoldCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

} // namespace

std::string SafeFileName(std::string_view stem, std::string_view suffix)
{
    std::string safe(stem);
    std::replace_if(
        safe.begin(), safe.end(),
        [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return c == '/' || byte < 0x20 || byte == 0x7F;
        },
        '_');
    if (safe.empty())
        safe = "_";
    if (suffix.empty() && (safe == "." || safe == ".."))
        safe.insert(0, "_");
    const std::size_t room = suffix.size() < kMaxFileName ? kMaxFileName - suffix.size() : 0;
    std::string name(CutAtCharacter(safe, std::max<std::size_t>(room, 1)));
    if (name.empty()) // a first character longer than the room left
        name = "_";
    return name + std::string(suffix);
}

std::string NameAllocator::Claim(std::string_view stem, std::string_view suffix)
{
    std::string name = SafeFileName(stem, suffix);
    for (unsigned counter = 2; !m_taken.insert(FoldCase(name)).second; ++counter) {
        const std::string mark = " (" + std::to_string(counter) + ")";
        name = SafeFileName(stem, mark + std::string(suffix));
    }
    return name;
}

} // namespace Dendrix
