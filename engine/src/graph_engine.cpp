// The Graphviz context, error capture, parsing and layout.
#include "engine/graph_engine.h"

#include "gdiplus_plugin/plugin.h"
#include "graph_ids.h"

#include <gvplugin.h>

extern "C" {
// Declared with C linkage so these names match the unmangled library symbols listed in
// BuiltinPlugins.
extern gvplugin_library_t gvplugin_core_LTX_library;
extern gvplugin_library_t gvplugin_dot_layout_LTX_library;
extern gvplugin_library_t gvplugin_neato_layout_LTX_library;
extern gvplugin_library_t gvplugin_visio_LTX_library;
}

namespace Dendrix
{

// The null pair ends the list that gvContextPlugins walks.
const lt_symlist_t BuiltinPlugins[] = {
    {"gvplugin_core_LTX_library", &gvplugin_core_LTX_library},
    {"gvplugin_dot_layout_LTX_library", &gvplugin_dot_layout_LTX_library},
    {"gvplugin_neato_layout_LTX_library", &gvplugin_neato_layout_LTX_library},
    {"gvplugin_gdiplus_LTX_library", &gvplugin_gdiplus_LTX_library},
    {"gvplugin_visio_LTX_library", &gvplugin_visio_LTX_library},
    {nullptr, nullptr},
};

GVC_t* GraphEngine()
{
    // A function-local static is initialized once, even with concurrent first calls. The context
    // is never freed.
    static GVC_t* const engine = [] {
        // The default of the graph library's prototype, so every graph read
        // from now on labels its nodes with their names.
        agattr(nullptr, AGNODE, const_cast<char*>("label"), const_cast<char*>("\\N"));
        return gvContextPlugins(BuiltinPlugins, 0);
    }();
    return engine;
}

namespace
{

// diagnosticsSink is the buffer of the innermost live GraphvizDiagnostics. diagnosticsEcho is the
// optional copy stream. Both are read by CollectDiagnostic.
std::string* diagnosticsSink = nullptr;
std::FILE* diagnosticsEcho = nullptr;

// Installed as Graphviz's error function. Each message is appended to the innermost collector, and
// echoed and flushed at once so it reaches the stream even if a crash follows.
int CollectDiagnostic(char* message)
{
    if (diagnosticsSink != nullptr && message != nullptr)
        diagnosticsSink->append(message);
    if (diagnosticsEcho != nullptr && message != nullptr) {
        std::fputs(message, diagnosticsEcho);
        std::fflush(diagnosticsEcho);
    }
    return 0;
}

} // namespace

void EchoGraphvizDiagnostics(std::FILE* stream)
{
    diagnosticsEcho = stream;
}

// Saves the outer sink and the previous handler before taking over. agreseterrors clears the
// recorded error level, so HadErrors sees only messages from this scope onward.
GraphvizDiagnostics::GraphvizDiagnostics()
    : m_outer(diagnosticsSink), m_previousHandler(agseterrf(&CollectDiagnostic))
{
    diagnosticsSink = &m_text;
    agreseterrors();
}

// Restores the outer sink and appends this scope's text to it, so an enclosing collector still
// sees nested messages. Scopes must end in reverse order of creation.
GraphvizDiagnostics::~GraphvizDiagnostics()
{
    diagnosticsSink = m_outer;
    if (m_outer != nullptr)
        m_outer->append(m_text);
    agseterrf(m_previousHandler);
}

bool GraphvizDiagnostics::HadErrors() const
{
    // agerrors gives the highest level reported since the last reset. Levels below AGERR are
    // warnings.
    return agerrors() >= AGERR;
}

void GraphCloser::operator()(Agraph_t* graph) const noexcept
{
    if (graph == nullptr)
        return;
    // The layout is released while the graph still exists, then the graph itself.
    gvFreeLayout(GraphEngine(), graph);
    agclose(graph);
}

namespace
{

// Graphviz's own words are preferred; the fallback is used only when it reported nothing.
std::string Why(const GraphvizDiagnostics& diagnostics, const char* fallback)
{
    return diagnostics.Text().empty() ? std::string(fallback) : diagnostics.Text();
}

} // namespace

GraphPtr ReadGraph(std::FILE* stream, std::string& error)
{
    error.clear();
    if (stream == nullptr) {
        error = "no graph text to read";
        return nullptr;
    }
    // Makes sure the context, and with it the default node label, exist before the first graph is
    // read.
    GraphEngine();
    GraphvizDiagnostics diagnostics;
    GraphPtr graph(agread(stream, &OrderedGraphDiscipline));
    if (!graph)
        error = Why(diagnostics, "the text holds no graph");
    return graph;
}

GraphPtr ReadGraph(std::string_view text, std::string& error)
{
    // Whatever follows a zero byte is not graph text.
    return ReadGraphToEnd(text.substr(0, text.find('\0')), error);
}

GraphPtr ReadGraphToEnd(std::string_view text, std::string& error)
{
    error.clear();
    // fmemopen refuses an empty buffer: an empty text is an empty stream.
    static char nothing[1] = {'\n'};
    std::FILE* stream = text.empty() ? ::fmemopen(nothing, 1, "r")
                                     : ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (stream == nullptr) {
        error = "out of memory while reading the graph text";
        return nullptr;
    }
    // The stream reads text in place, so text must stay alive until the parse returns and the
    // stream is closed.
    GraphPtr graph = ReadGraph(stream, error);
    std::fclose(stream);
    return graph;
}

bool LayoutGraph(Agraph_t* graph, std::string& error)
{
    error.clear();
    if (graph == nullptr) {
        error = "there is no graph to lay out";
        return false;
    }
    GVC_t* engine = GraphEngine();
    GraphvizDiagnostics diagnostics;
    // An earlier layout is released first, so laying out twice does not keep the old one.
    gvFreeLayout(engine, graph);
    if (gvLayout(engine, graph, "dot") != 0) {
        error = Why(diagnostics, "the graph could not be laid out");
        return false;
    }
    return true;
}

std::unique_ptr<Gdiplus::Metafile> RenderPicture(Agraph_t* graph, std::string& error)
{
    error.clear();
    if (graph == nullptr) {
        error = "there is no graph to draw";
        return nullptr;
    }
    GraphvizDiagnostics diagnostics;
    Gdiplus::Metafile* slot = nullptr;
    const int rc = gvRenderContext(GraphEngine(), graph, "metafile:gdiplus", &slot);
    // The renderer returns the new metafile through slot. Ownership is taken at once, so a
    // metafile produced alongside a failing rc is still freed.
    std::unique_ptr<Gdiplus::Metafile> picture(slot);
    if (rc != 0 || !picture) {
        error = Why(diagnostics, "the graph could not be drawn");
        return nullptr;
    }
    return picture;
}

} // namespace Dendrix
