// What the renderer keeps of the graph's nodes for a viewer that finds them:
// each drawn node's name, label text and box, recorded beside the drawing
// operations of a metafile, and the graph's node and edge counts. Bitmaps
// keep none of it.
#include "plugin_internal.h"

#include <cgraph.h>
#include <cmath>

namespace Gdiplus::Plugin
{

namespace
{

constexpr double PointsPerInch = 72;

// Runs of one line of an HTML-like label are handed over one after another,
// each starting where the last ended; anything else (the next line, another
// field or cell) starts elsewhere.
constexpr double Continuing = 0.5; // graph points

DrawingContext* RecordingContext(GVJ_t* job)
{
    auto* dc = static_cast<DrawingContext*>(job != nullptr ? job->context : nullptr);
    return dc != nullptr && dc->graphics != nullptr && dc->graphics->Recording() != nullptr
               ? dc
               : nullptr;
}

} // namespace

void RecordGraphCounts(GVJ_t* job)
{
    DrawingContext* dc = RecordingContext(job);
    if (dc == nullptr || job->obj == nullptr || job->obj->type != ROOTGRAPH_OBJTYPE ||
        job->obj->u.g == nullptr)
        return;
    Agraph_t* root = agroot(job->obj->u.g);
    dc->graphics->Recording()->SetGraphCounts(agnnodes(root), agnedges(root));
}

// The box is Graphviz's own for the node (its centre, width and height, as
// dot places it), in graph points with y up; it goes through the page
// transform that the drawing operations go through.
void begin_node(GVJ_t* job)
{
    DrawingContext* dc = RecordingContext(job);
    if (dc == nullptr)
        return;
    dc->node.reset();
    if (job->obj == nullptr || job->obj->type != NODE_OBJTYPE || job->obj->u.n == nullptr)
        return;
    try {
        Agnode_t* n = job->obj->u.n;
        const double width = ND_width(n) * PointsPerInch;
        const double height = ND_height(n) * PointsPerInch;
        const pointf centre = ND_coord(n);
        const QRectF box(centre.x - width / 2, -(centre.y + height / 2), width, height);
        const char* name = agnameof(n);
        dc->node = NodeRecord{QString::fromUtf8(name != nullptr ? name : ""), QString(),
                              dc->graphics->WorldTransform().mapRect(box)};
    } catch (...) {
        dc->node.reset();
    }
}

void end_node(GVJ_t* job)
{
    DrawingContext* dc = RecordingContext(job);
    if (dc == nullptr || !dc->node)
        return;
    try {
        // Empty record fields are drawn as a space.
        dc->node->label = dc->node->label.simplified();
        dc->graphics->Recording()->AppendNode(std::move(*dc->node));
    } catch (...) {
        // Out of memory: the node cannot be found, the drawing is whole.
    }
    dc->node.reset();
}

void RecordNodeText(DrawingContext& dc, double left, double baseline, const textspan_t& span)
{
    if (!dc.node || span.str == nullptr)
        return;
    QString& label = dc.node->label;
    const QString text = QString::fromUtf8(span.str);
    const bool continues = !label.isEmpty() && std::abs(baseline - dc.textBaseline) < Continuing &&
                           std::abs(left - dc.textEndX) < Continuing;
    if (!label.isEmpty() && !continues && !label.endsWith(u' ') && !text.startsWith(u' '))
        label += u' ';
    label += text;
    dc.textEndX = left + span.size.x;
    dc.textBaseline = baseline;
}

} // namespace Gdiplus::Plugin
