// The drawing service: transforms, statuses kept with their objects, and
// metafile recording replayed onto a painter.
#include "gdiplus_plugin/gdiplus.h"
#include "pinned_fonts.h"

#include <QGuiApplication>
#include <QPainter>

#include <gtest/gtest.h>

using namespace Gdiplus;

TEST(Gdiplus, StartsWithoutAWindowSystem)
{
    // A second call must also succeed once the application object already exists.
    EXPECT_EQ(EnsureGdiplus(), Status::Ok);
    EXPECT_EQ(EnsureGdiplus(), Status::Ok);
    EXPECT_NE(QGuiApplication::instance(), nullptr);
    // The screen resolution reported is 96 dpi, the value the metafile frame arithmetic assumes.
    EXPECT_EQ(ScreenDpi(), 96);
}

TEST(Graphics, PrependedStepsActOnPointsFirst)
{
    Graphics g;
    // Each prepended step acts on points before the steps already there, so the translation, added
    // last, acts first.
    g.ScaleWorldTransform(2, 2, MatrixOrder::Prepend);
    g.RotateWorldTransform(90, MatrixOrder::Prepend);
    g.TranslateWorldTransform(10, 0, MatrixOrder::Prepend);
    // (1, 0) + (10, 0) = (11, 0); a quarter turn clockwise on a y-down
    // surface gives (0, 11); scaled: (0, 22).
    const QPointF p = g.WorldTransform().map(QPointF(1, 0));
    EXPECT_NEAR(p.x(), 0, 1e-4);
    EXPECT_NEAR(p.y(), 22, 1e-4);
    g.ResetWorldTransform();
    EXPECT_TRUE(g.WorldTransform().isIdentity());
}

TEST(Graphics, FailuresStayWithTheirObjectAndDrawingGoesOn)
{
    struct Case
    {
        const char* name;
        int count;
        Status (GraphicsPath::*add)(const PointF*, int);
    } cases[] = {
        {"polygon of two points", 2, &GraphicsPath::AddPolygon},
        {"beziers of three points", 3, &GraphicsPath::AddBeziers},
        {"beziers of five points", 5, &GraphicsPath::AddBeziers},
        {"lines of no point", 0, &GraphicsPath::AddLines},
    };
    const PointF points[5] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsPath path;
        // Two points make no polygon, Bézier lists need 3n + 1 points (3 and 5 fail, 4 is one
        // segment), and no points make no lines. Four points are accepted by each.
        EXPECT_EQ((path.*c.add)(points, c.count), Status::InvalidParameter);
        EXPECT_EQ(path.LastStatus(), Status::InvalidParameter);
        EXPECT_EQ((path.*c.add)(points, 4), Status::Ok);
        EXPECT_EQ(path.LastStatus(), Status::InvalidParameter); // the last failure stays
    }

    Bitmap bitmap(8, 8);
    Graphics g(&bitmap);
    // A null brush and path are refused, and the Graphics remembers that status.
    EXPECT_EQ(g.FillPath(nullptr, nullptr), Status::InvalidParameter);
    GraphicsPath square;
    const PointF corners[4] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
    square.AddPolygon(corners, 4);
    const SolidBrush red(0xFFFF0000);
    EXPECT_EQ(g.FillPath(&red, &square), Status::Ok);
    // The later success does not clear the earlier failure, yet the fill still reaches the bitmap.
    EXPECT_EQ(g.LastStatus(), Status::InvalidParameter);
    EXPECT_EQ(bitmap.Pixels().pixel(4, 4), 0xFFFF0000u);
}

TEST(Graphics, ASurfaceTooLargeForMemoryFailsQuietly)
{
    // 2^20 by 2^20 pixels at four bytes each would need 4 TiB, so the allocation fails and the
    // bitmap records the failure.
    Bitmap huge(1 << 20, 1 << 20);
    EXPECT_NE(huge.LastStatus(), Status::Ok);
    Graphics g(&huge);
    // The Graphics takes on its surface's failure, and a draw through it then fails instead of
    // drawing.
    EXPECT_NE(g.LastStatus(), Status::Ok);
    GraphicsPath path;
    const PointF corners[3] = {{0, 0}, {8, 0}, {8, 8}};
    path.AddPolygon(corners, 3);
    const SolidBrush brush(0xFF000000);
    EXPECT_NE(g.FillPath(&brush, &path), Status::Ok);
}

TEST(Metafile, ReplaysWhatWasRecordedAtItsOwnSizeOntoAnyPainter)
{
    // Recorded at 20 by 10; the translation shifts the square to x 10 to 20.
    Metafile picture(20, 10);
    {
        Graphics g(&picture);
        g.TranslateWorldTransform(10, 0, MatrixOrder::Prepend);
        GraphicsPath path;
        const PointF corners[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
        path.AddPolygon(corners, 4);
        const SolidBrush blue(0xFF0000FF);
        EXPECT_EQ(g.FillPath(&blue, &path), Status::Ok);
        const Pen pen(0xFF00FF00, 2);
        EXPECT_EQ(g.DrawPath(&pen, &path), Status::Ok);
    }
    // Two operations, the fill and the stroke; the translation is not an operation.
    ASSERT_EQ(picture.Operations().size(), 2u);
    EXPECT_EQ(picture.Width(), 20);

    for (int scale : {1, 3}) {
        SCOPED_TRACE(scale);
        QImage image(20 * scale, 10 * scale, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(scale, scale);
        // Play must leave the painter's own transform as it found it.
        picture.Play(painter);
        EXPECT_TRUE(painter.worldTransform() == QTransform::fromScale(scale, scale));
        painter.end();
        // x 2 lies left of the shifted square and x 15 inside it. x 10 is on the 2-wide stroke of
        // its left edge, where only alpha and green are checked because the edge may blend with
        // the fill.
        EXPECT_EQ(image.pixel(2 * scale, 5 * scale), 0xFFFFFFFFu);
        EXPECT_EQ(image.pixel(15 * scale, 5 * scale), 0xFF0000FFu);
        EXPECT_EQ(image.pixel(10 * scale, 5 * scale) & 0xFF00FF00u, 0xFF00FF00u);
    }
}
