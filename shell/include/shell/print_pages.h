// How a picture goes onto printed pages: at its own size when it fits the
// printable area; else scaled down to fit one page, or at its own size cut
// into overlapping tiles, a page each.
#pragma once

#include <QPageLayout>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace Dendrix
{

enum class PrintScaling {
    // A picture larger than the printable area is scaled down to fit it.
    FitToPage,
    // A picture larger than the printable area keeps its size and is cut
    // into tiles in reading order.
    ActualSizeTiled,
};

// Everything in points on paper (1/72 inch), measured from the printable
// area's top left corner; the picture at its own size is `picture`.
struct PrintPlan
{
    // What the tiles overlap by, and the strip under each tile that names
    // its row and column.
    static constexpr double kOverlap = 18;
    static constexpr double kLabelStrip = 14;

    int rows = 1;
    int columns = 1;
    // Paper points per point of the picture at its own size (1 for a
    // picture that fits, and for tiles).
    double scale = 1;
    // Where the (scaled) picture's top left corner goes on a one-page print.
    QPointF origin;
    // The part of the picture each tile shows, and the distance from one
    // tile's part to the next.
    QSizeF tile;
    QSizeF step;

    int Pages() const { return rows * columns; }
    bool Tiled() const { return Pages() > 1; }
    // Page numbers start at 0, in reading order (rows from the top, each
    // from the left).
    int Row(int page) const { return page / columns; }
    int Column(int page) const { return page % columns; }
    // The part of the picture (its points at its own size) on a tile.
    QRectF TileSource(int page) const;
    // What the strip under a tile says: its row and column.
    QString TileLabel(int page) const;
};

// The plan for a picture of `picture` points on a printable area of `area`
// points. A picture that fits is one page at its own size whatever the
// scaling.
PrintPlan PlanPrint(QSizeF picture, QSizeF area, PrintScaling scaling);

// The largest scale that fits the picture on the printable area (above 1
// when it fits with room to spare).
double FitScale(QSizeF picture, QSizeF area);

// The printable area of `layout` at the least margins its paper allows,
// in points.
QSizeF PrintableArea(QPageLayout layout);

// The orientation whose printable area takes the picture at the larger
// scale; `layout`'s own when both take it alike.
QPageLayout::Orientation BetterOrientation(QSizeF picture, const QPageLayout& layout);

} // namespace Dendrix
