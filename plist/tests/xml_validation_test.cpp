// The reader's own validation of XML property lists, each case judged by
// libxml2's XML Schema validator (the oracle) in the same test: the table
// says what a form is, the oracle confirms it, and the reader must agree
// with the oracle to the message and position.
#include "plist_test_support.h"
#include "schema_oracle.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using namespace PListTest;

std::string Plist(const std::string& value)
{
    return "<plist>" + value + "</plist>";
}

// The reader's judgement, as the oracle words it.
PList::SchemaOracle::Verdict ReaderVerdict(const std::string& document)
{
    const Exact bytes(document);
    try {
        const PList::detail::XmlDocument parsed(bytes.data(), bytes.size());
    } catch (const PList::ListException& e) {
        return {false, e.what()};
    }
    return {true, {}};
}

void ExpectSameJudgement(const std::string& document, bool valid)
{
    const Exact bytes(document);
    const PList::SchemaOracle::Verdict oracle =
        PList::SchemaOracle::Validate(bytes.data(), bytes.size());
    EXPECT_EQ(oracle.valid, valid) << "the table disagrees with libxml2: " << oracle.message;
    const PList::SchemaOracle::Verdict reader = ReaderVerdict(document);
    EXPECT_EQ(reader.valid, oracle.valid) << reader.message;
    EXPECT_EQ(reader.message, oracle.message);
}

struct Form
{
    const char* element;
    const char* text;
    bool valid;
};

std::ostream& operator<<(std::ostream& out, const Form& f)
{
    return out << '<' << f.element << '>' << f.text;
}

const Form kForms[] = {
    // xs:integer: sign, digits, white space around; 24 significant digits.
    {"integer", "0", true},
    {"integer", " +12\n", true},
    {"integer", "-0", true},
    {"integer", "000000000000000000000000000000123", true},
    {"integer", "123456789012345678901234", true},
    {"integer", "1234567890123456789012345", false},
    {"integer", "", false},
    {"integer", "+", false},
    {"integer", "-+1", false},
    {"integer", "1 2", false},
    {"integer", "1.0", false},
    {"integer", "0x10", false},
    {"integer", "\n1\n\n2\n", false},
    // xs:double, with libxml2's leniency about exponents and strictness
    // about white space after INF and NaN.
    {"real", "1.5", true},
    {"real", "1.", true},
    {"real", ".5", true},
    {"real", "+.5", true},
    {"real", "-1E+5", true},
    {"real", "1e", true},
    {"real", "1e+", true},
    {"real", " 1 ", true},
    {"real", "INF", true},
    {"real", "-INF", true},
    {"real", " INF", true},
    {"real", "NaN", true},
    {"real", "+INF", false},
    {"real", "INF ", false},
    {"real", " NaN ", false},
    {"real", "-NaN", false},
    {"real", "inf", false},
    {"real", ".", false},
    {"real", "-", false},
    {"real", "-.e5", false},
    {"real", "1.2.3", false},
    {"real", "1.5E-3x", false},
    {"real", "", false},
    // xs:dateTime | xs:date.
    {"date", "2024-01-01", true},
    {"date", "2024-01-01T00:00:00Z", true},
    {"date", " 2024-01-01 ", true},
    {"date", "2024-01-01T10:00:00.123-05:30", true},
    {"date", "2024-01-01+14:00", true},
    {"date", "2024-01-01-14:00", true},
    {"date", "12024-01-01", true},
    {"date", "-0001-01-01", true},
    {"date", "-2024-02-29", true},
    {"date", "2000-02-29", true},
    {"date", "9223372036854775807-01-01", true},
    {"date", "2024-01-01T24:00:00", true},
    {"date", "2024-01-01T24:00:00.0", true},
    {"date", "2024-12-31T24:00:00Z", true},
    {"date", "2024-01-01T23:59:59.999999999999", true},
    {"date", "9223372036854775808-01-01", false},
    {"date", "0000-01-01", false},
    {"date", "02024-01-01", false},
    {"date", "1900-02-29", false},
    {"date", "-2001-02-29", false},
    {"date", "2024-02-30", false},
    {"date", "2024-13-01", false},
    {"date", "2024-1-01", false},
    {"date", "2024", false},
    {"date", "2024-01", false},
    {"date", "--01-01", false},
    {"date", "10:00:00", false},
    {"date", "2024-01-01T24:00:01", false},
    {"date", "2024-01-01T10:00:60", false},
    {"date", "2024-01-01T10:00:59.9999999999999999", false},
    {"date", "2024-01-01T10:00:00.", false},
    {"date", "2024-01-01T10:00", false},
    {"date", "2024-01-01T1:00:00", false},
    {"date", "2024-01-01T10:00:00z", false},
    {"date", "2024-01-01+14:01", false},
    {"date", "2024-01-01+24:00", false},
    {"date", "2024-01-01+00:60", false},
    {"date", "2024-01-01-", false},
    {"date", "2024-01-01Zx", false},
    {"date", "2024-01-01T10:00:00+01:00Z", false},
    {"date", "2024-01-01 T10:00:00", false},
    {"date", "yesterday", false},
    // xs:base64Binary as libxml2 checks it: stray characters ignored,
    // padding that leaves no bits over.
    {"data", "", true},
    {"data", "AAAA", true},
    {"data", "QUI=", true},
    {"data", "QQ==", true},
    {"data", " Q Q = = ", true},
    {"data", "\n\tZGln\n\tcmFw\n", true},
    {"data", "!!!!", true},
    {"data", "&#12354;AAAA", true},
    {"data", "A", false},
    {"data", "AAA", false},
    {"data", "QUJ=", false},
    {"data", "AB==", false},
    {"data", "A===", false},
    {"data", "====", false},
    {"data", "QQ==junk", false},
    {"data", "QQ=A=", false},
    // Empty true and false; strings take anything.
    {"true", "", true},
    {"false", "<!-- c -->", true},
    {"true", " ", false},
    {"false", "<![CDATA[]]>", false},
    {"true", "yes", false},
    {"string", " any <![CDATA[text]]> &amp; ", true},
    {"string", "", true},
    {"string", "a<b/>", false},
};

class LexicalForms : public testing::TestWithParam<Form>
{};

TEST_P(LexicalForms, JudgedAsLibxml2Judges)
{
    const Form& f = GetParam();
    const std::string open = std::string("<") + f.element + ">";
    const std::string close = std::string("</") + f.element + ">";
    // At the top, and inside a dict after other content, so that the
    // position counts what comes before.
    ExpectSameJudgement(Plist(open + f.text + close), f.valid);
    ExpectSameJudgement(Plist("<dict><key>k</key><string>s</string><key>v</key>" + open + f.text +
                              close + "</dict>"),
                        f.valid);
}

INSTANTIATE_TEST_SUITE_P(Table, LexicalForms, testing::ValuesIn(kForms));

// The element structure and attributes: each row's message comes from the
// oracle, so the rows only say what is valid.
TEST(XmlStructure, JudgedAsLibxml2Judges)
{
    const struct
    {
        std::string document;
        bool valid;
    } rows[] = {
        {"<plist version=\"1.0\"><dict/></plist>", true},
        {"<plist><dict><key>a</key><true/><key>a</key><array><dict/></array></dict></plist>", true},
        {"<plist><dict><?pi?><key>a</key><!--c--><true/></dict></plist>", true},
        {"<dict/>", true},
        {"<key>root</key>", true},
        {"<foo/>", false},
        {"<plist xmlns=\"urn:x\"><dict/></plist>", false},
        {"<plist></plist>", false},
        {"<plist><dict/><dict/></plist>", false},
        {"<plist><true/><x:true xmlns:x=\"urn:a\"/></plist>", false},
        {"<plist><dict><key>a</key></dict></plist>", false},
        {"<plist><dict><string>x</string></dict></plist>", false},
        {"<plist><dict><key>a</key><key>b</key></dict></plist>", false},
        {"<plist><dict><key>a</key><true/><false/></dict></plist>", false},
        {"<plist><array><key>a</key></array></plist>", false},
        {"<plist><dict><key>a</key><x:true xmlns:x=\"urn:a\"/></dict></plist>", false},
        {"<plist><dict>\n\t<key>a</key> <true/>\n</dict></plist>", true},
        {"<plist><dict>loose<key>a</key><true/></dict></plist>", false},
        {"<plist><dict> &#120;</dict></plist>", false},
        {"<plist><dict><![CDATA[]]></dict></plist>", false},
        {"<plist><array> <![CDATA[ ]]></array></plist>", false},
        {"<plist><true><x/></true></plist>", false},
        {"<plist><integer>1<x/>2</integer></plist>", false},
        {"<plist><integer>1<!--c-->2</integer></plist>", true},
        {"<plist><integer> <![CDATA[1 2]]> </integer></plist>", false},
        {"<plist version=\"2.0\"><dict/></plist>", false},
        {"<plist version=\" 1.0\"><dict/></plist>", false},
        {"<plist version=\"\"><dict/></plist>", false},
        {"<plist a=\"1\" version=\"2.0\"><dict/></plist>", false},
        {"<plist version=\"1.0\" foo=\"1\"><dict/></plist>", false},
        {"<plist x:a=\"1\" xmlns:x=\"urn:y\"><dict/></plist>", false},
        {"<plist xml:space=\"preserve\"><dict/></plist>", false},
        {"<plist><string x=\"1\">a</string></plist>", false},
        {"<plist><array x=\"1\"/></plist>", false},
        {"<plist xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"false\">"
         "<dict/></plist>",
         false},
        {"<plist xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"x\">"
         "<dict/></plist>",
         false},
        {"<plist><dict xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"a b\"/></plist>",
         true},
        {"<plist><dict xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:foo=\"1\"/>"
         "</plist>",
         false},
        // libxml2's tree builder judged xml:id values before the schema.
        {"<plist><dict xml:id=\"1 2\"/></plist>", false},
        {"<plist>\n  <dict>\n   <x xml:id=\" 1\"/></dict></plist>", false},
        {"<plist>\n<array>\n<string xml:id=\"ok\"/></array></plist>", false},
        // Entity text is validated where it is used.
        {"<!DOCTYPE plist [<!ENTITY i \"<integer>x</integer>\">]><plist>&i;</plist>", false},
        {"<!DOCTYPE plist [<!ENTITY n \"12\">]><plist><integer>&n;</integer></plist>", true},
        // Parser errors come first when they come first.
        {"<plist><dict><key>a</key><string>b</string></dict>", false},
        {"<plist><true></false></plist>", false},
        {"<plist>\r\n<dict>\r\n<key>a</key>\r\n<real>x</real>\r\n</dict></plist>", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.document);
        ExpectSameJudgement(row.document, row.valid);
    }
}

// What a string or key holds is what libxml2's tree held: white space that
// its parser took for indentation (before any text, followed by markup
// other than the end tag, while the element's text was not yet seen) is
// dropped, unless the document type says otherwise; references and CDATA
// sections keep theirs.
TEST(XmlText, StringsAndKeysReadAsLibxml2TreeHeldThem)
{
    const std::string contents[] = {
        "  x  ",
        " <!-- c -->x",
        "\n  <![CDATA[foo]]>\n",
        "a <!-- c --> ",
        " <?pi?> <!-- c --> ",
        "<![CDATA[x]]> <!-- c --> ",
        "&#32;<!-- c --> <!-- c -->",
        "&amp; <!-- c --> <!-- c -->",
        "&s;<!-- c --> <!-- c -->x ",
        "\xc3\xa9 <!-- c --> <!-- c -->",
        "<!-- c -->\xc3\xa9 <!-- c --> <!-- c -->",
        "<!-- c --> \xc3\xa9<!-- c --> <!-- c -->",
        "  <!-- c -->  x  <!-- c -->  ",
        " ",
        "",
    };
    const std::string doctypes[] = {
        "<!DOCTYPE plist [<!ENTITY s \" \">]>",
        "<!DOCTYPE plist [<!ENTITY s \" \"><!ELEMENT string (#PCDATA)><!ELEMENT key (#PCDATA)>]>",
        "<!DOCTYPE plist [<!ENTITY s \" \"><!ELEMENT string EMPTY><!ELEMENT key EMPTY>]>"};
    for (const std::string& doctype : doctypes) {
        for (const std::string& content : contents) {
            const std::string strings =
                doctype + "<plist><array><string>" + content + "</string></array></plist>";
            const std::string keys = doctype + "<plist><dict><key>" + content +
                                     "</key><string>v</string></dict></plist>";
            SCOPED_TRACE(strings);
            const Exact stringBytes(strings);
            const std::vector<std::string> tree =
                PList::SchemaOracle::TreeTexts(stringBytes.data(), stringBytes.size());
            ASSERT_EQ(tree.size(), 1U);
            std::vector<std::string> read;
            PList::TextSink sink{[&](const std::u16string& t) { read.push_back(Utf8(t)); }};
            PList::Each each{&sink};
            const Outcome outcome =
                Capture([&] { PList::read(stringBytes.data(), stringBytes.size(), each); });
            ASSERT_EQ(outcome, Outcome{}) << outcome;
            EXPECT_EQ(read, tree);

            // A key matches its text as the tree held it (keys compare as
            // Latin-1 bytes, so only ASCII ones can be named here).
            const Exact keyBytes(keys);
            const std::vector<std::string> keyTree =
                PList::SchemaOracle::TreeTexts(keyBytes.data(), keyBytes.size());
            ASSERT_EQ(keyTree.size(), 2U);
            if (std::all_of(keyTree[0].begin(), keyTree[0].end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
                const Result r = ReadText(Reader::Read, keyBytes, keyTree[0]);
                ASSERT_EQ(r.outcome, Outcome{}) << r.outcome;
                EXPECT_TRUE(r.found);
                EXPECT_EQ(r.value, "v");
            }
        }
    }
}

} // namespace
