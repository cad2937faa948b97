// The view's in-process picture: a graph laid out here is drawn through the
// engine, as the layout worker draws it. Only tests and benchmarks link this.
#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"
#include "shell/dendrix_view.h"

#include <string>

namespace Dendrix
{

std::unique_ptr<Gdiplus::Metafile> CDendrixView::RenderPicture(Agraph_s* graph, QString& error)
{
    std::string reason;
    std::unique_ptr<Gdiplus::Metafile> picture = Dendrix::RenderPicture(graph, reason);
    if (!picture)
        error = QString::fromStdString(reason);
    return picture;
}

} // namespace Dendrix
