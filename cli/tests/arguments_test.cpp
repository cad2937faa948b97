// Command-line parsing: what each command accepts and the one-line errors.
#include "cli/arguments.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Dendrix::Cli;

namespace
{

// Takes the words by value so each test can pass a braced list. The result carries either parsed
// arguments, checked for truth before being dereferenced, or a one-line error text.
Parsed Parse(std::vector<std::string> args)
{
    return ParseArguments(args);
}

// One successful parse per command, covering how a value attaches to its option: as the next word
// or after "=", by short or long name, in any order.
TEST(ArgumentsTest, AcceptsEachCommandWithItsOptions)
{
    const Parsed list = Parse({"list", "--root", "/r", "--json"});
    ASSERT_TRUE(list.arguments) << list.error;
    EXPECT_EQ(list.arguments->command, Command::List);
    EXPECT_EQ(list.arguments->root, "/r");
    EXPECT_TRUE(list.arguments->json);

    // With no options, root is left unset rather than set to an empty value, and json stays false.
    const Parsed plain = Parse({"list"});
    ASSERT_TRUE(plain.arguments);
    EXPECT_FALSE(plain.arguments->root);
    EXPECT_FALSE(plain.arguments->json);

    // Options in any order, "=" or a separate word, -o or --output; a value
    // may itself start with "-".
    const Parsed one = Parse({"export", "-o", "out.png", "--graph=-odd name", "--format", "png",
                              "--device", "dev", "--root=/r"});
    ASSERT_TRUE(one.arguments) << one.error;
    EXPECT_EQ(one.arguments->command, Command::Export);
    EXPECT_EQ(one.arguments->device, "dev");
    // Everything after "=" is the value, so the leading dash and the inner space both survive.
    EXPECT_EQ(one.arguments->graph, "-odd name");
    EXPECT_EQ(one.arguments->format, "png");
    EXPECT_EQ(one.arguments->output, "out.png");
    EXPECT_EQ(one.arguments->root, "/r");

    // A value that starts with "--" follows "="; "-" and other words that
    // start with one dash are values as they stand.
    const Parsed dashes = Parse({"export", "--device=--dev", "--graph", "-", "--format", "png",
                                 "-o", "-odd.png", "--root", "-r"});
    // "--device=--dev" works only because of the "=". The same word after a space counts as a
    // missing value, as the rejection cases show.
    ASSERT_TRUE(dashes.arguments) << dashes.error;
    EXPECT_EQ(dashes.arguments->device, "--dev");
    EXPECT_EQ(dashes.arguments->graph, "-");
    EXPECT_EQ(dashes.arguments->output, "-odd.png");
    EXPECT_EQ(dashes.arguments->root, "-r");

    // A DOT file in place of a backup's graph; the backup root may be named
    // (the output may not go there).
    const Parsed file =
        Parse({"export", "--file", "-odd.gv", "--format", "svg", "-o", "out.svg", "--root", "/r"});
    ASSERT_TRUE(file.arguments) << file.error;
    EXPECT_EQ(file.arguments->file, "-odd.gv");
    // With --file, device and graph stay empty strings. The requirement for both is dropped, while
    // --root may still be given.
    EXPECT_EQ(file.arguments->device, "");
    EXPECT_EQ(file.arguments->graph, "");
    EXPECT_EQ(file.arguments->output, "out.svg");

    const Parsed all = Parse({"export-all", "--format", "emfplus", "--output", "dir"});
    ASSERT_TRUE(all.arguments) << all.error;
    // export-all stores its --output folder in the same output field that export uses for its
    // file.
    EXPECT_EQ(all.arguments->command, Command::ExportAll);
    EXPECT_EQ(all.arguments->output, "dir");
    EXPECT_FALSE(all.arguments->passwordFile);

    // Every command that reads backups takes a password file, "-" included.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"list", "--password-file", "-"},
             {"export", "--device", "d", "--graph", "g", "--format", "gv", "-o", "x",
              "--password-file=-"},
             {"export-all", "--format", "gv", "-o", "x", "--password-file", "-"}}) {
        // "-" is accepted as the value both as a separate word and after "=", on each of the three
        // commands that read backups.
        const Parsed parsed = Parse(args);
        ASSERT_TRUE(parsed.arguments) << parsed.error;
        EXPECT_EQ(parsed.arguments->passwordFile, "-");
    }
}

// The default applies when --timeout is absent, 0 is kept as given, and seven digits still parse.
// The eight-digit 99999999 is rejected in the case list below, so the upper bound lies between the
// two.
TEST(ArgumentsTest, TheTimeLimitHasADefaultAndTakesWholeSeconds)
{
    struct Case
    {
        std::vector<std::string> args;
        unsigned timeout;
    };
    const Case cases[] = {
        {{"export-all", "--format", "png", "-o", "x"}, kDefaultTimeout},
        {{"export-all", "--format", "png", "-o", "x", "--timeout", "30"}, 30},
        {{"export-all", "--format", "png", "-o", "x", "--timeout=0"}, 0},
        {{"export", "--device", "d", "--graph", "g", "--format", "gv", "-o", "x", "--timeout", "1"},
         1},
        {{"export-all", "--format", "png", "-o", "x", "--timeout", "9999999"}, 9999999},
    };
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.args);
        ASSERT_TRUE(parsed.arguments) << parsed.error;
        EXPECT_EQ(parsed.arguments->timeout, c.timeout);
    }
    // The help says what the default is.
    EXPECT_NE(HelpText().find("--timeout SECONDS (default " + std::to_string(kDefaultTimeout)),
              std::string::npos);
}

// --help, -h and the word help each select Command::Help, even after an invalid --format value, so
// help is reported instead of that error. args[0] labels the failing case.
TEST(ArgumentsTest, HelpWinsAnywhere)
{
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"-h"},
                                               {"help"},
                                               {"export", "--format", "nope", "--help"},
                                               {"list", "-h"}}) {
        const Parsed parsed = Parse(args);
        ASSERT_TRUE(parsed.arguments) << args[0];
        EXPECT_EQ(parsed.arguments->command, Command::Help);
    }
}

// Each message is matched as a substring, so a case may give only the start of it. Every error
// must also be a single line and must not repeat the password value given on the command line.
TEST(ArgumentsTest, RejectsBadCommandLinesWithTheReason)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    // A word the parser knows as an option (such as -o, -h or -j) or one beginning with "--" is
    // never taken as a value, so the option before it reports a missing value. In that position
    // "-h" does not trigger help. An empty value after "=" also counts as missing. --version is
    // accepted only as the first word. The timeout cases fix the accepted form: digits only, with
    // no sign, fraction or unit.
    const Case cases[] = {
        {"nothing", {}, "no command given"},
        {"unknown command", {"draw"}, "unknown command \"draw\""},
        {"unknown option", {"list", "--verbose"}, "unknown option \"--verbose\""},
        {"option of another command",
         {"list", "--format", "png"},
         "option --format does not go with list"},
        {"json on export", {"export-all", "--json"}, "option --json does not go with export-all"},
        {"graph on export-all",
         {"export-all", "--graph", "g"},
         "option --graph does not go with export-all"},
        {"missing value", {"list", "--root"}, "option --root needs a value"},
        // An option where the value should be: the value is missing.
        {"option for a value",
         {"export", "--device", "d", "--graph", "g", "--format", "-o", "x.png"},
         "option --format needs a value"},
        {"long option for a value",
         {"export", "--device", "--graph", "Home network", "--format", "png", "-o", "x"},
         "option --device needs a value"},
        {"flag for a value", {"list", "--root", "--json"}, "option --root needs a value"},
        {"help for a value", {"list", "--root", "-h"}, "option --root needs a value"},
        {"jobs for a value",
         {"export-all", "--format", "png", "-o", "-j", "2"},
         "option --output needs a value"},
        {"empty value", {"list", "--root="}, "option --root needs a value"},
        {"value on a flag", {"list", "--json=yes"}, "option --json takes no value"},
        {"twice", {"list", "--root", "a", "--root", "b"}, "option --root given twice"},
        {"no device",
         {"export", "--graph", "g", "--format", "png", "-o", "x"},
         "export needs --device"},
        {"no graph",
         {"export", "--device", "d", "--format", "png", "-o", "x"},
         "export needs --graph"},
        {"no graph at all",
         {"export", "--format", "png", "-o", "x"},
         "export needs --device and --graph, or --file"},
        {"a file and a device",
         {"export", "--file", "g.gv", "--device", "d", "--format", "png", "-o", "x"},
         "option --file does not go with --device"},
        {"a file and a graph",
         {"export", "--graph", "g", "--file", "g.gv", "--format", "png", "-o", "x"},
         "option --file does not go with --graph"},
        {"a file and passwords",
         {"export", "--file", "g.gv", "--password-file", "-", "--format", "png", "-o", "x"},
         "option --file does not go with --password-file"},
        {"a file for export-all",
         {"export-all", "--file", "g.gv", "--format", "png", "-o", "x"},
         "option --file does not go with export-all"},
        {"a file without its name",
         {"export", "--file", "--format", "png", "-o", "x"},
         "option --file needs a value"},
        {"a file without a format",
         {"export", "--file", "g.gv", "-o", "x"},
         "export needs --format"},
        {"no format", {"export-all", "-o", "x"}, "export-all needs --format"},
        {"no output", {"export-all", "--format", "png"}, "export-all needs -o"},
        {"unknown format",
         {"export-all", "--format", "webp", "-o", "x"},
         "unknown format \"webp\"; formats are bmp, emf"},
        {"an option with --version",
         {"--version", "--root", "x"},
         "option --root does not go with --version"},
        {"--version after a command", {"list", "--version"}, "unknown option \"--version\""},
        {"format case", {"export-all", "--format", "PNG", "-o", "x"}, "unknown format \"PNG\""},
        {"stray word", {"list", "extra"}, "unknown option \"extra\""},
        {"no password file", {"list", "--password-file"}, "option --password-file needs a value"},
        {"a password on the command line",
         {"list", "--password=hunter2"},
         "there is no option --password: put the password in a file and give --password-file"},
        {"a password as a word",
         {"list", "--password", "hunter2"},
         "there is no option --password:"},
        {"timeout on list", {"list", "--timeout", "5"}, "option --timeout does not go with list"},
        {"negative timeout",
         {"export-all", "--format", "png", "-o", "x", "--timeout", "-1"},
         "option --timeout takes a whole number of seconds (0 for no limit), not \"-1\""},
        {"fractional timeout",
         {"export-all", "--format", "png", "-o", "x", "--timeout=1.5"},
         "not \"1.5\""},
        {"timeout with a unit",
         {"export-all", "--format", "png", "-o", "x", "--timeout", "10s"},
         "not \"10s\""},
        {"huge timeout",
         {"export-all", "--format", "png", "-o", "x", "--timeout", "99999999"},
         "not \"99999999\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = Parse(c.args);
        // On failure the arguments are absent, and the error text is the only result.
        EXPECT_FALSE(parsed.arguments);
        EXPECT_NE(parsed.error.find(c.message), std::string::npos) << parsed.error;
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
        // The --password cases carry a value that must never be copied into the message.
        EXPECT_EQ(parsed.error.find("hunter2"), std::string::npos);
    }
}

// Formats() must list exactly these fourteen names in this order. The unknown-format message lists
// them starting "bmp, emf", so reordering changes that text too. Each name must parse and appear
// in the help.
TEST(ArgumentsTest, EveryDialogFormatAndEmfPlusAreAccepted)
{
    const std::vector<std::string> expected = {"bmp",  "emf", "eps", "gif",    "gv",
                                               "jpeg", "pdf", "png", "ps",     "svg",
                                               "tiff", "vdx", "vml", "emfplus"};
    ASSERT_EQ(Formats().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Compared by index, so a swapped pair fails here even when the sizes match.
        EXPECT_EQ(Formats()[i], expected[i]);
        const Parsed parsed = Parse({"export-all", "--format", expected[i], "-o", "x"});
        EXPECT_TRUE(parsed.arguments) << expected[i] << ": " << parsed.error;
        EXPECT_NE(HelpText().find(expected[i]), std::string::npos) << expected[i];
    }
    // Of the two checked, only emfplus maps to a different extension; jpeg keeps its own name.
    EXPECT_EQ(FormatExtension("emfplus"), "emf");
    EXPECT_EQ(FormatExtension("jpeg"), "jpeg");
}

} // namespace
