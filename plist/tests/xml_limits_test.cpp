// The XML reader's limits: text far larger than libxml2's default limit on
// one text node is read, while entity expansion and nesting stay bounded;
// and line ends, which the reader makes LF itself before parsing.
#include "dendrix_testing/scratch.h"
#include "plist_test_support.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace
{
using namespace PListTest;
using Dendrix::Testing::Quoted;
using Dendrix::Testing::ReadFile;
using Dendrix::Testing::TempDir;

// plistlib writes 8 MiB of data into an XML plist: once as it writes it,
// with its line ends made CR LF as a Windows tool leaves them, and once with
// the Base64 text re-wrapped as MIME does it, 76 characters and CR LF a line.
// Either way the data element holds more than ten million characters.
constexpr const char* kWriter = R"(
import base64, plistlib, random, re, sys
out = sys.argv[1]
data = random.Random(2024).randbytes(8 << 20)
open(out + "/bytes", "wb").write(data)
doc = plistlib.dumps({"Data": data, "Path": "Library/Graphs/large.gv"}, fmt=plistlib.FMT_XML)
open(out + "/plistlib-crlf.plist", "wb").write(doc.replace(b"\n", b"\r\n"))
mime = base64.encodebytes(data).replace(b"\n", b"\r\n")
doc = re.sub(rb"<data>.*</data>", lambda m: b"<data>\r\n" + mime + b"</data>", doc, flags=re.S)
open(out + "/mime-76.plist", "wb").write(doc)
)";

TEST(XmlLarge, DataTextOverTenMillionCharactersIsRead)
{
    const TempDir dir("plist-large");
    int status = -1;
    const std::string output =
        Dendrix::Testing::Run(Quoted(DENDRIX_PYTHON) + " -c " + Quoted(kWriter) + " " +
                                  Quoted(dir.path().string()) + " 2>&1",
                              status);
    ASSERT_EQ(status, 0) << output;
    const std::string expected = ReadFile(dir / "bytes");
    ASSERT_EQ(expected.size(), 8U << 20);

    for (const char* name : {"plistlib-crlf.plist", "mime-76.plist"}) {
        SCOPED_TRACE(name);
        const std::string document = ReadFile(dir / name);
        const std::size_t open = document.find("<data>");
        const std::size_t close = document.find("</data>");
        ASSERT_NE(close, std::string::npos);
        EXPECT_GT(close - open, 10'000'000U); // past libxml2's default limit
        EXPECT_NE(document.find("\r\n", open), std::string::npos);

        const Exact bytes(document);
        const Result data = ReadBlob(Reader::Read, bytes, "Data");
        ASSERT_EQ(data.outcome, Outcome{}) << data.outcome;
        EXPECT_EQ(data.calls, 1);
        EXPECT_EQ(data.value.size(), expected.size());
        EXPECT_TRUE(data.value == expected) << "the decoded bytes differ";
        // The key after the large value is still found.
        const Result path = ReadText(Reader::Xml, bytes, "Path");
        EXPECT_EQ(path.outcome, Outcome{}) << path.outcome;
        EXPECT_EQ(path.value, "Library/Graphs/large.gv");
    }
}

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Entity declarations l0 to l10, each l(i) ten references to l(i-1): l10
// expands to three times ten to the ten characters.
std::string Laughs()
{
    std::string declarations = "<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i <= 10; ++i) {
        declarations += "<!ENTITY l" + std::to_string(i) + " \"" +
                        Repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">\n";
    }
    return declarations;
}

std::string WithSubset(const std::string& subset, const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n" + subset + "]>\n" + body + "\n";
}

struct Bomb
{
    const char* name;
    std::string document;
};

// Documents whose entities would expand past any sensible size are refused,
// by the reader's own bound, before they are expanded: with the parser's
// limits lifted for large text, nothing else stops them (the quadratic one
// grew to a gigabyte, the parameter-entity one made eleven million look-ups).
TEST(XmlLimits, EntityExpansionIsBoundedWithLargeTextAllowed)
{
    const std::string dict = "<plist><dict><key>Path</key><string>";
    const std::string end = "</string></dict></plist>";
    std::string parameters = "<!ENTITY % p0 \"<!-- lol -->\">\n";
    for (int i = 1; i <= 7; ++i) {
        parameters += "<!ENTITY % p" + std::to_string(i) + " \"" +
                      Repeat("&#37;p" + std::to_string(i - 1) + ";", 10) + "\">\n";
    }
    const Bomb bombs[] = {
        {"billion_laughs_in_text", WithSubset(Laughs(), dict + "&l10;" + end)},
        {"billion_laughs_in_attribute",
         WithSubset(Laughs(), "<plist version=\"&l10;\"><dict/></plist>")},
        {"billion_laughs_declared_only", WithSubset(Laughs(), dict + "x" + end)},
        {"one_large_entity_many_times",
         WithSubset("<!ENTITY a \"" + std::string(50'000, 'x') + "\">\n",
                    dict + Repeat("&a;", 50'000) + end)},
        {"nested_parameter_entities", WithSubset(parameters + "%p7;\n", dict + "x" + end)},
    };
    for (const Bomb& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        const Result r = ReadText(Reader::Read, Exact(bomb.document), "Path");
        ASSERT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
        EXPECT_TRUE(std::regex_match(r.outcome.message,
                                     std::regex("offset 0x[0-9a-f]+: entity references expand to "
                                                "more than 10000000 bytes")))
            << r.outcome;
        EXPECT_EQ(r.value, "");
    }
}

// The bound leaves room for what entities are for: one of a thousand
// characters used a thousand times expands to a megabyte, and is read.
TEST(XmlLimits, ModestEntityUseIsRead)
{
    const std::string text = Repeat("0123456789", 100);
    const std::string document =
        WithSubset("<!ENTITY k \"" + text + "\">\n<!ENTITY twice \"&k;&k;\">\n",
                   "<plist><dict><key>Path</key><string>" + Repeat("&twice;", 500) +
                       "</string></dict></plist>");
    const Result r = ReadText(Reader::Read, Exact(document), "Path");
    ASSERT_EQ(r.outcome, Outcome{}) << r.outcome;
    EXPECT_EQ(r.value, Repeat(text, 1000));
}

// Nesting is bounded as libxml2 bounds it without its option for large text:
// 256 elements deep loads (and the walk meets the inner array), 257 does not.
TEST(XmlLimits, NestingDeeperThan256ElementsFailsToLoad)
{
    for (const int depth : {256, 257}) {
        SCOPED_TRACE(depth);
        const int arrays = depth - 2; // inside plist and dict
        const std::string document = "<plist><dict><key>Path</key>" + Repeat("<array>", arrays) +
                                     Repeat("</array>", arrays) + "</dict></plist>";
        const Result r = ReadList(Reader::Read, Exact(document), "Path");
        if (depth <= 256) {
            EXPECT_EQ(r.outcome, (Outcome{Raised::Exception, "object tag unexpected: array"}));
        } else {
            ASSERT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
            EXPECT_NE(r.outcome.message.find("nested deeper than 256"), std::string::npos)
                << r.outcome;
        }
    }
}

std::string Utf16Le(const std::string& ascii)
{
    std::string out = "\xff\xfe";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Line ends are CR LF, CR or LF in a document, and LF in its text, however
// the document is encoded; a character reference to CR stays CR.
TEST(XmlLineEnds, EveryFormReadsAsLineFeeds)
{
    const std::string lf = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>Path"
                           "</key>\n\t<string>one\ntwo\n\nthree</string>\n</dict>\n</plist>\n";
    std::string crlf, cr;
    for (const char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    const struct
    {
        const char* name;
        std::string document;
        std::string expected;
    } rows[] = {
        {"lf", lf, "one\ntwo\n\nthree"},
        {"crlf", crlf, "one\ntwo\n\nthree"},
        {"cr", cr, "one\ntwo\n\nthree"},
        {"crlf_after_utf8_mark", "\xef\xbb\xbf" + crlf, "one\ntwo\n\nthree"},
        {"crlf_in_utf16", Utf16Le(crlf), "one\ntwo\n\nthree"},
        {"mixed", "<plist>\r\n<dict><key>Path</key><string>a\r\rb\n\r\nc</string></dict></plist>",
         "a\n\nb\n\nc"},
        {"character_reference",
         "<plist>\r\n<dict><key>Path</key><string>a&#13;\r\nb&#xD;</string></dict></plist>",
         "a\r\nb\r"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Result r = ReadText(Reader::Read, Exact(row.document), "Path");
        ASSERT_EQ(r.outcome, Outcome{}) << r.outcome;
        EXPECT_EQ(r.value, row.expected);
    }
}

// Error positions in a document with CR LF or CR line ends count the
// caller's bytes, CRs included, for parser and validator errors and for
// Base64 text that only the reader rejects (placed at the start of its
// element's line).
TEST(XmlLineEnds, ErrorPositionsCountTheCallersBytes)
{
    const struct
    {
        const char* name;
        std::string fault;
    } rows[] = {
        {"invalid_integer", "\t<key>B</key><integer>abc</integer>"},
        {"mismatched_tag", "\t<key>B</key><string>x</strin>"},
        {"base64_only_the_reader_rejects", "\t<key>B</key><data>!!!!</data>"},
    };
    for (const std::string lineEnd : {"\r\n", "\r"}) {
        const std::string padding =
            Repeat("\t<key>A</key>" + lineEnd + "\t<string>x</string>" + lineEnd, 200);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (lineEnd == "\r" ? " with CR" : " with CR LF"));
            const std::string document = "<plist>" + lineEnd + "<dict>" + lineEnd + padding +
                                         row.fault + lineEnd + "</dict>" + lineEnd + "</plist>";
            const Result r = std::string(row.name).starts_with("base64")
                                 ? ReadBlob(Reader::Read, Exact(document), "B")
                                 : ReadText(Reader::Read, Exact(document), "B");
            ASSERT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
            std::smatch m;
            ASSERT_TRUE(
                std::regex_search(r.outcome.message, m, std::regex("^offset 0x([0-9a-f]+): ")));
            const std::size_t at = std::stoul(m[1].str(), nullptr, 16);
            const std::size_t fault = document.find(row.fault);
            EXPECT_GE(at, fault) << r.outcome;
            EXPECT_LE(at, fault + row.fault.size() + 16) << r.outcome;
        }
    }
}

} // namespace
