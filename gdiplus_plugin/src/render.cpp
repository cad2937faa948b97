// The renderer: page transform, fill and stroke of the four shapes, and text
// placed by justification. Graphviz hands over untransformed graph points;
// y is negated here and the page transform brings the drawing onto the page.
#include "plugin_internal.h"

#include <cgraph.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Gdiplus::Plugin
{

namespace
{

// Whether the job draws into a bitmap of our own (an exported raster file).
bool DrawsOwnBitmap(const GVJ_t* job)
{
    switch (static_cast<OutputFormat>(job->device.id)) {
    case OutputFormat::Bmp:
    case OutputFormat::Gif:
    case OutputFormat::Jpeg:
    case OutputFormat::Png:
    case OutputFormat::Tiff:
        return !job->external_context;
    default:
        return false;
    }
}

} // namespace

void FitBitmapSize(GVJ_t* job)
{
    const double width = job->width;
    const double height = job->height;
    if (width <= 0 || height <= 0)
        return;
    const double scale = std::min({1.0, MaxBitmapSide / width, MaxBitmapSide / height,
                                   std::sqrt(MaxBitmapPixels / (width * height))});
    if (scale >= 1)
        return;
    // Whole pixels that stay inside both limits.
    const auto fitted = [&](double side) {
        return static_cast<unsigned>(std::max(1.0, std::floor(side * scale)));
    };
    job->width = fitted(width);
    job->height = fitted(height);
    job->scale.x *= scale;
    job->scale.y *= scale;
    agerr(AGWARN, "graph is too large for gdiplus-renderer bitmaps. Scaling by %g to fit\n",
          scale);
}

namespace
{

DrawingContext* ContextOf(GVJ_t* job)
{
    auto* context = static_cast<DrawingContext*>(job->context);
    return context != nullptr && context->graphics != nullptr ? context : nullptr;
}

ARGB ToArgb(const gvcolor_t& colour)
{
    const unsigned char* c = colour.u.rgba;
    return (ARGB{c[3]} << 24) | (ARGB{c[0]} << 16) | (ARGB{c[1]} << 8) | ARGB{c[2]};
}

std::vector<PointF> Converted(const pointf* A, int n)
{
    std::vector<PointF> points;
    if (A == nullptr || n <= 0)
        return points;
    points.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        points.push_back(PointF{static_cast<float>(A[i].x), static_cast<float>(-A[i].y)});
    return points;
}

// Fills (when asked) with the fill colour, then outlines with the pen colour
// on top. The pen style is not read: every line is solid. A pen of width
// zero draws nothing, as in Graphviz's own renderers (ours would draw the
// thinnest line the device has).
void FillAndStroke(GVJ_t* job, DrawingContext& dc, const GraphicsPath& path, int filled)
{
    const obj_state_t* obj = job->obj;
    if (obj == nullptr)
        return;
    if (filled != 0) {
        const SolidBrush brush(ToArgb(obj->fillcolor));
        Keep(dc.lastStatus, dc.graphics->FillPath(&brush, &path));
    }
    if (!(obj->penwidth > 0))
        return;
    const Pen pen(ToArgb(obj->pencolor), static_cast<float>(obj->penwidth), Unit::World);
    Keep(dc.lastStatus, dc.graphics->DrawPath(&pen, &path));
}

} // namespace

void begin_page(GVJ_t* job)
{
    try {
        // Sized once, before the bitmap is made; later pages keep the scale.
        if (job->context == nullptr && DrawsOwnBitmap(job))
            FitBitmapSize(job);
        MakeSurface(job);
        DrawingContext* dc = ContextOf(job);
        if (dc == nullptr)
            return;
        Graphics& g = *dc->graphics;
        Keep(dc->lastStatus, g.SetSmoothingMode(SmoothingMode::HighQuality));
        Keep(dc->lastStatus, g.SetTextRenderingHint(TextRenderingHint::AntiAlias));
        Keep(dc->lastStatus, g.ResetWorldTransform());
        Keep(dc->lastStatus, g.ScaleWorldTransform(static_cast<float>(job->scale.x),
                                                   static_cast<float>(job->scale.y),
                                                   MatrixOrder::Prepend));
        Keep(dc->lastStatus,
             g.RotateWorldTransform(static_cast<float>(-job->rotation), MatrixOrder::Prepend));
        Keep(dc->lastStatus, g.TranslateWorldTransform(static_cast<float>(job->translation.x),
                                                       static_cast<float>(-job->translation.y),
                                                       MatrixOrder::Prepend));
    } catch (...) {
        // Out of memory: the page stays without surface and draws nothing.
    }
}

void ellipse(GVJ_t* job, pointf* A, int filled)
{
    DrawingContext* dc = ContextOf(job);
    if (dc == nullptr || A == nullptr)
        return;
    try {
        const double rx = A[1].x - A[0].x;
        const double ry = A[1].y - A[0].y;
        GraphicsPath path(FillMode::Alternate);
        path.AddEllipse(RectF{static_cast<float>(A[0].x - rx), static_cast<float>(-A[0].y - ry),
                              static_cast<float>(2 * rx), static_cast<float>(2 * ry)});
        FillAndStroke(job, *dc, path, filled);
    } catch (...) {
    }
}

// A figure through the points: `add` puts it into the path, which is then
// filled (when asked) and stroked with the job's pen and brush. Polygons
// (`mayBeBackground`) include the page background.
template <class AddFigure>
void DrawFigure(GVJ_t* job, pointf* A, int n, int filled, bool mayBeBackground, AddFigure add)
{
    DrawingContext* dc = ContextOf(job);
    if (dc == nullptr)
        return;
    try {
        const std::vector<PointF> points = Converted(A, n);
        GraphicsPath path(FillMode::Alternate);
        add(path, points);
        // The root graph draws only the page background, whose edges fall
        // inside the outermost pixels: smoothed, they would come out half
        // transparent around an opaque picture.
        const bool background =
            mayBeBackground && job->obj != nullptr && job->obj->type == ROOTGRAPH_OBJTYPE;
        // Metafiles carry no background for a white one, asked for or not:
        // Graphviz leaves out only the white it assumes itself.
        if (background && (job->flags & GVRENDER_NO_WHITE_BG) != 0 && filled != 0 &&
            ToArgb(job->obj->fillcolor) == 0xFFFFFFFFu)
            return;
        if (background)
            Keep(dc->lastStatus, dc->graphics->SetSmoothingMode(SmoothingMode::None));
        FillAndStroke(job, *dc, path, filled);
        if (background)
            Keep(dc->lastStatus, dc->graphics->SetSmoothingMode(SmoothingMode::HighQuality));
    } catch (...) {
    }
}

void polygon(GVJ_t* job, pointf* A, int n, int filled)
{
    DrawFigure(job, A, n, filled, true,
               [n](GraphicsPath& path, const std::vector<PointF>& points) {
                   path.AddPolygon(points.data(), n);
               });
}

void beziercurve(GVJ_t* job, pointf* A, int n, int, int, int filled)
{
    DrawFigure(job, A, n, filled, false,
               [n](GraphicsPath& path, const std::vector<PointF>& points) {
                   path.AddBeziers(points.data(), n);
               });
}

void polyline(GVJ_t* job, pointf* A, int n)
{
    DrawFigure(job, A, n, 0, false, [n](GraphicsPath& path, const std::vector<PointF>& points) {
        path.AddLines(points.data(), n);
    });
}

void textspan(GVJ_t* job, pointf p, textspan_t* span)
{
    DrawingContext* dc = ContextOf(job);
    if (dc == nullptr || span == nullptr || job->obj == nullptr)
        return;
    try {
        double x = p.x - span->size.x * 0.5;
        if (span->just == 'l')
            x = p.x;
        else if (span->just == 'r')
            x = p.x - span->size.x;
        const double top = -(p.y + span->yoffset_layout + span->yoffset_centerline);

        std::unique_ptr<TextLayout> temporary;
        const TextLayout* layout = nullptr;
        if (span->free_layout == &ReleaseTextLayout && span->layout != nullptr) {
            layout = static_cast<const TextLayout*>(span->layout);
        } else {
            // Measured by another provider: resolve the font by the same rules.
            // (HTML-like labels hand over copies of their runs without it.)
            temporary = MakeTextLayout(span->font, span->str);
            layout = temporary.get();
        }
        const SolidBrush brush(ToArgb(job->obj->pencolor));
        const StringFormat* format = FetchStringFormat();
        Keep(dc->lastStatus,
             dc->graphics->DrawString(layout->text.data(), static_cast<int>(layout->text.size()),
                                      layout->font.get(),
                                      RectF{static_cast<float>(x), static_cast<float>(top), 0, 0},
                                      format, &brush));
    } catch (...) {
    }
}

} // namespace Gdiplus::Plugin
