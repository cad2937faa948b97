// The process-wide Graphviz context and what is done with it: parsing DOT
// text, laying a graph out with "dot", rendering and writing exports.
#pragma once

#include <cgraph.h>
#include <gvc.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace Gdiplus
{
class Metafile;
}

namespace Dendrix
{

// Graphviz's core, dot layout, neato layout, our renderer and visio plugins,
// ended by a null entry.
extern const lt_symlist_t BuiltinPlugins[];

// The context over BuiltinPlugins alone (no other installed plugin is
// loaded), made by the first call and kept until the process ends. Nodes
// without a label show their own name ("\N").
GVC_t* GraphEngine();

// Collects what Graphviz reports on its error channel while it lives, so that
// a caller can say why no graph or no file resulted. Nests.
class GraphvizDiagnostics
{
public:
    GraphvizDiagnostics();
    ~GraphvizDiagnostics();
    GraphvizDiagnostics(const GraphvizDiagnostics&) = delete;
    GraphvizDiagnostics& operator=(const GraphvizDiagnostics&) = delete;

    const std::string& Text() const { return m_text; }
    // True when an error (not only a warning) was reported.
    bool HadErrors() const;

private:
    std::string m_text;
    std::string* m_outer;
    agusererrf m_previousHandler;
};

// Also writes every message Graphviz reports to `stream` (null: none) as it
// comes, so that what it said survives the process ending in a crash.
void EchoGraphvizDiagnostics(std::FILE* stream);

// Releases a graph's layout, then the graph.
struct GraphCloser
{
    void operator()(Agraph_t* graph) const noexcept;
};
using GraphPtr = std::unique_ptr<Agraph_t, GraphCloser>;

// Parses the first graph of a DOT stream, to its end. Null when no graph
// results; `error` then says why.
GraphPtr ReadGraph(std::FILE* stream, std::string& error);
// Parses DOT text held in memory up to its first zero byte.
GraphPtr ReadGraph(std::string_view text, std::string& error);
// Parses DOT text held in memory to its end, as a stream of those bytes.
GraphPtr ReadGraphToEnd(std::string_view text, std::string& error);

// Releases any previous layout and lays the graph out with "dot".
bool LayoutGraph(Agraph_t* graph, std::string& error);

struct ExportResult
{
    bool written = false;
    std::string error; // what went wrong, when not written
};

// The bytes of the laid-out graph in `format`: DOT text of the graph as held
// ("gv"), or the output of the render machinery. False with `error` when no
// output resulted.
bool RenderExport(Agraph_t* graph, std::string_view format, std::string& bytes,
                  std::string& error);

// Writes the laid-out graph to `path`: DOT text of the graph as held ("gv"),
// or the output of the render machinery for `format` (UTF-8 name). The file
// appears complete or not at all; an existing file is replaced only on
// success.
ExportResult ExportGraph(Agraph_t* graph, const std::filesystem::path& path,
                         std::string_view format);

// Renders the laid-out graph into a new metafile ("metafile:gdiplus"), one
// unit per point; null when rendering failed.
std::unique_ptr<Gdiplus::Metafile> RenderPicture(Agraph_t* graph, std::string& error);

} // namespace Dendrix
