// export --file: a DOT file of the user's own, exported as a backup's graph
// is, with the file's own reasons when it cannot be read.
#include "cli/arguments.h"
#include "cli_test_support.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
namespace fs = std::filesystem;
using namespace CliTest;

// Truncates any earlier file and writes the text in binary mode. An empty text leaves an empty
// file, which the size test then grows. The stream is a temporary, so it is closed and flushed
// before the next line runs.
void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(CliExportFile, WritesTheFileInTheFormatAskedFor)
{
    TempDir work;
    // The space in the file name checks that the path reaches dendrix-cli as one argument, even
    // through the shell.
    WriteText(work / "flow chart.gv", "digraph { Alpha -> Beta -> Gamma }\n");
    // A relative path, as a shell gives it.
    const Result svg = Cli(
        {"export", "--file", "flow chart.gv", "--format", "svg", "-o", (work / "out.svg").string()},
        "cd " + Quoted(work.path().string()) + " && ");
    // If the export failed, the test stops here, before reading a file that may not exist, and
    // prints the error output.
    ASSERT_EQ(svg.status, 0) << svg.err;
    EXPECT_EQ(svg.err, "");
    const std::string text = ReadFile(work / "out.svg");
    for (const char* label : {">Alpha<", ">Beta<", ">Gamma<"})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    // xmllint with --noout prints nothing and exits 0 only when the SVG is well-formed XML.
    EXPECT_EQ(Shell("xmllint --noout " + Quoted((work / "out.svg").string())).status, 0);

    // The same file again, by absolute path and without the cd prefix.
    const Result png = Cli({"export", "--file", (work / "flow chart.gv").string(), "--format",
                            "png", "-o", (work / "out.png").string()});
    ASSERT_EQ(png.status, 0) << png.err;
    const Result ink = Shell("/usr/bin/python3 " + Quoted(DENDRIX_CHECK_PICTURE) + " " +
                             Quoted((work / "out.png").string()) + " 0,0,100000,100000");
    const auto at = ink.out.find("ink ");
    ASSERT_NE(at, std::string::npos) << ink.out << ink.err;
    // Adding 4 skips the four characters of "ink ", and stoi reads the number that follows.
    EXPECT_GT(std::stoi(ink.out.substr(at + 4)), 50);

    // Graphviz's warnings are named after the file, and change no status.
    WriteText(work / "warned.gv", "digraph { a [color=nocolour] }\n");
    const Result warned = Cli({"export", "--file", (work / "warned.gv").string(), "--format", "svg",
                               "-o", (work / "warned.svg").string()});
    // A warning from Graphviz still leaves the exit status at 0.
    EXPECT_EQ(warned.status, 0) << warned.err;
    // The graph is named by its file name alone, not by its full path.
    EXPECT_NE(warned.err.find("graph \"warned.gv\": Warning: nocolour"), std::string::npos)
        << warned.err;
}

TEST(CliExportFile, AFileThatCannotBeExportedSaysWhyInOneLine)
{
    TempDir work;
    TempDir backups;
    const fs::path good = work / "good.gv";
    WriteText(good, "digraph { a -> b }\n");
    WriteText(work / "broken.gv", "digraph { a -> ; }\n");
    WriteText(work / "prose.gv", "no graph here\n");
    fs::create_directory(work / "folder.gv");
    // The test cannot check the FIFO case unless mkfifo succeeds, so it stops here if it fails.
    ASSERT_EQ(::mkfifo((work / "pipe.gv").c_str(), 0600), 0);
    const fs::path huge = work / "huge.gv";
    WriteText(huge, "");
    // This is 64 << 20 = 67108864 bytes plus one, so the file is one byte over the 64 MiB limit in
    // the expected message.
    fs::resize_file(huge, (std::uintmax_t{64} << 20) + 1);
    const fs::path out = work / "out.png";
    // more holds extra arguments; status is the expected exit status; says is the text that must
    // follow "dendrix-cli: ".
    struct Case
    {
        const char* name;
        fs::path file;
        std::vector<std::string> more;
        int status;
        std::string says;
    };
    // A missing file exits with 3, an unreadable one with 4, and output inside the backup root
    // with 5. The two parse cases check only the start of the message, because Graphviz's own text
    // follows it.
    const Case cases[] = {
        {"missing",
         work / "gone.gv",
         {},
         3,
         "cannot open " + (work / "gone.gv").string() + ": No such file or directory"},
        {"a folder",
         work / "folder.gv",
         {},
         4,
         "cannot read " + (work / "folder.gv").string() + ": it is a folder"},
        {"a FIFO",
         work / "pipe.gv",
         {},
         4,
         "cannot open " + (work / "pipe.gv").string() + ": it is a FIFO, not a regular file"},
        {"a device",
         "/dev/zero",
         {},
         4,
         "cannot open /dev/zero: it is a device, not a regular file"},
        {"too large", huge, {}, 4, "cannot read " + huge.string() + ": it is larger than 64 MiB"},
        {"a syntax error", work / "broken.gv", {}, 4, "graph \"broken.gv\" cannot be read: "},
        {"no graph", work / "prose.gv", {}, 4, "graph \"prose.gv\" cannot be read: "},
        {"output in the named backup root",
         good,
         {"--root", backups.path().string(), "-o", (backups / "x.png").string()},
         5,
         "will not write inside the backup folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"export", "--file", c.file.string(), "--format", "png"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        // The case that passes its own arguments brings its own -o; every other case writes to
        // out, which must never be created.
        if (c.more.empty())
            args.insert(args.end(), {"-o", out.string()});
        const Result result = Cli(args);
        EXPECT_EQ(result.status, c.status) << result.err;
        // rfind with position 0 returns 0 only when the error output starts with the prefix.
        EXPECT_EQ(result.err.rfind("dendrix-cli: " + c.says, 0), 0u) << result.err;
        // Exactly one newline means the reason is given in a single line.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(fs::exists(out));
        // The backup folder stays empty in every case, including the one whose output is aimed
        // inside it.
        EXPECT_TRUE(fs::is_empty(backups.path()));
    }
}

} // namespace
