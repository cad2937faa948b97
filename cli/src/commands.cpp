// list, export and export-all over a catalogue refreshed once per run, in
// the same tree model the window presents.
#include "cli/commands.h"

#include "catalogue/catalogue_refresh.h"
#include "cli/output_names.h"
#include "cli/text_output.h"
#include "plist/text.h"

#include <optional>
#include <system_error>

namespace Dendrix::Cli
{

namespace
{
namespace fs = std::filesystem;
using Node = CatalogueTree::Node;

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
    return line.empty() ? "no reason given" : line;
}

void Fail(Io io, const std::string& message)
{
    io.err << "dendrix-cli: " << OneLine(message) << '\n';
}

std::string Quote(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// The backup root of --root, which must be a folder, or BackupRoot().
std::optional<fs::path> ResolveRoot(const Arguments& arguments, Io io)
{
    if (!arguments.root) {
        std::optional<fs::path> root = BackupRoot();
        if (!root)
            Fail(io, "the backup folder cannot be found or made (is HOME set?)");
        return root;
    }
    std::error_code error;
    const fs::path root = fs::absolute(*arguments.root, error);
    if (error || !fs::is_directory(root, error)) {
        Fail(io, "backup root " + Quote(*arguments.root) + " is not a folder");
        return std::nullopt;
    }
    return root;
}

const DeviceDirectory* DeviceOf(const CatalogueModel& tree, Node node)
{
    return dynamic_cast<const DeviceDirectory*>(tree.Payload(node));
}

GraphFile* GraphOf(const CatalogueModel& tree, Node node)
{
    return dynamic_cast<GraphFile*>(tree.Payload(node));
}

fs::path Normal(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path(); // "a/b/" as "a/b"
    return normal;
}

// KEY is a folder path when it holds a "/", otherwise a folder name.
bool DeviceMatches(const DeviceDirectory& device, const std::string& key)
{
    if (key.find('/') == std::string::npos)
        return device.Path().filename() == key;
    std::error_code error;
    const fs::path wanted = fs::absolute(key, error);
    if (error)
        return false;
    if (Normal(wanted) == Normal(device.Path()))
        return true;
    return fs::equivalent(wanted, device.Path(), error) && !error;
}

std::string NameOf(const TreeItemData& item)
{
    return PList::ToUtf8(item.GetDisplayName());
}

enum class Outcome { Written, Unreadable, NotWritten };

// GraphFile::Export, with its failure sorted: no graph means its record or
// text could not be read; a graph that could not be written means the output.
Outcome ExportOne(GraphFile& graph, const fs::path& path, const std::string& format,
                  std::string& why)
{
    try {
        if (graph.Export(path, PList::FromUtf8(format)))
            return Outcome::Written;
        why = graph.LastError();
        return graph.Graph() == nullptr ? Outcome::Unreadable : Outcome::NotWritten;
    } catch (const std::exception& error) {
        why = error.what();
        return Outcome::Unreadable;
    }
}

void AppendJsonDevice(std::string& text, const CatalogueModel& tree, Node node)
{
    const DeviceDirectory& device = *DeviceOf(tree, node);
    text += "  {\n    \"key\": ";
    AppendJsonString(text, device.GetKey());
    text += ",\n    \"folder\": ";
    AppendJsonString(text, PList::FromUtf8(device.Path().filename().native()));
    text += ",\n    \"displayName\": ";
    AppendJsonString(text, device.GetDisplayName());
    text += ",\n    \"graphs\": [";
    const char* separator = "\n";
    for (Node graph = tree.FirstChild(node); graph != Node::None; graph = tree.NextSibling(graph)) {
        text += separator;
        text += "      {\"name\": ";
        AppendJsonString(text, tree.Payload(graph)->GetDisplayName());
        text += "}";
        separator = ",\n";
    }
    text += tree.FirstChild(node) == Node::None ? "]\n  }" : "\n    ]\n  }";
}

void AppendPlainDevice(std::string& text, const CatalogueModel& tree, Node node)
{
    const DeviceDirectory& device = *DeviceOf(tree, node);
    text += "device\t";
    AppendField(text, device.Path().native());
    text += '\t';
    AppendField(text, NameOf(device));
    text += '\n';
    for (Node graph = tree.FirstChild(node); graph != Node::None; graph = tree.NextSibling(graph)) {
        text += "graph\t";
        AppendField(text, device.Path().native());
        text += '\t';
        AppendField(text, NameOf(*tree.Payload(graph)));
        text += '\n';
    }
}

std::size_t CountGraphs(const CatalogueModel& tree)
{
    std::size_t count = 0;
    for (Node d = tree.FirstRoot(); d != Node::None; d = tree.NextSibling(d))
        for (Node g = tree.FirstChild(d); g != Node::None; g = tree.NextSibling(g))
            ++count;
    return count;
}

} // namespace

int List(const Arguments& arguments, Io io)
{
    const std::optional<fs::path> root = ResolveRoot(arguments, io);
    if (!root)
        return kNotFound;
    CatalogueModel tree;
    RefreshCatalogue(tree, *root);

    std::string text;
    if (arguments.json) {
        text += "[";
        const char* separator = "\n";
        for (Node d = tree.FirstRoot(); d != Node::None; d = tree.NextSibling(d)) {
            text += separator;
            AppendJsonDevice(text, tree, d);
            separator = ",\n";
        }
        text += tree.FirstRoot() == Node::None ? "]\n" : "\n]\n";
    } else {
        for (Node d = tree.FirstRoot(); d != Node::None; d = tree.NextSibling(d))
            AppendPlainDevice(text, tree, d);
    }
    io.out.write(text.data(), static_cast<std::streamsize>(text.size()));
    io.out.flush();
    if (!io.out) {
        Fail(io, "cannot write the listing to standard output");
        return kNotWritten;
    }
    return kOk;
}

int Export(const Arguments& arguments, Io io)
{
    const std::optional<fs::path> root = ResolveRoot(arguments, io);
    if (!root)
        return kNotFound;
    CatalogueModel tree;
    RefreshCatalogue(tree, *root);

    Node device = Node::None;
    for (Node d = tree.FirstRoot(); d != Node::None && device == Node::None;
         d = tree.NextSibling(d))
        if (DeviceMatches(*DeviceOf(tree, d), arguments.device))
            device = d;
    if (device == Node::None) {
        Fail(io, "no device " + Quote(arguments.device) + " in " + root->string());
        return kNotFound;
    }
    // The last of equal names, as the tree's reselection picks it.
    GraphFile* graph = nullptr;
    for (Node g = tree.FirstChild(device); g != Node::None; g = tree.NextSibling(g))
        if (NameOf(*tree.Payload(g)) == arguments.graph)
            graph = GraphOf(tree, g);
    if (graph == nullptr) {
        Fail(io, "device " + Quote(arguments.device) + " has no graph " + Quote(arguments.graph));
        return kNotFound;
    }

    std::string why;
    switch (ExportOne(*graph, arguments.output, arguments.format, why)) {
    case Outcome::Written:
        return kOk;
    case Outcome::Unreadable:
        Fail(io, "graph " + Quote(arguments.graph) + " cannot be read: " + why);
        return kUnreadableGraph;
    case Outcome::NotWritten:
        break;
    }
    Fail(io, "cannot export " + Quote(arguments.graph) + " as " + arguments.format + " to " +
                 arguments.output + ": " + why);
    return kNotWritten;
}

int ExportAll(const Arguments& arguments, Io io)
{
    const std::optional<fs::path> root = ResolveRoot(arguments, io);
    if (!root)
        return kNotFound;
    CatalogueModel tree;
    RefreshCatalogue(tree, *root);

    const fs::path target = arguments.output;
    std::error_code error;
    fs::create_directories(target, error);
    if (!fs::is_directory(target)) {
        Fail(io, "cannot make the folder " + target.string() + ": " +
                     (error ? error.message() : "a file of that name exists"));
        return kNotWritten;
    }

    const std::string suffix = "." + std::string(FormatExtension(arguments.format));
    const std::size_t total = CountGraphs(tree);
    std::size_t done = 0, failed = 0;
    const auto report = [&](const std::string& message) {
        if (io.showProgress)
            io.err << "\r\033[K";
        Fail(io, message);
        ++failed;
    };
    for (Node d = tree.FirstRoot(); d != Node::None; d = tree.NextSibling(d)) {
        const DeviceDirectory& device = *DeviceOf(tree, d);
        const std::string folderName = SafeFileName(device.Path().filename().native(), "");
        const fs::path folder = target / folderName;
        NameAllocator names;
        bool folderMade = false;
        for (Node g = tree.FirstChild(d); g != Node::None; g = tree.NextSibling(g)) {
            const std::string name = NameOf(*tree.Payload(g));
            const std::string label = folderName + "/" + name;
            ++done;
            if (io.showProgress)
                io.err << "\r\033[K[" << done << "/" << total << "] " << label << std::flush;
            if (!folderMade && !fs::create_directory(folder, error) && !fs::is_directory(folder)) {
                report("cannot make the folder " + folder.string() + " for " + Quote(label) + ": " +
                       (error ? error.message() : "a file of that name exists"));
                continue;
            }
            folderMade = true;
            const fs::path file = folder / names.Claim(name, suffix);
            // A record of its own, freed after its export: the tree's would
            // keep every parsed graph until the end of the run.
            std::string why;
            Outcome outcome = Outcome::Unreadable;
            try {
                GraphFile own(GraphOf(tree, g)->BasePath());
                outcome = ExportOne(own, file, arguments.format, why);
            } catch (const std::exception& thrown) {
                why = thrown.what();
            }
            if (outcome == Outcome::Unreadable)
                report("graph " + Quote(label) + " cannot be read: " + why);
            else if (outcome == Outcome::NotWritten)
                report("cannot export " + Quote(label) + " to " + file.string() + ": " + why);
        }
    }
    if (io.showProgress)
        io.err << "\r\033[K" << (done - failed) << " of " << total << " graphs exported to "
               << target.string() << "\n";
    return failed == 0 ? kOk : kSomeFailed;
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
    case Command::List:
        return List(*parsed.arguments, io);
    case Command::Export:
        return Export(*parsed.arguments, io);
    case Command::ExportAll:
        return ExportAll(*parsed.arguments, io);
    }
    return kUsage;
}

} // namespace Dendrix::Cli
