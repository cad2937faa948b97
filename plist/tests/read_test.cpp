// PList::read on documents from two independent writers (plistlib and
// libplist's plistutil), each in both forms: every form of a document reads
// the same through the chains the catalogue uses, and the binary-then-XML
// fallback and the exception types behave as the callers rely on.
#include "plist_test_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace
{
using namespace PListTest;

const char* const kForms[] = {"plistlib.bplist", "plistlib.xml", "plistutil.bplist",
                              "plistutil.xml"};

enum class Chain { Text, Blob, Manifest, Metadata, MetadataThenPath };

struct DocumentCase
{
    const char* label;
    const char* document; // fixtures/DOCUMENT.FORM
    Chain chain;
    const char* key;
    Raised raised;
    std::string expected; // value, or for failures the message after any offset prefix
};

std::ostream& operator<<(std::ostream& out, const DocumentCase& c) { return out << c.label; }

Result RunDocument(const DocumentCase& c, const Exact& bytes)
{
    switch (c.chain) {
    case Chain::Text: return ReadText(Reader::Read, bytes, c.key);
    case Chain::Blob: return ReadBlob(Reader::Read, bytes, c.key);
    case Chain::Manifest: return ReadManifest(Reader::Read, bytes, c.key);
    case Chain::Metadata: return ReadMetadataPath(Reader::Read, bytes);
    case Chain::MetadataThenPath: {
        // What the graph records do: the nested path, else the top-level one.
        Result r = ReadMetadataPath(Reader::Read, bytes);
        if (r.outcome.raised == Raised::Nothing && r.value.empty()) {
            r = ReadText(Reader::Read, bytes, "Path");
        }
        return r;
    }
    }
    return {};
}

const std::string kManifestFiles = "Documents/Graphs/family tree.gv\n"
                                   "Documents/Graphs/pipeline.gv\n"
                                   "Library/Caches/ignored.bin\n"
                                   "Documents/Graphs/caf\u00e9.gv";

std::string ManyFiles()
{
    std::string all;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Documents/Graphs/g%03d.gv", i);
        all += (i ? "\n" : "") + std::string(name);
    }
    return all;
}

const DocumentCase kDocuments[] = {
    {"display_name", "info", Chain::Text, "Display Name", Raised::Nothing, "Ada's iPhone"},
    {"display_name_absent", "info_no_name", Chain::Text, "Display Name", Raised::Nothing, ""},
    {"display_name_unicode", "info_unicode", Chain::Text, "Display Name", Raised::Nothing,
     "Zo\u00eb\u2019s iPhone \u2603 \U0001D11E"},
    {"display_name_integer", "info_wrong_type", Chain::Text, "Display Name", Raised::Exception,
     "object tag unexpected: "},
    {"key_case_differs", "info", Chain::Text, "display name", Raised::Nothing, ""},
    {"mdinfo_nested_binary", "mdinfo_nested_bin", Chain::Metadata, "", Raised::Nothing,
     "Documents/Graphs/family tree.gv"},
    {"mdinfo_nested_xml", "mdinfo_nested_xml", Chain::Metadata, "", Raised::Nothing,
     "Documents/Graphs/family tree.gv"},
    {"mdinfo_flat_first_chain", "mdinfo_flat", Chain::Metadata, "", Raised::Nothing, ""},
    {"mdinfo_flat_second_chain", "mdinfo_flat", Chain::MetadataThenPath, "", Raised::Nothing,
     "Documents/Graphs/flat.gv"},
    {"mdinfo_nested_bad", "mdinfo_nested_bad", Chain::Metadata, "", Raised::Exception,
     "offset 0x11: count integer of 2^4 bytes too wide"},
    {"mdbackup_path", "mdbackup", Chain::Text, "Path", Raised::Nothing,
     "Documents/Graphs/pipeline.gv"},
    {"mdbackup_data", "mdbackup", Chain::Blob, "Data", Raised::Nothing,
     "digraph pipeline {\n  fetch -> build -> test;\n}\n"},
    {"mdbackup_path_as_blob", "mdbackup", Chain::Blob, "Path", Raised::Exception,
     "object tag unexpected: "},
    {"manifest_nested_binary", "manifest_bin", Chain::Manifest, "org.example.arborist",
     Raised::Nothing, kManifestFiles},
    {"manifest_nested_xml", "manifest_xml", Chain::Manifest, "org.example.arborist",
     Raised::Nothing, kManifestFiles},
    {"manifest_other_bundle", "manifest_bin", Chain::Manifest, "com.example.other",
     Raised::Nothing, "Library/Preferences/x.plist"},
    {"manifest_bundle_absent", "manifest_no_bundle", Chain::Manifest, "org.example.arborist",
     Raised::Nothing, ""},
    {"manifest_data_as_text", "manifest_bin", Chain::Text, "Data", Raised::Exception,
     "object tag unexpected: "},
    {"manifest_two_byte_references", "manifest_many", Chain::Manifest, "org.example.arborist",
     Raised::Nothing, ManyFiles()},
    {"types_string", "types", Chain::Text, "Name", Raised::Nothing, "text"},
    {"empty_dict", "empty_dict", Chain::Text, "Path", Raised::Nothing, ""},
    {"top_array", "top_array", Chain::Text, "Path", Raised::Exception, "object tag unexpected: "},
};

class Documents : public testing::TestWithParam<DocumentCase>
{
};

// Every form from every writer gives the same outcome. Failures carry the
// binary offset prefix only in the binary forms, so they are compared after
// it, and the binary offset must point at the object it blames.
TEST_P(Documents, EveryFormReadsTheSame)
{
    const DocumentCase& c = GetParam();
    for (const char* form : kForms) {
        const std::string file = std::string(c.document) + "." + form;
        SCOPED_TRACE(file);
        const Exact bytes(Load(file));
        const Result r = RunDocument(c, bytes);
        ASSERT_EQ(r.outcome.raised, c.raised) << r.outcome;
        if (c.raised == Raised::Nothing) {
            EXPECT_EQ(r.value, c.expected);
            continue;
        }
        if (c.expected.rfind("offset", 0) == 0) {
            EXPECT_EQ(r.outcome.message, c.expected); // from the nested list, the same in all
            continue;
        }
        const bool binaryForm = std::string(form).ends_with("bplist");
        std::smatch m;
        const std::regex shape(binaryForm ? "offset 0x([0-9a-f]+): (.*)" : "()(.*)");
        ASSERT_TRUE(std::regex_match(r.outcome.message, m, shape)) << r.outcome;
        EXPECT_EQ(m[2].str().rfind(c.expected, 0), 0U) << r.outcome;
        if (binaryForm) {
            // "0xA0" at offset P: the byte at P has the high nibble A.
            const std::size_t at = std::stoul(m[1].str(), nullptr, 16);
            ASSERT_LT(at, bytes.size());
            const std::string tag = m[2].str().substr(c.expected.size());
            const unsigned nibble = tag == "0x 0" ? 0 : std::stoul(tag.substr(2), nullptr, 16);
            EXPECT_EQ(bytes.data()[at] & 0xF0U, nibble) << r.outcome;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Documents, testing::ValuesIn(kDocuments),
                         [](const testing::TestParamInfo<DocumentCase>& row) {
                             return std::string(row.param.label);
                         });

// Each category met where a string is expected names itself: by its marker
// nibble in the binary forms, by its element in the XML forms.
TEST(Categories, UntakenCategoryNamesItselfInEitherForm)
{
    struct Row
    {
        const char* key;
        const char* binary; // the %2X form of the marker's high nibble
        const char* xml;
    };
    const Row rows[] = {
        {"Flag", "0x 0", "true"},  {"Off", "0x 0", "false"},  {"Count", "0x10", "integer"},
        {"Ratio", "0x20", "real"}, {"When", "0x30", "date"},  {"Blob", "0x40", "data"},
        {"List", "0xA0", "array"}, {"Table", "0xD0", "dict"},
    };
    for (const Row& row : rows) {
        for (const char* form : kForms) {
            const std::string file = std::string("types.") + form;
            SCOPED_TRACE(file + " " + row.key);
            const Exact bytes(Load(file));
            const Result r = ReadText(Reader::Read, bytes, row.key);
            EXPECT_TRUE(r.found);
            ASSERT_EQ(r.outcome.raised, Raised::Exception) << r.outcome;
            if (std::string(form).ends_with("bplist")) {
                std::smatch m;
                const std::regex shape("offset 0x([0-9a-f]+): object tag unexpected: (.*)");
                ASSERT_TRUE(std::regex_match(r.outcome.message, m, shape)) << r.outcome;
                EXPECT_EQ(m[2].str(), row.binary);
                const std::size_t at = std::stoul(m[1].str(), nullptr, 16);
                ASSERT_LT(at, bytes.size());
                const std::string hex = std::string(row.binary).substr(2);
                EXPECT_EQ(bytes.data()[at] & 0xF0U, hex == " 0" ? 0 : std::stoul(hex, nullptr, 16));
            } else {
                EXPECT_EQ(r.outcome.message, std::string("object tag unexpected: ") + row.xml);
            }
        }
    }
}

// A boolean leaf reads true and false in every form, tells an absent key
// from a false value, and rejects any other category by its own name.
TEST(Categories, FlagReadsBooleansAndRejectsTheRest)
{
    struct Row
    {
        const char* key;
        bool found;
        bool value;
        Raised raised;
    };
    const Row rows[] = {
        {"Flag", true, true, Raised::Nothing},
        {"Off", true, false, Raised::Nothing},
        {"Absent", false, false, Raised::Nothing},
        {"Count", true, false, Raised::Exception},
        {"Blob", true, false, Raised::Exception},
        {"Table", true, false, Raised::Exception},
    };
    for (const Row& row : rows) {
        for (const char* form : kForms) {
            const std::string file = std::string("types.") + form;
            SCOPED_TRACE(file + " " + row.key);
            const Exact bytes(Load(file));
            PList::Key key{row.key};
            PList::Flag flag;
            PList::Field top{&key, &flag};
            const Outcome outcome = Capture([&] { PListTest::Run(Reader::Read, bytes, top); });
            EXPECT_EQ(outcome.raised, row.raised) << outcome;
            EXPECT_EQ(key.found, row.found);
            EXPECT_EQ(flag.found, row.found && row.raised == Raised::Nothing);
            EXPECT_EQ(flag.value, row.value);
            if (row.raised == Raised::Exception) {
                EXPECT_NE(outcome.message.find("object tag unexpected"), std::string::npos)
                    << outcome;
            }
        }
    }
}

// Three lists nested in data values, binary around XML around binary: each
// level is read in its own form and offsets count from its own start.
TEST(Nesting, ListsInsideDataValuesReadAtEveryDepth)
{
    for (const char* form : kForms) {
        const std::string file = std::string("nested_three.") + form;
        SCOPED_TRACE(file);
        const Exact bytes(Load(file));
        PList::Key data1{"Data"}, data2{"Data"}, data3{"Data"}, path{"Path"};
        PList::Text t1, t2, t3;
        PList::Field p1{&path, &t1};
        PList::Embedded e1{&p1};
        PList::Field one{&data1, &e1};
        EXPECT_EQ(Capture([&] { PList::read(bytes.data(), bytes.size(), one); }), Outcome{});
        EXPECT_EQ(Utf8(t1.text), "Documents/Graphs/outer.gv");

        PList::Field p2{&path, &t2};
        PList::Embedded e22{&p2};
        PList::Field d2{&data2, &e22};
        PList::Embedded e21{&d2};
        PList::Field two{&data1, &e21};
        EXPECT_EQ(Capture([&] { PList::read(bytes.data(), bytes.size(), two); }), Outcome{});
        EXPECT_EQ(Utf8(t2.text), "Documents/Graphs/middle.gv");

        PList::Field p3{&path, &t3};
        PList::Embedded e33{&p3};
        PList::Field d3{&data3, &e33};
        PList::Embedded e32{&d3};
        PList::Field d32{&data2, &e32};
        PList::Embedded e31{&d32};
        PList::Field three{&data1, &e31};
        EXPECT_EQ(Capture([&] { PList::read(bytes.data(), bytes.size(), three); }), Outcome{});
        EXPECT_EQ(Utf8(t3.text), "Documents/Graphs/deepest.gv");
    }
}

// A nested value that is no list of either form makes the whole outer
// attempt "not a list": a binary outer list is then tried as XML and the
// caller sees a ListException, never a partial result.
TEST(Nesting, GarbageInsideDataIsNotAList)
{
    for (const char* form : kForms) {
        const std::string file = std::string("mdinfo_nested_garbage.") + form;
        SCOPED_TRACE(file);
        const Result r = ReadMetadataPath(Reader::Read, Exact(Load(file)));
        EXPECT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
        EXPECT_EQ(r.outcome.message.rfind("offset 0x", 0), 0U) << r.outcome;
        EXPECT_EQ(r.value, "");
    }
}

TEST(Fallback, XmlDocumentFailsTheBinaryAttemptAtOffsetZero)
{
    const Exact bytes(Load("info.plistlib.xml"));
    const Result binary = ReadText(Reader::Binary, bytes, "Display Name");
    EXPECT_EQ(binary.outcome,
              (Outcome{Raised::ListException, "offset 0x0: binary plist header missing"}));
    const Result read = ReadText(Reader::Read, bytes, "Display Name");
    EXPECT_EQ(read.outcome, Outcome{}) << read.outcome;
    EXPECT_EQ(read.value, "Ada's iPhone");
}

TEST(Fallback, BinaryDocumentIsNotXml)
{
    const Exact bytes(Load("info.plistlib.bplist"));
    const Result xml = ReadText(Reader::Xml, bytes, "Display Name");
    EXPECT_EQ(xml.outcome.raised, Raised::ListException) << xml.outcome;
    EXPECT_EQ(xml.outcome.message.rfind("offset 0x", 0), 0U);
}

TEST(Fallback, BytesOfNeitherFormGiveTheXmlReason)
{
    const char* const inputs[] = {"", "b", "bplist0", "hello, world", "bplist00", "{\"a\": 1}"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const Result r = ReadText(Reader::Read, Exact(std::string_view(input)), "Path");
        EXPECT_EQ(r.outcome.raised, Raised::ListException) << r.outcome;
        EXPECT_TRUE(std::regex_match(r.outcome.message, std::regex("offset 0x[0-9a-f]+: .+")))
            << r.outcome;
        EXPECT_NE(r.outcome.message, "offset 0x0: binary plist header missing");
    }
}

// The fallback is driven by the exception's type wherever it comes from: a
// consumer that raises ListException in the binary attempt makes read() try
// XML; any other exception goes straight to the caller.
TEST(Fallback, ConsumerExceptionsDecideTheFallback)
{
    const Exact binary(Load("manifest_bin.plistlib.bplist"));
    const Exact xml(Load("manifest_bin.plistlib.xml"));

    int calls = 0;
    PList::Key key{"Data"};
    PList::Blob listBlob{[&](std::span<const std::uint8_t>) {
        ++calls;
        throw PList::ListException("consumer says no");
    }};
    PList::Field listTop{&key, &listBlob};
    // Binary: the consumer's ListException sends read() to XML, which
    // rejects the binary bytes in its own words.
    Outcome o = Capture([&] { PList::read(binary.data(), binary.size(), listTop); });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(o.raised, Raised::ListException);
    EXPECT_NE(o.message, "consumer says no");
    // XML: the last attempt; the consumer's exception reaches the caller.
    calls = 0;
    o = Capture([&] { PList::read(xml.data(), xml.size(), listTop); });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(o, (Outcome{Raised::ListException, "consumer says no"}));

    calls = 0;
    PList::Blob otherBlob{[&](std::span<const std::uint8_t>) {
        ++calls;
        throw std::runtime_error("stop");
    }};
    PList::Field otherTop{&key, &otherBlob};
    o = Capture([&] { PList::read(binary.data(), binary.size(), otherTop); });
    EXPECT_EQ(calls, 1); // no second attempt
    EXPECT_EQ(o, (Outcome{Raised::Other, "stop"}));
    calls = 0;
    PList::Blob plistBlob{[&](std::span<const std::uint8_t>) {
        ++calls;
        throw PList::Exception("defect");
    }};
    PList::Field plistTop{&key, &plistBlob};
    o = Capture([&] { PList::read(binary.data(), binary.size(), plistTop); });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(o, (Outcome{Raised::Exception, "defect"}));
}

// The three exception types are unrelated: a handler for one never catches
// another, which is what keeps a defect from being taken for "not a list".
TEST(Exceptions, NoHandlerCatchesAnotherType)
{
    static_assert(!std::is_base_of_v<PList::Exception, PList::ListException>);
    static_assert(!std::is_base_of_v<PList::ListException, PList::Exception>);
    static_assert(!std::is_base_of_v<PList::Exception, PList::XmlError>);
    static_assert(!std::is_base_of_v<PList::ListException, PList::XmlError>);
    static_assert(!std::is_base_of_v<PList::XmlError, PList::Exception>);
    static_assert(!std::is_base_of_v<PList::XmlError, PList::ListException>);

    // Real reads raising each type, run through handlers for the others.
    const Exact defect(Load("malformed/count_k4.bplist"));
    const Exact notList(Load("malformed/header_only.bplist"));
    const Exact comment(std::string_view(
        "<plist><dict><!-- c --><key>Path</key><string>x</string></dict></plist>"));
    auto readPath = [](const Exact& bytes) {
        PList::Key key{"Path"};
        PList::Text text;
        PList::Field top{&key, &text};
        PList::read(bytes.data(), bytes.size(), top);
    };
    auto through = [](auto&& read) {
        try {
            try {
                try {
                    read();
                } catch (const PList::Exception&) {
                    return 1;
                }
            } catch (const PList::ListException&) {
                return 2;
            }
        } catch (const PList::XmlError&) {
            return 3;
        }
        return 0;
    };
    EXPECT_EQ(through([&] { readPath(defect); }), 1);
    EXPECT_EQ(through([&] { readPath(notList); }), 2);
    EXPECT_EQ(through([&] { readPath(comment); }), 3);
}

// The found flag reports the last comparison made with the key record.
TEST(Keys, FoundTellsWhetherTheKeyMatched)
{
    for (const char* form : kForms) {
        const std::string file = std::string("info.") + form;
        SCOPED_TRACE(file);
        const Exact bytes(Load(file));
        EXPECT_TRUE(ReadText(Reader::Read, bytes, "Display Name").found);
        EXPECT_FALSE(ReadText(Reader::Read, bytes, "Display").found);
        EXPECT_FALSE(ReadText(Reader::Read, bytes, "Display Name ").found);
        EXPECT_FALSE(ReadText(Reader::Read, bytes, "").found);
        // Absent keys leave the leaf as it was.
        EXPECT_EQ(ReadText(Reader::Read, bytes, "Nope", u"kept").value, "kept");
    }
}

// A large Base64 value spread over indented lines decodes to the same bytes
// as the binary form holds.
TEST(Data, MultilineBase64MatchesTheBinaryBytes)
{
    const Result binary = ReadBlob(Reader::Read, Exact(Load("data_multiline.plistlib.bplist")), "Data");
    const Result xml = ReadBlob(Reader::Read, Exact(Load("data_multiline.plistlib.xml")), "Data");
    EXPECT_EQ(binary.outcome, Outcome{});
    EXPECT_EQ(xml.outcome, Outcome{});
    ASSERT_EQ(binary.value.size(), 512U);
    for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(static_cast<unsigned char>(binary.value[i]), i % 256) << i;
    }
    EXPECT_EQ(xml.value, binary.value);
}

} // namespace
