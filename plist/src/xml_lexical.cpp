// Lexical checks of the scalar elements, following libxml2's validator.
#include "xml_lexical.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

namespace PList::detail
{
namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A cursor over the text that reads 0 past its end, as libxml2 reads the
// terminating zero of its strings.
class Cursor
{
public:
    explicit Cursor(std::string_view text) : m_text(text) {}
    char operator*() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    char At(std::size_t ahead) const
    {
        return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0';
    }
    Cursor& operator++()
    {
        ++m_at;
        return *this;
    }
    void Skip(std::size_t count) { m_at += count; }
    bool AtEnd() const { return m_at >= m_text.size(); }
    void SkipBlanks()
    {
        while (!AtEnd() && IsBlank(m_text[m_at])) {
            ++m_at;
        }
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

// Two digits; false when either is missing.
bool TwoDigits(Cursor& cur, int& value)
{
    if (!IsDigit(cur.At(0)) || !IsDigit(cur.At(1))) {
        return false;
    }
    value = (cur.At(0) - '0') * 10 + (cur.At(1) - '0');
    cur.Skip(2);
    return true;
}

struct Date
{
    long year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    double second = 0;
};

bool IsLeap(long year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool ValidMonthDay(const Date& d)
{
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    static constexpr std::array<int, 12> kLeapDays = {31, 29, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};
    const auto& days = IsLeap(d.year) ? kLeapDays : kDays;
    return d.day <= days[static_cast<std::size_t>(d.month - 1)];
}

bool ParseYear(Cursor& cur, Date& d)
{
    const bool negative = *cur == '-';
    if (negative) {
        ++cur;
    }
    const char first = *cur;
    int digits = 0;
    while (IsDigit(*cur)) {
        const int digit = *cur - '0';
        if (d.year > LONG_MAX / 10) {
            return false;
        }
        d.year *= 10;
        if (d.year > LONG_MAX - digit) {
            return false;
        }
        d.year += digit;
        ++cur;
        ++digits;
    }
    if (digits < 4 || (digits > 4 && first == '0')) {
        return false;
    }
    if (negative) {
        d.year = -d.year;
    }
    return d.year != 0;
}

// hh:mm:ss[.f+], 24:00:00 allowed.
bool ParseTime(Cursor& cur, Date& d)
{
    int hour = 0;
    if (!TwoDigits(cur, hour) || *cur != ':' || hour > 24) {
        return false;
    }
    ++cur;
    int minute = 0;
    if (!TwoDigits(cur, minute) || minute > 59 || *cur != ':') {
        return false;
    }
    ++cur;
    int whole = 0;
    if (!TwoDigits(cur, whole)) {
        return false;
    }
    // The fraction is summed digit by digit in a double, as libxml2 sums
    // it, so that the same long fractions round up to 60.
    double second = whole;
    if (*cur == '.') {
        ++cur;
        if (!IsDigit(*cur)) {
            return false;
        }
        double scale = 1;
        while (IsDigit(*cur)) {
            scale /= 10;
            second += (*cur - '0') * scale;
            ++cur;
        }
    }
    d.hour = hour;
    d.minute = minute;
    d.second = second;
    const bool inDay = hour <= 23 && second >= 0 && second < 60;
    const bool endOfDay = hour == 24 && minute == 0 && second == 0;
    return inDay || endOfDay;
}

// Z, +hh:mm or -hh:mm within 14 hours; nothing at the end of the text.
bool ParseZone(Cursor& cur)
{
    if (cur.AtEnd()) {
        return true;
    }
    if (*cur == 'Z') {
        ++cur;
        return true;
    }
    if (*cur != '+' && *cur != '-') {
        return false;
    }
    ++cur;
    int hours = 0;
    int minutes = 0;
    if (!TwoDigits(cur, hours) || hours > 23 || *cur != ':') {
        return false;
    }
    ++cur;
    if (!TwoDigits(cur, minutes) || minutes > 59) {
        return false;
    }
    return hours * 60 + minutes <= 840;
}

bool StartsZone(const Cursor& cur)
{
    return cur.AtEnd() || *cur == 'Z' || *cur == '+' || *cur == '-';
}

constexpr int kStray = -1;
constexpr int kPad = 64;
constexpr auto kBase64 = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(kStray);
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<std::int8_t>(i);
        table['a' + i] = static_cast<std::int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) {
        table['0' + i] = static_cast<std::int8_t>(52 + i);
    }
    table['+'] = 62;
    table['/'] = 63;
    table['='] = kPad;
    return table;
}();

int Base64Value(char c)
{
    return kBase64[static_cast<unsigned char>(c)];
}

constexpr auto kIsDigit = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        table[c] = kBase64[c] >= 0 && kBase64[c] < kPad ? 1 : 0;
    }
    return table;
}();
} // namespace

bool IsXsInteger(std::string_view text)
{
    Cursor cur(text);
    cur.SkipBlanks();
    if (*cur == '-' || *cur == '+') {
        ++cur;
    }
    if (!IsDigit(*cur)) {
        return false;
    }
    while (*cur == '0') {
        ++cur;
    }
    int significant = 0;
    while (IsDigit(*cur)) {
        ++cur;
        ++significant;
    }
    if (significant > 24) {
        return false;
    }
    cur.SkipBlanks();
    return cur.AtEnd();
}

bool IsXsDouble(std::string_view text)
{
    Cursor cur(text);
    cur.SkipBlanks();
    if (*cur == 'N' && cur.At(1) == 'a' && cur.At(2) == 'N') {
        cur.Skip(3);
        return cur.AtEnd();
    }
    const bool negative = *cur == '-';
    if (negative) {
        ++cur;
    }
    if (*cur == 'I' && cur.At(1) == 'N' && cur.At(2) == 'F') {
        cur.Skip(3);
        return cur.AtEnd();
    }
    if (!negative && *cur == '+') {
        ++cur;
    }
    if (cur.AtEnd() || *cur == '+' || *cur == '-') {
        return false;
    }
    int digits = 0;
    while (IsDigit(*cur)) {
        ++cur;
        ++digits;
    }
    if (*cur == '.') {
        ++cur;
        while (IsDigit(*cur)) {
            ++cur;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (*cur == 'e' || *cur == 'E') {
        ++cur;
        if (*cur == '-' || *cur == '+') {
            ++cur;
        }
        while (IsDigit(*cur)) {
            ++cur;
        }
    }
    cur.SkipBlanks();
    return cur.AtEnd();
}

bool IsXsDateOrDateTime(std::string_view text)
{
    // Collapsing leaves no white space at the ends and a single space for
    // any inside, which no form allows.
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    for (const char c : text) {
        if (IsBlank(c)) {
            return false;
        }
    }
    // A text that starts as a time (hh:) is an xs:time or nothing; neither
    // is a date.
    Cursor cur(text);
    Date d;
    if (!ParseYear(cur, d) || *cur != '-') {
        return false;
    }
    ++cur;
    if (!TwoDigits(cur, d.month) || d.month < 1 || d.month > 12 || *cur != '-') {
        return false;
    }
    ++cur;
    if (!TwoDigits(cur, d.day) || d.day < 1 || d.day > 31 || !ValidMonthDay(d)) {
        return false;
    }
    if (StartsZone(cur)) {
        // A date, when a zone follows to the end. libxml2 gives up on a
        // zone that parses but leaves text after it; one that does not
        // parse leaves only "T" to try, which it cannot be.
        return ParseZone(cur) && cur.AtEnd();
    }
    if (*cur != 'T') {
        return false;
    }
    ++cur;
    return ParseTime(cur, d) && ParseZone(cur) && cur.AtEnd();
}

bool IsXsBase64Binary(std::string_view text)
{
    // The digits before the first "=" (megabytes of them in a manifest),
    // counted without a branch per character.
    const std::size_t firstPad = std::min(text.find('='), text.size());
    std::size_t digits = 0;
    for (std::size_t at = 0; at < firstPad; ++at) {
        digits += kIsDigit[static_cast<unsigned char>(text[at])];
    }
    int pads = 0;
    for (std::size_t at = firstPad; at < text.size(); ++at) {
        const int value = Base64Value(text[at]);
        if (value == kPad) {
            ++pads;
        } else if (value != kStray) {
            return false;
        }
    }
    if (pads == 0) {
        return digits % 4 == 0;
    }
    if (pads > 2 || digits % 4 != static_cast<std::size_t>(4 - pads)) {
        return false;
    }
    // The last digit carries bits that the padding says are zero.
    int last = kStray;
    for (std::size_t i = text.size(); i-- > 0;) {
        last = Base64Value(text[i]);
        if (last >= 0 && last < kPad) {
            break;
        }
    }
    return (last & ~(pads == 1 ? 0x3c : 0x30)) == 0;
}

bool IsXsBoolean(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text == "true" || text == "false" || text == "1" || text == "0";
}

} // namespace PList::detail
