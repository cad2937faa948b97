// Where each recorded operation can paint, and the replay that draws only
// those meeting a window's exposed area: a large picture scrolled in a
// window repaints a small part of itself per frame, and most of the time of
// a full replay went to operations far outside it.
#include "gdiplus_plugin/gdiplus.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace Gdiplus
{

namespace
{

// Strokes join with a miter of at most ten pen widths beyond the corner
// (half of it on either side of the line), as ReplayStroke draws them.
constexpr double kMiterReach = 10 * 0.5;

// What an operation that paints nothing reaches: no area (its right edge
// lies left of its left one).
const QRectF kNowhere(QPointF(1, 1), QPointF(-1, -1));
// What an operation that cannot be bounded reaches.
const QRectF kEverywhere(QPointF(-HUGE_VAL, -HUGE_VAL), QPointF(HUGE_VAL, HUGE_VAL));

// Text is measured on a surface of this resolution; a glyph drawn at another
// scale can land a little elsewhere (advances round differently), which the
// margin below allows for.
constexpr int kMeasuringDpi = 96;

// The surface text bounds are measured on.
const QImage& MeasuringSurface()
{
    static const QImage surface = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(qRound(kMeasuringDpi / 0.0254));
        image.setDotsPerMeterY(qRound(kMeasuringDpi / 0.0254));
        return image;
    }();
    return surface;
}

// A picture uses a handful of fonts for thousands of labels: the metrics of
// each (face, em) are made once per bounds computation.
class MetricsCache
{
public:
    const QFontMetricsF& For(const QFont& face, double em)
    {
        const auto key = std::make_tuple(face.key(), em);
        auto found = m_kept.find(key);
        if (found == m_kept.end())
            found = m_kept
                        .emplace(key, std::make_unique<QFontMetricsF>(
                                          Font::ForDevice(face, em, kMeasuringDpi),
                                          &MeasuringSurface()))
                        .first;
        return *found->second;
    }

private:
    std::map<std::tuple<QString, double>, std::unique_ptr<QFontMetricsF>> m_kept;
};

QRectF TextBounds(const DrawOp& op, MetricsCache& metrics)
{
    if (op.text.isEmpty() || !(op.emSize > 0))
        return kNowhere;
    // Without the font machinery the text cannot be measured: it is then
    // drawn on every repaint.
    if (EnsureGdiplus() != Status::Ok)
        return kEverywhere;
    const QFontMetricsF& m = metrics.For(op.font, op.emSize);
    // Qt promises that this covers every pixel the text paints at (0, 0),
    // its baseline's start; the advance box is added for decorations
    // (underline, overline, strike-out) that run along the whole advance.
    QRectF box = m.boundingRect(op.text);
    box |= QRectF(0, -m.ascent(), m.horizontalAdvance(op.text), m.ascent() + m.descent());
    const double dx = 0.25 * op.emSize + 0.02 * box.width();
    const double dy = 0.25 * op.emSize;
    box.adjust(-dx, -dy, dx, dy);
    return op.transform.mapRect(box.translated(op.origin + QPointF(0, op.ascent)));
}

QRectF Bounds(const DrawOp& op, MetricsCache& metrics)
{
    switch (op.kind) {
    case DrawOp::Kind::FillPath:
        if (op.path.isEmpty())
            return kNowhere;
        return op.transform.mapRect(op.path.controlPointRect());
    case DrawOp::Kind::StrokePath: {
        if (op.path.isEmpty())
            return kNowhere;
        // A pen of no width is one device pixel wide whatever the scale,
        // within the pixel PlayExposed adds.
        const double reach = std::max(double(op.penWidth), 0.0) * kMiterReach;
        return op.transform.mapRect(
            op.path.controlPointRect().adjusted(-reach, -reach, reach, reach));
    }
    case DrawOp::Kind::Text:
        return TextBounds(op, metrics);
    case DrawOp::Kind::Image:
        if (op.image.isNull())
            return kNowhere;
        return op.transform.mapRect(op.dest.normalized());
    }
    return kNowhere;
}

// Whether two rectangles touch or overlap, edges included: a rectangle of no
// width (a vertical line's bounds before its pen) still counts.
bool Meets(const QRectF& a, const QRectF& b)
{
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() &&
           b.top() <= a.bottom();
}

bool Finite(const QRectF& r)
{
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) &&
           std::isfinite(r.bottom());
}

} // namespace

QRectF OperationBounds(const DrawOp& op)
{
    MetricsCache metrics;
    return Bounds(op, metrics);
}

const std::vector<QRectF>& Metafile::Bounds() const
{
    if (m_bounds.size() == m_ops.size())
        return m_bounds;
    MetricsCache metrics;
    m_bounds.clear();
    m_bounds.reserve(m_ops.size());
    for (const DrawOp& op : m_ops) {
        const QRectF r = Gdiplus::Bounds(op, metrics);
        // Whatever cannot be bounded is drawn on every repaint.
        m_bounds.push_back(Finite(r) ? r : kEverywhere);
    }
    return m_bounds;
}

namespace
{

// The painter's transform from the coordinates it is given to those a paint
// event's rectangle is in: its world transform, then its window-to-viewport
// mapping when that is on. QPainter::combinedTransform() would also hold the
// device pixel ratio of a high-resolution surface, while an exposed
// rectangle is in the widget's own (device-independent) pixels: inverting
// that would look for the operations of a picture's top left part only.
QTransform LogicalTransform(const QPainter& painter)
{
    QTransform view;
    if (painter.viewTransformEnabled()) {
        const QRect window = painter.window();
        const QRect viewport = painter.viewport();
        if (window.width() != 0 && window.height() != 0) {
            const double sx = double(viewport.width()) / window.width();
            const double sy = double(viewport.height()) / window.height();
            view = QTransform(sx, 0, 0, sy, viewport.x() - window.x() * sx,
                              viewport.y() - window.y() * sy);
        }
    }
    return painter.worldTransform() * view;
}

} // namespace

void Metafile::PlayExposed(QPainter& painter, const QRectF& exposed) const
{
    bool invertible = false;
    const QTransform back = LogicalTransform(painter).inverted(&invertible);
    if (!invertible) {
        Play(painter);
        return;
    }
    // Antialiasing and rounding may reach a pixel beyond an operation's
    // bounds: the area is widened by two of the exposed rectangle's pixels
    // (at least two device pixels, as a surface has at least one device
    // pixel to its own) rather than every operation's bounds by a pixel at
    // the painter's unknown scale.
    const QRectF area = back.mapRect(exposed.adjusted(-2, -2, 2, 2));
    const std::vector<QRectF>& bounds = Bounds();
    painter.save();
    const QTransform base = painter.worldTransform();
    for (std::size_t i = 0; i < m_ops.size(); ++i)
        if (Meets(bounds[i], area))
            ReplayOp(painter, m_ops[i], base);
    painter.restore();
}

} // namespace Gdiplus
