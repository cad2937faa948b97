// The PDF writer: Qt's PDF engine replays the recording. Paths stay paths,
// text is drawn as text in subsets of its fonts embedded in the file (with a
// map back to Unicode, so that readers select and search it), images are
// embedded at their own pixels, losslessly.
#include "gdiplus_plugin/pdf_writer.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>

namespace Gdiplus
{

namespace
{

// Device units per point. Qt's PDF engine writes coordinates in units of its
// resolution; a fine one keeps positions exact to a hundredth of a point.
constexpr int kResolution = 7200;

} // namespace

Status WritePdf(const Metafile& metafile, const std::string& title, std::vector<std::uint8_t>& out)
{
    out.clear();
    const double width = std::round(metafile.FrameWidth());
    const double height = std::round(metafile.FrameHeight());
    if (!(width >= 1) || !(height >= 1))
        return Status::InvalidParameter;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return Status::GenericError;
    {
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Dendrix"));
        writer.setTitle(QString::fromStdString(title));
        writer.setResolution(kResolution);
        const QPageLayout layout(
            QPageSize(QSizeF(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch),
            QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point,
            QMarginsF(0, 0, 0, 0));
        if (!writer.setPageLayout(layout))
            return Status::InvalidParameter;
        QPainter painter;
        if (!painter.begin(&writer))
            return Status::GenericError;
        // Node pictures keep their pixels: Qt would otherwise store an
        // opaque one as JPEG when that is smaller.
        painter.setRenderHint(QPainter::LosslessImageRendering);
        painter.scale(kResolution / 72.0, kResolution / 72.0);
        metafile.Play(painter);
        if (!painter.end())
            return Status::GenericError;
    }
    if (bytes.isEmpty())
        return Status::GenericError;
    out.assign(bytes.cbegin(), bytes.cend());
    return Status::Ok;
}

} // namespace Gdiplus
