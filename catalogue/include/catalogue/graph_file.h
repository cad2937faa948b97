// The payload of a graph node: one backed-up file of the companion app.
#pragma once

#include "catalogue/tree_item_data.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct Agraph_s; // Graphviz's graph; the engine library parses and frees it

namespace Dendrix
{
namespace detail
{
class RecordFolder;
struct EncryptedContent;
}

// The backed-up file is not a graph of the companion application. Carries no
// message of its own.
class GraphFileException : public std::exception
{};

class GraphFile : public TreeItemData
{
public:
    // Reads the record document "<basePath>.mdinfo", or "<basePath>.mdbackup"
    // when the former cannot be opened or read, for the backed-up path, and
    // keeps the file only when that path is "Documents/Graphs/<name>.gv".
    // Throws GraphFileException for any other path, FileException when
    // neither document can be read, and the property-list errors
    // (PList::Exception, PList::ListException, PList::XmlError) of a
    // malformed document; then no object exists.
    explicit GraphFile(std::filesystem::path basePath);
    // The same for the manifest entry `entry` of the device folder that
    // `records` reads (relative to the folder, and only what its listing
    // holds once it has been listed); the base path is the folder joined
    // with the entry.
    GraphFile(detail::RecordFolder& records, std::string_view entry);
    // A file that a newer manifest ("Manifest.db", "Manifest.mbdb") lists by
    // its backed-up path, its contents kept whole in `contentFile`. Reads
    // nothing; throws GraphFileException when the path is not a graph's.
    GraphFile(std::string contentFile, std::u16string_view backedUpPath);
    // The same for a file of an unlocked encrypted backup: the content file
    // is decrypted in memory when the text is read.
    GraphFile(std::string contentFile, std::u16string_view backedUpPath,
              std::shared_ptr<const detail::EncryptedContent> encrypted);

    // The most an opened file may hold: more is no graph anyone lays out,
    // and is not read into memory to find that out.
    static constexpr std::size_t kOpenedFileLimit = std::size_t{64} << 20;
    // A DOT file opened on its own, outside any backup: its text is the
    // whole file, its name the file's name (not UTF-8 bytes and control
    // characters shown as U+FFFD). Reads nothing.
    static std::unique_ptr<GraphFile> OpenedFile(std::filesystem::path file);

    const char16_t* GetKey() const override { return name.c_str(); }
    const char16_t* GetDisplayName() const override { return name.c_str(); }

    // The device folder joined with the manifest entry; the record files are
    // this plus ".mdinfo", ".mddata" or ".mdbackup". For a file of a newer
    // manifest, the content file itself.
    std::filesystem::path BasePath() const { return FullPath(); }
    // True for a file of a newer manifest, whose text is the whole content
    // file.
    bool IsContentFile() const noexcept { return contentFile; }
    // True for a file of an encrypted backup, decrypted as it is read.
    bool IsEncrypted() const noexcept { return encrypted != nullptr; }
    // True for a file opened on its own (OpenedFile); BasePath() is the file.
    bool IsOpenedFile() const noexcept { return opened; }
    // True when the ".mdinfo" document was read: the graph text is then in
    // ".mddata", otherwise in the "Data" of the ".mdbackup" document.
    bool HasMetadata() const noexcept { return hasMetadata; }

    // The graph's DOT text: the whole ".mddata" file or content file, or the
    // "Data" of the ".mdbackup" document up to its first zero byte. Read as every backup
    // file is (regular files only, never waiting on a FIFO); a file of an
    // encrypted backup is decrypted in memory. An opened file is read the
    // same way, at most kOpenedFileLimit bytes, and its FileException says
    // why it could not be (missing, a folder, a FIFO, too large, ...). Nothing when the ".mdbackup"
    // document holds no "Data". Throws FileException (Kind::Decrypt when
    // the file cannot be decrypted) and the property-list errors of reading
    // ".mdbackup".
    std::optional<std::string> ReadGraphText() const;

    // ReadGraphText for callers that report rather than throw: the text, or
    // why there is none. `unreadable` tells a record that could not be read
    // (`why` is its error) from one that holds no graph text.
    struct GraphText
    {
        std::optional<std::string> text;
        std::string why;
        bool unreadable = false;
    };
    GraphText TryReadGraphText() const;

    // Defined by the engine library. Parses the graph text on the first call
    // (".mddata", or the "Data" of ".mdbackup" up to a zero byte) and lays the
    // graph out with "dot" on every call. When no graph results, Graph() stays
    // null, LastError() says why and the next call tries again. Throws
    // FileException and the property-list errors of reading ".mdbackup".
    void LoadAndLayout();
    // Defined by the engine library. Lays the graph out again and writes it to
    // `path` in `format` ("gv" as DOT text, any other through the render
    // machinery). Returns whether the file was written; when not, LastError()
    // says why and nothing is left at `path` half-written. Throws what
    // LoadAndLayout throws.
    bool Export(const std::filesystem::path& path, const std::u16string& format);
    // The parsed graph with its latest layout, or null.
    Agraph_s* Graph() const noexcept { return graph.get(); }
    const std::string& LastError() const noexcept { return lastError; }

private:
    struct Opened
    {};
    GraphFile(std::filesystem::path file, Opened);

    // The base path as text: the folder (ending in "/") that the graphs of
    // one device folder share, joined with `basePath`; `basePath` alone when
    // there is no folder. Kept apart and as text, since a manifest lists
    // thousands of graphs: a path object splits itself into components, and
    // the folder would be most of each graph's own copy.
    std::string FullPath() const { return folder ? *folder + basePath : basePath; }
    std::shared_ptr<const std::string> folder;
    std::string basePath;
    std::u16string name;
    bool hasMetadata = false;
    bool contentFile = false;
    bool opened = false;
    std::shared_ptr<const detail::EncryptedContent> encrypted;
    // Released through the deleter the engine gives it, so that this library
    // needs no Graphviz.
    std::unique_ptr<Agraph_s, void (*)(Agraph_s*)> graph{nullptr, nullptr};
    std::string lastError;
};

} // namespace Dendrix
