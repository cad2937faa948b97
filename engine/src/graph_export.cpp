// Export: the graph's DOT text or a rendered file, made in memory and
// written atomically.
#include "engine/graph_engine.h"
#include "file_output/atomic_file.h"

#include <cstdio>
#include <cstdlib>

namespace Dendrix
{

namespace
{

// Graphviz's render data, freed with the owner.
struct RenderData
{
    // Holds the renderer's buffer so that every return path, failures included, releases it.
    char* bytes = nullptr;
    unsigned int length = 0;
    ~RenderData()
    {
        if (bytes != nullptr)
            gvFreeRenderData(bytes);
    }
};

} // namespace

// Fills bytes with the graph in the given format; both out-parameters are cleared first, so any
// failure leaves bytes empty.
bool RenderExport(Agraph_t* graph, std::string_view format, std::string& bytes,
                  std::string& error)
{
    bytes.clear();
    error.clear();
    if (graph == nullptr) {
        error = "there is no graph to export";
        return false;
    }
    if (format == "gv") {
        char* text = nullptr;
        std::size_t length = 0;
        std::FILE* stream = ::open_memstream(&text, &length);
        if (stream == nullptr) {
            error = "out of memory while writing the graph as DOT";
            return false;
        }
        GraphvizDiagnostics diagnostics;
        const bool ok = agwrite(graph, stream) == 0;
        // The stream is closed before text and length are read, because open_memstream settles
        // them only on flush or close.
        std::fclose(stream);
        if (ok && text != nullptr)
            bytes.assign(text, length);
        // The caller owns open_memstream's buffer, so it is freed whatever agwrite returned.
        std::free(text);
        if (!ok)
            error = diagnostics.Text().empty() ? "the graph could not be written as DOT"
                                               : diagnostics.Text();
        return ok;
    }
    // Rendered in memory: Graphviz never opens a file itself.
    RenderData data;
    GraphvizDiagnostics diagnostics;
    // A copy, since a string_view need not end in a null character and gvRenderData takes a C
    // string.
    const std::string name(format);
    const int rc = gvRenderData(GraphEngine(), graph, name.c_str(), &data.bytes, &data.length);
    // A zero return still counts as failure if diagnostics had errors or no bytes came out.
    if (rc != 0 || diagnostics.HadErrors() || data.bytes == nullptr || data.length == 0) {
        error = diagnostics.Text().empty() ? "no " + name + " output was produced"
                                           : diagnostics.Text();
        return false;
    }
    bytes.assign(data.bytes, data.length);
    return true;
}

ExportResult ExportGraph(Agraph_t* graph, const std::filesystem::path& path,
                         std::string_view format)
{
    std::string bytes, why;
    if (!RenderExport(graph, format, bytes, why))
        return ExportResult{false, why};
    // Reached only after rendering succeeded, so the file at path is replaced only by complete
    // output.
    const WriteResult written = WriteFileAtomically(path, bytes);
    return ExportResult{written.written, written.error};
}

} // namespace Dendrix
