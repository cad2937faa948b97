// GraphFile's load and layout from real backup records written by plistlib.
#include "engine_test_support.h"

#include "catalogue/file_bytes.h"
#include "catalogue/graph_file.h"

using namespace EngineTest;

namespace
{

// Writes one plist document with Python's plistlib: "Path" and, when given,
// "Data" holding `data` as bytes.
void WriteRecord(const std::filesystem::path& file, const std::string& path,
                 const std::string* data, const char* form = "FMT_BINARY")
{
    // The bytes reach plistlib through a side file rather than the command line, so a NUL or any
    // other byte survives; without `data` the file is empty and flag "0" keeps the key out.
    WriteFile(file.string() + ".data", data != nullptr ? *data : "");
    const std::string script =
        "import plistlib,sys\n"
        "d={'Path':sys.argv[2]}\n"
        "if sys.argv[4]=='1': d['Data']=open(sys.argv[3],'rb').read()\n"
        "open(sys.argv[1],'wb').write(plistlib.dumps(d,fmt=getattr(plistlib,sys.argv[5])))\n";
    int status = 0;
    // Arguments by position: 1 the record file, 2 "Path", 3 the side file, 4 whether "Data" is
    // set, 5 the plistlib format name looked up with getattr.
    Run("python3 -c " + Quoted(script) + " " + Quoted(file.string()) + " " + Quoted(path) + " " +
            Quoted(file.string() + ".data") + " " + (data != nullptr ? "1" : "0") + " " + form,
        status);
    // In a void helper an ASSERT failure returns from the helper only; the calling test carries on
    // with whatever was written.
    ASSERT_EQ(status, 0);
    std::filesystem::remove(file.string() + ".data");
}

} // namespace

TEST(GraphFileLoad, MetadataRecordReadsMdDataAndNeverMdBackup)
{
    TempDir dir;
    WriteRecord(dir / "e1.mdinfo", "Documents/Graphs/Flow.gv", nullptr);
    WriteFile(dir / "e1.mddata", Fixture("states.gv"));
    // A ".mdbackup" that would fail to read if it were opened.
    WriteFile(dir / "e1.mdbackup", "not a property list");
    // With an ".mdinfo" present the graph text comes from ".mddata"; if the unparsable ".mdbackup"
    // were opened, loading would fail.
    Dendrix::GraphFile file(dir / "e1");
    ASSERT_TRUE(file.HasMetadata());
    file.LoadAndLayout();
    ASSERT_NE(file.Graph(), nullptr) << file.LastError();
    EXPECT_TRUE(file.LastError().empty());
    EXPECT_EQ(agnnodes(file.Graph()), 3);
    // A positive right edge of the bounding box shows that layout ran, not just parsing.
    EXPECT_GT(BoundingBox(file.Graph()).urx, 0);
}

TEST(GraphFileLoad, BackupRecordParsesDataUpToAZeroByte)
{
    // Both plist encodings must carry the raw bytes, including the NUL, into "Data".
    for (const char* form : {"FMT_BINARY", "FMT_XML"}) {
        SCOPED_TRACE(form);
        TempDir dir;
        // 41 bytes: 18 for the first graph, the NUL, then 22 of the second graph's 23, so the tail
        // lacks its closing brace; 2 nodes shows that only the text before the NUL was parsed.
        const std::string data("digraph { a -> b }\0digraph { c d e f g h }", 41);
        WriteRecord(dir / "e2.mdbackup", "Documents/Graphs/Z.gv", &data, form);
        Dendrix::GraphFile file(dir / "e2");
        ASSERT_FALSE(file.HasMetadata());
        file.LoadAndLayout();
        ASSERT_NE(file.Graph(), nullptr) << file.LastError();
        EXPECT_EQ(agnnodes(file.Graph()), 2);
    }
}

TEST(GraphFileLoad, ParsesOnceAndLaysOutOnEveryCall)
{
    TempDir dir;
    WriteRecord(dir / "e3.mdinfo", "Documents/Graphs/S.gv", nullptr);
    WriteFile(dir / "e3.mddata", Fixture("states.gv"));
    Dendrix::GraphFile file(dir / "e3");
    file.LoadAndLayout();
    // Kept so that the second call can be checked to return the same object rather than a new
    // parse.
    Agraph_t* parsed = file.Graph();
    ASSERT_NE(parsed, nullptr);
    const Box first = BoundingBox(parsed);
    // The text on disk changes; the record keeps its parsed graph, but a
    // changed attribute of that graph shows in the next layout.
    WriteFile(dir / "e3.mddata", "digraph { only }");
    // Setting rankdir=LR on the parsed graph turns the three-node layout sideways, so its width
    // changes, while the one-node text now on disk is ignored.
    agsafeset(parsed, const_cast<char*>("rankdir"), const_cast<char*>("LR"), const_cast<char*>(""));
    file.LoadAndLayout();
    EXPECT_EQ(file.Graph(), parsed);
    EXPECT_EQ(agnnodes(file.Graph()), 3);
    EXPECT_NE(BoundingBox(file.Graph()).urx, first.urx);
}

TEST(GraphFileLoad, NoGraphLeavesTheSlotEmptySaysWhyAndTriesAgain)
{
    struct Case
    {
        const char* name;
        bool metadata;
        const char* mddata;       // null: no .mddata file
        const std::string* data;  // .mdbackup "Data"; null: the key is missing
        const char* mentions;
    };
    const std::string empty;
    const std::string broken = "digraph { a -> ";
    // An empty `mentions` is found in any string, so those cases only require some non-empty
    // error.
    const Case cases[] = {
        {"missing mddata", true, nullptr, nullptr, "cannot open"},
        {"empty mddata", true, "", nullptr, ""},
        {"unparsable mddata", true, "graph {{{", nullptr, "syntax error"},
        {"no Data", false, nullptr, nullptr, "Data"},
        {"empty Data", false, nullptr, &empty, ""},
        {"unparsable Data", false, nullptr, &broken, "syntax error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.metadata) {
            WriteRecord(dir / "e.mdinfo", "Documents/Graphs/G.gv", nullptr);
            if (c.mddata != nullptr)
                WriteFile(dir / "e.mddata", c.mddata);
        } else {
            WriteRecord(dir / "e.mdbackup", "Documents/Graphs/G.gv", c.data);
        }
        Dendrix::GraphFile file(dir / "e");
        file.LoadAndLayout();
        EXPECT_EQ(file.Graph(), nullptr);
        EXPECT_FALSE(file.LastError().empty());
        EXPECT_NE(file.LastError().find(c.mentions), std::string::npos) << file.LastError();
        // A record without a graph exports nothing and leaves no partial file behind.
        EXPECT_FALSE(file.Export(dir / "out.png", u"png"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));

        // Mended on disk: the next call loads it.
        const std::string good = "digraph { x -> y }";
        // Rewriting the source shows that a failure is not cached: the same GraphFile reads the
        // disk again.
        if (c.metadata)
            WriteFile(dir / "e.mddata", good);
        else
            WriteRecord(dir / "e.mdbackup", "Documents/Graphs/G.gv", &good);
        file.LoadAndLayout();
        EXPECT_NE(file.Graph(), nullptr) << file.LastError();
    }
}

TEST(GraphFileLoad, UnreadableBackupRecordRaisesFileException)
{
    TempDir dir;
    const std::string data = "digraph { a }";
    WriteRecord(dir / "e4.mdbackup", "Documents/Graphs/G.gv", &data);
    Dendrix::GraphFile file(dir / "e4");
    // Removed after construction, so the backup record exists when the GraphFile is made but
    // cannot be read when loaded; this surfaces as an exception, not LastError.
    std::filesystem::remove(dir / "e4.mdbackup");
    EXPECT_THROW(file.LoadAndLayout(), Dendrix::FileException);
    EXPECT_EQ(file.Graph(), nullptr);
}

TEST(GraphFileExport, WritesDotTextWithTheLabelDefaultAndBoundingBox)
{
    TempDir dir;
    WriteRecord(dir / "e5.mdinfo", "Documents/Graphs/G.gv", nullptr);
    WriteFile(dir / "e5.mddata", "digraph G { a -> b }");
    Dendrix::GraphFile file(dir / "e5");
    // Export is called with no prior LoadAndLayout and still succeeds, so it loads and lays out
    // the record itself.
    ASSERT_TRUE(file.Export(dir / "g.gv", u"gv")) << file.LastError();
    const std::string text = ReadFile(dir / "g.gv");
    // In the written text, label="\N" is the default label, meaning the node's name.
    EXPECT_NE(text.find("label=\"\\N\""), std::string::npos) << text;
    EXPECT_NE(text.find("bb="), std::string::npos) << text;
    // The output is DOT that parses again.
    std::string error;
    EXPECT_TRUE(Dendrix::ReadGraph(std::string_view(text), error)) << error;
}
