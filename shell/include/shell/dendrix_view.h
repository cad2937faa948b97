// The graph view: the selected graph's picture at its own size, scrolling.
#pragma once

#include "shell/print_job.h"

#include <QAbstractScrollArea>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

struct Agraph_s;

namespace Gdiplus
{
class Metafile;
}

namespace Dendrix
{

// Also the print job's pages: page 0 is the picture at its own physical size
// from the top left corner of the printable area.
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
    static std::unique_ptr<Gdiplus::Metafile> RenderPicture(Agraph_s* graph, QString& error);

    // Takes the new picture, or none, in place of the current one.
    void SetPicture(std::unique_ptr<Gdiplus::Metafile> picture);
    const Gdiplus::Metafile* Picture() const { return m_picture.get(); }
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
    void SetScrollSize(int width, int height);
    QSize ScrollSize() const { return m_extent; }
    QSize LineStep() const { return m_line; }
    QSize PageStep() const { return m_page; }
    QPoint ScrollPosition() const;
    // Where the picture's top left corner goes in the whole scrolled area:
    // 0 where it is larger than the pane, centred where it is smaller.
    QPointF PictureOrigin() const;

    // Finding, in the picture's coordinates (pixels of its frame). Where a
    // box of the picture is in the viewport at the current scroll position.
    QRectF PictureToViewport(const QRectF& box) const;
    // Scrolls the box's centre into the middle of the viewport, or as near
    // as the picture's edges allow.
    void CenterOn(const QRectF& box);
    // Frames a box of the picture in orange, over the picture, until
    // ClearHighlight or the next SetPicture.
    void SetHighlight(const QRectF& box);
    void ClearHighlight();
    const std::optional<QRectF>& Highlight() const { return m_highlight; }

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateScrollBars();
    void PageStepTaken(Qt::Orientation orientation, int action);
    void PaintHighlight(QPainter& painter) const;

    std::unique_ptr<Gdiplus::Metafile> m_picture;
    QString m_message;
    std::optional<QRectF> m_highlight;
    class LayoutProgressPanel* m_progress = nullptr;
    QSize m_extent{kFirstWidth, kFirstHeight};
    QSize m_line{kFirstWidth / 100, kFirstHeight / 100};
    QSize m_page{kFirstWidth / 10, kFirstHeight / 10};
};

} // namespace Dendrix
