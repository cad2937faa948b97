// Escaping of list's fields and JSON strings, JSON checked by Python's reader.
#include "cli/text_output.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using namespace Dendrix::Cli;

namespace
{

TEST(TextOutputTest, FieldsStayOnOneLineAndTabSeparated)
{
    using namespace std::string_literals;
    struct Case
    {
        const char* name;
        std::string text, expected;
    };
    // The s suffix keeps the full length of the literals that contain NUL; without it the string
    // would end at the \0. Other control bytes come out as upper-case \xHH.
    const Case cases[] = {
        {"plain", "Phone 1", "Phone 1"},   {"utf-8 kept", "Ärger 状態", "Ärger 状態"},
        {"tab", "a\tb", "a\\tb"},          {"newlines", "a\nb\rc", "a\\nb\\rc"},
        {"backslash", "C:\\x", "C:\\\\x"}, {"other controls", "\x01\x1f\x7f"s, "\\x01\\x1F\\x7F"},
        {"nul", "a\0b"s, "a\\x00b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        AppendField(out, c.text);
        EXPECT_EQ(out, c.expected);
    }
}

// What Python's json module reads back from `json`, as code points
// "U+XXXX ..." (so that lone surrogates survive the trip). The text goes
// through the environment: escaped JSON holds no NUL.
std::string PythonReads(const std::string& json)
{
    ::setenv("DENDRIX_JSON_TEXT", json.c_str(), 1);
    // 2>&1 sends Python's error text into the pipe, so the failure message below can include it.
    const std::string command =
        std::string(DENDRIX_PYTHON) +
        " -c 'import json,os; s=json.loads(os.environb[b\"DENDRIX_JSON_TEXT\"].decode(\"utf-8\"));"
        " print(\" \".join(\"U+%04X\" % ord(c) for c in s))' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    // On failure the result starts with "python rejected" and never looks like a code-point list,
    // so the comparison in the test fails and shows the reason.
    if (::pclose(pipe) != 0)
        return "python rejected " + json + ": " + text;
    // Removes the newline that print adds at the end.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string CodePoints(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // A high surrogate followed by a low one is joined into one code point: for D83C DF33
            // the result is 0x10000 + (0x3C << 10) + 0x333 = 0x1F333. A surrogate without its
            // partner is kept as its own value.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        char buffer[16];
        // %04X pads each value to at least four upper-case hex digits, the same as Python's
        // "%04X".
        std::snprintf(buffer, sizeof buffer, "%sU+%04X", out.empty() ? "" : " ", unsigned(c));
        out += buffer;
    }
    return out;
}

TEST(TextOutputTest, JsonStringsReadBackExactly)
{
    const struct
    {
        const char* name;
        std::u16string text;
    } cases[] = {
        {"quotes and backslash", u"say \"hi\" \\ bye"},
        {"controls", std::u16string(u"\b\f\n\r\t\x01\x1f", 7)},
        {"nul", std::u16string(u"a\0b", 3)},
        {"non-ascii", u"Zustände 状態"},
        {"astral", u"graph \U0001F333"},
        {"lone high surrogate", std::u16string{u'a', char16_t(0xD83C), u'b'}},
        {"lone low surrogate at end", std::u16string{u'a', char16_t(0xDF33)}},
        {"separators", u"\u2028\u2029/<>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string json;
        AppendJsonString(json, c.text);
        EXPECT_EQ(PythonReads(json), CodePoints(c.text)) << json;
    }
}

} // namespace
