// The EMF writer: serialises a metafile's display list as published EMF and
// EMF+ records ([MS-EMF], [MS-EMFPLUS]).
//
// File layout: EMR_HEADER; a comment holding EmfPlusHeader (it must follow the
// header directly; its flag bit 0 says "dual"); a comment with the page
// transform, smoothing and the string format; then per drawing operation one
// comment with its EMF+ records and, in dual files, the plain EMF records that
// draw the same; an EmfPlusEndOfFile comment; EMR_EOF. Every record size is a
// multiple of 4; the header's byte count, record count and handle count
// describe the whole file (readers loop exactly that many records, and size
// their handle table from it).
//
// EMF+ objects live in fixed slots that are redefined before each use; an
// object over 32000 bytes is split into continued records, each carrying the
// object's total size. Pictures go in as PNG (readers ignore raw pixels).
// Plain EMF coordinates are integers, so paths and pictures are written in
// sixteenths of a unit under a world transform that scales them back.
#include "gdiplus_plugin/emf_writer.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Gdiplus
{

namespace
{

// Record types.
constexpr std::uint32_t EMR_HEADER = 1, EMR_POLYBEZIERTO = 5, EMR_POLYLINETO = 6, EMR_EOF = 14,
                        EMR_SETBKMODE = 18, EMR_SETPOLYFILLMODE = 19, EMR_SETTEXTALIGN = 22,
                        EMR_SETTEXTCOLOR = 24, EMR_MOVETOEX = 27, EMR_SETWORLDTRANSFORM = 35,
                        EMR_SELECTOBJECT = 37, EMR_CREATEBRUSHINDIRECT = 39, EMR_DELETEOBJECT = 40,
                        EMR_BEGINPATH = 59, EMR_ENDPATH = 60, EMR_CLOSEFIGURE = 61,
                        EMR_FILLPATH = 62, EMR_STROKEPATH = 64, EMR_COMMENT = 70,
                        EMR_STRETCHDIBITS = 81, EMR_EXTCREATEFONTINDIRECTW = 82,
                        EMR_EXTTEXTOUTW = 84, EMR_EXTCREATEPEN = 95;
constexpr std::uint16_t PlusHeader = 0x4001, PlusEndOfFile = 0x4002, PlusObject = 0x4008,
                        PlusFillPath = 0x4014, PlusDrawPath = 0x4015, PlusDrawImage = 0x401A,
                        PlusDrawString = 0x401C, PlusSetAntiAliasMode = 0x401E,
                        PlusSetTextRenderingHint = 0x401F, PlusSetWorldTransform = 0x402A,
                        PlusSetPageTransform = 0x4030;
constexpr std::uint32_t PlusVersion = 0xDBC01002;
constexpr std::uint32_t PlusCommentId = 0x2B464D45; // "EMF+"

// EMF+ object slots and types.
constexpr std::uint8_t PathSlot = 0, PenSlot = 2, FontSlot = 3, FormatSlot = 4, ImageSlot = 5;
constexpr std::uint16_t BrushObject = 1, PenObject = 2, PathObject = 3, ImageObject = 5,
                        FontObject = 6, StringFormatObject = 7;
constexpr std::size_t MaxObjectChunk = 32000;

// Plain EMF handle indices, and the stock objects selected before deleting.
constexpr std::uint32_t BrushHandle = 1, PenHandle = 2, FontHandle = 3;
constexpr std::uint32_t NullBrush = 0x80000005, BlackPen = 0x80000007, SystemFont = 0x8000000D;

constexpr double Subunits = 16;
// Pictures bigger than this go into the plain EMF half scaled down.
constexpr std::int64_t MaxFallbackPixels = 16'000'000;

class Bytes
{
public:
    std::vector<std::uint8_t> data;
    std::size_t Size() const { return data.size(); }
    void U8(std::uint8_t v) { data.push_back(v); }
    void U16(std::uint16_t v)
    {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v)
    {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void F32(double v)
    {
        const auto f = static_cast<float>(v);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        U32(bits);
    }
    void Raw(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
    void Utf16(const QString& s)
    {
        for (const QChar c : s)
            U16(c.unicode());
    }
    void Pad4()
    {
        while (data.size() % 4 != 0)
            U8(0);
    }
    void Patch32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

std::uint32_t Checked32(std::size_t n)
{
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::overflow_error("record too large");
    return static_cast<std::uint32_t>(n);
}

std::int32_t ToLogical(double v, double scale)
{
    const double scaled = std::round(v * scale);
    if (!std::isfinite(scaled))
        return 0;
    return static_cast<std::int32_t>(std::clamp(scaled, -1.0e9, 1.0e9));
}

std::uint32_t ColorRef(ARGB c)
{
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// One figure of a path in EMF+ point types: 0 start, 1 line, 3 Bézier,
// 0x80 on the last point of a closed figure.
struct Figure
{
    std::vector<QPointF> points;
    std::vector<std::uint8_t> types;
    bool closed = false;
};

std::vector<Figure> Figures(const QPainterPath& path)
{
    std::vector<Figure> figures;
    const int n = path.elementCount();
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.type == QPainterPath::MoveToElement || figures.empty()) {
            figures.emplace_back();
            figures.back().points.emplace_back(e.x, e.y);
            figures.back().types.push_back(0);
            continue;
        }
        Figure& f = figures.back();
        if (e.type == QPainterPath::LineToElement) {
            f.points.emplace_back(e.x, e.y);
            f.types.push_back(1);
        } else if (e.type == QPainterPath::CurveToElement && i + 2 < n) {
            for (int k = 0; k < 3; ++k) {
                const QPainterPath::Element c = path.elementAt(i + k);
                f.points.emplace_back(c.x, c.y);
                f.types.push_back(3);
            }
            i += 2;
        }
    }
    std::vector<Figure> kept;
    for (Figure& f : figures) {
        if (f.points.size() < 2)
            continue;
        // A figure that ends where it started was closed: say so, and drop a
        // closing line that only returns to the start.
        if (f.points.size() > 2 && f.points.back() == f.points.front()) {
            f.closed = true;
            if (f.types.back() == 1 && f.points.size() > 3) {
                f.points.pop_back();
                f.types.pop_back();
            }
            f.types.back() |= 0x80;
        }
        kept.push_back(std::move(f));
    }
    return kept;
}

class Writer
{
public:
    Writer(const Metafile& metafile, EmfType type, double dpi)
        : m_metafile(metafile), m_dual(type == EmfType::EmfPlusDual), m_dpi(dpi)
    {}
    std::vector<std::uint8_t> Write();

private:
    // Plain EMF records.
    std::size_t Begin(std::uint32_t type)
    {
        const std::size_t start = m_out.Size();
        m_out.U32(type);
        m_out.U32(0);
        return start;
    }
    void End(std::size_t start)
    {
        m_out.Pad4();
        m_out.Patch32(start + 4, Checked32(m_out.Size() - start));
        ++m_records;
    }
    void Simple(std::uint32_t type, std::initializer_list<std::uint32_t> values)
    {
        const std::size_t r = Begin(type);
        for (std::uint32_t v : values)
            m_out.U32(v);
        End(r);
    }
    void RectL(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
    {
        m_out.I32(l);
        m_out.I32(t);
        m_out.I32(r);
        m_out.I32(b);
    }
    void XForm(const QTransform& t)
    {
        for (double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()})
            m_out.F32(v);
    }

    // EMF+ records, gathered into the next comment.
    std::size_t BeginPlus(std::uint16_t type, std::uint16_t flags)
    {
        const std::size_t start = m_plus.Size();
        m_plus.U16(type);
        m_plus.U16(flags);
        m_plus.U32(0);
        m_plus.U32(0);
        return start;
    }
    void EndPlus(std::size_t start)
    {
        m_plus.Pad4();
        const std::uint32_t size = Checked32(m_plus.Size() - start);
        m_plus.Patch32(start + 4, size);
        m_plus.Patch32(start + 8, size - 12);
        if (m_plus.Size() > 48 * 1024)
            FlushComment();
    }
    void FlushComment();
    void PlusObjectRecord(std::uint16_t objectType, std::uint8_t slot, const Bytes& object);

    void Header();
    void Prologue();
    void PlusState(const DrawOp& op);
    void PlusPathObject(const QPainterPath& path);
    void PlusOp(const DrawOp& op);
    void EmfTransform(const QTransform& t);
    void EmfPath(const QPainterPath& path, double scale, QRect& bounds);
    void EmfOp(const DrawOp& op);
    void EmfFill(const DrawOp& op);
    void EmfStroke(const DrawOp& op);
    void EmfText(const DrawOp& op);
    void EmfImage(const DrawOp& op);

    const Metafile& m_metafile;
    bool m_dual;
    double m_dpi;
    Bytes m_out;
    Bytes m_plus;
    std::uint32_t m_records = 0;
    std::uint32_t m_highestHandle = 0;
    // EMF+ player state as written so far.
    QTransform m_plusWorld;
    int m_plusSmoothing = -1;
    int m_plusTextHint = -1;
    // Plain EMF state as written so far.
    QTransform m_emfWorld;
    int m_fillMode = 1;
};

void Writer::FlushComment()
{
    if (m_plus.Size() == 0)
        return;
    const std::size_t r = Begin(EMR_COMMENT);
    m_out.U32(Checked32(4 + m_plus.Size()));
    m_out.U32(PlusCommentId);
    m_out.Raw(m_plus.data.data(), m_plus.Size());
    End(r);
    m_plus.data.clear();
}

void Writer::PlusObjectRecord(std::uint16_t objectType, std::uint8_t slot, const Bytes& object)
{
    const auto flags = static_cast<std::uint16_t>((objectType << 8) | slot);
    if (object.Size() <= MaxObjectChunk) {
        const std::size_t r = BeginPlus(PlusObject, flags);
        m_plus.Raw(object.data.data(), object.Size());
        EndPlus(r);
        return;
    }
    // Every chunk, the last one included, is marked continued and starts
    // with the whole object's size: readers strip that prefix from each.
    const std::uint32_t total = Checked32(object.Size());
    for (std::size_t at = 0; at < object.Size(); at += MaxObjectChunk) {
        const std::size_t n = std::min(MaxObjectChunk, object.Size() - at);
        const std::size_t r = BeginPlus(PlusObject, static_cast<std::uint16_t>(flags | 0x8000));
        m_plus.U32(total);
        m_plus.Raw(object.data.data() + at, n);
        EndPlus(r);
    }
}

void Writer::Header()
{
    const auto width = static_cast<std::int32_t>(std::lround(m_metafile.FrameWidth()));
    const auto height = static_cast<std::int32_t>(std::lround(m_metafile.FrameHeight()));
    // A reference screen of 508 by 381 mm at the drawing's resolution.
    const auto deviceX = static_cast<std::int32_t>(std::lround(508 * m_dpi / 25.4));
    const auto deviceY = static_cast<std::int32_t>(std::lround(381 * m_dpi / 25.4));
    const std::size_t r = Begin(EMR_HEADER);
    RectL(0, 0, std::max(width - 1, 0), std::max(height - 1, 0));
    RectL(0, 0, static_cast<std::int32_t>(std::lround(m_metafile.FrameWidth() * 2540 / m_dpi)),
          static_cast<std::int32_t>(std::lround(m_metafile.FrameHeight() * 2540 / m_dpi)));
    m_out.U32(0x464D4520); // " EMF"
    m_out.U32(0x00010000);
    m_out.U32(0); // bytes, patched at the end
    m_out.U32(0); // records, patched
    m_out.U16(0); // handles, patched
    m_out.U16(0);
    m_out.U32(0); // no description
    m_out.U32(0);
    m_out.U32(0); // no palette
    m_out.I32(deviceX);
    m_out.I32(deviceY);
    m_out.I32(508);
    m_out.I32(381);
    m_out.U32(0); // no pixel format
    m_out.U32(0);
    m_out.U32(0); // not OpenGL
    m_out.I32(508000);
    m_out.I32(381000);
    End(r);
}

void Writer::Prologue()
{
    const auto dpi = static_cast<std::uint32_t>(std::lround(m_dpi));
    std::size_t r = BeginPlus(PlusHeader, m_dual ? 1 : 0);
    m_plus.U32(PlusVersion);
    m_plus.U32(1); // the reference device was a screen
    m_plus.U32(dpi);
    m_plus.U32(dpi);
    EndPlus(r);
    FlushComment();

    r = BeginPlus(PlusSetPageTransform, 2); // pixels, scale 1
    m_plus.F32(1.0);
    EndPlus(r);
    // The generic typographic string format: no margins, no wrapping, no
    // clipping, no trimming.
    Bytes format;
    format.U32(PlusVersion);
    format.U32(0x6004);
    format.U32(0); // language
    format.U32(0); // near
    format.U32(0); // near
    format.U32(0);
    format.U32(0);
    format.F32(0);
    format.I32(0);
    format.F32(0);
    format.F32(0);
    format.F32(1.0); // tracking
    format.U32(0);   // no trimming
    format.I32(0);
    format.I32(0);
    PlusObjectRecord(StringFormatObject, FormatSlot, format);
    FlushComment();

    if (m_dual) {
        Simple(EMR_SETBKMODE, {1});       // transparent
        Simple(EMR_SETTEXTALIGN, {24});   // left, on the baseline
        Simple(EMR_SETPOLYFILLMODE, {1}); // alternate
    }
}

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
    Simple(EMR_CREATEBRUSHINDIRECT, {BrushHandle, 0, ColorRef(op.color), 0});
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
        m_out.U32(0);                    // no brush bitmap
    m_out.U32(0x10000 | 0x200 | 0x2000); // geometric, solid, flat ends, mitred joins
    m_out.U32(static_cast<std::uint32_t>(std::max(ToLogical(op.penWidth, Subunits), 0)));
    m_out.U32(0);
    m_out.U32(ColorRef(op.color));
    m_out.U32(0);
    m_out.U32(0);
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
    m_out.I32(op.font.bold() ? 700 : 400);
    m_out.U8(op.font.italic() ? 1 : 0);
    m_out.U8(0);
    m_out.U8(0);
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
    if (op.kind != DrawOp::Kind::Image && (op.color >> 24) == 0)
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

std::vector<std::uint8_t> Writer::Write()
{
    Header();
    Prologue();
    for (const DrawOp& op : m_metafile.Operations()) {
        PlusOp(op);
        if (m_dual)
            EmfOp(op);
    }
    EndPlus(BeginPlus(PlusEndOfFile, 0));
    FlushComment();
    Simple(EMR_EOF, {0, 16, 20});
    m_out.Patch32(48, Checked32(m_out.Size()));
    m_out.Patch32(52, m_records);
    const std::uint32_t handles = m_highestHandle + 1;
    m_out.data[56] = static_cast<std::uint8_t>(handles);
    m_out.data[57] = static_cast<std::uint8_t>(handles >> 8);
    return std::move(m_out.data);
}

} // namespace

Status WriteEmf(const Metafile& metafile, EmfType type, std::vector<std::uint8_t>& out, double dpi)
{
    out.clear();
    if (!(dpi > 0) || !std::isfinite(dpi))
        return Status::InvalidParameter;
    try {
        out = Writer(metafile, type, dpi).Write();
        return Status::Ok;
    } catch (const std::bad_alloc&) {
        out.clear();
        return Status::OutOfMemory;
    } catch (const std::overflow_error&) {
        out.clear();
        return Status::ValueOverflow;
    }
}

} // namespace Gdiplus
