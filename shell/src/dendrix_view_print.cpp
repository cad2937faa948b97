// The view's printed pages: the picture replayed as vector drawing onto the
// printer's painter, at its own size, scaled down to fit, or one tile per
// page with its row and column under it.
#include "gdiplus_plugin/gdiplus.h"
#include "shell/dendrix_view.h"

#include <QPagedPaintDevice>
#include <QPainter>

namespace Dendrix
{

namespace
{

// The painter's printable area in points: the page layout's paint rectangle
// on a printer, the whole surface elsewhere.
QSizeF AreaOf(const QPaintDevice& device)
{
    if (const auto* paged = dynamic_cast<const QPagedPaintDevice*>(&device))
        return paged->pageLayout().paintRectPoints().size();
    return QSizeF(device.width() * 72.0 / device.logicalDpiX(),
                  device.height() * 72.0 / device.logicalDpiY());
}

} // namespace

int CDendrixView::SetPrintPages(PrintScaling scaling, const QPageLayout& layout)
{
    m_printScaling = scaling;
    m_printArea = layout.paintRectPoints().size();
    return m_picture ? PlanPrintPages(*m_printArea, scaling).Pages() : 0;
}

// The picture's frame has one pixel per point of the drawing at the screen's
// resolution; on paper a pixel is a point at that resolution.
QSizeF CDendrixView::PrintedSize() const
{
    if (!m_picture)
        return {};
    const double toPoints = 72.0 / Gdiplus::ScreenDpi();
    return {m_picture->FrameWidth() * toPoints, m_picture->FrameHeight() * toPoints};
}

PrintPlan CDendrixView::PlanPrintPages(QSizeF area, PrintScaling scaling) const
{
    if (!m_picture)
        return {};
    return PlanPrint(PrintedSize(), area, scaling);
}

void CDendrixView::BeginPrintJob(QPainter&) {}

void CDendrixView::EndPrintJob(QPainter&, bool) {}

void CDendrixView::PrePrintPage(int, QPainter& dc)
{
    dc.save();
}

// The painter's origin is the printable area's top left corner; nothing is
// drawn beyond the area (or, for a tile, beyond the tile's part of it).
bool CDendrixView::PrintPage(int page, QPainter& dc)
{
    if (!m_picture)
        return false;
    const QPaintDevice* device = dc.device();
    const QSizeF area = AreaOf(*device);
    const PrintPlan plan = PlanPrintPages(area, m_printScaling);
    if (page < 0 || page >= plan.Pages())
        return false;
    const double screenDpi = Gdiplus::ScreenDpi();
    const double pointX = device->logicalDpiX() / 72.0; // device pixels per point
    const double pointY = device->logicalDpiY() / 72.0;
    const QTransform toDevice = QTransform::fromScale(pointX, pointY);

    if (!plan.Tiled()) {
        dc.setClipRect(toDevice.mapRect(QRectF(QPointF(), area)));
        dc.setTransform(toDevice, true);
        dc.translate(plan.origin);
        dc.scale(plan.scale * 72 / screenDpi, plan.scale * 72 / screenDpi);
        m_picture->Play(dc);
        return true;
    }

    const QRectF source = plan.TileSource(page);
    const QRectF tileOnDevice = toDevice.mapRect(QRectF(QPointF(), plan.tile));
    dc.save();
    dc.setClipRect(tileOnDevice);
    dc.setTransform(toDevice, true);
    dc.translate(-source.topLeft());
    dc.scale(72 / screenDpi, 72 / screenDpi);
    // A tile is a small part of a large picture: only the drawing that
    // reaches it is replayed, so each page holds its own part alone.
    m_picture->PlayExposed(dc, tileOnDevice);
    dc.restore();

    // The strip under the tile says where it goes.
    const QRectF strip = toDevice.mapRect(
        QRectF(0, plan.tile.height(), plan.tile.width(), area.height() - plan.tile.height()));
    if (strip.height() > 0) {
        QFont font = dc.font();
        font.setPointSizeF(8);
        dc.setFont(font);
        dc.setPen(Qt::darkGray);
        dc.setClipRect(strip);
        dc.drawText(strip, Qt::AlignLeft | Qt::AlignBottom, plan.TileLabel(page));
    }
    return true;
}

void CDendrixView::PostPrintPage(int, QPainter& dc)
{
    dc.restore();
}

std::optional<QPageLayout> CDendrixView::GetNewPageLayoutForPage(int, int)
{
    return std::nullopt;
}

bool CDendrixView::IsValidPage(int page)
{
    if (!m_printArea)
        return page == 0;
    return m_picture && page >= 0 && page < PlanPrintPages(*m_printArea, m_printScaling).Pages();
}

} // namespace Dendrix
