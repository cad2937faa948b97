// The graph view: the selected graph's picture, zoomed and scrolling.
#pragma once

#include "shell/print_job.h"
#include "shell/print_pages.h"

#include <QAbstractScrollArea>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <memory>
#include <optional>
#include <vector>

struct Agraph_s;

namespace Gdiplus
{
class Metafile;
struct NodeRecord;
}

namespace Dendrix
{

// Also the print job's pages (print_pages.h): a picture that fits the
// printable area is page 0 at its own physical size from the area's top left
// corner; a larger one is page 0 scaled down to fit, or its tiles at its own
// size, pages 0 on.
class CDendrixView : public QAbstractScrollArea, public IPrintJobInfo
{
    Q_OBJECT
public:
    // The extent before the first picture.
    static constexpr int kFirstWidth = 2000;
    static constexpr int kFirstHeight = 1000;

    explicit CDendrixView(QWidget* parent = nullptr);
    ~CDendrixView() override;

    // The picture of a laid-out graph through our renderer's metafile
    // output; null when rendering yields none, and `error` then says why.
    // In the in-process library (Dendrix::shell_in_process), for tests and
    // benchmarks; the program lays out in the worker.
    static std::unique_ptr<Gdiplus::Metafile> RenderPicture(Agraph_s* graph, QString& error);

    // The zoom range, and the least fit a new graph opens at (below it, it
    // opens at its own size, around its highest node).
    static constexpr double kMinZoom = 0.05;
    static constexpr double kMaxZoom = 8.0;
    static constexpr double kLeastOpeningFit = 0.25;

    // Where the view stands on a picture: its zoom, and the picture point
    // in the middle of the viewport.
    struct Place
    {
        double zoom = 1.0;
        QPointF centre;
    };

    // Takes the new picture, or none, in place of the current one, with the
    // extent, steps and scroll position that go with it. A new graph's
    // picture opens at its own size when it fits the pane, else fitted to
    // the pane when that is at least kLeastOpeningFit, else at its own size
    // centred on its highest node (from the top left when it has none). With
    // `place`, the picture is shown there instead (the same graph drawn
    // again). Without a picture the extent is the pane's: no scroll bars.
    void SetPicture(std::unique_ptr<Gdiplus::Metafile> picture,
                    std::optional<Place> place = std::nullopt);
    const Gdiplus::Metafile* Picture() const { return m_picture.get(); }
    // The highest node of the drawing, the first of those at one height.
    static const Gdiplus::NodeRecord* TopNode(const Gdiplus::Metafile& picture);
    Place CurrentPlace() const;

    // 1.0 draws the picture at its own size.
    double Zoom() const { return m_zoom; }
    // Sets the zoom (within kMinZoom and kMaxZoom), keeping the picture
    // point under `viewportPoint` (the viewport's centre when not given)
    // where it is, as far as the scroll range allows.
    void SetZoom(double zoom, std::optional<QPointF> viewportPoint = std::nullopt);
    // The next of the zoom stops (ZoomStops) above or below the zoom.
    void ZoomIn();
    void ZoomOut();
    void ZoomActualSize();
    // The largest zoom that shows the whole picture without scrolling.
    void ZoomToFit();
    double FitZoom() const;
    // The stops Zoom In, Zoom Out and the wheel step through.
    static const std::vector<double>& ZoomStops();

    // Picture coordinates (the picture's points at its own size) to the
    // viewport's pixels, and back, at the current zoom, scroll position and
    // centring. Every drawing on the view and every mouse position goes
    // through these.
    QTransform PictureToViewportTransform() const;
    QPointF PictureToViewport(QPointF point) const;
    QRectF PictureToViewport(const QRectF& rect) const;
    QPointF ViewportToPicture(QPointF point) const;
    QRectF ViewportToPicture(const QRectF& rect) const;
    // Scrolls so that the picture point lands on the viewport point, as far
    // as the scroll range allows, also once scroll bars that a zoom just
    // showed or hid have resized the viewport.
    void ScrollPicturePointTo(QPointF picturePoint, QPointF viewportPoint);

    // Says that a layout runs: "Laying out <name>... N s" with a busy bar
    // and a Cancel button, which emits CancelRequested.
    void ShowLayoutProgress(const QString& name);
    void HideLayoutProgress();
    bool LayoutProgressShown() const;
    // The panel's text (empty when no layout runs).
    QString LayoutProgressText() const;

    // A short line shown in place of a picture (why there is none); empty
    // for none.
    void SetMessage(const QString& message);
    const QString& Message() const { return m_message; }

    // Back to the top left; the extent becomes width by height, the line
    // step a hundredth and the page step a tenth of it (at least 1 each).
    // With a picture shown the extent is the zoomed picture's, set by the
    // view itself; this is for the view without one.
    void SetScrollSize(int width, int height);
    QSize ScrollSize() const { return m_extent; }
    QSize LineStep() const { return m_line; }
    QSize PageStep() const { return m_page; }
    QPoint ScrollPosition() const;
    // Where the zoomed picture's top left corner goes in the whole scrolled
    // area: 0 where it is larger than the pane, centred where it is smaller.
    QPointF PictureOrigin() const;

    // Finding, in the picture's coordinates (pixels of its frame).
    // Scrolls the box's centre into the middle of the viewport, or as near
    // as the picture's edges allow.
    void CenterOn(const QRectF& box);
    // Frames a box of the picture in orange, over the picture, until
    // ClearHighlight or the next SetPicture.
    void SetHighlight(const QRectF& box);
    void ClearHighlight();
    const std::optional<QRectF>& Highlight() const { return m_highlight; }

    // How the next print jobs take the picture, its pages counted on
    // `layout`'s printable area (the job's printer should have that layout);
    // returns how many pages that makes, 0 without a picture. Until it is
    // called, the picture is fitted and only page 0 is valid.
    int SetPrintPages(PrintScaling scaling, const QPageLayout& layout);
    // The plan for the picture on a printable area of `area` points (one
    // page without a picture).
    PrintPlan PlanPrintPages(QSizeF area, PrintScaling scaling) const;
    // The picture's size on paper at its own size, in points; empty without
    // a picture.
    QSizeF PrintedSize() const;

    // The print job's callbacks.
    void BeginPrintJob(QPainter& dc) override;
    void EndPrintJob(QPainter& dc, bool aborted) override;
    void PrePrintPage(int page, QPainter& dc) override;
    bool PrintPage(int page, QPainter& dc) override;
    void PostPrintPage(int page, QPainter& dc) override;
    std::optional<QPageLayout> GetNewPageLayoutForPage(int lastPage, int page) override;
    bool IsValidPage(int page) override;

signals:
    void CancelRequested();
    void ZoomChanged(double zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    // Ctrl with the wheel zooms around the pointer, a stop per notch.
    void wheelEvent(QWheelEvent* event) override;

private:
    // The transform a paint draws the picture with: `pictureToViewport`,
    // shifted by less than a device pixel so that the picture's origin falls
    // on a whole device pixel of the painter's surface.
    static QTransform OnDevicePixels(const QPainter& painter, const QTransform& pictureToViewport);
    void UpdateScrollBars();
    void PageStepTaken(Qt::Orientation orientation, int action);
    void PaintHighlight(QPainter& painter) const;
    // The scrolled extent, with its line and page steps and the scroll
    // ranges; the scroll position is left to the caller.
    void SetExtent(QSize extent);
    void FitExtentToPane();
    QSize SettledViewportSize(QSize extent) const;
    void ApplyZoom(double zoom, QPointF picturePoint, QPointF viewportPoint);
    void ScrollToAnchor();
    QPoint AnchoredPosition() const;
    void KeepOrDropAnchor();

    std::unique_ptr<Gdiplus::Metafile> m_picture;
    double m_zoom = 1.0;
    // The picture point a zoom keeps at a viewport point, held until the
    // scroll bars that zoom showed or hid have settled the viewport's size.
    struct Anchor
    {
        QPointF picture, viewport;
    };
    std::optional<Anchor> m_anchor;
    int m_anchorGeneration = 0;
    // Set while the view scrolls itself, which keeps the anchor.
    bool m_ownScroll = false;
    // Wheel turns below a notch (fine-grained wheels), kept until they make one.
    int m_wheelRest = 0;
    QString m_message;
    std::optional<QRectF> m_highlight;
    class LayoutProgressPanel* m_progress = nullptr;
    PrintScaling m_printScaling = PrintScaling::FitToPage;
    std::optional<QSizeF> m_printArea;
    QSize m_extent{kFirstWidth, kFirstHeight};
    QSize m_line{kFirstWidth / 100, kFirstHeight / 100};
    QSize m_page{kFirstWidth / 10, kFirstHeight / 10};
};

} // namespace Dendrix
