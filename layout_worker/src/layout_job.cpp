// The Graphviz work of one job, through the same engine, plugins and fonts
// as a layout in the calling process.
#include "layout_job.h"

#include "engine/graph_engine.h"
#include "gdiplus_plugin/gdiplus.h"

namespace Dendrix::Layout
{

JobOutcome RunJob(JobKind kind, const RequestFields& request)
{
    JobOutcome outcome;
    // Everything Graphviz says during the job, warnings included.
    GraphvizDiagnostics all;
    auto fail = [&](JobStage stage, std::string error) {
        outcome.stage = stage;
        outcome.fields.error = std::move(error);
        outcome.fields.messages = all.Text();
        return outcome;
    };
    std::string error;
    GraphPtr graph = ReadGraphToEnd(request.text, error);
    if (!graph)
        return fail(JobStage::Read, error.empty() ? "the text holds no graph" : error);
    if (!LayoutGraph(graph.get(), error))
        return fail(JobStage::Layout, error);
    if (kind == JobKind::Picture) {
        const std::unique_ptr<Gdiplus::Metafile> picture = RenderPicture(graph.get(), error);
        if (!picture)
            return fail(JobStage::Render, error);
        const QByteArray bytes = picture->Serialize();
        outcome.fields.payload.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    } else if (!RenderExport(graph.get(), request.format, outcome.fields.payload, error)) {
        return fail(JobStage::Render, error);
    }
    outcome.fields.messages = all.Text();
    return outcome;
}

} // namespace Dendrix::Layout
