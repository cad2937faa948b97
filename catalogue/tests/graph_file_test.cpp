// GraphFile: the name rule on backed-up paths, and which record is read.
#include "backup_fixture.h"
#include "catalogue/file_bytes.h"
#include "catalogue/graph_file.h"
#include "plist/exceptions.h"

#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace
{
using Dendrix::FileException;
using Dendrix::GraphFile;
using Dendrix::GraphFileException;
using Dendrix::Testing::TempDir;

// One row of the name table: a backed-up path and the display name it must give, or nullopt when
// constructing a GraphFile from it must throw GraphFileException.
struct NameCase
{
    const char* label;
    const char* path;
    std::optional<std::u16string> name; // nothing: not a graph
};

// Only a path of exactly "Documents/Graphs/" plus a name with no further slash, ending in
// lowercase ".gv", is a graph. The name is what comes before that final ".gv", so "a.b.gv" gives
// "a.b" and ".gv" gives an empty name. The folder and extension match case-sensitively, and
// leading, doubled or nested slashes are refused. The 16 rows are each written under every form
// and record kind.
const NameCase kNameCases[] = {
    {"plain", "Documents/Graphs/Flow.gv", u"Flow"},
    {"last dot splits", "Documents/Graphs/a.b.gv", u"a.b"},
    {"empty name", "Documents/Graphs/.gv", u""},
    {"non-ASCII name", "Documents/Graphs/Fl\u00fcsse \u56fe.gv", u"Fl\u00fcsse \u56fe"},
    {"subfolder", "Documents/Graphs/Sub/Flow.gv", std::nullopt},
    {"folder case", "Documents/graphs/Flow.gv", std::nullopt},
    {"extension case", "Documents/Graphs/Flow.GV", std::nullopt},
    {"no extension", "Documents/Graphs/Flow", std::nullopt},
    {"dot before slash", "Documents/Graphs.gv/Flow", std::nullopt},
    {"other folder", "Library/Flow.gv", std::nullopt},
    {"leading slash", "/Documents/Graphs/Flow.gv", std::nullopt},
    {"double slash", "Documents/Graphs//Flow.gv", std::nullopt},
    {"longer extension", "Documents/Graphs/Flow.gvx", std::nullopt},
    {"extension then more", "Documents/Graphs/Flow.gv.bak", std::nullopt},
    {"bare folder", "Documents/Graphs", std::nullopt},
    {"empty path", "", std::nullopt},
};

// Each form is used both as the device folder's name and as the generator's "form" value, so the
// folder can be found again by the same string.
const char* const kForms[] = {"binary", "xml", "mixed"};
// Record kinds given to the generator. The tests expect HasMetadata to be false only for
// "mdbackup".
const char* const kRecords[] = {"mdinfo", "mdinfo-top", "mdbackup"};

// Escapes only '"' and '\\', which covers every path in kNameCases because none holds a control
// character. For example, a"b becomes "a\"b".
std::string JsonString(const std::string& text)
{
    std::ostringstream out;
    out << '"';
    // Bytes are taken as unsigned char and written unchanged, so a multi-byte UTF-8 name reaches
    // the generator intact.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else {
            out << c; // UTF-8 passes through
        }
    }
    out << '"';
    return out.str();
}

// For example, EntryName(2, "mdbackup") gives "case2-mdbackup". The index ties an entry back to
// its kNameCases row, and the record kind keeps the three entries per case distinct within one
// folder.
std::string EntryName(std::size_t index, const char* record)
{
    return "case" + std::to_string(index) + "-" + record;
}

// One device folder per form, each holding every name case in every record kind.
class GraphFileNames : public ::testing::Test
{
protected:
    // Builds one JSON description of all three device folders, each holding 16 cases × 3 record
    // kinds = 48 entries, and passes it to MakeBackup in a single call. The result is shared by
    // every test in the suite.
    static void SetUpTestSuite()
    {
        s_root = new TempDir;
        std::string json = R"({"devices": [)";
        for (const char* form : kForms) {
            // Comparing pointers against kForms[0] finds the first device because form walks that
            // same array. Only later devices get a leading comma.
            json += std::string(form == kForms[0] ? "" : ",") + R"({"folder": ")" + form +
                    R"(", "form": ")" + form + R"(", "entries": [)";
            // Reset for each device, so that each device's entries array starts without a comma.
            bool first = true;
            for (std::size_t i = 0; i < std::size(kNameCases); ++i) {
                for (const char* record : kRecords) {
                    json += std::string(first ? "" : ",") + R"({"entry": ")" +
                            EntryName(i, record) + R"(", "record": ")" + record + R"(", "path": )" +
                            JsonString(kNameCases[i].path) + "}";
                    first = false;
                }
            }
            json += "]}";
        }
        json += "]}";
        Dendrix::Testing::MakeBackup(s_root->path(), json);
    }
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }
    // Created once in SetUpTestSuite and deleted in TearDownTestSuite. Tests read it only between
    // those two calls.
    static TempDir* s_root;
};
TempDir* GraphFileNames::s_root = nullptr;

TEST_F(GraphFileNames, OnlyDocumentsGraphsDotGvIsAGraph)
{
    for (const char* form : kForms) {
        for (std::size_t i = 0; i < std::size(kNameCases); ++i) {
            for (const char* record : kRecords) {
                const NameCase& c = kNameCases[i];
                SCOPED_TRACE(std::string(c.label) + " / " + form + " / " + record);
                // The base is the device folder joined with the entry name, without any record
                // extension. GraphFile is handed this base, not a record file.
                const auto base = s_root->path() / form / EntryName(i, record);
                if (c.name) {
                    const GraphFile graph(base);
                    EXPECT_EQ(std::u16string(graph.GetDisplayName()), *c.name);
                    // The key and the display name are both expected to equal the name taken from
                    // the path.
                    EXPECT_EQ(std::u16string(graph.GetKey()), *c.name);
                    EXPECT_EQ(graph.BasePath(), base);
                    // Records "mdinfo" and "mdinfo-top" carry metadata, while "mdbackup" alone
                    // does not.
                    EXPECT_EQ(graph.HasMetadata(), std::string(record) != "mdbackup");
                } else {
                    EXPECT_THROW(GraphFile{base}, GraphFileException);
                }
            }
        }
    }
}

// Which document a record is built from, and what a broken one gives.
struct RecordCase
{
    const char* label;
    const char* entry;     // the manifest entry
    const char* entryJson; // the same entry for the generator, path included
    // Graph checks name and hasMetadata; NotGraph expects GraphFileException; FileError expects
    // FileException with message; ListError expects PList::ListException.
    enum { Graph, NotGraph, FileError, ListError } outcome;
    // The defaults let rows other than Graph leave out the fields they do not use.
    const char16_t* name = u"";
    bool hasMetadata = false;
    const char* message = ""; // for FileError: what() after the device folder
};

const RecordCase kRecordCases[] = {
    {"nested path wins over top-level", "e",
     R"({"entry": "e", "record": "mdinfo-both", "path": "Documents/Graphs/Nested.gv",
         "top_path": "Documents/Graphs/Top.gv"})",
     RecordCase::Graph, u"Nested", true},
    {"top-level path when Metadata lacks one", "e",
     R"({"entry": "e", "record": "mdinfo-top", "path": "Documents/Graphs/Top.gv"})",
     RecordCase::Graph, u"Top", true},
    {"mdbackup alone", "e",
     R"({"entry": "e", "record": "mdbackup", "path": "Documents/Graphs/B.gv"})", RecordCase::Graph,
     u"B", false},
    {"mdinfo a folder, mdbackup readable", "e",
     R"({"entry": "e", "record": "mdbackup", "path": "Documents/Graphs/B.gv", "mdinfo_as": "folder"})",
     RecordCase::Graph, u"B", false},
    {"mdinfo a dangling link, mdbackup readable", "e",
     R"({"entry": "e", "record": "mdbackup", "path": "Documents/Graphs/B.gv",
         "mdinfo_as": "dangling"})",
     RecordCase::Graph, u"B", false},
    {"entry with dots keeps them", "e.x.y", R"({"entry": "e.x.y", "record": "mdinfo",
         "path": "Documents/Graphs/Dots.gv"})",
     RecordCase::Graph, u"Dots", true},
    {"mdinfo without any path", "e", R"({"entry": "e", "record": "mdinfo-nopath"})",
     RecordCase::NotGraph},
    {"both records missing", "e", R"({"entry": "e", "record": "none"})", RecordCase::FileError, u"",
     false, "cannot open {}/e.mdbackup"},
    {"mdbackup a folder", "e", R"({"entry": "e", "record": "none", "mdbackup_as": "folder"})",
     RecordCase::FileError, u"", false, "cannot read {}/e.mdbackup"},
    {"mdbackup a dangling link", "e",
     R"({"entry": "e", "record": "none", "mdbackup_as": "dangling"})", RecordCase::FileError, u"",
     false, "cannot open {}/e.mdbackup"},
    {"malformed mdinfo is not passed over for mdbackup", "e",
     R"({"entry": "e", "record": "garbage-mdinfo", "path": "Documents/Graphs/B.gv"})",
     RecordCase::ListError},
};

// For example, RecordFolder(3, "xml") gives "r3-xml". A folder per case and form keeps the many
// entries named "e" apart.
std::string RecordFolder(std::size_t index, const char* form)
{
    return "r" + std::to_string(index) + "-" + form;
}

// One device folder per case and form, written in one run of the generator.
class GraphFileRecords : public ::testing::Test
{
protected:
    // Writes 11 cases × 3 forms = 33 device folders, each with the case's single entry, all in one
    // MakeBackup call.
    static void SetUpTestSuite()
    {
        s_root = new TempDir;
        std::string json = R"({"devices": [)";
        for (std::size_t i = 0; i < std::size(kRecordCases); ++i) {
            for (const char* form : kForms) {
                // json.back() is '[' only right after "devices": [, because each device written
                // ends in '}'. So only the first device is written without a comma.
                json += std::string(json.back() == '[' ? "" : ",") + R"({"folder": ")" +
                        RecordFolder(i, form) + R"(", "form": ")" + form + R"(", "entries": [)" +
                        kRecordCases[i].entryJson + "]}";
            }
        }
        json += "]}";
        Dendrix::Testing::MakeBackup(s_root->path(), json);
    }
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }
    static TempDir* s_root;
};
TempDir* GraphFileRecords::s_root = nullptr;

TEST_F(GraphFileRecords, ReadsMdinfoThenMdbackup)
{
    for (std::size_t i = 0; i < std::size(kRecordCases); ++i) {
        const RecordCase& c = kRecordCases[i];
        for (const char* form : kForms) {
            SCOPED_TRACE(std::string(c.label) + " / " + form);
            const auto folder = s_root->path() / RecordFolder(i, form);
            // An entry such as "e.x.y" keeps its dots, so the base stays folder/e.x.y and is not
            // cut at a dot.
            const auto base = folder / c.entry;
            switch (c.outcome) {
            case RecordCase::Graph: {
                const GraphFile graph(base);
                EXPECT_EQ(std::u16string(graph.GetDisplayName()), c.name);
                EXPECT_EQ(graph.HasMetadata(), c.hasMetadata);
                break;
            }
            case RecordCase::NotGraph:
                EXPECT_THROW(GraphFile{base}, GraphFileException);
                break;
            case RecordCase::FileError:
                // Only FileException is caught here. Any other exception leaves the test body and
                // fails the test.
                try {
                    GraphFile graph(base);
                    ADD_FAILURE() << "no exception";
                } catch (const FileException& e) {
                    std::string expected = c.message;
                    // For example, "cannot open {}/e.mdbackup" for case 7 in xml becomes "cannot
                    // open <root>/r7-xml/e.mdbackup".
                    expected.replace(expected.find("{}"), 2, folder.string());
                    EXPECT_EQ(std::string(e.what()), expected);
                }
                break;
            case RecordCase::ListError:
                EXPECT_THROW(GraphFile{base}, PList::ListException);
                break;
            }
        }
    }
}

} // namespace

namespace
{

// The graph text: ".mddata" whole (zero bytes and all), the ".mdbackup"
// "Data" up to its first zero byte; a record that is missing or a FIFO is
// unreadable, at once.
TEST(GraphFileText, ReadsTheRecordsTextOrSaysWhyNot)
{
    // A fresh folder, separate from the suites above, because this test deletes files and puts a
    // FIFO in place of one.
    TempDir root;
    // Entries without a "record" key get the generator's default records. The test then expects
    // their text in "<entry>.mddata".
    Dendrix::Testing::MakeBackup(
        root.path(),
        R"({"devices": [{"folder": "d", "entries": [
          {"entry": "data", "path": "Documents/Graphs/A.gv", "contents": "digraph{a}\u0000tail"},
          {"entry": "backup", "path": "Documents/Graphs/B.gv", "record": "mdbackup",
           "contents": "digraph{b}\u0000tail"},
          {"entry": "gone", "path": "Documents/Graphs/C.gv"},
          {"entry": "fifo", "path": "Documents/Graphs/D.gv"}]}]})");
    const auto folder = root.path() / "d";
    // The records stay, so constructing GraphFile still succeeds and only reading the text fails.
    std::filesystem::remove(folder / "gone.mddata");
    std::filesystem::remove(folder / "fifo.mddata");
    // A FIFO with no writer: a reader that waited for data would block here, so the expected
    // immediate "cannot open" shows no wait happens.
    ASSERT_EQ(::mkfifo((folder / "fifo.mddata").c_str(), 0600), 0);

    struct Case
    {
        const char* entry;
        std::optional<std::string> text;
        const char* why; // the start of the reason when there is no text
    };
    // The literal is given length 15 ("digraph{a}" is 10, the zero byte is 1, "tail" is 4) because
    // conversion from a plain char pointer would stop at the zero. The .mdbackup text instead ends
    // at its zero, after 10 bytes.
    const Case cases[] = {
        {"data", std::string("digraph{a}\0tail", 15), ""},
        {"backup", std::string("digraph{b}"), ""},
        {"gone", std::nullopt, "cannot open "},
        {"fifo", std::nullopt, "cannot open "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const GraphFile graph(folder / c.entry);
        const GraphFile::GraphText read = graph.TryReadGraphText();
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(read.unreadable, !c.text.has_value());
        // rfind(prefix, 0) == 0 checks that why starts with the prefix. An empty prefix matches
        // any why, so readable rows check nothing here.
        EXPECT_EQ(read.why.rfind(c.why, 0), 0u) << read.why;
        if (c.text) {
            // ReadGraphText returns the same text, while the Try form reports the same failure
            // through unreadable and why.
            EXPECT_EQ(graph.ReadGraphText(), c.text);
        } else {
            EXPECT_THROW(graph.ReadGraphText(), FileException);
        }
    }
}

} // namespace
