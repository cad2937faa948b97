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

Bytes PenObjectBytes(const DrawOp& op)
{
    Bytes pen;
    pen.U32(PlusVersion);
    pen.U32(0);
    pen.U32(0); // no optional data: flat caps, miter joins
    pen.U32(0); // world units
    pen.F32(op.penWidth);
    pen.U32(PlusVersion);
    pen.U32(0); // solid
    pen.U32(op.color);
    return pen;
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
        font.I32((op.font.bold() ? 1 : 0) | (op.font.italic() ? 2 : 0));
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
