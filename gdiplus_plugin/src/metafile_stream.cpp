// A metafile's display list as bytes, so that a picture recorded in the
// layout worker process is replayed by the window exactly as recorded.
//
// Layout: the magic "DXMF", a format version (u32), the frame (two floats),
// the operation count (u32), then each operation's fields in a fixed order.
// A fill carries its gradient (kind, then for a gradient its two points, two
// radii and its stops as position and colour); a stroke its dash style and
// dash lengths. Version 2 added those two. Version 3 added, after the
// operations, the graph's node and edge counts (two i32) and the drawn nodes
// (u32 count, then each one's name, label and bounds).
// Qt's data stream writes the Qt values (transform, path, font, string,
// points, rectangles) at a pinned stream version; node images go as their
// raw scan lines with the pixel format, so that no pixel changes on the way.
#include "gdiplus_plugin/gdiplus.h"

#include <QBuffer>
#include <QByteArrayView>
#include <QDataStream>
#include <QIODevice>
#include <QtEndian>
#include <cmath>
#include <limits>

namespace Gdiplus
{

namespace
{

constexpr quint32 kMagic = 0x44584d46; // "DXMF"
constexpr quint32 kVersion = 3;
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;

// The bytes not read yet: Deserialize's stream reads a buffer over the
// recording, whose lengths are checked in place before Qt's readers, which
// allocate what a length says before they read, see them.
QByteArrayView Rest(const QDataStream& in)
{
    const auto* buffer = qobject_cast<const QBuffer*>(in.device());
    if (buffer == nullptr || buffer->pos() > buffer->data().size())
        return {};
    return QByteArrayView(buffer->data()).sliced(buffer->pos());
}

qint64 Left(const QDataStream& in)
{
    return Rest(in).size();
}

bool U32At(QByteArrayView bytes, qint64 at, quint32& value)
{
    if (at < 0 || bytes.size() - at < 4)
        return false;
    value = qFromBigEndian<quint32>(bytes.data() + at);
    return true;
}

// A string as Qt's stream holds it at `at` (a u32 byte length, all ones for
// a null string, then UTF-16) lies within the bytes and is whole characters;
// `at` moves past it.
bool SkipString(QByteArrayView bytes, qint64& at)
{
    quint32 length = 0;
    if (!U32At(bytes, at, length))
        return false;
    at += 4;
    if (length == 0xffffffffu)
        return true;
    if (length % 2 != 0 || length > bytes.size() - at)
        return false;
    at += length;
    return true;
}

bool StringFits(const QDataStream& in)
{
    qint64 at = 0;
    return SkipString(Rest(in), at);
}

void WriteImage(QDataStream& out, const QImage& image)
{
    out << qint32(image.format()) << qint32(image.width()) << qint32(image.height());
    if (image.isNull())
        return;
    out << qint64(image.bytesPerLine());
    out.writeRawData(reinterpret_cast<const char*>(image.constBits()),
                     static_cast<int>(image.sizeInBytes()));
    out << image.dotsPerMeterX() << image.dotsPerMeterY();
}

bool ReadImage(QDataStream& in, QImage& image)
{
    qint32 format = 0, width = 0, height = 0;
    in >> format >> width >> height;
    if (in.status() != QDataStream::Ok || format < 0 || format >= QImage::NImageFormats)
        return false;
    if (format == QImage::Format_Invalid) {
        image = QImage();
        return true;
    }
    qint64 stride = 0;
    in >> stride;
    // The pixels must be there before the picture is made: a header alone
    // could ask for gigabytes.
    if (in.status() != QDataStream::Ok || width <= 0 || height <= 0 || stride <= 0 ||
        stride > Left(in) / height)
        return false;
    QImage made(width, height, static_cast<QImage::Format>(format));
    if (made.isNull() || made.bytesPerLine() != stride)
        return false;
    const qsizetype size = made.sizeInBytes();
    if (size > std::numeric_limits<int>::max() ||
        in.readRawData(reinterpret_cast<char*>(made.bits()), static_cast<int>(size)) != size)
        return false;
    int dpmX = 0, dpmY = 0;
    in >> dpmX >> dpmY;
    made.setDotsPerMeterX(dpmX);
    made.setDotsPerMeterY(dpmY);
    image = std::move(made);
    return in.status() == QDataStream::Ok;
}

void WriteGradient(QDataStream& out, const GradientFill& g)
{
    out << qint32(g.kind);
    if (g.kind == GradientFill::Kind::None)
        return;
    out << g.start << g.end << g.startRadius << g.endRadius << quint32(g.stops.size());
    for (const GradientStop& stop : g.stops)
        out << double(stop.position) << quint32(stop.color);
}

// A path as Qt's stream holds it (an element count, each element's type and
// two doubles, the start of the current figure and the fill rule), checked
// in its bytes before Qt reads it. Qt's reader appends zero elements past
// the end for as many as the count says (two billion from four bytes), and
// keeps any type: the elements must be what a painter path makes, a move
// first and each curve followed by its two data points, which Qt's bounds
// and drawing take without looking.
bool ReadPath(QDataStream& in, QPainterPath& path)
{
    const QByteArrayView bytes = Rest(in);
    quint32 stored = 0;
    if (!U32At(bytes, 0, stored))
        return false;
    const qint64 count = qint32(stored);
    constexpr qint64 kElementBytes = 4 + 8 + 8;
    // An empty path is its count alone; any other ends with two ints.
    if (count < 0 || (count > 0 && count > (bytes.size() - 4 - 8) / kElementBytes))
        return false;
    const auto typeAt = [&](qint64 i) {
        return qFromBigEndian<qint32>(bytes.data() + 4 + i * kElementBytes);
    };
    for (qint64 i = 0; i < count; ++i) {
        const qint32 type = typeAt(i);
        if (type == QPainterPath::CurveToElement && i > 0 && i + 2 < count &&
            typeAt(i + 1) == QPainterPath::CurveToDataElement &&
            typeAt(i + 2) == QPainterPath::CurveToDataElement) {
            i += 2;
        } else if (type != QPainterPath::MoveToElement &&
                   (i == 0 || type != QPainterPath::LineToElement)) {
            return false;
        }
    }
    in >> path;
    // Qt leaves out an element with a coordinate it refuses (not finite).
    return in.status() == QDataStream::Ok && path.elementCount() == count;
}

// Whether the font's record can be handed to Qt: at the pinned stream
// version it is the family and style names, 31 bytes of sizes, hints and
// flags, and the list of families (a u32 count, then the names). Qt
// reserves room for the count before it reads a name.
bool FontFits(const QDataStream& in)
{
    const QByteArrayView bytes = Rest(in);
    qint64 at = 0;
    if (!SkipString(bytes, at) || !SkipString(bytes, at))
        return false;
    at += 8 + 4 + 19;
    quint32 families = 0;
    if (!U32At(bytes, at, families))
        return false;
    at += 4;
    if (families > (bytes.size() - at) / 4)
        return false;
    for (quint32 i = 0; i < families; ++i) {
        if (!SkipString(bytes, at))
            return false;
    }
    return true;
}

// The gradient as the brushes make it: finite points, radii that make an
// inner and an outer circle, two or more stops at rising positions from 0
// to 1.
bool ReadGradient(QDataStream& in, GradientFill& g)
{
    qint32 kind = 0;
    in >> kind;
    if (in.status() != QDataStream::Ok || kind < 0 || kind > qint32(GradientFill::Kind::Radial))
        return false;
    g.kind = static_cast<GradientFill::Kind>(kind);
    if (g.kind == GradientFill::Kind::None)
        return true;
    quint32 count = 0;
    in >> g.start >> g.end >> g.startRadius >> g.endRadius >> count;
    if (in.status() != QDataStream::Ok || count < 2 || count > quint32(MaxGradientStops))
        return false;
    const auto finite = [](QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };
    if (!finite(g.start) || !finite(g.end) || !std::isfinite(g.endRadius))
        return false;
    if (g.kind == GradientFill::Kind::Radial ? !(g.startRadius >= 0 && g.endRadius > g.startRadius)
                                             : (g.startRadius != 0 || g.endRadius != 0))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        double position = 0;
        quint32 color = 0;
        in >> position >> color;
        const float previous = g.stops.empty() ? 0.0f : g.stops.back().position;
        if (in.status() != QDataStream::Ok || !(position >= previous && position <= 1))
            return false;
        g.stops.push_back(GradientStop{float(position), color});
    }
    return g.stops.front().position == 0 && g.stops.back().position == 1;
}

void WriteDashes(QDataStream& out, const DrawOp& op)
{
    out << qint32(op.dashStyle) << quint32(op.dashes.size());
    for (const float length : op.dashes)
        out << double(length);
}

// Solid with no lengths, or another style with an even number of lengths,
// each above zero, as a pen records them.
bool ReadDashes(QDataStream& in, DrawOp& op)
{
    qint32 style = 0;
    quint32 count = 0;
    in >> style >> count;
    if (in.status() != QDataStream::Ok || style < 0 || style > qint32(DashStyle::Custom))
        return false;
    op.dashStyle = static_cast<DashStyle>(style);
    if ((op.dashStyle == DashStyle::Solid) != (count == 0) || count % 2 != 0 ||
        count > 2 * quint32(MaxDashCount))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        double length = 0;
        in >> length;
        // Checked as kept: a double beyond a float's range becomes infinite,
        // one below it zero.
        const float kept = float(length);
        if (in.status() != QDataStream::Ok || !(kept > 0) || !std::isfinite(kept))
            return false;
        op.dashes.push_back(kept);
    }
    return true;
}

void WriteNodes(QDataStream& out, const Metafile& picture)
{
    out << qint32(picture.GraphNodeCount()) << qint32(picture.GraphEdgeCount())
        << quint32(picture.Nodes().size());
    for (const NodeRecord& node : picture.Nodes())
        out << node.name << node.label << node.bounds;
}

// Counts that are no less than zero, no more records than the graph has
// nodes (Graphviz draws each node once), boxes with finite corners and no
// negative side, as the renderer records them.
bool ReadNodes(QDataStream& in, Metafile& picture)
{
    qint32 nodes = 0, edges = 0;
    quint32 count = 0;
    in >> nodes >> edges >> count;
    if (in.status() != QDataStream::Ok || nodes < 0 || edges < 0 || count > quint32(nodes))
        return false;
    picture.SetGraphCounts(nodes, edges);
    for (quint32 i = 0; i < count; ++i) {
        NodeRecord node;
        if (!StringFits(in))
            return false;
        in >> node.name;
        if (!StringFits(in))
            return false;
        in >> node.label >> node.bounds;
        const QRectF& b = node.bounds;
        if (in.status() != QDataStream::Ok || !std::isfinite(b.x()) || !std::isfinite(b.y()) ||
            !(b.width() >= 0) || !(b.height() >= 0) || !std::isfinite(b.right()) ||
            !std::isfinite(b.bottom()))
            return false;
        picture.AppendNode(std::move(node));
    }
    return true;
}

} // namespace

QByteArray Metafile::Serialize() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out.setFloatingPointPrecision(QDataStream::DoublePrecision);
    out << kMagic << kVersion << double(m_width) << double(m_height) << quint32(m_ops.size());
    for (const DrawOp& op : m_ops) {
        out << qint32(op.kind) << op.transform << op.antialias << op.textAntialias
            << quint32(op.color);
        switch (op.kind) {
        case DrawOp::Kind::FillPath:
            out << op.path;
            WriteGradient(out, op.gradient);
            break;
        case DrawOp::Kind::StrokePath:
            out << op.path << double(op.penWidth);
            WriteDashes(out, op);
            break;
        case DrawOp::Kind::Text:
            out << op.font << op.emSize << op.ascent << op.text << op.origin;
            break;
        case DrawOp::Kind::Image:
            WriteImage(out, op.image);
            out << op.dest;
            break;
        }
    }
    WriteNodes(out, *this);
    return bytes;
}

std::unique_ptr<Metafile> Metafile::Deserialize(const char* bytes, std::size_t size)
{
    if (bytes == nullptr || size > std::size_t(std::numeric_limits<qsizetype>::max()))
        return nullptr;
    const QByteArray data = QByteArray::fromRawData(bytes, static_cast<qsizetype>(size));
    QDataStream in(data);
    in.setVersion(kStreamVersion);
    in.setFloatingPointPrecision(QDataStream::DoublePrecision);
    quint32 magic = 0, version = 0, count = 0;
    double width = 0, height = 0;
    in >> magic >> version >> width >> height >> count;
    if (in.status() != QDataStream::Ok || magic != kMagic || version != kVersion)
        return nullptr;
    auto picture = std::make_unique<Metafile>(float(width), float(height));
    for (quint32 i = 0; i < count; ++i) {
        DrawOp op;
        qint32 kind = 0;
        quint32 color = 0;
        in >> kind >> op.transform >> op.antialias >> op.textAntialias >> color;
        op.color = color;
        if (in.status() != QDataStream::Ok)
            return nullptr;
        switch (kind) {
        case qint32(DrawOp::Kind::FillPath):
            if (!ReadPath(in, op.path) || !ReadGradient(in, op.gradient))
                return nullptr;
            break;
        case qint32(DrawOp::Kind::StrokePath): {
            double penWidth = 0;
            if (!ReadPath(in, op.path))
                return nullptr;
            in >> penWidth;
            op.penWidth = float(penWidth);
            if (!ReadDashes(in, op))
                return nullptr;
            break;
        }
        case qint32(DrawOp::Kind::Text):
            if (!FontFits(in))
                return nullptr;
            in >> op.font >> op.emSize >> op.ascent;
            if (!StringFits(in))
                return nullptr;
            in >> op.text >> op.origin;
            break;
        case qint32(DrawOp::Kind::Image):
            if (!ReadImage(in, op.image))
                return nullptr;
            in >> op.dest;
            break;
        default:
            return nullptr;
        }
        if (in.status() != QDataStream::Ok)
            return nullptr;
        op.kind = static_cast<DrawOp::Kind>(kind);
        picture->Append(std::move(op));
    }
    if (!ReadNodes(in, *picture))
        return nullptr;
    // Trailing bytes mean the recording is not what was written.
    if (!in.atEnd())
        return nullptr;
    // Worked out here, once, rather than by the window's first paint.
    picture->Bounds();
    return picture;
}

} // namespace Gdiplus
