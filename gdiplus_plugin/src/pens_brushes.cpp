// Pens with their line styles, solid and gradient brushes, and how the
// operations they record are replayed through QPainter.
#include "pens_brushes.h"

#include <QLineF>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>
#include <optional>

namespace Gdiplus
{

namespace
{

bool Finite(PointF p)
{
    return std::isfinite(p.X) && std::isfinite(p.Y);
}

// GDI+'s dashes of the predefined styles, in pen widths.
std::vector<float> PredefinedDashes(DashStyle style)
{
    switch (style) {
    case DashStyle::Dash:
        return {3, 1};
    case DashStyle::Dot:
        return {1, 1};
    case DashStyle::DashDot:
        return {3, 1, 1, 1};
    case DashStyle::DashDotDot:
        return {3, 1, 1, 1, 1, 1};
    default:
        return {};
    }
}

} // namespace

// --- pens ----------------------------------------------------------------

Pen::Pen(ARGB color, float width, Unit unit) : m_color(color), m_width(width)
{
    if (!(width >= 0) || !std::isfinite(width) || unit != Unit::World) {
        m_width = 0;
        m_last = Status::InvalidParameter;
    }
}

Status Pen::SetDashStyle(DashStyle style)
{
    const int value = static_cast<int>(style);
    if (value < 0 || value > static_cast<int>(DashStyle::Custom) ||
        (style == DashStyle::Custom && m_custom.empty()))
        return Keep(m_last, Status::InvalidParameter);
    m_dashStyle = style;
    return Status::Ok;
}

Status Pen::SetDashPattern(const float* lengths, int count)
{
    if (lengths == nullptr || count <= 0 || count > MaxDashCount)
        return Keep(m_last, Status::InvalidParameter);
    for (int i = 0; i < count; ++i)
        if (!(lengths[i] > 0) || !std::isfinite(lengths[i]))
            return Keep(m_last, Status::InvalidParameter);
    m_custom.assign(lengths, lengths + count);
    m_dashStyle = DashStyle::Custom;
    return Status::Ok;
}

int Pen::GetDashPatternCount() const
{
    if (m_dashStyle == DashStyle::Custom)
        return static_cast<int>(m_custom.size());
    return static_cast<int>(PredefinedDashes(m_dashStyle).size());
}

Status Pen::GetDashPattern(float* lengths, int count) const
{
    const std::vector<float> dashes =
        m_dashStyle == DashStyle::Custom ? m_custom : PredefinedDashes(m_dashStyle);
    if (dashes.empty())
        return Status::Ok;
    if (lengths == nullptr || count < static_cast<int>(dashes.size()))
        return Keep(m_last, Status::InvalidParameter);
    std::copy(dashes.begin(), dashes.end(), lengths);
    return Status::Ok;
}

// --- brushes -------------------------------------------------------------

GradientBrush::GradientBrush(ARGB startColor, ARGB endColor)
    : m_stops{{0, startColor}, {1, endColor}}
{}

Status GradientBrush::SetInterpolationColors(const ARGB* colors, const float* positions, int count)
{
    if (colors == nullptr || positions == nullptr || count < 2 || count > MaxGradientStops ||
        positions[0] != 0 || positions[count - 1] != 1)
        return Fail(Status::InvalidParameter);
    for (int i = 1; i < count; ++i)
        if (!(positions[i] >= positions[i - 1]))
            return Fail(Status::InvalidParameter);
    m_stops.clear();
    for (int i = 0; i < count; ++i)
        m_stops.push_back(GradientStop{positions[i], colors[i]});
    return Status::Ok;
}

LinearGradientBrush::LinearGradientBrush(PointF point1, PointF point2, ARGB color1, ARGB color2)
    : GradientBrush(color1, color2), m_points{point1, point2}
{
    if (!Finite(point1) || !Finite(point2) || (point1.X == point2.X && point1.Y == point2.Y))
        Fail(Status::InvalidParameter);
}

Status LinearGradientBrush::GetLinearPoints(PointF* points) const
{
    if (points == nullptr)
        return Fail(Status::InvalidParameter);
    points[0] = m_points[0];
    points[1] = m_points[1];
    return Status::Ok;
}

Status LinearGradientBrush::GetLinearColors(ARGB* colors) const
{
    if (colors == nullptr)
        return Fail(Status::InvalidParameter);
    colors[0] = Stops().front().color;
    colors[1] = Stops().back().color;
    return Status::Ok;
}

RadialGradientBrush::RadialGradientBrush(PointF innerCentre, float innerRadius, PointF outerCentre,
                                         float outerRadius, ARGB innerColor, ARGB outerColor)
    : GradientBrush(innerColor, outerColor), m_inner(innerCentre), m_outer(outerCentre),
      m_innerRadius(innerRadius), m_outerRadius(outerRadius)
{
    if (!Finite(innerCentre) || !Finite(outerCentre) || !(innerRadius >= 0) ||
        !(outerRadius > innerRadius) || !std::isfinite(outerRadius))
        Fail(Status::InvalidParameter);
}

// --- recording -----------------------------------------------------------

DrawOp FillOperation(const Brush& brush)
{
    DrawOp op;
    op.kind = DrawOp::Kind::FillPath;
    switch (brush.GetType()) {
    case BrushType::SolidColor:
        op.color = static_cast<const SolidBrush&>(brush).Color();
        break;
    case BrushType::LinearGradient: {
        const auto& linear = static_cast<const LinearGradientBrush&>(brush);
        PointF points[2];
        linear.GetLinearPoints(points);
        op.gradient.kind = GradientFill::Kind::Linear;
        op.gradient.start = QPointF(points[0].X, points[0].Y);
        op.gradient.end = QPointF(points[1].X, points[1].Y);
        op.gradient.stops = linear.Stops();
        break;
    }
    case BrushType::RadialGradient: {
        const auto& radial = static_cast<const RadialGradientBrush&>(brush);
        op.gradient.kind = GradientFill::Kind::Radial;
        op.gradient.start = QPointF(radial.InnerCentre().X, radial.InnerCentre().Y);
        op.gradient.end = QPointF(radial.OuterCentre().X, radial.OuterCentre().Y);
        op.gradient.startRadius = radial.InnerRadius();
        op.gradient.endRadius = radial.OuterRadius();
        op.gradient.stops = radial.Stops();
        break;
    }
    }
    if (!op.gradient.stops.empty())
        op.color = op.gradient.stops.front().color;
    return op;
}

DrawOp StrokeOperation(const Pen& pen)
{
    DrawOp op;
    op.kind = DrawOp::Kind::StrokePath;
    op.color = pen.Color();
    op.penWidth = pen.Width();
    op.dashStyle = pen.GetDashStyle();
    op.dashes.resize(static_cast<std::size_t>(pen.GetDashPatternCount()));
    pen.GetDashPattern(op.dashes.data(), static_cast<int>(op.dashes.size()));
    // Dashes and gaps alternate: an odd pattern goes round twice to pair up.
    if (op.dashes.size() % 2 != 0)
        op.dashes.insert(op.dashes.end(), op.dashes.begin(), op.dashes.end());
    return op;
}

// --- replay --------------------------------------------------------------

namespace
{

// Qt's PDF engine writes a radial gradient from one focal point as a
// shading, but draws one between two circles as pixels, at the page's
// resolution. Where the inner circle lies inside the outer, both are circles
// of one cone that starts at a point (where the circles' radius, extended
// inwards, is zero): the same gradient from that point, with its stops moved
// out to where the inner circle was. False when the circles do not nest.
bool AsFocalGradient(const GradientFill& g, QPointF& focal, QGradientStops& stops)
{
    const double inner = g.startRadius, outer = g.endRadius;
    if (!(inner > 0) || !(outer > inner) || QLineF(g.start, g.end).length() + inner >= outer)
        return false;
    const double t = -inner / (outer - inner); // the point's place on the cone
    focal = g.start + t * (g.end - g.start);
    for (QGradientStop& stop : stops)
        stop.first = (stop.first * (outer - inner) + inner) / outer;
    return true;
}

} // namespace

void ReplayFill(QPainter& painter, const DrawOp& op)
{
    const GradientFill& g = op.gradient;
    if (g.kind == GradientFill::Kind::None || g.stops.empty()) {
        painter.fillPath(op.path, QColor::fromRgba(op.color));
        return;
    }
    // Qt keeps one colour per position: the second of two stops at the same
    // position (a sharp step) moves up by the least amount there is.
    QGradientStops stops;
    for (const GradientStop& stop : g.stops) {
        qreal position = stop.position;
        if (!stops.isEmpty() && position <= stops.back().first)
            position = std::min<qreal>(std::nextafter(stops.back().first, 2.0), 1.0);
        stops.append({position, QColor::fromRgba(stop.color)});
    }
    if (g.kind == GradientFill::Kind::Linear) {
        QLinearGradient linear(g.start, g.end);
        linear.setStops(stops);
        painter.fillPath(op.path, QBrush(linear));
    } else {
        QPointF focal;
        const QPaintEngine* engine = painter.paintEngine();
        QRadialGradient radial = engine != nullptr && engine->type() == QPaintEngine::Pdf &&
                                         AsFocalGradient(g, focal, stops)
                                     ? QRadialGradient(g.end, g.endRadius, focal)
                                     : QRadialGradient(g.end, g.endRadius, g.start, g.startRadius);
        radial.setStops(stops);
        painter.fillPath(op.path, QBrush(radial));
    }
}

namespace
{

// The dashes of a path as figures of their own, in the path's units, cut as
// cairo cuts them: the pattern (dash and gap lengths alternately, in pen
// widths) starts afresh at every figure; a dash that starts or ends exactly
// at a corner is joined there with the side it touches (a stub of no length
// carries the join); where a closed figure ends inside a dash, that dash
// goes on round the corner into the figure's first one, and a dash that goes
// all the way round closes. Qt would end such dashes with flat ends. Null
// when there would be too many dashes to draw.
std::optional<QPainterPath> Dashes(const QPainterPath& path, const std::vector<float>& lengths,
                                   qreal width)
{
    // Curves are followed where the pen is this many units wide.
    constexpr qreal fineWidth = 16;
    constexpr double nearly = 1e-6 * fineWidth;
    constexpr double stub = 1e-3;
    constexpr double mostPieces = 1e6;
    const qreal scale = fineWidth / width;
    double period = 0;
    for (const float length : lengths)
        period += length * fineWidth;
    const QList<QPolygonF> figures = path.toSubpathPolygons(QTransform::fromScale(scale, scale));
    double total = 0;
    for (const QPolygonF& figure : figures)
        for (qsizetype i = 1; i < figure.size(); ++i)
            total += QLineF(figure[i - 1], figure[i]).length();
    if (!(period > 0) || !std::isfinite(total) || total / period * lengths.size() > mostPieces)
        return std::nullopt;
    const auto along = [](QPointF from, QPointF to, double distance) {
        const double length = QLineF(from, to).length();
        return length > 0 ? from + (to - from) * (distance / length) : from;
    };

    QPainterPath dashes;
    for (const QPolygonF& figure : figures) {
        const qsizetype n = figure.size();
        if (n < 2)
            continue;
        const bool closed = n > 2 && figure.front() == figure.back();
        std::vector<QPolygonF> pieces;
        QPolygonF current{figure.front()};
        std::size_t k = 0;
        double left = lengths[0] * fineWidth;
        bool on = true;
        for (qsizetype i = 1; i < n; ++i) {
            const QPointF a = figure[i - 1], b = figure[i];
            const double segment = QLineF(a, b).length();
            double done = 0;
            while (segment - done > left + nearly) {
                done += std::max(left, 0.0);
                const QPointF p = along(a, b, done);
                const bool atCorner = done <= nearly && i > 1;
                if (on) {
                    current << p;
                    if (atCorner)
                        current << along(a, b, stub);
                    pieces.push_back(current);
                    current = QPolygonF{p};
                } else {
                    current = atCorner ? QPolygonF{along(a, figure[i - 2], stub), p} : QPolygonF{p};
                }
                on = !on;
                k = (k + 1) % lengths.size();
                left = lengths[k] * fineWidth;
            }
            left -= segment - done;
            if (on)
                current << b;
        }
        bool round = false;
        if (on && current.size() >= 2) {
            if (closed && !pieces.empty())
                pieces.front() = current + pieces.front().mid(1);
            else {
                round = closed;
                pieces.push_back(current);
            }
        } else if (closed && !on && left <= nearly && !pieces.empty()) {
            // A gap that ends at the closing corner: the first dash starts there.
            pieces.front().prepend(along(figure[0], figure[n - 2], stub));
        }
        for (const QPolygonF& piece : pieces) {
            dashes.addPolygon(piece);
            if (round)
                dashes.closeSubpath();
        }
    }
    return QTransform::fromScale(1 / scale, 1 / scale).map(dashes);
}

} // namespace

void ReplayStroke(QPainter& painter, const DrawOp& op)
{
    // A miter longer than ten pen widths becomes a bevel, as in GDI+'s
    // miter join and cairo's: Qt's MiterJoin would cut it at that length
    // instead, a spike at every sharp point (an arrowhead's wing, an
    // outline that doubles back).
    QPen pen(QBrush(QColor::fromRgba(op.color)), op.penWidth, Qt::SolidLine, Qt::FlatCap,
             Qt::SvgMiterJoin);
    pen.setMiterLimit(10);
    if (op.dashes.empty() || !(op.penWidth > 0)) {
        painter.strokePath(op.path, pen);
        return;
    }
    // The dashes are cut here and drawn as solid lines: Qt's raster engine
    // draws the dashes of a line thinner than a pixel on the device as long
    // as those of a line one pixel wide, and joins no dashes at the start
    // of a closed figure.
    if (const std::optional<QPainterPath> dashes = Dashes(op.path, op.dashes, op.penWidth)) {
        painter.strokePath(*dashes, pen);
        return;
    }
    pen.setDashPattern(QList<qreal>(op.dashes.begin(), op.dashes.end()));
    painter.strokePath(op.path, pen);
}

} // namespace Gdiplus
