// Escaping for the two forms of the catalogue listing.
#include "cli/text_output.h"

#include "plist/text.h"

#include <cstdint>
#include <cstdio>

namespace Dendrix::Cli
{

namespace
{

void AppendHex(std::string& out, const char* pattern, unsigned value)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    out += buffer;
}

bool IsHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

// Works byte by byte, so UTF-8 sequences pass through untouched because all their bytes are 0x80
// or above. Only the C0 controls and DEL are rewritten. For example, the bytes 'a', 0x09, 0x1B
// become "a\t\x1B", so no field can contain a raw tab or newline.
void AppendField(std::string& out, std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F)
                AppendHex(out, "\\x%02X", byte);
            else
                out += c;
        }
    }
}

void AppendJsonString(std::string& out, std::u16string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        switch (u) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                AppendHex(out, "\\u%04x", u);
            } else if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
                // A high surrogate followed by a low one is joined into one code point. For D83D
                // DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as UTF-8, and the extra
                // increment skips the low half.
                PList::AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) +
                                           (text[i + 1] - 0xDC00));
                ++i;
            } else if (IsHigh(u) || IsLow(u)) {
                AppendHex(out, "\\u%04x", u);
            } else {
                PList::AppendUtf8(out, u);
            }
        }
    }
    out += '"';
}

} // namespace Dendrix::Cli
