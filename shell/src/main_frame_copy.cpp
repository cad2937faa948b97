// Edit > Copy: the picture on show to the clipboard, as a PNG drawn from the
// view's picture at the zoom shown (its own size at least) and as SVG from
// a layout worker, so that documents, chats and drawing programs each take
// the form they read best.
#include "catalogue/graph_file.h"
#include "gdiplus_plugin/gdiplus.h"
#include "layout_worker/layout_client.h"
#include "shell/catalogue_tree_widget.h"
#include "shell/dendrix_view.h"
#include "shell/layout_runner.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QStatusBar>
#include <algorithm>
#include <cmath>

namespace Dendrix
{

namespace
{

// The most pixels the copied PNG has (about 256 MiB while it is drawn): a
// large picture zoomed in is copied at a lower zoom that fits.
constexpr double kMostCopiedPixels = 64.0 * 1024 * 1024;

// The picture drawn at `zoom` on white, as the view shows it.
QImage DrawPicture(const Gdiplus::Metafile& picture, double zoom)
{
    const double width = std::max(1.0, double(picture.Width()));
    const double height = std::max(1.0, double(picture.Height()));
    zoom = std::min(zoom, std::sqrt(kMostCopiedPixels / (width * height)));
    QImage image(std::max(1, int(std::ceil(width * zoom))),
                 std::max(1, int(std::ceil(height * zoom))), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(zoom, zoom);
    picture.Play(painter);
    painter.end();
    return image;
}

} // namespace

void CMainFrame::OnEditCopy()
{
    const Gdiplus::Metafile* picture = m_view->Picture();
    if (picture == nullptr)
        return;
    const QImage image = DrawPicture(*picture, std::max(1.0, m_view->Zoom()));
    if (image.isNull()) {
        statusBar()->showMessage(QStringLiteral("Nothing was copied: there is not enough memory "
                                                "for the picture."),
                                 10000);
        return;
    }
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }

    // The SVG is drawn by Graphviz from the graph's text, in a worker; a
    // box with Cancel shows when that takes longer than half a second.
    QString svgProblem;
    QByteArray svg;
    const GraphFile* graph = m_tree->SelectedGraph();
    GraphFile::GraphText read;
    if (graph != nullptr)
        read = graph->TryReadGraphText();
    if (!read.text) {
        svgProblem = QString::fromLocal8Bit(read.why.c_str());
    } else {
        const QString name = QString::fromUtf16(graph->GetDisplayName());
        const std::shared_ptr<const Layout::JobResult> result =
            RunWithProgress(*m_layouts,
                            Layout::JobRequest{Layout::JobKind::Export, "svg", name.toStdString(),
                                               std::move(*read.text)},
                            this,
                            {QStringLiteral("copyProgress"), QStringLiteral("Copy"),
                             QStringLiteral("Copying %1...").arg(name)});
        if (result->status == Layout::JobStatus::Cancelled)
            return; // the user's choice: the clipboard keeps what it had
        if (result->status == Layout::JobStatus::Done)
            svg = QByteArray::fromStdString(result->payload);
        else
            svgProblem = QString::fromStdString(result->error).trimmed();
    }

    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    if (!svg.isEmpty())
        data->setData(QStringLiteral("image/svg+xml"), svg);
    QApplication::clipboard()->setMimeData(data);
    statusBar()->showMessage(
        svg.isEmpty() ? QStringLiteral("Copied the picture as PNG only (%1 \u00d7 %2 pixels): "
                                       "its SVG could not be made: %3")
                            .arg(image.width())
                            .arg(image.height())
                            .arg(svgProblem)
                      : QStringLiteral("Copied the picture (PNG of %1 \u00d7 %2 pixels, and SVG).")
                            .arg(image.width())
                            .arg(image.height()),
        10000);
}

} // namespace Dendrix
