// Documents of the plain shape are read without libxml2. Whatever a document
// holds, it must read as libxml2 alone reads it: the same nodes, lines and
// text when valid, the same error and position when not. Compared over the
// writers' fixtures, the fuzz corpora, hand-made edges and random documents
// (well-formed ones and their mutations).
#include "plist_test_support.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace PListTest;
using PList::detail::XmlDocument;
using PList::detail::XmlKind;
using PList::detail::XmlNode;
using PList::detail::XmlParsing;

// Every node: its kind, line, links and, for string, key and data, its text.
std::string Describe(const XmlDocument& document)
{
    // The dump gives each node's index, kind (as a number), line, next link and firstChild link.
    // Two readings match only if the node array is laid out the same way, not just if the values
    // agree.
    std::ostringstream out;
    const std::vector<XmlNode>& nodes = document.Nodes();
    // It walks Nodes() in storage order instead of following the links. A node stored in another
    // place, or one left unlinked, changes the output even when a walk from the root would not.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const XmlNode& n = nodes[i];
        out << i << ": kind " << static_cast<int>(n.kind) << " line " << n.line << " next "
            << n.next << " child " << n.firstChild;
        if (n.kind == XmlKind::String || n.kind == XmlKind::Key || n.kind == XmlKind::Data) {
            out << " [" << document.Text(&n) << ']';
        }
        out << '\n';
    }
    return out.str();
}

// Records what one reading mode made of a document. If the constructor throws, Capture records it
// in outcome, Describe never runs, and nodes stays empty and plain stays false. Both readings of a
// faulty document therefore compare equal only if they fail the same way.
struct Reading
{
    Outcome outcome;
    std::string nodes;
    // This is set only after the document is built and described, so any throw leaves it false.
    bool plain = false;
};

// The document is built and described inside Capture. A throw from the constructor or from
// Describe lands in reading.outcome instead of ending the test, and the fields it would have set
// keep their defaults.
Reading ReadWith(std::string_view bytes, XmlParsing parsing)
{
    const Exact exact(bytes);
    Reading reading;
    reading.outcome = Capture([&] {
        const XmlDocument document(exact.data(), exact.size(), parsing);
        reading.nodes = Describe(document);
        reading.plain = document.ReadPlainly();
    });
    return reading;
}

// Makes bytes printable in failure messages. A newline becomes \n; other control bytes, and bytes
// from 0x7F up, become \xHH, so "\xc3\xa9" prints as \xC3\xA9. All other bytes are kept as they
// are.
std::string Escaped(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        // The cast to unsigned char makes bytes from 0x80 up compare as 128..255 instead of as
        // negative values, so they take the hex branch.
        const auto u = static_cast<unsigned char>(c);
        if (u == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u >= 0x7F) {
            char hex[8];
            // Eight bytes hold the four characters written plus the terminating NUL.
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Reads `bytes` both ways and fails the test where they differ; returns
// whether the plain reading took it.
bool ExpectSameReading(std::string_view bytes)
{
    // The LibxmlOnly reading is the reference. It must never report a plain reading, or the mode
    // switch itself would be broken.
    const Reading libxml = ReadWith(bytes, XmlParsing::LibxmlOnly);
    // PlainFirst is the mode under test. Its outcome (kind, message and position) and its node
    // dump must equal the reference byte for byte, whichever path it took.
    const Reading first = ReadWith(bytes, XmlParsing::PlainFirst);
    EXPECT_FALSE(libxml.plain);
    EXPECT_EQ(first.outcome, libxml.outcome) << Escaped(bytes);
    EXPECT_EQ(first.nodes, libxml.nodes) << Escaped(bytes);
    // The result reports only whether the plain path took the document. Agreement with libxml2 has
    // already been checked above, so callers can state separately which documents are expected to
    // read plainly.
    return first.plain;
}

// The file is read in binary mode so carriage returns, NULs and other bytes reach the reader
// unchanged. An unreadable path gives an empty string.
std::string FileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The XML declaration and the document type, laid out as the writers emit them. The "record" case
// below starts with it.
constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
    "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

TEST(XmlPlainReading, WritersDocumentsReadPlainlyAndAsLibxml2ReadsThem)
{
    // plistlib and plistutil write every fixture of ASCII text in the plain
    // shape; those with other characters are left to libxml2.
    for (const auto& entry : std::filesystem::directory_iterator("fixtures")) {
        // Only files ending in .xml whose names contain ".plist" count as writer output; every
        // other file in the folder is skipped.
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".xml" || name.find(".plist") == std::string::npos) {
            continue;
        }
        SCOPED_TRACE(name);
        const std::string bytes = FileText(entry.path());
        // A file counts as plain-eligible when it has no NUL and no carriage return byte. Where
        // char is signed, bytes from 0x80 up are negative and fail this test too.
        const bool ascii =
            std::all_of(bytes.begin(), bytes.end(), [](char c) { return c > 0 && c != '\r'; });
        // Validity is judged by libxml2's own reading. A fixture it rejects is expected to fall
        // back, whatever its bytes.
        const bool valid =
            ReadWith(bytes, XmlParsing::LibxmlOnly).outcome.raised == Raised::Nothing;
        // The plain path must take exactly the fixtures that are both ASCII and valid: no more and
        // no fewer.
        EXPECT_EQ(ExpectSameReading(bytes), ascii && valid);
    }
}

TEST(XmlPlainReading, CorporaReadAsLibxml2ReadsThem)
{
    // These folders also hold malformed and fuzzed inputs, so only agreement with libxml2 is
    // checked, not whether the plain path took them.
    for (const char* folder : {"fixtures", "fixtures/malformed", "../fuzz/xml_corpus",
                               "../fuzz/corpus", "../fuzz/regressions"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // Binary property lists are not XML; they are left out so that only XML-reader inputs
            // are compared.
            if (entry.is_regular_file() && entry.path().extension() != ".bplist") {
                SCOPED_TRACE(entry.path().string());
                ExpectSameReading(FileText(entry.path()));
            }
        }
    }
}

TEST(XmlPlainReading, EdgesOfTheShape)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool plain;
    };
    // Copying the head into a std::string lets + join it with string literals in the table.
    const std::string head = kHead;
    // Each case states whether the plain path should take it. Every case, plain or not, is also
    // compared with libxml2's reading by ExpectSameReading.
    const std::vector<Case> cases = {
        {"bare", "<plist><true/></plist>", true},
        {"record",
         head + "<plist version=\"1.0\">\n<dict>\n\t<key>Path</key>\n\t<string>Documents/"
                "Graphs/a b.gv</string>\n\t<key>Flag</key>\n\t<false/>\n</dict>\n</plist>\n",
         true},
        {"older document type",
         "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist><dict/></plist>",
         true},
        {"every value",
         "<plist><array><data>YWJj\nZA==</data><date>2020-01-02T03:04:05Z</date><real>-1.5e3</real>"
         "<integer>-42</integer><string/><true></true><false/><array/><dict/></array></plist>",
         true},
        {"text with > and ]", "<plist><string>a > b ]] ] c</string></plist>", true},
        {"lines inside text",
         "<plist>\n<array>\n<string>a\nb\n</string>\n<data>\nYQ==\n</data>\n"
         "<true/></array></plist>",
         true},
        // Valid, but libxml2's to read.
        {"CDATA end in text", "<plist><string>a]]>b</string></plist>", false},
        {"blank string", "<plist><array><string>  </string><string>\n</string></array></plist>",
         false},
        {"reference", "<plist><string>a&amp;b</string></plist>", false},
        {"character reference", "<plist><string>&#65;</string></plist>", false},
        {"UTF-8", "<plist><string>\xc3\xa9t\xc3\xa9</string></plist>", false},
        {"carriage return", "<plist>\r\n<true/></plist>", false},
        {"comment", "<plist><!-- c --><true/></plist>", false},
        {"CDATA", "<plist><string><![CDATA[x]]></string></plist>", false},
        {"space in a tag", "<plist><true /></plist>", false},
        {"space before version", "<plist  version=\"1.0\"><true/></plist>", false},
        {"single quotes", "<plist version='1.0'><true/></plist>", false},
        {"standalone",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><plist><true/>"
         "</plist>",
         false},
        {"byte order mark", "\xef\xbb\xbf<plist><true/></plist>", false},
        {"internal subset", "<!DOCTYPE plist [<!ENTITY e \"1\">]><plist><true/></plist>", false},
        {"xml:space", "<plist><string xml:space=\"preserve\"> </string></plist>", false},
        {"tab in text", "<plist><string>\ta\t</string></plist>", true},
        // Invalid: libxml2 gives the error and its position.
        {"wrong version", "<plist version=\"2.0\"><true/></plist>", false},
        {"bad integer", "<plist><integer>1x</integer></plist>", false},
        {"empty integer", "<plist><integer/></plist>", false},
        {"bad real", "<plist><real>.</real></plist>", false},
        {"bad date", "<plist><date>2020-13-01T00:00:00Z</date></plist>", false},
        {"bad data", "<plist><data>YWJ</data></plist>", false},
        {"two values", "<plist><true/><false/></plist>", false},
        {"no value", "<plist></plist>", false},
        {"key without value", "<plist><dict><key>a</key></dict></plist>", false},
        {"value without key", "<plist><dict><string>a</string></dict></plist>", false},
        {"key in array", "<plist><array><key>a</key></array></plist>", false},
        {"text in dict", "<plist><dict>x</dict></plist>", false},
        {"content in true", "<plist><true>x</true></plist>", false},
        {"element in string", "<plist><string><true/></string></plist>", false},
        {"unknown element", "<plist><set/></plist>", false},
        {"nested plist", "<plist><plist/></plist>", false},
        {"root not plist", "<dict/>", false},
        {"mismatched end", "<plist><array></dict></plist>", false},
        {"unclosed", "<plist><array>", false},
        {"after the root", "<plist><true/></plist>x", false},
        {"second root", "<plist><true/></plist><plist><true/></plist>", false},
        {"declaration not first", " <?xml version=\"1.0\"?><plist><true/></plist>", false},
        {"control character", "<plist><string>a\x01</string></plist>", false},
        {"NUL", std::string("<plist><string>a") + '\0' + "b</string></plist>", false},
        {"deep", std::string(200, '<') + "plist>", false},
        {"deep arrays",
         "<plist>" +
             [] {
                 // Builds 300 opening array tags followed by 300 closing ones: well-formed, but
                 // nested past the point the plain path handles.
                 std::string s;
                 for (int i = 0; i < 300; ++i) {
                     s += "<array>";
                 }
                 for (int i = 0; i < 300; ++i) {
                     s += "</array>";
                 }
                 return s;
             }() +
             "</plist>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Failing either the agreement check or the expected plain flag points at the case through
        // SCOPED_TRACE.
        EXPECT_EQ(ExpectSameReading(c.text), c.plain);
    }
}

// Random property lists in the writers' shape with odd pieces mixed in: the
// text of values from a small alphabet of troublemakers, and each part's
// spelling picked from its valid and invalid variants.
class RandomDocument
{
public:
    // Keeps a reference to the caller's generator, which must outlive this object. The test also
    // draws from that generator for mutations, so the sequence of documents depends on both uses.
    explicit RandomDocument(std::mt19937& random) : m_random(random) {}

    // Each call clears m_out and builds one complete document. The odd rate and the indentation
    // are drawn afresh for each document.
    std::string Make()
    {
        m_out.clear();
        // Half of them without an odd piece, the rest with a few.
        m_odd = Chance(50) ? 0 : 4;
        // The indentation is chosen once per document, and Break repeats it at every level. A lone
        // space and the empty string are never deepened.
        m_indent = Pick({"", "\n", "\n\t", "\n  ", " "});
        // With two lists, an odd spelling is drawn with m_odd percent chance. When m_odd is 0,
        // only the valid spellings appear.
        m_out += Pick({"", kDeclarationPlain, "<?xml version=\"1.0\"?>",
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>"},
                      {"<?xml version='1.0' encoding='UTF-8'?>", " <?xml version=\"1.0\"?>",
                       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"});
        m_out += Pick({"", "\n", "\n\n", " \t\n"});
        m_out += Pick({"", kDocumentType}, {"<!DOCTYPE plist>", "<!DOCTYPE plist SYSTEM \"x.dtd\">",
                                            "<!DOCTYPE plist [<!ENTITY e \"1\">]>"});
        m_out += Pick({"", "\n", "\n "});
        m_out += Pick({"<plist version=\"1.0\">", "<plist>"},
                      {"<plist version=\"2.0\">", "<plist version = \"1.0\">", "<plist x=\"1\">"});
        // The first Odd() can drop the root value ("no value"), and the second can add another one
        // ("two values"). With m_odd at 0 there is exactly one value.
        if (!Odd()) {
            Value(0);
        }
        if (Odd()) {
            Value(0);
        }
        // The empty odd ending leaves the root unclosed.
        m_out += Pick({"\n</plist>", "</plist>", "</plist>\n"},
                      {"</plist> x", "</plist><!--c-->", "\n</plist >", ""});
        return m_out;
    }

private:
    static constexpr const char* kDeclarationPlain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    static constexpr const char* kDocumentType =
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";

    // Draws 0..99 and compares it with percent, so 0 never succeeds and 100 always does.
    bool Chance(int percent)
    {
        return std::uniform_int_distribution<int>(0, 99)(m_random) < percent;
    }
    // Returns 0..n-1; n must be at least 1 or the distribution's range is inverted.
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    const char* Pick(std::initializer_list<const char*> choices)
    {
        // Indexes the initializer list through its begin pointer, since the list has no
        // operator[].
        return choices.begin()[Below(static_cast<int>(choices.size()))];
    }
    // A valid choice, or now and then an odd one.
    bool Odd() { return Chance(m_odd); }
    // Draws once for Odd() and then once more for the choice itself.
    const char* Pick(std::initializer_list<const char*> valid,
                     std::initializer_list<const char*> odd)
    {
        return Odd() ? Pick(odd) : Pick(valid);
    }

    // Writes the indent, then one extra unit per depth level: a tab if the indent ends in a tab,
    // two spaces otherwise. For example, indent "\n\t" at depth 2 gives "\n\t\t\t".
    void Break(int depth)
    {
        m_out += m_indent;
        if (!m_indent.empty() && m_indent != " ") {
            for (int i = 0; i < depth; ++i) {
                m_out += m_indent.back() == '\t' ? "\t" : "  ";
            }
        }
    }

    // Joins 0 to 5 pieces, so the text may be empty. With letters true, every piece comes from the
    // safe words. Otherwise each piece is a troublemaker with m_odd percent chance.
    std::string Text(bool letters)
    {
        std::string text;
        const int pieces = Below(6);
        for (int i = 0; i < pieces; ++i) {
            // With letters false and m_odd at 0, no troublemaker is ever drawn, so the documents
            // of the odd-free half stay valid.
            text += letters || !Odd()
                        ? Pick({"a", "Path", "Documents/Graphs/g.gv", "0", "x y"})
                        : Pick({" ", "\t", "\n", "]", "]]>", ">", "&amp;", "&#x41;", "\xc3\xa9",
                                "\r", "<!--c-->", "<![CDATA[z]]>", "\x01", "&", "'\""});
        }
        return text;
    }

    // Empty text is written half the time as a self-closing tag, so both empty spellings are
    // exercised.
    void TextElement(const char* name, const std::string& text)
    {
        if (text.empty() && Chance(50)) {
            m_out += std::string("<") + name + "/>";
        } else {
            m_out += std::string("<") + name + ">" + text + "</" + name + ">";
        }
    }

    // Writes one value at the given depth, with its line break before it. Containers recurse at
    // depth + 1.
    void Value(int depth)
    {
        Break(depth);
        // Kinds 0–1 are dict, 2–3 array, 4–5 string, 6 data, 7 integer, 8 real, 9 date, and 10 is
        // true or false. Past depth 6 only kinds 4–10 are drawn, so nesting stops at depth 7.
        const int kind = depth > 6 ? 4 + Below(7) : Below(11);
        switch (kind) {
        case 0:
        case 1: {
            // One container in ten uses the self-closing form and gets no entries.
            const bool empty = Chance(10);
            m_out += empty ? "<dict/>" : "<dict>";
            if (empty) {
                return;
            }
            const int entries = Below(5);
            for (int i = 0; i < entries; ++i) {
                Break(depth + 1);
                // Keys are mostly drawn from safe words; an odd key may hold troublemakers. When
                // Odd() holds on the next line, the value is skipped, which leaves a key without a
                // value.
                TextElement("key", Text(!Odd()));
                if (!Odd()) {
                    Value(depth + 1);
                }
            }
            Break(depth);
            m_out += "</dict>";
            return;
        }
        case 2:
        case 3: {
            const bool empty = Chance(10);
            m_out += empty ? "<array/>" : "<array>";
            if (empty) {
                return;
            }
            const int items = Below(5);
            for (int i = 0; i < items; ++i) {
                // An odd key inside an array, a place where the shape allows none.
                if (Odd()) {
                    Break(depth + 1);
                    TextElement("key", "k");
                }
                Value(depth + 1);
            }
            Break(depth);
            m_out += "</array>";
            return;
        }
        case 4:
        case 5:
            TextElement("string", Text(false));
            return;
        case 6:
            TextElement("data", Pick({"", "YWJj", "YWJjZA==", "YW Jj\nZA==", "\nYWJj\n"},
                                     {"YWJ", "YQ==YQ==", "!!!!", "YWJjZA=", "  "}));
            return;
        case 7:
            TextElement("integer", Pick({"0", "-42", "+7", "12345678901234567890"},
                                        {"", " 1", "1x", "1.0", "\n3\n"}));
            return;
        case 8:
            TextElement("real", Pick({"1.5", "-0", "1e3", "NaN", "INF", "-INF", "1."},
                                     {".", "e3", "", " 2 "}));
            return;
        case 9:
            TextElement("date", Pick({"2020-01-02T03:04:05Z", "2020-01-02"},
                                     {"2020-13-01T00:00:00Z", "2020-01-02T03:04:05", "", "x"}));
            return;
        default:
            m_out += Pick({"<true/>", "<false/>", "<true></true>"},
                          {"<false> </false>", "<true>x</true>", "<yes/>"});
            return;
        }
    }

    // This is the caller's generator, shared with Mutated in the test.
    std::mt19937& m_random;
    // The document being built; Make clears it at the start.
    std::string m_out;
    std::string m_indent;
    // This is 0 for half the documents and 4 for the rest, as set in Make. Chance reads it as a
    // percentage.
    int m_odd = 0; // percent
};

// A few bytes changed where they matter most to a reader of the shape.
std::string Mutated(std::string text, std::mt19937& random)
{
    // The replacement and insertion bytes are the structural characters of the shape plus a few
    // letters and a non-ASCII byte.
    static constexpr std::string_view kBytes = " \t\n\r<>/&;]=\"'!?-xa0\xc3";
    // Makes 1 to 3 edits. Each one erases, inserts or overwrites a byte at a random position.
    const int edits = std::uniform_int_distribution<int>(1, 3)(random);
    // The empty check stops the loop once erasing has used up the text, since the position's range
    // 0..size-1 would otherwise wrap around.
    for (int i = 0; i < edits && !text.empty(); ++i) {
        const std::size_t at =
            std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
        const char byte =
            kBytes[std::uniform_int_distribution<std::size_t>(0, kBytes.size() - 1)(random)];
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
        case 0:
            text.erase(at, 1);
            break;
        case 1:
            text.insert(at, 1, byte);
            break;
        default:
            text[at] = byte;
            break;
        }
    }
    return text;
}

TEST(XmlPlainReading, RandomDocumentsReadAsLibxml2ReadsThem)
{
    std::mt19937 random(20261216);
    RandomDocument documents(random);
    int plain = 0;
    constexpr int kDocuments = 6000;
    // The loop stops at the first failure, so one fault does not flood the log with thousands of
    // repeats.
    for (int i = 0; i < kDocuments && !HasFailure(); ++i) {
        std::string text = documents.Make();
        // Odd-numbered documents are mutated, so half stay as generated and half carry one to
        // three byte edits.
        if (i % 2 == 1) {
            text = Mutated(std::move(text), random);
        }
        SCOPED_TRACE("document " + std::to_string(i));
        plain += ExpectSameReading(text) ? 1 : 0;
    }
    // The comparison means something only if the plain reading took many
    // of them.
    EXPECT_GT(plain, kDocuments / 10);
}

} // namespace
