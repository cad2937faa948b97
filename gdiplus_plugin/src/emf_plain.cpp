// The EMF writer's plain EMF records, for readers without EMF+: integer
// coordinates in sixteenths of a unit under a world transform that scales
// them back; objects made, selected, used and deleted around each drawing.
#include "emf_writer_internal.h"

#include <QPainter>
#include <new>

namespace Gdiplus::EmfDetail
{

namespace
{

// Plain EMF has no gradients: a gradient fills with one colour, its mean
// along the gradient (each stretch between two colours counting with its
// length, at the mean of its ends). A weighted "red;0.3:blue" comes out
// three tenths red and seven blue.
ARGB FlatColour(const DrawOp& op)
{
    const std::vector<GradientStop>& stops = op.gradient.stops;
    if (op.gradient.kind == GradientFill::Kind::None || stops.empty())
        return op.color;
    ARGB mean = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        double sum = 0;
        for (std::size_t i = 1; i < stops.size(); ++i)
            sum += (stops[i].position - stops[i - 1].position) *
                   (((stops[i - 1].color >> shift) & 0xFF) + ((stops[i].color >> shift) & 0xFF)) /
                   2.0;
        mean |= ARGB(std::clamp<long>(std::lround(sum), 0, 255)) << shift;
    }
    return mean;
}

} // namespace

void Writer::EmfTransform(const QTransform& t)
{
    if (t == m_emfWorld)
        return;
    const std::size_t r = Begin(EMR_SETWORLDTRANSFORM);
    XForm(t);
    End(r);
    m_emfWorld = t;
}

// Writes the path's figures inside a path bracket, in units of 1/scale.
void Writer::EmfPath(const QPainterPath& path, double scale, QRect& bounds)
{
    const int mode = path.fillRule() == Qt::OddEvenFill ? 1 : 2;
    if (mode != m_fillMode) {
        Simple(EMR_SETPOLYFILLMODE, {static_cast<std::uint32_t>(mode)});
        m_fillMode = mode;
    }
    Simple(EMR_BEGINPATH, {});
    std::int32_t left = std::numeric_limits<std::int32_t>::max(), top = left;
    std::int32_t right = std::numeric_limits<std::int32_t>::min(), bottom = right;
    const auto point = [&](const QPointF& p) {
        const std::int32_t x = ToLogical(p.x(), scale), y = ToLogical(p.y(), scale);
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        m_out.I32(x);
        m_out.I32(y);
    };
    for (const Figure& f : Figures(path)) {
        std::size_t r = Begin(EMR_MOVETOEX);
        point(f.points.front());
        End(r);
        // Runs of lines or of Bézier points, each one record.
        for (std::size_t i = 1; i < f.points.size();) {
            const std::uint8_t kind = f.types[i] & 0x0F;
            std::size_t j = i;
            while (j < f.points.size() && (f.types[j] & 0x0F) == kind)
                ++j;
            if (kind == 3)
                j = i + (j - i) / 3 * 3;
            if (j == i)
                break;
            r = Begin(kind == 3 ? EMR_POLYBEZIERTO : EMR_POLYLINETO);
            const std::size_t boundsAt = m_out.Size();
            RectL(0, 0, 0, 0);
            m_out.U32(Checked32(j - i));
            std::int32_t l = std::numeric_limits<std::int32_t>::max(), t = l;
            std::int32_t rr = std::numeric_limits<std::int32_t>::min(), b = rr;
            for (std::size_t k = i; k < j; ++k) {
                point(f.points[k]);
                l = std::min(l, ToLogical(f.points[k].x(), scale));
                rr = std::max(rr, ToLogical(f.points[k].x(), scale));
                t = std::min(t, ToLogical(f.points[k].y(), scale));
                b = std::max(b, ToLogical(f.points[k].y(), scale));
            }
            m_out.Patch32(boundsAt, static_cast<std::uint32_t>(l));
            m_out.Patch32(boundsAt + 4, static_cast<std::uint32_t>(t));
            m_out.Patch32(boundsAt + 8, static_cast<std::uint32_t>(rr));
            m_out.Patch32(boundsAt + 12, static_cast<std::uint32_t>(b));
            End(r);
            i = j;
        }
        if (f.closed)
            Simple(EMR_CLOSEFIGURE, {});
    }
    Simple(EMR_ENDPATH, {});
    bounds = left <= right ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
}

void Writer::EmfFill(const DrawOp& op)
{
    EmfTransform(QTransform::fromScale(1 / Subunits, 1 / Subunits) * op.transform);
    Simple(EMR_CREATEBRUSHINDIRECT, {BrushHandle, 0, ColorRef(FlatColour(op)), 0});
    Simple(EMR_SELECTOBJECT, {BrushHandle});
    QRect bounds;
    EmfPath(op.path, Subunits, bounds);
    const std::size_t r = Begin(EMR_FILLPATH);
    RectL(bounds.left(), bounds.top(), bounds.right(), bounds.bottom());
    End(r);
    Simple(EMR_SELECTOBJECT, {NullBrush});
    Simple(EMR_DELETEOBJECT, {BrushHandle});
    m_highestHandle = std::max(m_highestHandle, BrushHandle);
}

void Writer::EmfStroke(const DrawOp& op)
{
    EmfTransform(QTransform::fromScale(1 / Subunits, 1 / Subunits) * op.transform);
    const std::size_t pen = Begin(EMR_EXTCREATEPEN);
    m_out.U32(PenHandle);
    for (int i = 0; i < 4; ++i)
        m_out.U32(0); // no brush bitmap
    // Geometric, flat ends, mitred joins; the predefined styles keep their
    // own numbers, a custom one is a user style whose dash and gap lengths
    // are logical units.
    const bool custom = op.dashStyle == DashStyle::Custom;
    const std::uint32_t style = custom ? 7 : static_cast<std::uint32_t>(op.dashStyle);
    m_out.U32(0x10000 | 0x200 | 0x2000 | style);
    m_out.U32(static_cast<std::uint32_t>(std::max(ToLogical(op.penWidth, Subunits), 0)));
    m_out.U32(0);
    m_out.U32(ColorRef(op.color));
    m_out.U32(0);
    m_out.U32(custom ? Checked32(op.dashes.size()) : 0);
    if (custom)
        for (const float length : op.dashes)
            m_out.U32(static_cast<std::uint32_t>(
                std::max(ToLogical(double(length) * op.penWidth, Subunits), 1)));
    End(pen);
    Simple(EMR_SELECTOBJECT, {PenHandle});
    QRect bounds;
    EmfPath(op.path, Subunits, bounds);
    const std::size_t r = Begin(EMR_STROKEPATH);
    RectL(bounds.left(), bounds.top(), bounds.right(), bounds.bottom());
    End(r);
    Simple(EMR_SELECTOBJECT, {BlackPen});
    Simple(EMR_DELETEOBJECT, {PenHandle});
    m_highestHandle = std::max(m_highestHandle, PenHandle);
}

void Writer::EmfText(const DrawOp& op)
{
    EmfTransform(op.transform);
    const std::size_t font = Begin(EMR_EXTCREATEFONTINDIRECTW);
    m_out.U32(FontHandle);
    m_out.I32(-std::max(ToLogical(op.emSize, 1), 1)); // negative: the em height
    m_out.I32(0);
    m_out.I32(0);
    m_out.I32(0);
    // The face's own weight (100 to 900, as fonts and Qt number them).
    m_out.I32(std::clamp(static_cast<int>(op.font.weight()), 100, 900));
    m_out.U8(op.font.italic() ? 1 : 0);
    m_out.U8(op.font.underline() ? 1 : 0);
    m_out.U8(op.font.strikeOut() ? 1 : 0);
    m_out.U8(1); // default character set
    m_out.U8(0);
    m_out.U8(0);
    m_out.U8(4); // anti-aliased
    m_out.U8(0);
    const QString face = op.font.family().left(31);
    std::uint16_t faceName[32] = {};
    for (qsizetype i = 0; i < face.size(); ++i)
        faceName[i] = face[i].unicode();
    for (std::uint16_t c : faceName)
        m_out.U16(c);
    // Full name, style, version, style size, match, reserved, vendor,
    // culture and PANOSE: all empty.
    for (int i = 0; i < 128 + 64 + 24 + 12; ++i)
        m_out.U8(0);
    End(font);
    Simple(EMR_SELECTOBJECT, {FontHandle});
    Simple(EMR_SETTEXTCOLOR, {ColorRef(op.color)});

    const std::size_t r = Begin(EMR_EXTTEXTOUTW);
    RectL(0, 0, -1, -1);
    m_out.U32(2); // advanced: the text follows the world transform
    m_out.F32(0);
    m_out.F32(0);
    m_out.I32(ToLogical(op.origin.x(), 1));
    m_out.I32(ToLogical(op.origin.y() + op.ascent, 1)); // the baseline
    m_out.U32(Checked32(static_cast<std::size_t>(op.text.size())));
    m_out.U32(76); // the string follows the fixed part
    m_out.U32(0);
    RectL(0, 0, -1, -1);
    m_out.U32(0); // no advances: the reader spaces the glyphs
    m_out.Utf16(op.text);
    End(r);
    Simple(EMR_SELECTOBJECT, {SystemFont});
    Simple(EMR_DELETEOBJECT, {FontHandle});
    m_highestHandle = std::max(m_highestHandle, FontHandle);
}

void Writer::EmfImage(const DrawOp& op)
{
    // Plain EMF copies pixels without alpha: blend them onto white first.
    QSize size = op.image.size();
    const std::int64_t pixels = std::int64_t{size.width()} * size.height();
    if (pixels > MaxFallbackPixels)
        size = size.scaled(QSize(4000, 4000), Qt::KeepAspectRatio);
    QImage opaque(size, QImage::Format_RGB32);
    if (opaque.isNull())
        throw std::bad_alloc();
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), size), op.image);
    }
    EmfTransform(QTransform::fromScale(1 / Subunits, 1 / Subunits) * op.transform);
    const std::int32_t x = ToLogical(op.dest.x(), Subunits), y = ToLogical(op.dest.y(), Subunits);
    const std::int32_t cx = ToLogical(op.dest.width(), Subunits);
    const std::int32_t cy = ToLogical(op.dest.height(), Subunits);
    const std::uint32_t bitsSize =
        Checked32(static_cast<std::size_t>(size.width()) * size.height() * 4);
    const std::size_t r = Begin(EMR_STRETCHDIBITS);
    RectL(x, y, x + cx, y + cy);
    for (std::int32_t v : {x, y, 0, 0, size.width(), size.height()})
        m_out.I32(v);
    m_out.U32(80);
    m_out.U32(40);
    m_out.U32(120);
    m_out.U32(bitsSize);
    m_out.U32(0);          // colours are RGB values
    m_out.U32(0x00CC0020); // copy the source
    m_out.I32(cx);
    m_out.I32(cy);
    // BITMAPINFOHEADER, rows bottom-up.
    for (std::int32_t v : {40, size.width(), size.height()})
        m_out.I32(v);
    m_out.U16(1);
    m_out.U16(32);
    m_out.U32(0);
    m_out.U32(bitsSize);
    m_out.I32(3780);
    m_out.I32(3780);
    m_out.U32(0);
    m_out.U32(0);
    for (int row = size.height() - 1; row >= 0; --row)
        m_out.Raw(opaque.constScanLine(row), static_cast<std::size_t>(size.width()) * 4);
    End(r);
}

void Writer::EmfOp(const DrawOp& op)
{
    // Plain EMF has no alpha: what is fully transparent is left out, the
    // rest is drawn opaque.
    const ARGB colour = op.kind == DrawOp::Kind::FillPath ? FlatColour(op) : op.color;
    if (op.kind != DrawOp::Kind::Image && (colour >> 24) == 0)
        return;
    switch (op.kind) {
    case DrawOp::Kind::FillPath:
        EmfFill(op);
        break;
    case DrawOp::Kind::StrokePath:
        EmfStroke(op);
        break;
    case DrawOp::Kind::Text:
        EmfText(op);
        break;
    case DrawOp::Kind::Image:
        if (!op.image.isNull())
            EmfImage(op);
        break;
    }
}

} // namespace Gdiplus::EmfDetail
