// The view's zoom: the stops, the opening and fitting rules, zooming around
// a point (keys, menu, Ctrl with the wheel), and the one mapping between
// picture coordinates and the viewport that painting and pointing share.
#include "shell/dendrix_view.h"

#include "gdiplus_plugin/gdiplus.h"

#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

namespace Dendrix
{

namespace
{

// Zooms closer than this are the same stop (fit zooms land between stops).
constexpr double kSameZoom = 1e-9;

double StopAbove(double zoom)
{
    for (const double stop : CDendrixView::ZoomStops())
        if (stop > zoom * (1 + kSameZoom))
            return stop;
    return CDendrixView::kMaxZoom;
}

double StopBelow(double zoom)
{
    const std::vector<double>& stops = CDendrixView::ZoomStops();
    for (auto stop = stops.rbegin(); stop != stops.rend(); ++stop)
        if (*stop < zoom * (1 - kSameZoom))
            return *stop;
    return CDendrixView::kMinZoom;
}

double Clamped(double zoom)
{
    if (!std::isfinite(zoom))
        return 1.0;
    return std::clamp(zoom, CDendrixView::kMinZoom, CDendrixView::kMaxZoom);
}

// The picture's extent in viewport pixels at `zoom`.
QSize Zoomed(const Gdiplus::Metafile& picture, double zoom)
{
    return {int(std::lround(double(picture.FrameWidth()) * zoom)),
            int(std::lround(double(picture.FrameHeight()) * zoom))};
}

} // namespace

const std::vector<double>& CDendrixView::ZoomStops()
{
    static const std::vector<double> stops{0.05, 0.075, 0.10, 0.15, 0.20,  0.25, 1.0 / 3,
                                           0.50, 2.0 / 3, 1.0,  1.25, 1.50,  2.0,  2.5,
                                           3.0,  4.0,     5.0,  6.0,  8.0};
    return stops;
}

// The viewport's size once the scroll bars that `extent` needs are shown
// (Qt adds them a moment after the ranges change).
QSize CDendrixView::SettledViewportSize(QSize extent) const
{
    const QSize available = maximumViewportSize();
    const int across = verticalScrollBar()->sizeHint().width();
    const int down = horizontalScrollBar()->sizeHint().height();
    bool horizontal = extent.width() > available.width();
    bool vertical = extent.height() > available.height();
    horizontal = horizontal || (vertical && extent.width() > available.width() - across);
    vertical = vertical || (horizontal && extent.height() > available.height() - down);
    return {available.width() - (vertical ? across : 0),
            available.height() - (horizontal ? down : 0)};
}

const Gdiplus::NodeRecord* CDendrixView::TopNode(const Gdiplus::Metafile& picture)
{
    const Gdiplus::NodeRecord* top = nullptr;
    for (const Gdiplus::NodeRecord& node : picture.Nodes())
        if (top == nullptr || node.bounds.top() < top->bounds.top())
            top = &node;
    return top;
}

void CDendrixView::SetPicture(std::unique_ptr<Gdiplus::Metafile> picture, std::optional<Place> place)
{
    m_picture = std::move(picture);
    m_highlight.reset();
    m_anchor.reset();
    m_wheelRest = 0;
    const double before = m_zoom;
    if (!m_picture) {
        m_zoom = 1.0;
        FitExtentToPane();
        viewport()->update();
    } else if (place) {
        ApplyZoom(place->zoom, place->centre, QRectF(viewport()->rect()).center());
    } else {
        const QSize available = maximumViewportSize();
        const QSize own = Zoomed(*m_picture, 1.0);
        const bool fits = own.width() <= available.width() && own.height() <= available.height();
        const double fit = FitZoom();
        m_zoom = fits || fit < kLeastOpeningFit ? 1.0 : fit;
        const QSize extent = Zoomed(*m_picture, m_zoom);
        SetScrollSize(extent.width(), extent.height());
        // Too large to be fitted: the top of the drawing, around its first
        // node, rather than a corner that may well be empty.
        if (!fits && m_zoom == 1.0)
            if (const Gdiplus::NodeRecord* top = TopNode(*m_picture))
                ScrollPicturePointTo(top->bounds.center(),
                                     QRectF(QPointF(0, 0), SettledViewportSize(extent)).center());
    }
    if (m_zoom != before)
        emit ZoomChanged(m_zoom);
}

CDendrixView::Place CDendrixView::CurrentPlace() const
{
    return {m_zoom, ViewportToPicture(QRectF(viewport()->rect()).center())};
}

double CDendrixView::FitZoom() const
{
    if (!m_picture || !(m_picture->FrameWidth() > 0) || !(m_picture->FrameHeight() > 0))
        return 1.0;
    const QSize available = maximumViewportSize();
    return Clamped(std::min(available.width() / double(m_picture->FrameWidth()),
                            available.height() / double(m_picture->FrameHeight())));
}

void CDendrixView::SetZoom(double zoom, std::optional<QPointF> viewportPoint)
{
    if (!m_picture)
        return;
    const QPointF at = viewportPoint.value_or(QRectF(viewport()->rect()).center());
    ApplyZoom(zoom, ViewportToPicture(at), at);
}

void CDendrixView::ZoomIn()
{
    SetZoom(StopAbove(m_zoom));
}

void CDendrixView::ZoomOut()
{
    SetZoom(StopBelow(m_zoom));
}

void CDendrixView::ZoomActualSize()
{
    SetZoom(1.0);
}

void CDendrixView::ZoomToFit()
{
    SetZoom(FitZoom());
}

void CDendrixView::ApplyZoom(double zoom, QPointF picturePoint, QPointF viewportPoint)
{
    const double before = m_zoom;
    m_zoom = Clamped(zoom);
    SetExtent(Zoomed(*m_picture, m_zoom));
    ScrollPicturePointTo(picturePoint, viewportPoint);
    if (m_zoom != before)
        emit ZoomChanged(m_zoom);
}

void CDendrixView::wheelEvent(QWheelEvent* event)
{
    if (!event->modifiers().testFlag(Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    event->accept();
    if (!m_picture)
        return;
    // A notch is 120; finer wheels send parts of one.
    m_wheelRest += event->angleDelta().y();
    const int notches = m_wheelRest / 120;
    m_wheelRest -= notches * 120;
    double zoom = m_zoom;
    for (int i = 0; i < std::abs(notches); ++i)
        zoom = notches > 0 ? StopAbove(zoom) : StopBelow(zoom);
    if (notches != 0)
        SetZoom(zoom, event->position());
}

// --- mapping -------------------------------------------------------------

QTransform CDendrixView::PictureToViewportTransform() const
{
    const QPointF offset = PictureOrigin() - QPointF(ScrollPosition());
    return QTransform(m_zoom, 0, 0, m_zoom, offset.x(), offset.y());
}

QPointF CDendrixView::PictureToViewport(QPointF point) const
{
    return PictureToViewportTransform().map(point);
}

QRectF CDendrixView::PictureToViewport(const QRectF& rect) const
{
    return PictureToViewportTransform().mapRect(rect);
}

QPointF CDendrixView::ViewportToPicture(QPointF point) const
{
    const QPointF offset = PictureOrigin() - QPointF(ScrollPosition());
    return (point - offset) / m_zoom;
}

QRectF CDendrixView::ViewportToPicture(const QRectF& rect) const
{
    return QRectF(ViewportToPicture(rect.topLeft()), ViewportToPicture(rect.bottomRight()));
}

// The scroll bars a new extent shows or hides change the viewport's size
// only once Qt has laid the view out again: the point is anchored now and
// again on that resize, and let go after the events already queued, or at
// once when anything else scrolls the view.
void CDendrixView::ScrollPicturePointTo(QPointF picturePoint, QPointF viewportPoint)
{
    m_anchor = Anchor{picturePoint, viewportPoint};
    const int generation = ++m_anchorGeneration;
    ScrollToAnchor();
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == m_anchorGeneration)
                m_anchor.reset();
        },
        Qt::QueuedConnection);
}

QPoint CDendrixView::AnchoredPosition() const
{
    const QPointF inArea = m_anchor->picture * m_zoom + PictureOrigin() - m_anchor->viewport;
    const QScrollBar* h = horizontalScrollBar();
    const QScrollBar* v = verticalScrollBar();
    return {std::clamp(int(std::lround(inArea.x())), h->minimum(), h->maximum()),
            std::clamp(int(std::lround(inArea.y())), v->minimum(), v->maximum())};
}

void CDendrixView::ScrollToAnchor()
{
    if (!m_anchor)
        return;
    const QPoint position = AnchoredPosition();
    const bool own = std::exchange(m_ownScroll, true);
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
    m_ownScroll = own;
}

// A scroll that leaves the view where the anchor puts it (as far as the
// ranges allow, which Qt's own layout may have just narrowed) keeps it;
// any other lets go.
void CDendrixView::KeepOrDropAnchor()
{
    if (m_anchor && !m_ownScroll && ScrollPosition() != AnchoredPosition())
        m_anchor.reset();
}

} // namespace Dendrix
