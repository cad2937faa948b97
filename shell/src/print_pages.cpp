// The arithmetic of printed pages: a fitted picture's scale and place, and
// the grid of tiles of one printed at its own size.
#include "shell/print_pages.h"

#include <algorithm>
#include <cmath>

namespace Dendrix
{

namespace
{

// A picture within this much of the area still fits: the area's points come
// from millimetres and the picture's from pixels.
constexpr double kSlack = 0.01;

bool Fits(QSizeF picture, QSizeF area)
{
    return picture.width() <= area.width() + kSlack && picture.height() <= area.height() + kSlack;
}

// The tiles along one side: the first covers `tile`, each further one
// `tile - overlap` more.
int TilesAlong(double picture, double tile, double step)
{
    if (picture <= tile + kSlack)
        return 1;
    return 1 + int(std::ceil((picture - tile - kSlack) / step));
}

} // namespace

QRectF PrintPlan::TileSource(int page) const
{
    return QRectF(QPointF(Column(page) * step.width(), Row(page) * step.height()), tile);
}

QString PrintPlan::TileLabel(int page) const
{
    return QStringLiteral("Row %1 of %2, column %3 of %4")
        .arg(Row(page) + 1)
        .arg(rows)
        .arg(Column(page) + 1)
        .arg(columns);
}

double FitScale(QSizeF picture, QSizeF area)
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return 1;
    return std::min(area.width() / picture.width(), area.height() / picture.height());
}

PrintPlan PlanPrint(QSizeF picture, QSizeF area, PrintScaling scaling)
{
    PrintPlan plan;
    plan.tile = area;
    plan.step = area;
    if (Fits(picture, area) || area.isEmpty())
        return plan;
    if (scaling == PrintScaling::FitToPage) {
        plan.scale = FitScale(picture, area);
        const QSizeF scaled = picture * plan.scale;
        plan.origin =
            QPointF((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2);
        return plan;
    }
    // Paper too small for the strip and the overlap keeps the whole area
    // for the picture and lets tiles meet edge to edge.
    const double strip = area.height() > 4 * PrintPlan::kLabelStrip ? PrintPlan::kLabelStrip : 0;
    plan.tile = QSizeF(area.width(), area.height() - strip);
    auto stepOf = [](double tile) {
        return tile > 4 * PrintPlan::kOverlap ? tile - PrintPlan::kOverlap : tile;
    };
    plan.step = QSizeF(stepOf(plan.tile.width()), stepOf(plan.tile.height()));
    plan.columns = TilesAlong(picture.width(), plan.tile.width(), plan.step.width());
    plan.rows = TilesAlong(picture.height(), plan.tile.height(), plan.step.height());
    return plan;
}

QSizeF PrintableArea(QPageLayout layout)
{
    layout.setUnits(QPageLayout::Point);
    layout.setMargins(layout.minimumMargins());
    return layout.paintRect(QPageLayout::Point).size();
}

QPageLayout::Orientation BetterOrientation(QSizeF picture, const QPageLayout& layout)
{
    QPageLayout portrait = layout;
    portrait.setOrientation(QPageLayout::Portrait);
    QPageLayout landscape = layout;
    landscape.setOrientation(QPageLayout::Landscape);
    const double upright = FitScale(picture, PrintableArea(portrait));
    const double turned = FitScale(picture, PrintableArea(landscape));
    if (std::abs(upright - turned) < 1e-9)
        return layout.orientation();
    return turned > upright ? QPageLayout::Landscape : QPageLayout::Portrait;
}

} // namespace Dendrix
