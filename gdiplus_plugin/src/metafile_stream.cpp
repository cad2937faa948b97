// A metafile's display list as bytes, so that a picture recorded in the
// layout worker process is replayed by the window exactly as recorded.
//
// Layout: the magic "DXMF", a format version (u32), the frame (two floats),
// the operation count (u32), then each operation's fields in a fixed order.
// Qt's data stream writes the Qt values (transform, path, font, string,
// points, rectangles) at a pinned stream version; node images go as their
// raw scan lines with the pixel format, so that no pixel changes on the way.
#include "gdiplus_plugin/gdiplus.h"

#include <QDataStream>
#include <QIODevice>
#include <limits>

namespace Gdiplus
{

namespace
{

constexpr quint32 kMagic = 0x44584d46; // "DXMF"
constexpr quint32 kVersion = 1;
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;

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
    if (in.status() != QDataStream::Ok || width <= 0 || height <= 0)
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
            break;
        case DrawOp::Kind::StrokePath:
            out << op.path << double(op.penWidth);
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
            in >> op.path;
            break;
        case qint32(DrawOp::Kind::StrokePath): {
            double penWidth = 0;
            in >> op.path >> penWidth;
            op.penWidth = float(penWidth);
            break;
        }
        case qint32(DrawOp::Kind::Text):
            in >> op.font >> op.emSize >> op.ascent >> op.text >> op.origin;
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
    // Trailing bytes mean the recording is not what was written.
    if (!in.atEnd())
        return nullptr;
    return picture;
}

} // namespace Gdiplus
