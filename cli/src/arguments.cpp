// Command-line parsing for dendrix-cli: a command word, then options in any
// order, each given at most once, as "--name VALUE" or "--name=VALUE".
#include "cli/arguments.h"

#include <algorithm>
#include <array>
#include <vector>

namespace Dendrix::Cli
{

namespace
{

// The unknown-format message lists these in this order, joined with ", ", and IsFormat matches a
// word against them exactly, so "PNG" is not a format.
constexpr std::array<std::string_view, 14> kFormats = {"bmp",  "emf", "eps", "gif",    "gv",
                                                       "jpeg", "pdf", "png", "ps",     "svg",
                                                       "tiff", "vdx", "vml", "emfplus"};

// One row of the option table in ParseArguments; a command-line word matches a row by its long
// name or, when it has one, by its alias.
struct Option
{
    std::string_view name;  // "--root"
    std::string_view alias; // "-o", or empty
    bool takesValue;
    // Every row with a null pointer here is handled by name in ParseArguments before the
    // assignment through this pointer is reached, so the pointer is only followed for the four
    // text options.
    std::string Arguments::*text; // where a text value goes, or null
};

// --help is missing here because ParseArguments acts on it before asking; Help and Version accept
// no other option, and any unlisted name is refused, so "export-all --device d" fails as not going
// with export-all.
bool Allowed(Command command, std::string_view option)
{
    if (option == "--root")
        return command != Command::Help && command != Command::Version;
    if (option == "--json")
        return command == Command::List;
    if (option == "--device" || option == "--graph" || option == "--file")
        return command == Command::Export;
    if (option == "--format" || option == "--output")
        return command == Command::Export || command == Command::ExportAll;
    if (option == "--jobs")
        return command == Command::ExportAll;
    if (option == "--timeout")
        return command == Command::Export || command == Command::ExportAll;
    if (option == "--password-file")
        return command != Command::Help && command != Command::Version;
    return false;
}

// Only the first word is looked up here; "--version" is a command word only, so "list --version"
// fails later as an unknown option.
std::optional<Command> CommandNamed(std::string_view word)
{
    if (word == "list")
        return Command::List;
    if (word == "export")
        return Command::Export;
    if (word == "export-all")
        return Command::ExportAll;
    if (word == "help" || word == "--help" || word == "-h")
        return Command::Help;
    if (word == "--version")
        return Command::Version;
    return std::nullopt;
}

// The hint is appended to every parse error, and the message stays one line.
Parsed Fail(std::string message)
{
    return Parsed{std::nullopt, std::move(message) + " (see dendrix-cli --help)"};
}

} // namespace

// A view of the static table, valid for the whole run.
std::span<const std::string_view> Formats()
{
    return kFormats;
}

bool IsFormat(std::string_view format)
{
    return std::find(kFormats.begin(), kFormats.end(), format) != kFormats.end();
}

// Any other format comes back unchanged, "png" as "png", and the view then refers to the caller's
// own text and lives only as long as it.
std::string_view FormatExtension(std::string_view format)
{
    // Both metafile forms are EMF files.
    return format == "emfplus" ? std::string_view("emf") : format;
}

// A word that takes the place of an option's value but is an option itself:
// anything starting with "--", or one of the short names. The option is then
// missing its value (a value that starts so can follow "=").
template <std::size_t N>
bool LooksLikeOption(std::string_view word, const Option (&options)[N])
{
    // A lone "-" is not an option, so "--password-file -" reads standard input; "-5" is taken as a
    // value too, and fails the number checks later.
    if (word.starts_with("--"))
        return true;
    for (const Option& option : options)
        if (!option.alias.empty() && word == option.alias)
            return true;
    return false;
}

// Walks each word after the command once, records each option's long name, then checks what the
// command needs as a whole.
Parsed ParseArguments(std::span<const std::string> args)
{
    // Static, so the string views in `seen` and in Option stay valid after the function returns.
    static const Option options[] = {
        {"--root", "", true, nullptr},
        {"--json", "", false, nullptr},
        {"--device", "", true, &Arguments::device},
        {"--graph", "", true, &Arguments::graph},
        {"--file", "", true, &Arguments::file},
        {"--format", "", true, &Arguments::format},
        {"--output", "-o", true, &Arguments::output},
        {"--jobs", "-j", true, nullptr},
        {"--timeout", "", true, nullptr},
        {"--password-file", "", true, nullptr},
        {"--help", "-h", false, nullptr},
    };
    // The first word must be a command; options cannot come before it.
    if (args.empty())
        return Fail("no command given");
    const std::optional<Command> command = CommandNamed(args[0]);
    if (!command)
        return Fail("unknown command \"" + args[0] + "\"");

    Arguments result;
    result.command = *command;
    // Long names only, also for aliases, so "-o a --output b" counts as the same option given
    // twice.
    std::vector<std::string_view> seen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view word = args[i];
        std::optional<std::string> inlineValue;
        // Only words starting with "--" are split, at the first "=", so "--root=a=b" gives "a=b",
        // while "-o=x" stays whole and fails as an unknown option.
        if (const auto equals = word.find('='); word.starts_with("--") && equals != word.npos) {
            inlineValue = std::string(word.substr(equals + 1));
            word = word.substr(0, equals);
        }
        const auto option =
            std::find_if(std::begin(options), std::end(options), [&](const Option& o) {
                return word == o.name || (!o.alias.empty() && word == o.alias);
            });
        // A password typed as an option is not repeated in the message.
        if (option == std::end(options) && word.starts_with("--password"))
            return Fail("there is no option " + std::string(word) +
                        ": put the password in a file and give --password-file FILE");
        // Here the whole word is quoted, "=" and value included; the password branch above quotes
        // only the part before "=".
        if (option == std::end(options))
            return Fail("unknown option \"" + args[i] + "\"");
        // --help wins wherever it comes, but only once reached: "list --bogus --help" fails on
        // --bogus, and words after it are not looked at.
        if (option->name == "--help") {
            result.command = Command::Help;
            return Parsed{result, {}};
        }
        // The message names the command word as typed, e.g. "option --json does not go with
        // export".
        if (!Allowed(result.command, option->name))
            return Fail("option " + std::string(option->name) + " does not go with " + args[0]);
        // A second occurrence fails, even with the same value.
        if (std::find(seen.begin(), seen.end(), option->name) != seen.end())
            return Fail("option " + std::string(option->name) + " given twice");
        seen.push_back(option->name);

        std::string value;
        // The value after "=" comes first; otherwise the next word, unless it looks like an
        // option, so "--output --x" needs a value and "--output=--x" sets "--x".
        if (option->takesValue) {
            if (inlineValue) {
                value = std::move(*inlineValue);
            } else if (i + 1 < args.size() && !LooksLikeOption(args[i + 1], options)) {
                value = args[++i];
            } else {
                return Fail("option " + std::string(option->name) + " needs a value");
            }
            // An empty value is refused either way, "--root=" as well as "--root ''".
            if (value.empty())
                return Fail("option " + std::string(option->name) + " needs a value");
        } else if (inlineValue) {
            // Flags take no "=": "--json=true" fails.
            return Fail("option " + std::string(option->name) + " takes no value");
        }

        if (option->name == "--root")
            result.root = std::move(value);
        else if (option->name == "--json")
            result.json = true;
        else if (option->name == "--password-file")
            result.passwordFile = std::move(value);
        else if (option->name == "--jobs") {
            // At most three digits and nothing but digits, with emptiness refused above, so stoi
            // neither throws nor overflows; "007" passes as 7, "0" and "300" fail.
            if (value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) < 1 || std::stoi(value) > 256)
                return Fail("option --jobs takes a number from 1 to 256, not \"" + value + "\"");
            result.jobs = static_cast<unsigned>(std::stoi(value));
        } else if (option->name == "--timeout") {
            // Seven digits at most, so the value stays below 10,000,000 and fits an unsigned;
            // stoul cannot throw on a non-empty string of digits.
            if (value.size() > 7 || value.find_first_not_of("0123456789") != std::string::npos)
                return Fail(
                    "option --timeout takes a whole number of seconds (0 for no limit), not \"" +
                    value + "\"");
            result.timeout = static_cast<unsigned>(std::stoul(value));
        } else
            result.*(option->text) = std::move(value);
    }

    // True when the option was given, whatever its value.
    const auto require = [&](std::string_view name) {
        return std::find(seen.begin(), seen.end(), name) != seen.end();
    };
    // A DOT file on its own takes the place of a backup's graph, and of
    // everything that finds one.
    if (require("--file")) {
        // These would name a backup's graph, which --file replaces.
        for (std::string_view name : {"--device", "--graph", "--password-file"})
            if (require(name))
                return Fail("option --file does not go with " + std::string(name));
    }
    // The first missing option the command needs, in this order, is reported; export-all skips
    // --device and --graph as not allowed. Trace: "export --graph g --format png -o x" reaches
    // --device missing with --graph given and fails "export needs --device".
    if (result.command == Command::Export || result.command == Command::ExportAll) {
        for (std::string_view name : {"--device", "--graph", "--format", "--output"}) {
            if (!Allowed(result.command, name) || require(name))
                continue;
            if (require("--file") && (name == "--device" || name == "--graph"))
                continue;
            // With neither --device nor --graph nor --file, the message names both ways of
            // choosing a graph.
            if (name == "--device" && result.command == Command::Export && !require("--graph"))
                return Fail("export needs --device and --graph, or --file");
            return Fail(args[0] + " needs " +
                        (name == "--output" ? std::string("-o") : std::string(name)));
        }
        // Reached only with --format given, so the format is non-empty; list never gets here and
        // has no format.
        if (!IsFormat(result.format)) {
            std::string list;
            for (std::string_view f : kFormats)
                list += (list.empty() ? "" : ", ") + std::string(f);
            return Fail("unknown format \"" + result.format + "\"; formats are " + list);
        }
    }
    return Parsed{result, {}};
}

std::string VersionText()
{
    // DENDRIX_VERSION must be a string literal, joined to the text at compile time.
    return "dendrix-cli " DENDRIX_VERSION "\n";
}

std::string HelpText()
{
    // This text states the rules ParseArguments and the commands keep, such as which values must
    // follow "=" and the exit statuses, so a change to either wants the same change here.
    return R"help(Usage:
  dendrix-cli list [--root DIR] [--json] [--password-file FILE]
  dendrix-cli export --device KEY --graph NAME --format FORMAT -o PATH [--root DIR]
                     [--timeout SECONDS] [--password-file FILE]
  dendrix-cli export --file DOTFILE --format FORMAT -o PATH [--root DIR]
                     [--timeout SECONDS]
  dendrix-cli export-all --format FORMAT -o DIR [--jobs N] [--root DIR]
                     [--timeout SECONDS] [--password-file FILE]
  dendrix-cli --help
  dendrix-cli --version

An option's value is the next word, or follows "=" (--root=DIR); a value
that starts with "--" or is one of -o, -j, -h must follow "=". -o is short
for --output, -j for --jobs and -h for --help.

Reads the phone backups below the backup root ("$XDG_DATA_HOME/Apple Computer/
MobileSync/Backup", or DIR with --root) and never writes there. The root holds
one folder per device backup (as "idevicebackup2 backup DIR" makes them) or is
one device's folder. Backups listing their files in Manifest.db (iOS 10 and
later), Manifest.mbdb (iOS 4 to 9) or per-file records with Manifest.plist are
read. Encrypted backups (Manifest.db or Manifest.mbdb) are read when one of
the passwords of --password-file FILE opens them: FILE holds one password a
line ("-" reads them from standard input; never give a password itself on
the command line, where other users see it). Each password is tried on each
encrypted device, which costs a few seconds each; a device none of them
opens is named on standard error with "wrong password", and stays locked.
Nothing decrypted is written anywhere but to the export's output.

list        Every device backup in folder-name order, and under each its graphs
            in manifest order, as the window's tree shows them. One line per
            node, fields separated by tabs:
              device<TAB>KEY<TAB>DISPLAY NAME<TAB>STATE
              graph<TAB>KEY<TAB>NAME
            KEY is the device's folder path. STATE is "encrypted" for a
            locked encrypted backup (it has no graph lines), "unlocked" for
            one a password opened, else "plain". Backslash, tab, newline and other control
            characters in a field are written as \\, \t, \n, \r, \xHH.
            --json prints an array of devices instead, "encrypted" and
            "unlocked" being true or false for every device, and "problem"
            saying why an encrypted one cannot be read, when that is known:
              [{"key": ..., "folder": ..., "displayName": ..., "encrypted": ...,
                "unlocked": ..., "graphs": [{"name": ...}, ...]}, ...]

export      Lays out one graph with "dot" and writes it to PATH, as the
            window's Export does; an existing file is replaced (a link is
            followed to the file it names, which keeps its mode). KEY is the
            device's folder path or folder name; when several graphs of the
            device are called NAME, the last in manifest order is taken.
            With --file, the graph is the DOT file DOTFILE instead, read as
            the window reads an opened file: a regular file of at most
            64 MiB (a folder, FIFO or device is refused with status 4, a
            missing file with status 3); --root then only names the folder
            PATH may not be in.

export-all  Every graph of every device, into DIR/<device folder>/<graph>.<ext>.
            "/" and control characters (tab, newline, ...) in names become
            "_", an empty name becomes "_", names are cut to fit the file
            system, and graphs whose file names would clash (ignoring ASCII
            case) get " (2)", " (3)", ... before the extension; the window's
            Export proposes the same name. Existing files of the same name
            are replaced. Goes on past graphs it cannot export, or that crash
            Graphviz; shows progress (done/total) when standard error is a
            terminal. Lays out N graphs at once (--jobs N; default: one per
            processor).

Graphviz runs in separate worker processes (dendrix-layout), one fresh
process per graph: a graph that crashes Graphviz or needs more memory than
the limit (half of physical memory, or DENDRIX_LAYOUT_MEMORY MiB) fails
alone, with its reason, and nothing is written for it. So does a graph that
keeps Graphviz busy for longer than --timeout SECONDS (default 600, ten
minutes, which no ordinary graph comes near; 0 for no limit): its worker is
killed and the reason is "Graphviz took longer than SECONDS s"; export-all
goes on with the next graph.

FORMAT is one of: bmp, emf, eps, gif, gv, jpeg, pdf, png, ps, svg, tiff, vdx,
vml (as the export dialog offers them) or emfplus (EMF+ records only). "gv" is
the DOT text of the graph with its layout's bounding box; export-all names
emfplus files ".emf". "pdf" is one page of the picture's size, its text
selectable and its fonts embedded.

No output goes inside the backup root: PATH or DIR there (by any path,
links and ".." resolved) is refused with status 5 and nothing is written.
Files are written unnamed (or under a temporary name where the file system
allows no unnamed file) and get their name only when complete, so a killed
export leaves the old file or the new one; a replaced file is a new file
(other hard links to the old one keep the old contents); a file in a folder
that takes no new file is written in place.

Errors are one line on standard error. What Graphviz warns about a graph it
still draws (an unknown colour or shape, a missing image) is printed there
too, a line each after 'graph "NAME": ', and changes no exit status.
Exit status:
  0  success
  1  export-all: some graphs were not exported (each is named on standard error)
  2  bad command line, unknown format or unreadable password file
  3  no such backup root, device or graph
  4  the graph cannot be read: its record is unreadable, or Graphviz
     cannot parse or lay out its text, crashed on it or took longer than
     --timeout (the reason is given)
  5  the output could not be produced or written, or would go inside the
     backup root
)help";
}

} // namespace Dendrix::Cli
