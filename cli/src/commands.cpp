// list, and what every command shares: the backup root, devices and graphs
// found in a catalogue refreshed once per run, in the same tree model the
// window presents.
#include "cli/commands.h"

#include "catalogue/catalogue_refresh.h"
#include "cli/text_output.h"
#include "command_support.h"
#include "file_output/output_names.h"
#include "plist/text.h"

#include <optional>
#include <ostream>
#include <string>
#include <system_error>

namespace Dendrix::Cli
{

namespace detail
{

// Graphviz reports several lines; an error message here is one.
std::string OneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    std::string line;
    for (const char c : text) {
        if (c == '\n')
            line += "; ";
        else if (c != '\r')
            line += c;
    }
    // An empty or all-blank reason still prints something.
    return line.empty() ? "no reason given" : line;
}

void Fail(Io io, const std::string& message)
{
    // Every error goes through OneLine, so each is one line on standard error.
    io.err << "dendrix-cli: " << OneLine(message) << '\n';
}

std::string Quote(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// The backup root of --root, which must be a folder, or BackupRoot().
std::optional<fs::path> ResolveRoot(const Arguments& arguments, Io io)
{
    // Without --root, BackupRoot decides; its failure is reported here and nothing is returned.
    if (!arguments.root) {
        std::optional<fs::path> root = BackupRoot();
        if (!root)
            Fail(io, "the backup folder cannot be found or made (is HOME set?)");
        return root;
    }
    std::error_code error;
    // A relative --root is taken from the current directory; is_directory follows links, so a link
    // to a folder is accepted.
    const fs::path root = fs::absolute(*arguments.root, error);
    if (error || !fs::is_directory(root, error)) {
        Fail(io, "backup root " + Quote(*arguments.root) + " is not a folder");
        return std::nullopt;
    }
    return root;
}

const DeviceDirectory* DeviceOf(const CatalogueModel& tree, Node node)
{
    // Null when the node's payload is not a DeviceDirectory, a graph node for example.
    return dynamic_cast<const DeviceDirectory*>(tree.Payload(node));
}

GraphFile* GraphOf(const CatalogueModel& tree, Node node)
{
    return dynamic_cast<GraphFile*>(tree.Payload(node));
}

fs::path Normal(const fs::path& path)
{
    // Purely lexical: links and ".." through links are not resolved.
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path(); // "a/b/" as "a/b"
    return normal;
}

// KEY is a folder path when it holds a "/", otherwise a folder name.
bool DeviceMatches(const DeviceDirectory& device, const std::string& key)
{
    // A name without "/" must equal the folder name exactly.
    if (key.find('/') == std::string::npos)
        return device.Path().filename() == key;
    std::error_code error;
    const fs::path wanted = fs::absolute(key, error);
    if (error)
        return false;
    // The lexical comparison is tried first; fs::equivalent then catches other paths to the same
    // folder, such as through a link, and any error from it counts as no match.
    if (Normal(wanted) == Normal(device.Path()))
        return true;
    return fs::equivalent(wanted, device.Path(), error) && !error;
}

std::string NameOf(const TreeItemData& item)
{
    return PList::ToUtf8(item.GetDisplayName());
}

} // namespace detail

using namespace detail;

namespace
{

// The listing's text, written out a piece at a time: a listing of thousands
// of graphs never stands whole in memory (fresh pages cost more than the
// writes). The bytes written are the same.
class Listing
{
public:
    // A quarter more than a piece, since a piece is only spilled after the entry that passes it.
    explicit Listing(std::ostream& out) : m_out(out) { text.reserve(kPiece + kPiece / 4); }
    // Writes what has gathered once it fills a piece.
    void Spill()
    {
        // Called only after a whole graph line, so a piece may pass kPiece by one entry.
        if (text.size() >= kPiece)
            Write();
    }
    void Write()
    {
        // Failures are not checked here; List checks the stream's state once at the end.
        m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
    }
    std::string text;

private:
    static constexpr std::size_t kPiece = std::size_t{64} * 1024;
    std::ostream& m_out;
};

void AppendJsonDevice(Listing& listing, const CatalogueModel& tree, Node node)
{
    std::string& text = listing.text;
    // Called only for top-level nodes, whose payload is taken to be a device.
    const DeviceDirectory& device = *DeviceOf(tree, node);
    text += "  {\n    \"key\": ";
    AppendJsonString(text, device.GetKey());
    text += ",\n    \"folder\": ";
    AppendJsonString(text, PList::FromUtf8(device.Path().filename().native()));
    text += ",\n    \"displayName\": ";
    AppendJsonString(text, device.GetDisplayName());
    text += ",\n    \"encrypted\": ";
    text += device.IsEncrypted() ? "true" : "false";
    text += ",\n    \"unlocked\": ";
    text += device.IsUnlocked() ? "true" : "false";
    // The key is left out when no problem is known.
    if (!device.Problem().empty()) {
        text += ",\n    \"problem\": ";
        AppendJsonString(text, PList::FromUtf8(device.Problem()));
    }
    text += ",\n    \"graphs\": [";
    const char* separator = "\n";
    for (Node graph = tree.FirstChild(node); graph != Node::None; graph = tree.NextSibling(graph)) {
        text += separator;
        text += "      {\"name\": ";
        AppendJsonString(text, tree.Payload(graph)->GetDisplayName());
        text += "}";
        separator = ",\n";
        listing.Spill();
    }
    // A device without graphs gets "[]" on its own line; otherwise the bracket closes on a line of
    // its own.
    text += tree.FirstChild(node) == Node::None ? "]\n  }" : "\n    ]\n  }";
}

void AppendPlainDevice(Listing& listing, const CatalogueModel& tree, Node node)
{
    std::string& text = listing.text;
    const DeviceDirectory& device = *DeviceOf(tree, node);
    text += "device\t";
    AppendField(text, device.Path().native());
    text += '\t';
    AppendField(text, NameOf(device));
    // A locked device reads "encrypted" even though unlocked ones are encrypted too; "unlocked"
    // comes next, then "plain".
    text += device.IsLocked() ? "\tencrypted\n" : device.IsUnlocked() ? "\tunlocked\n" : "\tplain\n";
    for (Node graph = tree.FirstChild(node); graph != Node::None; graph = tree.NextSibling(graph)) {
        text += "graph\t";
        // Each graph line repeats the device's full folder path as its key.
        AppendField(text, device.Path().native());
        text += '\t';
        AppendField(text, NameOf(*tree.Payload(graph)));
        text += '\n';
        listing.Spill();
    }
}

} // namespace

int List(const Arguments& arguments, Io io)
{
    CatalogueModel tree;
    const std::optional<fs::path> root = ResolveRoot(arguments, io);
    if (!root)
        return kNotFound;
    // False only when the password file cannot be read, which is exit status 2.
    if (!RefreshWithPasswords(arguments, io, tree, *root))
        return kUsage;

    Listing listing(io.out);
    std::string& text = listing.text;
    if (arguments.json) {
        text += "[";
        const char* separator = "\n";
        for (Node d = tree.FirstRoot(); d != Node::None; d = tree.NextSibling(d)) {
            text += separator;
            AppendJsonDevice(listing, tree, d);
            separator = ",\n";
        }
        // With no devices, JSON prints "[]" and the plain listing prints nothing.
        text += tree.FirstRoot() == Node::None ? "]\n" : "\n]\n";
    } else {
        for (Node d = tree.FirstRoot(); d != Node::None; d = tree.NextSibling(d))
            AppendPlainDevice(listing, tree, d);
    }
    // The last piece, then one check of the stream: a write that failed at any point leaves it
    // failed, giving status 5.
    listing.Write();
    io.out.flush();
    if (!io.out) {
        Fail(io, "cannot write the listing to standard output");
        return kNotWritten;
    }
    return kOk;
}

int Run(std::span<const std::string> args, Io io)
{
    const Parsed parsed = ParseArguments(args);
    if (!parsed.arguments) {
        Fail(io, parsed.error);
        return kUsage;
    }
    switch (parsed.arguments->command) {
    case Command::Help:
        io.out << HelpText();
        return kOk;
    case Command::Version:
        io.out << VersionText();
        return kOk;
    case Command::List:
        return List(*parsed.arguments, io);
    case Command::Export:
        return Export(*parsed.arguments, io);
    case Command::ExportAll:
        return ExportAll(*parsed.arguments, io);
    }
    // Reached only with a value outside the enumeration.
    return kUsage;
}

} // namespace Dendrix::Cli
