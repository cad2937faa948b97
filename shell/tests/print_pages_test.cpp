// The arithmetic of printed pages: when a picture fits, how much a fitted
// one is scaled and where it goes, how tiles cut one at its own size, and
// which orientation a picture is offered.
#include "shell/print_pages.h"

#include <gtest/gtest.h>

using namespace Dendrix;

namespace
{

const QSizeF kA4Area(595, 842); // points, no margins

struct PlanCase
{
    const char* name;
    QSizeF picture;
    QSizeF area;
    PrintScaling scaling;
    int rows;
    int columns;
    double scale;
};

TEST(PrintPages, PlansPagesForEachSizeAndScaling)
{
    using enum PrintScaling;
    const PlanCase cases[] = {
        {"small fits, fitted", {200, 100}, kA4Area, FitToPage, 1, 1, 1},
        {"small fits, tiled", {200, 100}, kA4Area, ActualSizeTiled, 1, 1, 1},
        {"exactly the area", kA4Area, kA4Area, ActualSizeTiled, 1, 1, 1},
        {"wide, fitted to the width", {2380, 400}, kA4Area, FitToPage, 1, 1, 0.25},
        {"tall, fitted to the height", {300, 1684}, kA4Area, FitToPage, 1, 1, 0.5},
        // Tiles 595 by 828 (the label strip off), stepping 577 by 810.
        {"a point too wide makes two columns", {596, 100}, kA4Area, ActualSizeTiled, 1, 2, 1},
        {"wide, tiled", {2380, 400}, kA4Area, ActualSizeTiled, 1, 5, 1},
        {"tall, tiled", {300, 1684}, kA4Area, ActualSizeTiled, 3, 1, 1},
        {"both ways, tiled", {1200, 1700}, kA4Area, ActualSizeTiled, 3, 3, 1},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintPlan plan = PlanPrint(c.picture, c.area, c.scaling);
        EXPECT_EQ(plan.rows, c.rows);
        EXPECT_EQ(plan.columns, c.columns);
        EXPECT_NEAR(plan.scale, c.scale, 1e-3);
        if (plan.Tiled())
            continue;
        // One page: the picture at the corner when it fits, else centred,
        // touching two opposite sides of the area.
        const QSizeF placed = c.picture * plan.scale;
        EXPECT_LE(placed.width(), c.area.width() + 0.01);
        EXPECT_LE(placed.height(), c.area.height() + 0.01);
        if (plan.scale == 1) {
            EXPECT_EQ(plan.origin, QPointF());
        } else {
            EXPECT_NEAR(plan.origin.x() * 2 + placed.width(), c.area.width(), 0.01);
            EXPECT_NEAR(plan.origin.y() * 2 + placed.height(), c.area.height(), 0.01);
            EXPECT_TRUE(std::abs(placed.width() - c.area.width()) < 0.01 ||
                        std::abs(placed.height() - c.area.height()) < 0.01);
        }
    }
}

// Tiles cover the whole picture, overlap their neighbours by the overlap,
// and one column or row fewer would not cover it.
TEST(PrintPages, TilesCoverThePictureInReadingOrderWithAnOverlap)
{
    const QSizeF picture(1200, 1700);
    const PrintPlan plan = PlanPrint(picture, kA4Area, PrintScaling::ActualSizeTiled);
    ASSERT_EQ(plan.Pages(), 9);
    EXPECT_EQ(plan.tile, QSizeF(595, 842 - PrintPlan::kLabelStrip));
    EXPECT_EQ(plan.step, plan.tile - QSizeF(PrintPlan::kOverlap, PrintPlan::kOverlap));
    QRectF covered;
    for (int page = 0; page < plan.Pages(); ++page)
        covered |= plan.TileSource(page);
    EXPECT_TRUE(covered.contains(QRectF(QPointF(), picture)));
    EXPECT_LT(plan.TileSource(plan.Pages() - 1).left(), picture.width());
    EXPECT_LT(plan.TileSource(plan.Pages() - 1).top(), picture.height());
    EXPECT_LT((plan.columns - 1) * plan.step.width() + PrintPlan::kOverlap, picture.width());

    // Reading order: along the first row, then the next.
    EXPECT_EQ(plan.TileSource(1).topLeft(), QPointF(plan.step.width(), 0));
    EXPECT_EQ(plan.TileSource(3).topLeft(), QPointF(0, plan.step.height()));
    EXPECT_EQ(plan.TileSource(0).intersected(plan.TileSource(1)).width(), PrintPlan::kOverlap);
    EXPECT_EQ(plan.TileLabel(0), QStringLiteral("Row 1 of 3, column 1 of 3"));
    EXPECT_EQ(plan.TileLabel(5), QStringLiteral("Row 2 of 3, column 3 of 3"));
}

// Paper too small for the label strip and the overlap still gets tiles that
// cover the picture, edge to edge; a picture without size is one page.
TEST(PrintPages, TinyPaperAndEmptyPicturesStillPlanSensibly)
{
    const PrintPlan tiny = PlanPrint({100, 100}, {40, 40}, PrintScaling::ActualSizeTiled);
    EXPECT_EQ(tiny.tile, QSizeF(40, 40));
    EXPECT_EQ(tiny.step, QSizeF(40, 40));
    EXPECT_EQ(tiny.Pages(), 9);
    for (PrintScaling scaling : {PrintScaling::FitToPage, PrintScaling::ActualSizeTiled}) {
        const PrintPlan none = PlanPrint({}, kA4Area, scaling);
        EXPECT_EQ(none.Pages(), 1);
        EXPECT_EQ(none.scale, 1);
    }
}

struct OrientationCase
{
    const char* name;
    QSizeF picture;
    QPageLayout::Orientation current;
    QPageLayout::Orientation offered;
};

TEST(PrintPages, OffersTheOrientationThatPrintsTheLargerPicture)
{
    using O = QPageLayout::Orientation;
    const OrientationCase cases[] = {
        {"wide goes landscape", {7864, 1318}, O::Portrait, O::Landscape},
        {"tall goes portrait", {900, 4000}, O::Landscape, O::Portrait},
        {"a square keeps what it has", {2000, 2000}, O::Landscape, O::Landscape},
        {"a square keeps what it has", {2000, 2000}, O::Portrait, O::Portrait},
    };
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE(c.name);
        QPageLayout layout(QPageSize(QPageSize::A4), c.current, QMarginsF(10, 10, 10, 10),
                           QPageLayout::Point, QMarginsF(10, 10, 10, 10));
        EXPECT_EQ(BetterOrientation(c.picture, layout), c.offered);
    }
    // The printable area is taken at the least margins the paper allows.
    const QPageLayout wideMargins(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                  QMarginsF(100, 100, 100, 100), QPageLayout::Point,
                                  QMarginsF(10, 20, 30, 40));
    EXPECT_EQ(PrintableArea(wideMargins), QSizeF(595 - 40, 842 - 60));
}

} // namespace
