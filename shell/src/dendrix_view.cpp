// The graph view: replays the part of the picture's recording that a paint
// exposes, at the zoom; nothing is laid out or rendered again for scrolling
// or zooming. The zoom's commands and mapping are in dendrix_view_zoom.cpp.
#include "shell/dendrix_view.h"

#include "gdiplus_plugin/gdiplus.h"
#include "layout_progress.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <utility>

namespace Dendrix
{

CDendrixView::CDendrixView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("view"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No picture: the viewport shows the window colour (its Base role).
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { PageStepTaken(Qt::Horizontal, action); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { PageStepTaken(Qt::Vertical, action); });
    m_progress = new LayoutProgressPanel(this);
    connect(m_progress, &LayoutProgressPanel::CancelRequested, this,
            &CDendrixView::CancelRequested);
    UpdateScrollBars();
}

CDendrixView::~CDendrixView() = default;

void CDendrixView::ShowLayoutProgress(const QString& name)
{
    m_progress->Start(name);
}

void CDendrixView::HideLayoutProgress()
{
    m_progress->Stop();
}

bool CDendrixView::LayoutProgressShown() const
{
    return m_progress->isVisible();
}

QString CDendrixView::LayoutProgressText() const
{
    return m_progress->Running() ? m_progress->Text() : QString();
}

void CDendrixView::SetMessage(const QString& message)
{
    m_message = message;
    viewport()->update();
}

void CDendrixView::SetScrollSize(int width, int height)
{
    SetExtent(QSize(std::max(width, 0), std::max(height, 0)));
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
}

void CDendrixView::SetExtent(QSize extent)
{
    m_extent = extent;
    m_line = QSize(std::max(m_extent.width() / 100, 1), std::max(m_extent.height() / 100, 1));
    m_page = QSize(std::max(m_extent.width() / 10, 1), std::max(m_extent.height() / 10, 1));
    UpdateScrollBars();
    viewport()->update();
}

QPoint CDendrixView::ScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

QPointF CDendrixView::PictureOrigin() const
{
    if (!m_picture)
        return {};
    const QSize client = viewport()->size();
    const int pw = m_extent.width();
    const int ph = m_extent.height();
    const double x = pw > client.width() ? 0.0 : (client.width() - pw) * 0.5;
    const double y = ph > client.height() ? 0.0 : (client.height() - ph) * 0.5;
    return {x, y};
}

// Each bar spans the extent with the client size as its visible part (the
// slider); the bar is hidden when the extent fits. Qt's page step is that
// visible part, so the tenth-of-the-extent page step is applied when a page
// action is taken (PageStepTaken).
void CDendrixView::UpdateScrollBars()
{
    const QSize client = viewport()->size();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, std::max(m_extent.width() - client.width(), 0));
    v->setRange(0, std::max(m_extent.height() - client.height(), 0));
    h->setPageStep(std::max(client.width(), 1));
    v->setPageStep(std::max(client.height(), 1));
    h->setSingleStep(m_line.width());
    v->setSingleStep(m_line.height());
}

void CDendrixView::PageStepTaken(Qt::Orientation orientation, int action)
{
    QScrollBar* bar = orientation == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
    const int page = orientation == Qt::Horizontal ? m_page.width() : m_page.height();
    if (action == QAbstractSlider::SliderPageStepAdd)
        bar->setSliderPosition(std::min(bar->value() + page, bar->maximum()));
    else if (action == QAbstractSlider::SliderPageStepSub)
        bar->setSliderPosition(std::max(bar->value() - page, bar->minimum()));
}

// Without a picture the extent is the pane's own size: no scroll bars, and
// a message is never scrolled. The bars go first, so that the size taken is
// the pane's without them.
void CDendrixView::FitExtentToPane()
{
    SetExtent(QSize(0, 0));
    SetExtent(viewport()->size());
}

void CDendrixView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (!m_picture)
        FitExtentToPane();
    // New ranges may move the scroll position: that does not let go of a
    // point a zoom is holding in place.
    const bool own = std::exchange(m_ownScroll, true);
    UpdateScrollBars();
    ScrollToAnchor();
    m_ownScroll = own;
}

// The pixels still in view move; only the strip that comes into view is
// painted (and only the operations that reach it are replayed).
void CDendrixView::scrollContentsBy(int dx, int dy)
{
    KeepOrDropAnchor();
    if (m_picture)
        viewport()->scroll(dx, dy);
    else
        viewport()->update();
}

void CDendrixView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    if (!m_picture) {
        if (!m_message.isEmpty()) {
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(viewport()->rect().adjusted(12, 12, -12, -12),
                             Qt::AlignCenter | Qt::TextWordWrap, m_message);
        }
        return;
    }
    // White behind the picture over the whole visible area, so the strip
    // beside a scrolled picture never shows another colour.
    painter.fillRect(event->rect(), Qt::white);
    painter.setTransform(OnDevicePixels(painter, PictureToViewportTransform()));
    m_picture->PlayExposed(painter, QRectF(event->rect()));
    PaintHighlight(painter);
}

// On a screen scaled by a fraction (125 %, 150 %) a widget's pixels need not
// start on a device pixel: the view's own origin in the window, or a scroll
// position, can land a quarter or a half device pixel into one. Drawn there,
// every line of the picture would be smeared over two device pixels. The
// picture is moved by less than a device pixel so that its own origin falls
// on one, and it is drawn as sharp as a replay onto a surface of that
// resolution; at whole ratios the shift is none.
QTransform CDendrixView::OnDevicePixels(const QPainter& painter,
                                        const QTransform& pictureToViewport)
{
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || device.m22() <= 0)
        return pictureToViewport;
    const QPointF origin = device.map(QPointF(pictureToViewport.dx(), pictureToViewport.dy()));
    const QPointF shift(std::round(origin.x()) - origin.x(), std::round(origin.y()) - origin.y());
    return pictureToViewport *
           QTransform::fromTranslate(shift.x() / device.m11(), shift.y() / device.m22());
}

// --- finding ---------------------------------------------------------------

// Scrolls so that the box's centre sits in the middle of the viewport, as
// near as the picture's edges allow, whatever the zoom.
void CDendrixView::CenterOn(const QRectF& box)
{
    ScrollPicturePointTo(box.center(), QRectF(viewport()->rect()).center());
}

void CDendrixView::SetHighlight(const QRectF& box)
{
    m_highlight = box;
    viewport()->update();
}

void CDendrixView::ClearHighlight()
{
    if (!m_highlight)
        return;
    m_highlight.reset();
    viewport()->update();
}

// A rounded frame 3 pixels wide, 4 pixels outside the box, in an orange
// that dot's default black, white and greys never are.
void CDendrixView::PaintHighlight(QPainter& painter) const
{
    if (!m_highlight)
        return;
    constexpr double margin = 4;
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(255, 140, 0), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(
        PictureToViewport(*m_highlight).adjusted(-margin, -margin, margin, margin), 5, 5);
}

} // namespace Dendrix
