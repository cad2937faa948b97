// The command line of dendrix-cli: which command, with which options.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Dendrix::Cli
{

// Exit statuses, the same for every command.
enum ExitStatus : int {
    kOk = 0,
    kSomeFailed = 1,      // export-all went on past graphs it could not export
    kUsage = 2,           // a bad command line or an unknown format
    kNotFound = 3,        // no such backup root, device or graph
    kUnreadableGraph = 4, // the graph's record or DOT text cannot be read or laid out
    kNotWritten = 5,      // the output could not be produced or written
};

enum class Command { Help, Version, List, Export, ExportAll };

// Ten minutes: the largest graphs a phone app makes take seconds; one that
// keeps Graphviz busy for longer is stuck for hours.
constexpr unsigned kDefaultTimeout = 600;

struct Arguments
{
    Command command = Command::Help;
    std::optional<std::string> root; // --root; the backup root when absent
    bool json = false;               // list --json
    std::string device;              // export --device
    std::string graph;               // export --graph
    std::string file;                // export --file: a DOT file instead of a backup's graph
    std::string format;              // export, export-all --format
    std::string output;              // -o: a file for export, a folder for export-all
    unsigned jobs = 0;               // export-all --jobs; 0: one per processor
    // export, export-all --timeout: seconds one graph's layout and drawing
    // may take; 0 for no limit.
    unsigned timeout = kDefaultTimeout;
    // --password-file: a file of backup passwords, one a line ("-": standard
    // input). Only its name is ever on the command line.
    std::optional<std::string> passwordFile;
};

struct Parsed
{
    std::optional<Arguments> arguments; // nothing when the command line is wrong
    std::string error;                  // then: what is wrong, one line
};

// `args` without the program's name.
Parsed ParseArguments(std::span<const std::string> args);

// The formats an export writes, in the export dialog's order, then "emfplus".
std::span<const std::string_view> Formats();
bool IsFormat(std::string_view format);
// The extension export-all gives files of `format`, without its dot.
std::string_view FormatExtension(std::string_view format);

// What --help prints.
std::string HelpText();
// What --version prints: the program's name and version, one line.
std::string VersionText();

} // namespace Dendrix::Cli
