// The EMF writer's EMF+ records: the player state, the objects (path, pen,
// brush, font, picture) and the records that draw with them.
#include "emf_writer_internal.h"

#include <QBuffer>
#include <QImageWriter>

namespace Gdiplus::EmfDetail
{

void Writer::PlusState(const DrawOp& op)
{
    if (op.transform != m_plusWorld) {
        const std::size_t r = BeginPlus(PlusSetWorldTransform, 0);
        for (double v : {op.transform.m11(), op.transform.m12(), op.transform.m21(),
                         op.transform.m22(), op.transform.dx(), op.transform.dy()})
            m_plus.F32(v);
        EndPlus(r);
        m_plusWorld = op.transform;
    }
    // Smoothing on: high quality; off: none.
    const int smoothing = op.antialias ? ((2 << 1) | 1) : (3 << 1);
    if (smoothing != m_plusSmoothing) {
        EndPlus(BeginPlus(PlusSetAntiAliasMode, static_cast<std::uint16_t>(smoothing)));
        m_plusSmoothing = smoothing;
    }
    // Text: anti-aliased, or one bit per pixel fitted to the grid.
    const int hint = op.textAntialias ? 4 : 1;
    if (op.kind == DrawOp::Kind::Text && hint != m_plusTextHint) {
        EndPlus(BeginPlus(PlusSetTextRenderingHint, static_cast<std::uint16_t>(hint)));
        m_plusTextHint = hint;
    }
}

void Writer::PlusPathObject(const QPainterPath& path)
{
    const std::vector<Figure> figures = Figures(path);
    std::size_t count = 0;
    for (const Figure& f : figures)
        count += f.points.size();
    Bytes object;
    object.U32(PlusVersion);
    object.U32(Checked32(count));
    object.U32(0); // points as pairs of floats
    for (const Figure& f : figures)
        for (const QPointF& p : f.points) {
            object.F32(p.x());
            object.F32(p.y());
        }
    for (const Figure& f : figures)
        object.Raw(f.types.data(), f.types.size());
    object.Pad4();
    PlusObjectRecord(PathObject, PathSlot, object);
}

namespace
{

// A pen in world units with flat caps and miter joins (the defaults, so not
// written); a dashed pen also gives its line style, and a custom one its
// dash and gap lengths in pen widths.
Bytes PenObjectBytes(const DrawOp& op)
{
    const bool dashed = op.dashStyle != DashStyle::Solid;
    const bool custom = op.dashStyle == DashStyle::Custom;
    Bytes pen;
    pen.U32(PlusVersion);
    pen.U32(0);
    pen.U32((dashed ? PenDataLineStyle : 0) | (custom ? PenDataDashedLine : 0));
    pen.U32(0); // world units
    pen.F32(op.penWidth);
    if (dashed)
        pen.I32(static_cast<std::int32_t>(op.dashStyle));
    if (custom) {
        pen.U32(Checked32(op.dashes.size()));
        for (const float length : op.dashes)
            pen.F32(length);
    }
    pen.U32(PlusVersion);
    pen.U32(0); // solid
    pen.U32(op.color);
    return pen;
}

void BlendColors(Bytes& out, const std::vector<GradientStop>& stops)
{
    out.U32(Checked32(stops.size()));
    for (const GradientStop& stop : stops)
        out.F32(stop.position);
    for (const GradientStop& stop : stops)
        out.U32(stop.color);
}

// A linear gradient brush. GDI+ shades along the x axis of the brush's
// rectangle, which its transform turns onto the gradient's line, and
// repeats the gradient beyond the rectangle (it has no clamp for linear
// brushes): the rectangle is stretched along the line over the whole figure,
// with the end colours held to its ends, so that nothing repeats.
Bytes LinearBrushBytes(const GradientFill& g, const QRectF& figure)
{
    const QPointF axis = g.end - g.start;
    const double length = std::hypot(axis.x(), axis.y());
    const QPointF along = axis / length, across(-along.y(), along.x());
    double from = 0, to = 1, top = 0, bottom = 0;
    for (const QPointF corner :
         {figure.topLeft(), figure.topRight(), figure.bottomLeft(), figure.bottomRight()}) {
        const QPointF d = corner - g.start;
        const double t = QPointF::dotProduct(d, along) / length;
        const double v = QPointF::dotProduct(d, across);
        from = std::min(from, t);
        to = std::max(to, t);
        top = std::min(top, v);
        bottom = std::max(bottom, v);
    }
    // A little more, so that the smoothed edge of the figure takes no
    // colour from a repeat either.
    const double margin = 4;
    from -= margin / length;
    to += margin / length;
    top -= margin;
    bottom += margin;
    std::vector<GradientStop> stops;
    if (from < 0)
        stops.push_back({0, g.stops.front().color});
    for (const GradientStop& stop : g.stops)
        stops.push_back({float((stop.position - from) / (to - from)), stop.color});
    if (to > 1)
        stops.push_back({1, g.stops.back().color});
    const bool preset = stops.size() > 2;

    Bytes brush;
    brush.U32(PlusVersion);
    brush.U32(LinearGradientBrushType);
    brush.U32(BrushDataTransform | (preset ? BrushDataPresetColors : 0));
    brush.I32(0); // tile: the rectangle covers the figure
    brush.F32(from * length);
    brush.F32(top);
    brush.F32((to - from) * length);
    brush.F32(bottom - top);
    brush.U32(g.stops.front().color);
    brush.U32(g.stops.back().color);
    brush.U32(0);
    brush.U32(0);
    for (const double v : {along.x(), along.y(), across.x(), across.y(), g.start.x(), g.start.y()})
        brush.F32(v);
    if (preset)
        BlendColors(brush, stops);
    return brush;
}

// A radial gradient as GDI+'s nearest brush, a path gradient: the outer
// circle (as a polygon of many sides) is the boundary with the outer colour,
// the inner circle's centre the centre point with the inner colour, and the
// focus scales shrink the boundary to the inner circle's size, inside which
// the inner colour holds. GDI+ shades from the boundary (position 0) to the
// focus (1), the other way round from the gradient's own positions. An
// approximation: GDI+ scales the boundary about the centre point, so the
// inner circle sits a little off where cairo and Qt have it when the two
// circles' centres differ.
Bytes PathBrushBytes(const GradientFill& g)
{
    constexpr int sides = 64;
    const bool preset = g.stops.size() > 2;
    Bytes brush;
    brush.U32(PlusVersion);
    brush.U32(PathGradientBrushType);
    brush.U32(BrushDataFocusScales | (preset ? BrushDataPresetColors : 0));
    brush.I32(4); // clamp
    brush.U32(g.stops.front().color);
    brush.F32(g.start.x());
    brush.F32(g.start.y());
    brush.U32(1);
    brush.U32(g.stops.back().color);
    brush.I32(sides);
    for (int i = 0; i < sides; ++i) {
        const double angle = 2 * M_PI * i / sides;
        brush.F32(g.end.x() + g.endRadius * std::cos(angle));
        brush.F32(g.end.y() + g.endRadius * std::sin(angle));
    }
    if (preset) {
        std::vector<GradientStop> reversed;
        for (auto stop = g.stops.rbegin(); stop != g.stops.rend(); ++stop)
            reversed.push_back({1 - stop->position, stop->color});
        BlendColors(brush, reversed);
    }
    const double focus = g.startRadius / g.endRadius;
    brush.U32(2);
    brush.F32(focus);
    brush.F32(focus);
    return brush;
}

// The picture as PNG, which readers decode; raw pixels they ignore.
QByteArray PngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(1);
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32)))
        bytes.clear();
    return bytes;
}

} // namespace

void Writer::PlusOp(const DrawOp& op)
{
    PlusState(op);
    switch (op.kind) {
    case DrawOp::Kind::FillPath: {
        if (op.gradient.kind != GradientFill::Kind::None) {
            // The brush first, as the pen below.
            PlusObjectRecord(BrushObject, BrushSlot,
                             op.gradient.kind == GradientFill::Kind::Linear
                                 ? LinearBrushBytes(op.gradient, op.path.boundingRect())
                                 : PathBrushBytes(op.gradient));
            PlusPathObject(op.path);
            const std::size_t r = BeginPlus(PlusFillPath, PathSlot);
            m_plus.U32(BrushSlot);
            EndPlus(r);
            break;
        }
        PlusPathObject(op.path);
        const std::size_t r = BeginPlus(PlusFillPath, 0x8000 | PathSlot);
        m_plus.U32(op.color);
        EndPlus(r);
        break;
    }
    case DrawOp::Kind::StrokePath: {
        // The pen first, so that a path split into continued records is
        // followed directly by the record that draws it.
        PlusObjectRecord(PenObject, PenSlot, PenObjectBytes(op));
        PlusPathObject(op.path);
        const std::size_t r = BeginPlus(PlusDrawPath, PathSlot);
        m_plus.U32(PenSlot);
        EndPlus(r);
        break;
    }
    case DrawOp::Kind::Text: {
        Bytes font;
        font.U32(PlusVersion);
        font.F32(op.emSize);
        font.U32(2); // pixels
        font.I32((op.font.bold() ? 1 : 0) | (op.font.italic() ? 2 : 0) |
                 (op.font.underline() ? 4 : 0) | (op.font.strikeOut() ? 8 : 0));
        font.U32(0);
        const QString family = op.font.family();
        font.U32(Checked32(static_cast<std::size_t>(family.size())));
        font.Utf16(family);
        font.Pad4();
        PlusObjectRecord(FontObject, FontSlot, font);
        const std::size_t r = BeginPlus(PlusDrawString, 0x8000 | FontSlot);
        m_plus.U32(op.color);
        m_plus.U32(FormatSlot);
        m_plus.U32(Checked32(static_cast<std::size_t>(op.text.size())));
        // The layout rectangle's top is the top of the line; size 0 neither
        // wraps nor clips.
        m_plus.F32(op.origin.x());
        m_plus.F32(op.origin.y());
        m_plus.F32(0);
        m_plus.F32(0);
        m_plus.Utf16(op.text);
        EndPlus(r);
        break;
    }
    case DrawOp::Kind::Image: {
        const QByteArray png = PngOf(op.image);
        if (png.isEmpty())
            break;
        Bytes image;
        image.U32(PlusVersion);
        image.U32(1); // bitmap
        image.I32(op.image.width());
        image.I32(op.image.height());
        image.I32(op.image.width() * 4);
        image.U32(0x0026200A); // 32 bits ARGB
        image.U32(1);          // compressed (a PNG file follows)
        image.Raw(png.constData(), static_cast<std::size_t>(png.size()));
        image.Pad4();
        PlusObjectRecord(ImageObject, ImageSlot, image);
        const std::size_t r = BeginPlus(PlusDrawImage, ImageSlot);
        m_plus.U32(0); // no image attributes
        m_plus.U32(2); // source in pixels
        for (double v : {0.0, 0.0, double(op.image.width()), double(op.image.height()), op.dest.x(),
                         op.dest.y(), op.dest.width(), op.dest.height()})
            m_plus.F32(v);
        EndPlus(r);
        break;
    }
    }
    FlushComment();
}

} // namespace Gdiplus::EmfDetail
