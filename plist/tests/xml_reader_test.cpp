// The XML reader: validation, the walk along a chain, what is never loaded,
// error positions, and the XML layer's own exception. The documents here are
// hand-written because no plist writer produces them.
#include "plist_test_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace PListTest;

// Wraps a value in the declaration and a version 1.0 plist root, each on its own line. Byte
// positions in such documents therefore include that prefix.
std::string Plist(const std::string& value)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + value +
           "\n</plist>\n";
}

// One row of the table, read through both readers. The expected field is compared differently
// depending on raised.
struct XmlCase
{
    const char* name;
    std::string document;
    const char* key; // chain Field key -> Text, or -> Blob for data rows
    // True means the row is read with ReadBlob through the data chain; false means ReadText.
    bool blob;
    // The exception kind the read must end with; Nothing means the read succeeds.
    Raised raised;
    std::string expected; // value, exact message, or for ListException a part of the reason
};

// Lets gtest print the row's name instead of its bytes when a parameter is shown.
std::ostream& operator<<(std::ostream& out, const XmlCase& c) { return out << c.name; }

// The rows fall into groups: documents validation turns away, valid documents the chain rejects,
// comments standing where an element must, and successful reads.
const XmlCase kXmlCases[] = {
    // What validation turns away: ListException with position and reason.
    {"integer_abc", Plist("<dict><key>Count</key><integer>abc</integer></dict>"), "Count", false,
     Raised::ListException, "abc"},
    {"version_2", "<plist version=\"2.0\"><dict/></plist>", "Path", false, Raised::ListException,
     "2.0"},
    {"two_values", Plist("<dict/><dict/>"), "Path", false, Raised::ListException, ""},
    {"no_value", Plist(""), "Path", false, Raised::ListException, ""},
    {"unknown_element", Plist("<dict><key>Path</key><str>x</str></dict>"), "Path", false,
     Raised::ListException, "str"},
    {"attribute_on_dict", Plist("<dict id=\"1\"><key>Path</key><string>x</string></dict>"), "Path",
     false, Raised::ListException, "id"},
    {"key_without_value", Plist("<dict><key>Path</key></dict>"), "Path", false,
     Raised::ListException, ""},
    {"value_without_key", Plist("<dict><string>x</string></dict>"), "Path", false,
     Raised::ListException, ""},
    {"text_in_dict", Plist("<dict>loose<key>Path</key><string>x</string></dict>"), "Path", false,
     Raised::ListException, ""},
    {"content_in_true", Plist("<dict><key>B</key><true>yes</true></dict>"), "Path", false,
     Raised::ListException, ""},
    {"bad_base64", Plist("<dict><key>Data</key><data>!!!!</data></dict>"), "Data", true,
     Raised::ListException, ""},
    {"bad_date", Plist("<dict><key>When</key><date>yesterday</date></dict>"), "Path", false,
     Raised::ListException, ""},
    {"bad_real", Plist("<dict><key>R</key><real>1.2.3</real></dict>"), "Path", false,
     Raised::ListException, ""},
    {"namespaced_plist", "<plist xmlns=\"urn:x\"><dict/></plist>", "Path", false,
     Raised::ListException, ""},
    {"not_well_formed", Plist("<dict><key>Path</key><string>x</strin></dict>"), "Path", false,
     Raised::ListException, ""},
    {"empty_document", "", "Path", false, Raised::ListException, ""},
    {"only_declaration", "<?xml version=\"1.0\"?>", "Path", false, Raised::ListException, ""},
    // Valid against the schema but not what the chain wants.
    {"root_array", "<array><string>x</string></array>", "Path", false, Raised::Exception,
     "root tag should be plist, not array"},
    {"root_dict", "<dict><key>Path</key><string>x</string></dict>", "Path", false,
     Raised::Exception, "root tag should be plist, not dict"},
    {"integer_value", Plist("<dict><key>Path</key><integer>5</integer></dict>"), "Path", false,
     Raised::Exception, "object tag unexpected: integer"},
    {"string_as_data", Plist("<dict><key>Path</key><string>x</string></dict>"), "Path", true,
     Raised::Exception, "object tag unexpected: string"},
    {"top_string", Plist("<string>x</string>"), "Path", false, Raised::Exception,
     "object tag unexpected: string"},
    // Comments and processing instructions where an element must stand.
    {"comment_before_first_key",
     Plist("<dict><!-- c --><key>Path</key><string>x</string></dict>"), "Path", false,
     Raised::XmlError, "missing element"},
    {"comment_before_value", Plist("<dict><key>Path</key><!-- c --><string>x</string></dict>"),
     "Path", false, Raised::XmlError, "missing element"},
    {"comment_as_root_value", Plist("<!-- c --><dict/>"), "Path", false, Raised::XmlError,
     "missing element"},
    {"instruction_in_dict", Plist("<dict><?pi x?><key>Path</key><string>x</string></dict>"),
     "Path", false, Raised::XmlError, "missing element"},
    // Comments after the match are never reached.
    {"comment_after_match", Plist("<dict><key>Path</key><string>x</string><!-- c --></dict>"),
     "Path", false, Raised::Nothing, "x"},
    // Keys, text and data.
    {"key_case", Plist("<dict><key>path</key><string>x</string></dict>"), "Path", false,
     Raised::Nothing, ""},
    {"duplicate_keys",
     Plist("<dict><key>Path</key><string>first</string><key>Path</key><string>second</string>"
           "</dict>"),
     "Path", false, Raised::Nothing, "first"},
    {"empty_dict", Plist("<dict/>"), "Path", false, Raised::Nothing, ""},
    {"entities", Plist("<dict><key>Path</key><string>a &amp; b &lt;c&gt; &#x263A;</string></dict>"),
     "Path", false, Raised::Nothing, "a & b <c> \u263a"},
    {"entity_in_key", Plist("<dict><key>P&#97;th</key><string>x</string></dict>"), "Path", false,
     Raised::Nothing, "x"},
    {"cdata", Plist("<dict><key>Path</key><string><![CDATA[a<b]]></string></dict>"), "Path",
     false, Raised::Nothing, "a<b"},
    {"empty_string", Plist("<dict><key>Path</key><string/></dict>"), "Path", false,
     Raised::Nothing, ""},
    {"non_bmp", Plist("<dict><key>Path</key><string>\xf0\x9d\x84\x9e</string></dict>"), "Path",
     false, Raised::Nothing, "\U0001D11E"},
    {"internal_entity",
     "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY g \"Graphs\">]>"
     "<plist><dict><key>Path</key><string>Documents/&g;/a.gv</string></dict></plist>",
     "Path", false, Raised::Nothing, "Documents/Graphs/a.gv"},
    {"base64_lines_and_tabs",
     Plist("<dict><key>Data</key><data>\n\tZGlncmFw\n\taCBHIHsg\n\tfQ==\n\t</data></dict>"), "Data",
     true, Raised::Nothing, "digraph G { }"},
    {"empty_data", Plist("<dict><key>Data</key><data></data></dict>"), "Data", true,
     Raised::Nothing, ""},
    {"empty_data_short", Plist("<dict><key>Data</key><data/></dict>"), "Data", true,
     Raised::Nothing, ""},
};

class XmlCases : public testing::TestWithParam<XmlCase>
{
};

// Each row runs through Reader::Xml and Reader::Read. Both must give the same kind of outcome and
// pass the same check on expected.
TEST_P(XmlCases, ValidateAndWalk)
{
    const XmlCase& c = GetParam();
    const Exact bytes(c.document);
    for (const Reader reader : {Reader::Xml, Reader::Read}) {
        SCOPED_TRACE(Name(reader));
        const Result r = c.blob ? ReadBlob(reader, bytes, c.key) : ReadText(reader, bytes, c.key);
        // An assertion here ends the row, so the checks below never read fields of an outcome of
        // the wrong kind.
        ASSERT_EQ(r.outcome.raised, c.raised) << r.outcome;
        switch (c.raised) {
        case Raised::Nothing:
            EXPECT_EQ(r.value, c.expected);
            if (c.blob) {
                // Exactly one call even for empty data, so the data rows check that an empty value
                // is still passed on.
                EXPECT_EQ(r.calls, 1); // an empty data value is still handed on
            }
            break;
        case Raised::ListException:
            // Messages take the form "offset 0x<hex>: <reason>". Because expected is matched with
            // find, an empty expected accepts any reason.
            EXPECT_TRUE(std::regex_match(r.outcome.message, std::regex("offset 0x[0-9a-f]+: .+")))
                << r.outcome;
            EXPECT_NE(r.outcome.message.find(c.expected), std::string::npos) << r.outcome;
            break;
        // Comments and processing instructions give the XML layer's own error, whose code and full
        // message are both fixed.
        case Raised::XmlError:
            EXPECT_EQ(r.outcome.xmlCode, PList::XmlError::Code::MissingElement);
            EXPECT_EQ(r.outcome.message, c.expected);
            break;
        // The remaining rows raise a plain Exception, whose whole message is compared.
        default:
            EXPECT_EQ(r.outcome.message, c.expected);
            break;
        }
    }
}

// Test instances are named after the rows, so names must be unique and use only letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Documents, XmlCases, testing::ValuesIn(kXmlCases),
                         [](const testing::TestParamInfo<XmlCase>& row) {
                             return std::string(row.param.name);
                         });

// Error positions are byte offsets into the document: with two-byte
// characters before the fault, a character count would land far earlier.
TEST(XmlErrors, PositionIsAByteOffsetNearTheFault)
{
    // 2000 copies of a two-byte character make 4000 bytes but only 2000 characters. A position
    // counted in characters would fall about 2000 bytes before the fault and fail the lower bound.
    std::string padding;
    for (int i = 0; i < 2000; ++i) {
        padding += "\xc3\xa9"; // é
    }
    struct Row
    {
        const char* name;
        std::string document;
        std::string fault; // the text the position must fall on or just after
    };
    const Row rows[] = {
        {"invalid_integer",
         Plist("<dict><key>A</key><string>" + padding +
               "</string><key>Count</key><integer>abc</integer></dict>"),
         "<integer>abc</integer>"},
        {"mismatched_tag",
         Plist("<dict><key>A</key><string>" + padding + "</string><key>B</key><string>x</strin>" +
               "</dict>"),
         "</strin>"},
        {"unknown_element",
         Plist("<dict><key>A</key><string>" + padding + "</string><key>B</key><bogus/></dict>"),
         "<bogus/>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The key "B" comes after the padding in every row, so the walk reaches the fault only
        // after those 4000 bytes.
        const Result r = ReadText(Reader::Read, Exact(row.document), "B");
        ASSERT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
        std::smatch m;
        // The hex offset is taken from the start of the message and parsed as base 16.
        ASSERT_TRUE(std::regex_search(r.outcome.message, m, std::regex("^offset 0x([0-9a-f]+): ")));
        const std::size_t at = std::stoul(m[1].str(), nullptr, 16);
        // Each fault text occurs once in its document, so find gives the construct's own start.
        const std::size_t fault = row.document.find(row.fault);
        ASSERT_NE(fault, std::string::npos);
        // Within the faulty construct or a few bytes past it.
        EXPECT_GE(at, fault) << r.outcome;
        // The tolerance is the construct's length plus 16 bytes, since a parser may report the
        // position just after the text it has consumed.
        EXPECT_LE(at, fault + row.fault.size() + 16) << r.outcome;
    }
}

// In a document of another encoding the position counts that encoding's
// bytes too: two per character in UTF-16, one per "\u00e9" in Latin-1.
TEST(XmlErrors, PositionInOtherEncodingsCountsTheirBytes)
{
    struct Row
    {
        // The name written into the declaration.
        const char* encoding;
        // Bytes written before the text: FF FE, the little-endian UTF-16 byte-order mark, or
        // nothing for Latin-1.
        const char* bom;
        // Bytes written per UTF-16 unit: 2 for UTF-16 and 1 for Latin-1.
        std::size_t unitBytes;
    };
    const Row rows[] = {{"UTF-16", "\xff\xfe", 2}, {"ISO-8859-1", "", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.encoding);
        // There are 300 ASCII bytes and three é before the fault. In UTF-8 those é would take 6
        // bytes, here 6 in UTF-16 and 3 in Latin-1, so a position counted in UTF-8 bytes would be
        // off.
        const std::string text = std::string("<?xml version=\"1.0\" encoding=\"") + row.encoding +
                                 "\"?>\n<plist><dict><key>A</key><string>" +
                                 std::string(300, 'z') + "\u00e9\u00e9\u00e9" +
                                 "</string><key>B</key><integer>abc</integer></dict></plist>\n";
        // Every character in the text is below U+0100. So for Latin-1, keeping only each unit's
        // low byte gives the correct byte, and é becomes one byte.
        const std::u16string units = PList::FromUtf8(text);
        std::string encoded = row.bom;
        for (const char16_t unit : units) {
            // The low byte is written first, matching the FF FE byte-order mark.
            encoded += static_cast<char>(unit & 0xFF);
            if (row.unitBytes == 2) {
                encoded += static_cast<char>(unit >> 8);
            }
        }
        const Result r = ReadText(Reader::Read, Exact(encoded), "B");
        ASSERT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(r.outcome.message, m, std::regex("^offset 0x([0-9a-f]+): ")));
        const std::size_t at = std::stoul(m[1].str(), nullptr, 16);
        const std::u16string fault = u"<integer>abc</integer>";
        // The expected start is the byte-order mark's length plus the fault's unit index times
        // bytes per unit. For example, unit index n in UTF-16 gives 2 + 2n.
        const std::size_t faultBytes =
            std::string(row.bom).size() + row.unitBytes * units.find(fault);
        EXPECT_GE(at, faultBytes) << r.outcome;
        // The upper bound scales the fault's length by bytes per unit, then adds the same 16-byte
        // slack as the UTF-8 test.
        EXPECT_LE(at, faultBytes + row.unitBytes * fault.size() + 16) << r.outcome;
    }
}

// A UTF-16 document (with byte-order mark) reads like its UTF-8 original.
TEST(XmlEncoding, Utf16DocumentReadsLikeUtf8)
{
    // The fixture must begin with a byte-order mark. Summing the two bytes accepts either byte
    // order, since FF and FE add up to the same value in both.
    const Exact utf16(Load("info.utf16.xml"));
    ASSERT_GE(utf16.size(), 2U);
    EXPECT_EQ(utf16.data()[0] + utf16.data()[1], 0xFF + 0xFE);
    const Result r = ReadText(Reader::Read, utf16, "Display Name");
    EXPECT_EQ(r.outcome, Outcome{}) << r.outcome;
    EXPECT_EQ(r.value, "Ada's iPhone");
}

// Entity expansion is bounded: a "billion laughs" document fails to load
// quickly instead of expanding gigabytes.
TEST(XmlLimits, EntityExpansionBombFailsCleanly)
{
    // l0 is "lol", and each later entity holds ten references to the one before. Expanding l10
    // would give 3 × 10^10 bytes.
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i <= 10; ++i) {
        doc += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            doc += "&l" + std::to_string(i - 1) + ";";
        }
        doc += "\">\n";
    }
    doc += "]>\n<plist><dict><key>Path</key><string>&l10;</string></dict></plist>\n";
    // A steady clock measures the whole read, so a long expansion shows up even if it eventually
    // fails.
    const auto start = std::chrono::steady_clock::now();
    const Result r = ReadText(Reader::Read, Exact(doc), "Path");
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
    // Any value returned must stay under a megabyte, far below full expansion.
    EXPECT_LT(r.value.size(), 1000000U);
    EXPECT_LT(seconds, 60.0); // unbounded expansion runs for minutes
}

// Many references to one large entity (quadratic blow-up) are bounded too.
TEST(XmlLimits, RepeatedLargeEntityFailsCleanly)
{
    // A 50000-byte entity referenced 20000 times would expand to 10^9 bytes, with no nesting at
    // all.
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"" +
                      std::string(50000, 'x') +
                      "\">]>\n<plist><dict><key>Path</key><string>";
    for (int i = 0; i < 20000; ++i) {
        doc += "&a;";
    }
    doc += "</string></dict></plist>\n";
    const auto start = std::chrono::steady_clock::now();
    const Result r = ReadText(Reader::Read, Exact(doc), "Path");
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
    // Ten megabytes is the limit for any value returned, against the 10^9 of full expansion.
    EXPECT_LT(r.value.size(), 10000000U);
    EXPECT_LT(seconds, 60.0); // unbounded expansion runs for minutes
}

// Nesting deeper than libxml2's limit fails to load; the walk never sees it.
TEST(XmlLimits, DeepNestingFailsToLoad)
{
    // The 5000 nested arrays sit in the value of "Path". If loading let them through, the walk
    // would have to descend into them.
    std::string doc = "<plist><dict><key>Path</key>";
    for (int i = 0; i < 5000; ++i) {
        doc += "<array>";
    }
    for (int i = 0; i < 5000; ++i) {
        doc += "</array>";
    }
    doc += "</dict></plist>";
    // ReadList is used because the value is an array; the failure must come from loading, as a
    // ListException.
    const Result r = ReadList(Reader::Read, Exact(doc), "Path");
    EXPECT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
}

// A parser reason that names a long element is cut to 999 bytes, and never
// inside a UTF-8 character.
TEST(XmlErrors, LongReasonIsCutOnACharacterBoundary)
{
    // Each repetition adds 9 bytes, with é taking two of them. The loop stops at 3006 bytes, well
    // past the 999-byte limit.
    std::string name;
    while (name.size() < 3000) {
        name += "\u00e9l\u00e9ment";
    }
    const std::string doc = Plist("<dict><key>Path</key><" + name + "/></dict>");
    const Result r = ReadText(Reader::Read, Exact(doc), "Path");
    ASSERT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
    EXPECT_LE(r.outcome.message.size(), 999U);
    // The lower bound shows the cut backs off at most a few bytes from the limit, the length of a
    // partial character, instead of dropping much more.
    EXPECT_GE(r.outcome.message.size(), 990U);
    // The round trip through UTF-16 and the absence of U+FFFD (bytes EF BF BD) together check that
    // no partial character is left at the cut.
    EXPECT_EQ(PList::ToUtf8(PList::FromUtf8(r.outcome.message)), r.outcome.message);
    EXPECT_EQ(r.outcome.message.find("\xef\xbf\xbd"), std::string::npos); // no U+FFFD
}

// Counts open and read accesses to one file while it is watched.
class AccessWatch
{
public:
    // Opens a non-blocking, close-on-exec inotify instance and watches the file for opens and
    // reads. If the instance cannot be made, Ready() is false and no events are ever counted.
    explicit AccessWatch(const std::filesystem::path& file)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0) {
            inotify_add_watch(m_fd, file.c_str(), IN_OPEN | IN_ACCESS);
        }
    }
    ~AccessWatch()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    AccessWatch(const AccessWatch&) = delete;
    AccessWatch& operator=(const AccessWatch&) = delete;
    bool Ready() const { return m_fd >= 0; }
    // Drains the queue and counts the events in it. A non-blocking read on an empty queue returns
    // -1, which ends the loop. Each call counts only what arrived since the previous one.
    int Events() const
    {
        // The buffer is aligned for inotify_event so records can be read from it in place.
        alignas(inotify_event) char buffer[4096];
        int events = 0;
        for (;;) {
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0) {
                return events;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                ++events;
                // Each record is the fixed header plus len bytes of name, so the next record
                // starts after both.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int m_fd;
};

// Makes a fresh, uniquely named directory under the temporary directory and removes it with
// everything in it on destruction. If mkdtemp fails, the path is empty.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "plist_xml_XXXXXX").string();
        m_path = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing, including when the path is
        // empty.
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Neither an external DTD named in the document type nor an external
// entity is ever loaded, by file or by network address; an existing file
// that would change the result is not even opened.
TEST(XmlExternal, DtdAndExternalEntitiesAreNeverLoaded)
{
    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::filesystem::path dtd = dir.path() / "plist.dtd";
    const std::filesystem::path secret = dir.path() / "secret.txt";
    // The external DTD declares an entity and an attribute default for dict. If it were loaded,
    // "Injected" could appear in a value, or the dict would gain an attribute that validation
    // rejects, as the attribute_on_dict row shows.
    std::ofstream(dtd) << "<!ENTITY who \"Injected\">\n<!ATTLIST dict extra CDATA \"x\">\n";
    std::ofstream(secret) << "SECRET";
    // The watches start after both files are written, so writing them is not counted.
    const AccessWatch dtdWatch(dtd);
    const AccessWatch secretWatch(secret);
    ASSERT_TRUE(dtdWatch.Ready());
    ASSERT_TRUE(secretWatch.Ready());
    // Draining here sets the baseline; from now on any event means the reader touched a file.
    ASSERT_EQ(dtdWatch.Events() + secretWatch.Events(), 0);

    // The same DTD is named as a file URL, as a bare path and as an HTTP address on the loopback
    // interface. Every form must leave the read unchanged.
    const std::string systemIds[] = {"file://" + dtd.string(), dtd.string(),
                                     "http://127.0.0.1:9/PropertyList-1.0.dtd"};
    for (const std::string& id : systemIds) {
        SCOPED_TRACE(id);
        const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"" +
                                id +
                                "\">\n<plist version=\"1.0\"><dict><key>Display Name</key>"
                                "<string>Ada</string></dict></plist>\n";
        const Result r = ReadText(Reader::Read, Exact(doc), "Display Name");
        // The document reads normally: the unloaded DTD is neither an error nor a change to the
        // value.
        EXPECT_EQ(r.outcome, Outcome{}) << r.outcome;
        EXPECT_EQ(r.value, "Ada");
    }
    // An entity that only the external DTD declares stays unknown.
    const std::string useEntity = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"file://" +
                                  dtd.string() +
                                  "\">\n<plist><dict><key>Display Name</key>"
                                  "<string>&who;</string></dict></plist>\n";
    const Result withEntity = ReadText(Reader::Read, Exact(useEntity), "Display Name");
    // Whether or not the unknown entity makes the read fail, the DTD's replacement text must not
    // reach the value.
    EXPECT_EQ(withEntity.value.find("Injected"), std::string::npos) << withEntity.value;

    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY s SYSTEM \"" +
                                 secret.string() +
                                 "\">]>\n<plist><dict><key>Display Name</key>"
                                 "<string>&s;</string></dict></plist>\n";
    const Result withExternal = ReadText(Reader::Read, Exact(external), "Display Name");
    // The external entity's file content must not appear in the value, whatever the outcome.
    EXPECT_EQ(withExternal.value.find("SECRET"), std::string::npos) << withExternal.value;

    // No open or read events on either file show that neither was even opened.
    EXPECT_EQ(dtdWatch.Events(), 0);
    EXPECT_EQ(secretWatch.Events(), 0);
}

// Documents are read on several threads at once (the devices of a backup
// side by side): no thread's read ever loads an external entity, whatever
// the others are doing at that moment.
TEST(XmlExternal, ExternalEntitiesStayRefusedWhileOtherThreadsRead)
{
    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::filesystem::path secret = dir.path() / "secret.txt";
    std::ofstream(secret) << "SECRET";
    const AccessWatch secretWatch(secret);
    ASSERT_TRUE(secretWatch.Ready());
    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY s SYSTEM \"" +
                                 secret.string() +
                                 "\">]>\n<plist><dict><key>Display Name</key>"
                                 "<string>&s;</string></dict></plist>\n";
    // Both counters are atomic because all four threads update them at the same time.
    std::atomic<int> loaded{0}, read{0};
    const auto reader = [&] {
        for (int i = 0; i < 2000; ++i) {
            const Result r = ReadText(Reader::Read, Exact(external), "Display Name");
            read += 1;
            if (r.value.find("SECRET") != std::string::npos) {
                loaded += 1;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(reader);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Four threads with 2000 reads each give 8000, which shows every read finished.
    EXPECT_EQ(read.load(), 8000);
    EXPECT_EQ(loaded.load(), 0);
    EXPECT_EQ(secretWatch.Events(), 0);
}

// The schema is set up once and shared: many reads in a row keep working.
TEST(XmlSchema, RepeatedReadsShareTheSchema)
{
    // The same bytes are read 50 times through the XML reader; every read must succeed with four
    // calls.
    const Exact bytes(Load("manifest_xml.plistlib.xml"));
    for (int i = 0; i < 50; ++i) {
        const Result r = ReadManifest(Reader::Xml, bytes);
        ASSERT_EQ(r.outcome, Outcome{}) << r.outcome;
        ASSERT_EQ(r.calls, 4);
    }
}

} // namespace
