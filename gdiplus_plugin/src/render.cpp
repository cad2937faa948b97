// The renderer: page transform, fill and stroke of the four shapes, and text
// placed by justification. Graphviz hands over untransformed graph points;
// y is negated here and the page transform brings the drawing onto the page.
#include "plugin_internal.h"

#include <cgraph.h>

#include <algorithm>
#include <cmath>
#include <memory>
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

// Graphviz's values of `filled` for gradient fills (its const.h, which names
// them, is not installed).
constexpr int LinearGradientFill = 2;
constexpr int RadialGradientFill = 3;

// The brush that fills a figure whose points span `box` (our coordinates,
// y down), shaded as dot's PNG (cairo) shades it. Measured from its output:
// - linear: from c - (w/2 cos a, h/2 sin a) to c + (w/2 cos a, h/2 sin a),
//   c the box's centre, w and h its size and a the gradient angle counted
//   anticlockwise (y up); at 0 the fill colour is on the left edge and the
//   second colour on the right, at 90 on the bottom and the top edge;
// - radial: the outer circle round the centre with half the box's diagonal
//   as radius, the inner circle a quarter of that, round the centre too at
//   angle 0 and else moved by its radius towards the angle;
// - a weighted first colour ("red;0.3:blue", gradient_frac 0.3) holds to
//   a thousandth short of that fraction of the way, and turns into the
//   second colour by that fraction.
std::unique_ptr<Brush> FillBrush(const obj_state_t& obj, int filled, const QRectF& box)
{
    const ARGB first = ToArgb(obj.fillcolor);
    if (filled != LinearGradientFill && filled != RadialGradientFill)
        return std::make_unique<SolidBrush>(first);
    const ARGB second = ToArgb(obj.stopcolor);
    const double angle = obj.gradient_angle * M_PI / 180;
    const QPointF c = box.center();
    std::unique_ptr<GradientBrush> brush;
    if (filled == LinearGradientFill) {
        const QPointF half(box.width() / 2 * std::cos(angle), -box.height() / 2 * std::sin(angle));
        const QPointF start = c - half, end = c + half;
        if (start == end)
            return std::make_unique<SolidBrush>(first);
        brush = std::make_unique<LinearGradientBrush>(
            PointF{float(start.x()), float(start.y())}, PointF{float(end.x()), float(end.y())},
            first, second);
    } else {
        const double outer = std::hypot(box.width(), box.height()) / 2;
        if (!(outer > 0))
            return std::make_unique<SolidBrush>(first);
        const double inner = outer / 4;
        const QPointF focus = obj.gradient_angle == 0
                                  ? c
                                  : c + QPointF(inner * std::cos(angle), -inner * std::sin(angle));
        brush = std::make_unique<RadialGradientBrush>(
            PointF{float(focus.x()), float(focus.y())}, float(inner),
            PointF{float(c.x()), float(c.y())}, float(outer), first, second);
    }
    const float frac = obj.gradient_frac;
    if (frac > 0 && frac <= 1) {
        const ARGB colors[4] = {first, first, second, second};
        const float positions[4] = {0, std::max(frac - 0.001f, 0.0f), frac, 1};
        brush->SetInterpolationColors(colors, positions, 4);
    }
    return brush;
}

// Dash and gap lengths as dot's PNG (cairo) draws them, measured from its
// output at pen widths 0.3 to 8 and at 72 and 720 dots per inch: "dashed"
// is 6 points on and 6 off, "dotted" 2 on and 6 off, whatever the pen's
// width, with flat ends, starting afresh at every figure. Arrowheads come
// solid: Graphviz hands them over with a solid pen. GDI+ counts dashes in
// pen widths.
void SetLineStyle(Pen& pen, pen_type style, double width)
{
    if (style != PEN_DASHED && style != PEN_DOTTED)
        return;
    const float on = style == PEN_DASHED ? 6 : 2;
    const float lengths[2] = {float(on / width), float(6 / width)};
    pen.SetDashPattern(lengths, 2);
}

// Fills (when asked) with the fill colour or gradient across `box`, then
// outlines with the pen colour and style on top. A pen of width zero, or
// of style none, draws nothing, as in Graphviz's own renderers (ours would
// draw the thinnest line the device has).
void FillAndStroke(GVJ_t* job, DrawingContext& dc, const GraphicsPath& path, int filled,
                   const QRectF& box)
{
    const obj_state_t* obj = job->obj;
    if (obj == nullptr)
        return;
    if (filled != 0) {
        const std::unique_ptr<Brush> brush = FillBrush(*obj, filled, box);
        Keep(dc.lastStatus, dc.graphics->FillPath(brush.get(), &path));
    }
    if (!(obj->penwidth > 0) || obj->pen == PEN_NONE)
        return;
    Pen pen(ToArgb(obj->pencolor), static_cast<float>(obj->penwidth), Unit::World);
    SetLineStyle(pen, obj->pen, obj->penwidth);
    Keep(dc.lastStatus, dc.graphics->DrawPath(&pen, &path));
}

// The box that the points span.
QRectF Span(const std::vector<PointF>& points)
{
    if (points.empty())
        return {};
    float left = points[0].X, right = left, top = points[0].Y, bottom = top;
    for (const PointF& p : points) {
        left = std::min(left, p.X);
        right = std::max(right, p.X);
        top = std::min(top, p.Y);
        bottom = std::max(bottom, p.Y);
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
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
        RecordGraphCounts(job);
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
        const RectF box{static_cast<float>(A[0].x - rx), static_cast<float>(-A[0].y - ry),
                        static_cast<float>(2 * rx), static_cast<float>(2 * ry)};
        GraphicsPath path(FillMode::Alternate);
        path.AddEllipse(box);
        FillAndStroke(job, *dc, path, filled, QRectF(box.X, box.Y, box.Width, box.Height));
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
        // Graphviz leaves out only the white it assumes itself. A gradient
        // that starts white is no white background.
        const bool flat = filled != 0 && filled != LinearGradientFill && filled != RadialGradientFill;
        if (background && (job->flags & GVRENDER_NO_WHITE_BG) != 0 && flat &&
            ToArgb(job->obj->fillcolor) == 0xFFFFFFFFu)
            return;
        if (background)
            Keep(dc->lastStatus, dc->graphics->SetSmoothingMode(SmoothingMode::None));
        FillAndStroke(job, *dc, path, filled, Span(points));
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
        RecordNodeText(*dc, x, p.y, *span);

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
