// Character conversions: Windows-1252, UTF-16BE and UTF-8 to UTF-16 and back.
#include "plist/text.h"

namespace PList
{
namespace
{
// Windows-1252 bytes 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

// Code points above U+FFFF become a surrogate pair. For example, U+1F600 less 0x10000 is 0xF600,
// which gives 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}
} // namespace

// Picks one to four bytes by range; U+20AC falls in the three-byte range and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Steps back over continuation bytes (10xxxxxx) to the last lead, then cuts that sequence if it
// has fewer bytes than its lead announces. A text ending E2 82 loses both bytes, since E2 needs 3.
// A complete last sequence, or a text made only of continuation bytes, is left as it is.
void TrimPartialUtf8(std::string& text)
{
    std::size_t lead = text.size();
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0U) == 0x80U) {
        --lead;
    }
    // `lead - 1` is now the lead byte of the last sequence (or ASCII).
    if (lead > 0) {
        const auto byte = static_cast<unsigned char>(text[lead - 1]);
        // A byte below 0xC0 (ASCII or a stray continuation byte) needs only itself, so it is never
        // cut.
        const std::size_t need = byte < 0xC0 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (text.size() - (lead - 1) < need) {
            text.resize(lead - 1);
        }
    }
}

// Bytes 0x80..0x9F go through kHighControls; every other byte becomes the code point of the same
// value.
std::u16string FromWindows1252(const std::uint8_t* bytes, std::size_t count)
{
    std::u16string text(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        text[i] = (b >= 0x80 && b < 0xA0) ? kHighControls[b - 0x80] : char16_t{b};
    }
    return text;
}

// Reads 2 * units bytes; surrogates are copied as they are, paired or not.
std::u16string FromUtf16BigEndian(const std::uint8_t* bytes, std::size_t units)
{
    std::u16string text(units, u'\0');
    for (std::size_t i = 0; i < units; ++i) {
        text[i] = static_cast<char16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
    return text;
}

// Each sequence is checked for a lead below 0xF5, enough bytes, proper continuation bytes, the
// shortest form (kMinimum), the U+10FFFF ceiling and no surrogate. A bad sequence yields one
// U+FFFD and the scan resumes at the next byte. So C0 80 gives two: C0 80 decodes to 0, below
// 0x80, and then 80 alone has no lead.
std::u16string FromUtf8(std::string_view text)
{
    std::u16string out;
    // The output never has more units than the input has bytes; a four-byte sequence gives two
    // units.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // Length 0 marks a stray continuation byte, which is always invalid.
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        // Keeps the lead's payload bits; for length 0 the value is not used.
        char32_t c = length == 4 ? lead & 0x07U : length == 3 ? lead & 0x0FU : lead & 0x1FU;
        bool valid = length != 0 && lead < 0xF5 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0U) == 0x80U;
            c = (c << 6) | (next & 0x3FU);
        }
        static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) {
            valid = false;
        }
        AppendUtf16(out, valid ? c : kReplacement);
        i += valid ? length : 1;
    }
    return out;
}

// A high surrogate followed by a low one is joined: D83D DE00 gives U+1F600, written F0 9F 98 80.
// Any other surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    // This is a lower bound, since each unit yields at least one byte.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

} // namespace PList
