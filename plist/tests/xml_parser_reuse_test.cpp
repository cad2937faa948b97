// The XML reader keeps its parser from one document to the next. Whatever a
// document leaves in it (declared entities and attribute defaults, an
// encoding, a parse stopped half-way, names by the thousand) must not change
// how the next one reads: every document read after any other reads exactly
// as it does by a new parser.
#include "plist_test_support.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace PListTest;
using PList::detail::XmlDocument;
using PList::detail::XmlKind;
using PList::detail::XmlNode;

// Every node below the root's value: its element name, the line its start
// tag ended on and, for string, key and data, its text.
void Dump(const XmlDocument& document, const XmlNode* node, int depth, std::string& out)
{
    for (; node != nullptr; node = document.NextSibling(node)) {
        out.append(static_cast<std::size_t>(depth), ' ');
        if (node->kind == XmlKind::Other) {
            out += "(other)\n";
            continue;
        }
        out += PList::detail::ElementName(node);
        out += ' ' + std::to_string(node->line);
        if (node->kind == XmlKind::String || node->kind == XmlKind::Key ||
            node->kind == XmlKind::Data) {
            out += " [" + Utf8(document.ElementText(node)) + ']';
        }
        out += '\n';
        Dump(document, document.FirstChild(node), depth + 1, out);
    }
}

// How one document reads: its value's nodes, or the exception and its message.
std::string Read(const std::vector<std::uint8_t>& bytes)
{
    const Exact exact(std::span(bytes.data(), bytes.size()));
    std::string dump;
    const Outcome outcome = Capture([&] {
        // libxml2 alone: what the parser keeps is what is tested.
        const XmlDocument document(exact.data(), exact.size(),
                                   PList::detail::XmlParsing::LibxmlOnly);
        Dump(document, document.Value(), 0, dump);
    });
    return std::string(Name(outcome.raised)) + ": " + outcome.message + '\n' + dump;
}

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Documents that leave something behind in a parser, each beside one that
// would read otherwise if it were left there.
std::vector<std::string> StateLeavers()
{
    std::string manyEntities = "<!DOCTYPE plist [";
    for (int i = 0; i < 6000; ++i) {
        manyEntities += "<!ENTITY e" + std::to_string(i) + " \"" + std::to_string(i) + "\">";
    }
    manyEntities += "]><plist><integer>&e5999;</integer></plist>";
    std::string manyNames = "<plist><dict>";
    for (int i = 0; i < 6000; ++i) {
        manyNames += "<?n" + std::to_string(i) + " x?>";
    }
    manyNames += "</dict></plist>";
    return {
        // Entities: declared, then used undeclared.
        "<!DOCTYPE plist [<!ENTITY n \"12\">]><plist><integer>&n;</integer></plist>",
        "<plist><integer>&n;</integer></plist>",
        // An attribute default that keeps white space, then a document whose
        // indentation is dropped.
        "<!DOCTYPE plist [<!ATTLIST string xml:space (default|preserve) 'preserve'>]>"
        "<plist><array><string>\n  <!--c-->x</string></array></plist>",
        "<plist><array><string>\n  <!--c-->x</string></array></plist>",
        "<!DOCTYPE plist [<!ATTLIST plist version CDATA '1.0'>]><plist><true/></plist>",
        "<!DOCTYPE plist [<!ATTLIST plist version CDATA '2.0'>]><plist><true/></plist>",
        "<plist><true/></plist>",
        // Another encoding, then the default.
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>\xe9</string></plist>",
        "<plist><string>\xc3\xa9</string></plist>",
        "<plist><string>\xe9</string></plist>",
        // Stopped by the reader's own checks, the parser's, and the bounds.
        "<plist><dict><key>a</key><key>b</key></dict></plist>",
        "<plist><true></false></plist>",
        "<plist><dict><key>a</key><string>b",
        std::string(300, '<') + "plist>",
        "<plist>" + std::string(300, 'x') + "<array>" + "</plist>",
        "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;\">"
        "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
        "<plist><string>&h;&h;&h;&h;&h;&h;&h;&h;</string></plist>",
        "<!DOCTYPE plist SYSTEM \"file:///etc/passwd\"><plist><true/></plist>",
        "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><plist>"
        "<string>&x;</string></plist>",
        // Line ends made LF before the parse, then a document without them.
        "<plist>\r\n<dict>\r\n<key>a</key>\r\n<real>x</real>\r\n</dict></plist>",
        "<plist>\n<dict>\n<key>a</key>\n<real>1</real>\n</dict></plist>",
        // Names by the thousand: past what a kept parser may hold.
        manyEntities,
        manyNames,
        "",
    };
}

std::vector<std::vector<std::uint8_t>> Documents()
{
    std::vector<std::vector<std::uint8_t>> documents;
    for (const std::string& text : StateLeavers()) {
        documents.push_back(Bytes(text));
    }
    for (const char* folder : {"fixtures", "../fuzz/xml_corpus", "../fuzz/regressions"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file() && entry.path().extension() != ".bplist") {
                std::ifstream in(entry.path(), std::ios::binary);
                documents.emplace_back(std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>());
            }
        }
    }
    return documents;
}

TEST(XmlParserReuse, EveryDocumentReadsAsByANewParserWhateverCameBefore)
{
    const std::vector<std::vector<std::uint8_t>> documents = Documents();
    ASSERT_GT(documents.size(), 60u);
    std::vector<std::string> alone;
    for (const auto& document : documents) {
        PList::detail::ReleaseXmlParser();
        alone.push_back(Read(document));
    }
    // The table's documents read as they say: the entity and the attribute
    // default count only in their own document.
    EXPECT_NE(alone[0], alone[1]);
    EXPECT_NE(alone[2], alone[3]);
    EXPECT_NE(alone[4], alone[5]);

    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> pick(0, documents.size() - 1);
    std::size_t previous = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::size_t index = pick(random);
        ASSERT_EQ(Read(documents[index]), alone[index])
            << "document " << index << " read after document " << previous;
        previous = index;
    }
    // Each document right after each of the table's.
    const std::size_t leavers = StateLeavers().size();
    for (std::size_t before = 0; before < leavers; ++before) {
        for (std::size_t index = 0; index < leavers; ++index) {
            PList::detail::ReleaseXmlParser();
            Read(documents[before]);
            ASSERT_EQ(Read(documents[index]), alone[index])
                << "document " << index << " read after document " << before;
        }
    }
}

} // namespace
