// GraphFile's Graphviz side: the graph is parsed once per record from its
// backup and laid out again for every view and export.
#include "catalogue/graph_file.h"

#include "catalogue/file_bytes.h"
#include "engine/graph_engine.h"
#include "plist/plist.h"
#include "plist/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

namespace Dendrix
{

namespace
{

void CloseGraph(Agraph_s* graph)
{
    GraphCloser{}(graph);
}

std::filesystem::path WithSuffix(const std::filesystem::path& base, const char* suffix)
{
    std::filesystem::path record = base;
    record += suffix;
    return record;
}

GraphPtr ReadMdData(const std::filesystem::path& base, std::string& error)
{
    const std::filesystem::path path = WithSuffix(base, ".mddata");
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    GraphPtr graph = ReadGraph(stream, error);
    std::fclose(stream);
    return graph;
}

GraphPtr ReadMdBackup(const std::filesystem::path& base, std::string& error)
{
    const FileBytes bytes(WithSuffix(base, ".mdbackup"));
    GraphPtr graph;
    bool found = false;
    PList::Key dataKey{"Data"};
    PList::Blob blob{[&](std::span<const std::uint8_t> data) {
        found = true;
        graph = ReadGraph(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
    }};
    PList::Field top{&dataKey, &blob};
    PList::read(bytes.data(), bytes.size(), top);
    if (!found)
        error = "the backup record holds no graph text (\"Data\")";
    return graph;
}

} // namespace

void GraphFile::LoadAndLayout()
{
    lastError.clear();
    if (!graph) {
        std::string error;
        GraphPtr parsed = hasMetadata ? ReadMdData(basePath, error) : ReadMdBackup(basePath, error);
        if (!parsed) {
            lastError = error.empty() ? "no graph could be read" : error;
            return;
        }
        graph = std::unique_ptr<Agraph_s, void (*)(Agraph_s*)>(parsed.release(), &CloseGraph);
    }
    std::string error;
    if (!LayoutGraph(graph.get(), error))
        lastError = error;
}

bool GraphFile::Export(const std::filesystem::path& path, const std::u16string& format)
{
    LoadAndLayout();
    if (!graph || !lastError.empty())
        return false;
    const ExportResult result = ExportGraph(graph.get(), path, PList::ToUtf8(format));
    if (!result.written)
        lastError = result.error;
    return result.written;
}

} // namespace Dendrix
