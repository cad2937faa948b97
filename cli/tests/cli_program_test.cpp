// dendrix-cli end to end: the built program on backups written by the
// generator (Python's plistlib), its files read by PIL, xmllint, Ghostscript
// and Graphviz's own dot.
#include "cli_test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace CliTest;
namespace fs = std::filesystem;

namespace
{

// Device A (binary lists) holds the awkward names, device B (XML) one
// graph, C none; D has no Info.plist and so is no device.
const char kSpec[] = R"({
  "devices": [
    {"folder": "A-device", "display_name": "Anna's \"phone\"\t1 \\ ok", "form": "binary",
     "entries": [
       {"entry": "e1", "path": "Documents/Graphs/States.gv",
        "contents": "digraph States { idle -> running [label=\"start\"]; running -> idle; running -> done; }"},
       {"entry": "e2", "path": "Documents/Graphs/Zustände 状態.gv", "record": "mdbackup"},
       {"entry": "e3", "path": "Library/Preferences/app.plist"},
       {"entry": "e4", "path": "Documents/Graphs/Broken.gv", "contents": "digraph { a -> ; }"},
       {"entry": "e5", "path": "Documents/Graphs/Dup.gv", "contents": "digraph { first_one }"},
       {"entry": "e6", "path": "Documents/Graphs/Dup.gv", "contents": "digraph { second_one }"},
       {"entry": "e7", "path": "Documents/Graphs/dup.gv", "contents": "digraph { third_one }"},
       {"entry": "e8", "path": "Documents/Graphs/...gv"},
       {"entry": "e9", "path": "Documents/Graphs/.gv"},
       {"entry": "e10", "path": "Documents/Graphs/tab\there \"q\".gv"},
       {"entry": "e11", "path": "Documents/Graphs/nul\u0000name.gv"}
     ]},
    {"folder": "B-device", "display_name": "Bob", "form": "xml",
     "entries": [{"entry": "f1", "path": "Documents/Graphs/States.gv"}]},
    {"folder": "C-empty", "display_name": "Empty", "entries": []},
    {"folder": "D-noinfo", "info": "missing",
     "entries": [{"entry": "g1", "path": "Documents/Graphs/Hidden.gv"}]}
  ]
})";

// Each test gets a fresh backup built from kSpec in its own temporary folder. The snapshot taken
// in SetUp is compared in TearDown, so every test here also checks that nothing under the root was
// written.
class CliProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Dendrix::Testing::MakeBackup(root, kSpec);
        before = Snapshot(root);
    }
    void TearDown() override
    {
        // No command writes below the backup root.
        EXPECT_EQ(Snapshot(root), before) << "the backup tree changed";
    }

    // The root and device folder as strings, the form the command line takes.
    std::string Root() const { return root.string(); }
    std::string A() const { return (root / "A-device").string(); }

    // Must come first, because root is initialised from it.
    TempDir work;
    fs::path root = work / "Backup";
    std::map<std::string, std::string> before;
};

// The plain listing gives one tab-separated line per device, followed by that device's graphs in
// the order their entries were given. D-noinfo is absent, and C-empty has a device line only.
// Names drop the .gv suffix, so "...gv" lists as ".." and ".gv" as an empty name, and both Dup
// entries appear. In the display name the tab becomes \t and the backslash \\, while the quotes
// stay as they are.
TEST_F(CliProgramTest, ListShowsDevicesAndGraphsInTreeOrder)
{
    const Result result = Cli({"list", "--root", Root()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // a and b end in a tab, so each line joins them directly to the next field.
    const std::string a = A() + "\t", b = (root / "B-device").string() + "\t";
    const std::string expected = "device\t" + a +
                                 "Anna's \"phone\"\\t1 \\\\ ok\tplain\n"
                                 "graph\t" +
                                 a +
                                 "States\n"
                                 "graph\t" +
                                 a +
                                 "Zustände 状態\n"
                                 "graph\t" +
                                 a +
                                 "Broken\n"
                                 "graph\t" +
                                 a +
                                 "Dup\n"
                                 "graph\t" +
                                 a +
                                 "Dup\n"
                                 "graph\t" +
                                 a +
                                 "dup\n"
                                 "graph\t" +
                                 a +
                                 "..\n"
                                 "graph\t" +
                                 a +
                                 "\n"
                                 "graph\t" +
                                 a +
                                 "tab\\there \"q\"\n"
                                 "graph\t" +
                                 a +
                                 "nul\n" // the tree's text ends at a NUL

                                 "device\t" +
                                 b +
                                 "Bob\tplain\n"
                                 "graph\t" +
                                 b +
                                 "States\n"
                                 "device\t" +
                                 (root / "C-empty").string() + "\tEmpty\tplain\n";
    EXPECT_EQ(result.out, expected);
}

// json.tool proves only that the output parses. The script then rebuilds the plain listing from
// the JSON with the same escaping and compares the bytes. It escapes per character while the C++
// side escapes per byte; the two agree because only ASCII characters are rewritten. It also checks
// that folder is the last part of key and that encrypted is a boolean.
TEST_F(CliProgramTest, JsonListIsValidJsonWithTheSameCatalogue)
{
    const fs::path file = work / "list.json";
    const Result result = Cli({"list", "--json", "--root", Root()});
    ASSERT_EQ(result.status, 0) << result.err;
    // Written in binary so the bytes reach Python unchanged.
    std::ofstream(file, std::ios::binary) << result.out;

    const Result tool =
        Shell(Quoted(DENDRIX_PYTHON) + " -m json.tool " + Quoted(file.string()) + " >/dev/null");
    EXPECT_EQ(tool.status, 0) << tool.err;

    // Python turns the JSON back into the plain listing, escaping as the
    // program documents it; both forms must tell the same tree.
    const std::string script = R"(
import json, sys
def field(s):
    out = ""
    for c in s:
        if c == "\\": out += "\\\\"
        elif c == "\t": out += "\\t"
        elif c == "\n": out += "\\n"
        elif c == "\r": out += "\\r"
        elif ord(c) < 0x20 or ord(c) == 0x7f: out += "\\x%02X" % ord(c)
        else: out += c
    return out
devices = json.load(open(sys.argv[1], encoding="utf-8"))
for d in devices:
    assert d["folder"] == d["key"].rsplit("/", 1)[1]
    assert isinstance(d["encrypted"], bool)
    print("device\t%s\t%s\t%s" % (field(d["key"]), field(d["displayName"]),
                                 "encrypted" if d["encrypted"] else "plain"))
    for g in d["graphs"]:
        print("graph\t%s\t%s" % (field(d["key"]), field(g["name"])))
)";
    const fs::path scriptFile = work / "to_plain.py";
    std::ofstream(scriptFile) << script;
    const Result plain = Shell(Quoted(DENDRIX_PYTHON) + " " + Quoted(scriptFile.string()) + " " +
                               Quoted(file.string()));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, Cli({"list", "--root", Root()}).out);
}

// Encrypted backups of each layout are listed, marked, without graphs, and
// nothing can be exported from them; a plain device beside them is read.
TEST(CliEncryptedTest, ListMarksEncryptedDevicesInBothForms)
{
    TempDir work;
    const fs::path root = work / "Backup";
    Dendrix::Testing::MakeBackup(root, R"({"devices": [
      {"folder": "a-records", "display_name": "Locked Records", "encrypted": true,
       "entries": [{"entry": "r1", "path": "Documents/Graphs/Secret.gv"}]},
      {"folder": "b-mbdb", "display_name": "Locked Mbdb", "layout": "mbdb", "encrypted": true,
       "entries": [{"path": "Documents/Graphs/Secret.gv"}]},
      {"folder": "c-db", "display_name": "Locked Db", "layout": "db", "encrypted": true,
       "entries": [{"path": "Documents/Graphs/Secret.gv"}]},
      {"folder": "d-plain", "display_name": "Open Db", "layout": "db",
       "entries": [{"path": "Documents/Graphs/Shown.gv"}]}]})");
    const Result plain = Cli({"list", "--root", root.string()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string r = root.string() + "/";
    // Encrypted devices carry the word encrypted in the last column and have no graph lines.
    EXPECT_EQ(plain.out, "device\t" + r + "a-records\tLocked Records\tencrypted\n" + "device\t" +
                             r + "b-mbdb\tLocked Mbdb\tencrypted\n" + "device\t" + r +
                             "c-db\tLocked Db\tencrypted\n" + "device\t" + r +
                             "d-plain\tOpen Db\tplain\n" + "graph\t" + r + "d-plain\tShown\n");

    // Python reads the JSON back: "encrypted" is a boolean on every device.
    const fs::path file = work / "list.json";
    const Result json = Cli({"list", "--json", "--root", root.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    std::ofstream(file, std::ios::binary) << json.out;
    const Result read = Shell(
        Quoted(DENDRIX_PYTHON) +
        " -c 'import json,sys; print(\" \".join(\"%s=%r/%d\" % (d[\"folder\"], d[\"encrypted\"], "
        "len(d[\"graphs\"])) for d in json.load(open(sys.argv[1]))))' " +
        Quoted(file.string()));
    ASSERT_EQ(read.status, 0) << read.err;
    // Each device prints folder=encrypted/graph count, where Python's repr of a boolean is True or
    // False.
    EXPECT_EQ(read.out, "a-records=True/0 b-mbdb=True/0 c-db=True/0 d-plain=False/1\n");

    // Status 4 matches the status for a graph that does not parse, and no output file may appear.
    const Result exported = Cli({"export", "--root", root.string(), "--device", "c-db", "--graph",
                                 "Secret", "--format", "gv", "-o", (work / "secret.gv").string()});
    // A locked device's graph cannot be read, which says why.
    EXPECT_EQ(exported.status, 4) << exported.err;
    EXPECT_NE(exported.err.find("is encrypted and locked"), std::string::npos) << exported.err;
    EXPECT_FALSE(fs::exists(work / "secret.gv"));
}

// An empty root is not an error: the plain form prints nothing, and the JSON form prints an empty
// array on one line.
TEST_F(CliProgramTest, EmptyRootListsNothingInBothForms)
{
    TempDir empty;
    const Result plain = Cli({"list", "--root", empty.path().string()});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "");
    const Result json = Cli({"list", "--json", "--root", empty.path().string()});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "[]\n");
}

// The root defaults to Apple Computer/MobileSync/Backup under XDG_DATA_HOME. A link from there to
// the fixture's backup shows that this default is the one read.
TEST_F(CliProgramTest, DefaultRootIsTheBackupFolderBelowXdgDataHome)
{
    TempDir data;
    const fs::path backup = data / "Apple Computer" / "MobileSync" / "Backup";
    fs::create_directories(backup.parent_path());
    fs::create_directory_symlink(root, backup);
    // The variable is set for this one command through the shell prefix.
    const Result result = Cli({"list"}, "XDG_DATA_HOME=" + Quoted(data.path().string()) + " ");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\tBob\tplain\n"), std::string::npos) << result.out;

    // Made when missing, as the window does; then empty.
    TempDir fresh;
    const Result made = Cli({"list"}, "XDG_DATA_HOME=" + Quoted(fresh.path().string()) + " ");
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "");
    EXPECT_TRUE(fs::is_directory(fresh / "Apple Computer/MobileSync/Backup"));
}

// One checker per format, each an independent reader.
struct FormatCheck
{
    const char* format;
    std::string command;      // run with the file appended; must succeed
    const char* expectOutput; // in the checker's output
};

// The picture script reports "format" and the detected type. Ghostscript renders PostScript to the
// nullpage device, and -dEPSCrop makes it use the EPS bounding box. dot -Tcanon reparses the gv
// output and prints it back, so an edge from the source must appear in it.
std::vector<FormatCheck> FormatChecks()
{
    const std::string picture = "/usr/bin/python3 " + Quoted(DENDRIX_CHECK_PICTURE);
    const std::string gs = "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage";
    return {
        {"bmp", picture, "format BMP"},
        {"gif", picture, "format GIF"},
        {"jpeg", picture, "format JPEG"},
        {"png", picture, "format PNG"},
        {"tiff", picture, "format TIFF"},
        {"svg", "xmllint --noout", ""},
        {"vdx", "xmllint --noout", ""},
        {"vml", "xmllint --html --noout", ""},
        {"ps", gs, ""},
        {"eps", gs + " -dEPSCrop", ""},
        {"gv", Quoted(DENDRIX_DOT_PROGRAM) + " -Tcanon", "running -> done"},
    };
}

// Every format is exported from the same graph, and each export must succeed with empty standard
// error before its reader runs.
TEST_F(CliProgramTest, ExportWritesEachFormatAsItsReaderExpects)
{
    for (const FormatCheck& check : FormatChecks()) {
        SCOPED_TRACE(check.format);
        const fs::path file = work / (std::string("States.") + check.format);
        const Result result = Cli({"export", "--root", Root(), "--device", "A-device", "--graph",
                                   "States", "--format", check.format, "-o", file.string()});
        // ASSERT stops the test at the first format that fails to export, so no reader runs on a
        // file that was never written.
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const Result read = Shell(check.command + " " + Quoted(file.string()));
        EXPECT_EQ(read.status, 0) << read.out << read.err;
        EXPECT_NE(read.out.find(check.expectOutput), std::string::npos) << read.out;
    }
    // A raster picture has ink on it, not only background.
    const Result ink = Shell("/usr/bin/python3 " + Quoted(DENDRIX_CHECK_PICTURE) + " " +
                             Quoted((work / "States.png").string()) + " 0,0,100000,100000");
    // States.png, written by the loop above, is read again with a region argument. The number
    // after "ink " must exceed 50.
    const auto at = ink.out.find("ink ");
    ASSERT_NE(at, std::string::npos) << ink.out;
    // stoi reads the leading digits after "ink " and stops at the first non-digit.
    EXPECT_GT(std::stoi(ink.out.substr(at + 4)), 50);
}

// Both metafile forms write a whole EMF file: a header record first, with
// the " EMF" signature at byte 40.
TEST_F(CliProgramTest, MetafileExportsWriteEmfFiles)
{
    for (const char* format : {"emf", "emfplus"}) {
        SCOPED_TRACE(format);
        const fs::path file = work / (std::string("States-") + format + ".emf");
        const Result result = Cli({"export", "--root", Root(), "--device", "A-device", "--graph",
                                   "States", "--format", format, "-o", file.string()});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string bytes = ReadFile(file);
        // 88 bytes is the size of the basic EMF header record, so the signature at offset 40 lies
        // inside the bytes read.
        ASSERT_GE(bytes.size(), 88u);
        EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x00\x00\x00", 4)); // EMR_HEADER
        EXPECT_EQ(bytes.substr(40, 4), " EMF");
    }
}

// The device may be named by folder or by path in several spellings, with the relative one
// resolved from the root through cd. Of the two entries named Dup, export takes the later one:
// second_one is present and first_one absent.
TEST_F(CliProgramTest, DeviceByFolderPathOrNameAndTheLastOfEqualGraphNames)
{
    struct Case
    {
        const char* name;
        std::string device;
        std::string prefix;
    };
    // This path passes through B-device and back, so it must still lead to A-device.
    const Case cases[] = {
        {"folder name", "A-device", ""},
        {"absolute path", A(), ""},
        {"path with trailing slash", A() + "/", ""},
        {"path with dot-dot", Root() + "/B-device/../A-device", ""},
        {"relative path", "./A-device", "cd " + Quoted(Root()) + " && "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = work / "dup.gv";
        const Result result = Cli({"export", "--root", Root(), "--device", c.device, "--graph",
                                   "Dup", "--format", "gv", "-o", file.string()},
                                  c.prefix);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string text = ReadFile(file);
        EXPECT_NE(text.find("second_one"), std::string::npos) << text;
        EXPECT_EQ(text.find("first_one"), std::string::npos) << text;
        // Removed so the next case cannot pass on a file left by this one.
        fs::remove(file);
    }
}

// Statuses are 2 for a bad command line, 3 when a device, graph or root is not found, 4 when a
// graph cannot be read, and 5 when the output cannot be written. Every failure must print nothing
// on standard output, one line on standard error, and leave the output folder empty.
TEST_F(CliProgramTest, ErrorsAreOneLineWithTheirStatusAndLeaveNoFile)
{
    TempDir out;
    const fs::path target = out / "out.png";
    // A plain file where export-all expects to make its folder.
    std::ofstream(work / "a-file") << "a file, not a folder";
    const auto exportArgs = [&](std::string device, std::string graph, std::string format,
                                std::string path) {
        return std::vector<std::string>{"export", "--root",   Root(), "--device", device, "--graph",
                                        graph,    "--format", format, "-o",       path};
    };
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> fragments;
    };
    // A folder without Info.plist gets the same message as a folder that does not exist, since it
    // is not a device. app.plist under Library/Preferences is not listed as a graph, so asking for
    // "app" fails like any unknown name.
    const Case cases[] = {
        {"no command", {}, 2, {"no command given", "--help"}},
        {"unknown format",
         exportArgs("A-device", "States", "webp", target.string()),
         2,
         {"unknown format \"webp\"", "png", "pdf"}},
        {"missing device",
         exportArgs("Z-device", "States", "png", target.string()),
         3,
         {"no device \"Z-device\""}},
        {"device without Info.plist",
         exportArgs("D-noinfo", "Hidden", "png", target.string()),
         3,
         {"no device \"D-noinfo\""}},
        {"missing graph",
         exportArgs("B-device", "Dup", "png", target.string()),
         3,
         {"device \"B-device\" has no graph \"Dup\""}},
        {"not a graph of the app",
         exportArgs("A-device", "app", "png", target.string()),
         3,
         {"has no graph \"app\""}},
        {"graph that does not parse",
         exportArgs("A-device", "Broken", "png", target.string()),
         4,
         {"graph \"Broken\" cannot be read", "syntax error"}},
        {"output folder missing",
         exportArgs("A-device", "States", "png", (out / "no/such/x.png").string()),
         5,
         {"cannot export \"States\" as png", "No such file or directory"}},
        {"output is a folder",
         exportArgs("A-device", "States", "png", out.path().string()),
         5,
         {"cannot export \"States\""}},
        {"root is not a folder",
         {"list", "--root", (root / "A-device/Info.plist").string()},
         3,
         {"is not a folder"}},
        {"root missing", {"list", "--root", (out / "nowhere").string()}, 3, {"is not a folder"}},
        {"export-all into a file",
         {"export-all", "--root", Root(), "--format", "png", "-o", (work / "a-file").string()},
         5,
         {"cannot make the folder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Cli(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(OneLineMessage(result.err)) << result.err;
        for (const std::string& fragment : c.fragments)
            EXPECT_NE(result.err.find(fragment), std::string::npos) << result.err;
        // No case creates target, including the ones aimed at another path.
        EXPECT_FALSE(fs::exists(target));
        // The whole folder is checked, so a file left under any name fails the case.
        EXPECT_TRUE(fs::is_empty(out.path())) << "a failed export left a file";
    }
}

// The help must name each command, option and format, plus the exit statuses, the JSON key and
// both manifest forms.
TEST_F(CliProgramTest, HelpDocumentsCommandsFormatsAndStatuses)
{
    const Result result = Cli({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* text :
         {"list", "export", "export-all", "--root", "--json", "--device", "--graph", "--format",
          "-o", "--output", "--version", "vdx", "pdf", "emfplus", "Exit status", "\"encrypted\"",
          "Manifest.db", "Manifest.mbdb"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

TEST_F(CliProgramTest, VersionIsOneLineWithTheProjectsVersion)
{
    const Result result = Cli({"--version"});
    EXPECT_EQ(result.status, 0);
    // DENDRIX_VERSION must be a string literal, because it is joined to the expected text at
    // compile time.
    EXPECT_EQ(result.out, "dendrix-cli " DENDRIX_VERSION "\n");
    EXPECT_EQ(result.err, "");
    // It is a command of its own: nothing goes with it, and no command takes it.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version", "--root", "x"},
                                                                  {"list", "--version"}}) {
        const Result wrong = Cli(args);
        EXPECT_EQ(wrong.status, 2) << args[0];
        EXPECT_EQ(wrong.out, "");
        EXPECT_TRUE(OneLineMessage(wrong.err)) << wrong.err;
    }
}

// File names in a folder, sorted as std::string compares them, by byte value, which is the order
// the expected lists use.
std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A second run into the same folder must give the same files. Dup, Dup (2) and dup (3) show that
// the number counts earlier names that are equal ignoring case. The empty name and the tab both
// become _, nul.png matches the cut name in the listing, and ".." keeps its dots before .png.
// C-empty gets no folder and Broken gets no file.
TEST_F(CliProgramTest, ExportAllWritesEveryGraphUnderSafeDistinctNames)
{
    const fs::path out = work / "out";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run)); // a second run replaces, never piles up
        const Result result =
            Cli({"export-all", "--root", Root(), "--format", "png", "-o", out.string()});
        // Broken does not parse: named on standard error, the rest written.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(OneLineMessage(result.err)) << result.err;
        EXPECT_NE(result.err.find("A-device/Broken"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("syntax error"), std::string::npos) << result.err;

        EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"A-device", "B-device"}));
        // In byte order, "." sorts before capitals, capitals before _, and _ before lowercase. The
        // space in "Dup (2)" sorts before the dot in "Dup.png".
        const std::vector<std::string> expected = {
            "...png", "Dup (2).png", "Dup.png", "States.png",        "Zustände 状態.png",
            "_.png",  "dup (3).png", "nul.png", "tab_here \"q\".png"};
        EXPECT_EQ(FilesIn(out / "A-device"), expected);
        EXPECT_EQ(FilesIn(out / "B-device"), std::vector<std::string>{"States.png"});
    }
    // A sample that includes both Dup pictures, the third name and the renamed empty name.
    for (const char* name : {"States.png", "Dup.png", "Dup (2).png", "dup (3).png", "_.png"}) {
        SCOPED_TRACE(name);
        const Result read = Shell("/usr/bin/python3 " + Quoted(DENDRIX_CHECK_PICTURE) + " " +
                                  Quoted((out / "A-device" / name).string()));
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_NE(read.out.find("format PNG"), std::string::npos);
    }
    // The two graphs called Dup are two different pictures.
    EXPECT_NE(ReadFile(out / "A-device/Dup.png"), ReadFile(out / "A-device/Dup (2).png"));
}

// emfplus output takes the .emf extension. Only Broken fails, so standard error holds exactly one
// line, and that line starts with the program's prefix.
TEST_F(CliProgramTest, ExportAllNamesMetafilesEmfAndKeepsToOneLinePerFailure)
{
    const fs::path out = work / "out";
    const Result result =
        Cli({"export-all", "--root", Root(), "--format", "emfplus", "-o", out.string()});
    // Every graph but Broken is written as .emf; Broken gets one line.
    std::istringstream lines(result.err);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_EQ(line.rfind("dendrix-cli: ", 0), 0u) << line;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(count, 1) << result.err;
    EXPECT_TRUE(fs::exists(out / "B-device/States.emf"));
}

} // namespace
