// GraphFile's Graphviz side, in the calling process: the graph is parsed
// once per record from its text and laid out again for every call.
#include "catalogue/graph_file.h"

#include "catalogue/file_bytes.h"
#include "engine/graph_engine.h"
#include "plist/text.h"

namespace Dendrix
{

namespace
{

void CloseGraph(Agraph_s* graph)
{
    GraphCloser{}(graph);
}

} // namespace

void GraphFile::LoadAndLayout()
{
    lastError.clear();
    if (!graph) {
        std::string error;
        std::optional<std::string> text;
        try {
            text = ReadGraphText();
        } catch (const FileException& unreadable) {
            // An unreadable ".mddata" or content file leaves the slot empty
            // with the reason; the ".mdbackup" document's errors go to the
            // caller.
            if (!hasMetadata && !contentFile)
                throw;
            lastError = unreadable.what();
            return;
        }
        GraphPtr parsed;
        if (text)
            parsed = ReadGraphToEnd(*text, error);
        else
            error = "the backup record holds no graph text (\"Data\")";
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
