// Pens with dash styles and gradient brushes: what they accept, and what
// they draw on a bitmap (dash lengths, corners, thin lines, gradient
// colours at known places).
#include "gdiplus_plugin/gdiplus.h"

#include <QPainter>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace Gdiplus;

namespace
{

std::vector<float> Pattern(const Pen& pen)
{
    std::vector<float> lengths(static_cast<std::size_t>(pen.GetDashPatternCount()));
    EXPECT_EQ(pen.GetDashPattern(lengths.data(), static_cast<int>(lengths.size())), Status::Ok);
    return lengths;
}

// Replays one recorded figure on white at `scale` and returns the picture.
QImage Drawn(const std::function<void(Graphics&)>& draw, QSize size, qreal scale = 1)
{
    Metafile picture(size.width(), size.height());
    {
        Graphics g(&picture);
        g.SetSmoothingMode(SmoothingMode::AntiAlias);
        draw(g);
    }
    QImage image(size * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(scale, scale);
    picture.Play(painter);
    return image;
}

// Runs of ink (any) and paper along row `y` from x = 0, in pixels.
std::vector<int> Runs(const QImage& image, int y)
{
    std::vector<int> runs;
    bool inked = qGray(image.pixel(0, y)) < 200;
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
        if ((qGray(image.pixel(x, y)) < 200) != inked) {
            runs.push_back(inked ? run : -run);
            run = 0;
            inked = !inked;
        }
        ++run;
    }
    runs.push_back(inked ? run : -run);
    return runs;
}

} // namespace

TEST(Pen, DashStylesGiveGdiplusPatternsAndBadPatternsAreRefused)
{
    EXPECT_EQ(EnsureGdiplus(), Status::Ok);
    struct Style
    {
        DashStyle style;
        std::vector<float> lengths;
    } styles[] = {
        {DashStyle::Solid, {}},
        {DashStyle::Dash, {3, 1}},
        {DashStyle::Dot, {1, 1}},
        {DashStyle::DashDot, {3, 1, 1, 1}},
        {DashStyle::DashDotDot, {3, 1, 1, 1, 1, 1}},
    };
    for (const Style& s : styles) {
        SCOPED_TRACE(static_cast<int>(s.style));
        Pen pen(0xFF000000, 2);
        EXPECT_EQ(pen.SetDashStyle(s.style), Status::Ok);
        EXPECT_EQ(pen.GetDashStyle(), s.style);
        EXPECT_EQ(Pattern(pen), s.lengths);
    }

    Pen pen(0xFF000000, 2);
    EXPECT_EQ(pen.SetDashStyle(DashStyle::Custom), Status::InvalidParameter);
    EXPECT_EQ(pen.GetDashStyle(), DashStyle::Solid);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> tooMany(MaxDashCount + 1, 1.0f);
    struct Bad
    {
        const char* name;
        std::vector<float> lengths;
    } bad[] = {
        {"none", {}},          {"a zero", {3, 0}},
        {"negative", {3, -1}}, {"not a number", {nan, 1}},
        {"too many", tooMany},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(pen.SetDashPattern(b.lengths.data(), static_cast<int>(b.lengths.size())),
                  Status::InvalidParameter);
        EXPECT_EQ(pen.GetDashStyle(), DashStyle::Solid);
    }
    const float custom[3] = {5, 2, 1};
    EXPECT_EQ(pen.SetDashPattern(custom, 3), Status::Ok);
    EXPECT_EQ(pen.GetDashStyle(), DashStyle::Custom);
    EXPECT_EQ(Pattern(pen), std::vector<float>({5, 2, 1}));
    float small[2];
    EXPECT_EQ(pen.GetDashPattern(small, 2), Status::InvalidParameter);
    // Back to a predefined style and to the custom pattern again.
    EXPECT_EQ(pen.SetDashStyle(DashStyle::Dot), Status::Ok);
    EXPECT_EQ(pen.SetDashStyle(DashStyle::Custom), Status::Ok);
    EXPECT_EQ(Pattern(pen), std::vector<float>({5, 2, 1}));
}

// Dashes are as long as asked on the device, for wide and thin pens alike
// (Qt's own dashes grow for a line under a pixel wide), at any scale; an odd
// pattern goes round twice.
TEST(Pen, DashesKeepTheirLengthsOnThinLinesAndAtAnyScale)
{
    struct Case
    {
        const char* name;
        float width;
        std::vector<float> pattern; // pen widths
        qreal scale;
        std::vector<int> runs; // pixels from x = 0: ink positive, paper negative
    } cases[] = {
        {"wide pen", 2, {3, 1}, 1, {6, -2, 6, -2, 6}},
        {"thin pen", 0.5f, {12, 4}, 1, {6, -2, 6, -2, 6}},
        {"drawn at half size", 2, {6, 2}, 0.5, {6, -2, 6, -2, 6}},
        {"odd pattern", 2, {3, 1, 2}, 1, {6, -2, 4, -6, 2, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = Drawn(
            [&](Graphics& g) {
                Pen pen(0xFF000000, c.width);
                ASSERT_EQ(pen.SetDashPattern(c.pattern.data(), int(c.pattern.size())), Status::Ok);
                GraphicsPath line;
                const float y = float(20.5 / c.scale);
                const PointF ends[2] = {{0, y}, {float(200 / c.scale), y}};
                line.AddLines(ends, 2);
                g.DrawPath(&pen, &line);
            },
            QSize(int(200 / c.scale), int(40 / c.scale)), c.scale);
        std::vector<int> runs = Runs(image, 20);
        runs.resize(std::min(runs.size(), c.runs.size()));
        EXPECT_EQ(runs, c.runs);
    }
}

// A dash that starts or ends at a corner is joined there, as in cairo: the
// corner's outer square is inked.
TEST(Pen, DashesThatMeetACornerAreJoined)
{
    // A square of side 60 from its top left corner, clockwise, pen 4 wide,
    // dashes and gaps of 20: the first and third sides are dash, gap, dash
    // (a dash ends at the corner after them), the others gap, dash, gap (a
    // dash starts at the corner after them, the first one included).
    const QImage image = Drawn(
        [](Graphics& g) {
            Pen pen(0xFF000000, 4);
            const float pattern[2] = {5, 5};
            pen.SetDashPattern(pattern, 2);
            GraphicsPath square;
            const PointF corners[4] = {{10, 10}, {70, 10}, {70, 70}, {10, 70}};
            square.AddPolygon(corners, 4);
            g.DrawPath(&pen, &square);
        },
        QSize(80, 80));
    for (const QPoint outer : {QPoint(8, 8), QPoint(71, 8), QPoint(71, 71), QPoint(8, 71)}) {
        SCOPED_TRACE(QString("%1,%2").arg(outer.x()).arg(outer.y()).toStdString());
        EXPECT_LT(qGray(image.pixel(outer)), 64);
    }
    for (const QPoint gap : {QPoint(40, 10), QPoint(70, 20), QPoint(40, 70), QPoint(10, 60)})
        EXPECT_EQ(image.pixel(gap), qRgb(255, 255, 255));
}

TEST(Brushes, GradientColoursAreCheckedAndABadBrushDrawsNothing)
{
    LinearGradientBrush brush(PointF{0, 0}, PointF{10, 0}, 0xFFFF0000, 0xFF0000FF);
    EXPECT_EQ(brush.GetType(), BrushType::LinearGradient);
    ARGB ends[2];
    EXPECT_EQ(brush.GetLinearColors(ends), Status::Ok);
    EXPECT_EQ(ends[1], 0xFF0000FFu);
    const ARGB colors[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    struct Case
    {
        const char* name;
        std::vector<float> positions;
        Status status;
    } cases[] = {
        {"rising", {0, 0.5f, 1}, Status::Ok},
        {"not up to 1", {0, 0.5f, 0.5f}, Status::InvalidParameter},
        {"not from 0", {0.1f, 0.5f, 1}, Status::InvalidParameter},
        {"falling", {0, 0.7f, 0.5f}, Status::InvalidParameter},
        {"one colour", {0}, Status::InvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinearGradientBrush b(PointF{0, 0}, PointF{10, 0}, 0xFFFF0000, 0xFF0000FF);
        EXPECT_EQ(b.SetInterpolationColors(colors, c.positions.data(), int(c.positions.size())),
                  c.status);
        EXPECT_EQ(b.GetInterpolationColorCount(), c.status == Status::Ok ? 3 : 2);
    }
    const float steps[4] = {0, 0.5f, 0.5f, 1};
    const ARGB stepColors[4] = {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF};
    EXPECT_EQ(brush.SetInterpolationColors(stepColors, steps, 4), Status::Ok);

    const LinearGradientBrush nowhere(PointF{5, 5}, PointF{5, 5}, 0xFFFF0000, 0xFF0000FF);
    const RadialGradientBrush inverted(PointF{5, 5}, 6, PointF{5, 5}, 3, 0xFFFF0000, 0xFF0000FF);
    for (const Brush* bad :
         {static_cast<const Brush*>(&nowhere), static_cast<const Brush*>(&inverted)}) {
        EXPECT_EQ(bad->LastStatus(), Status::InvalidParameter);
        Metafile picture(10, 10);
        Graphics g(&picture);
        GraphicsPath square;
        const PointF corners[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
        square.AddPolygon(corners, 4);
        EXPECT_EQ(g.FillPath(bad, &square), Status::InvalidParameter);
        EXPECT_TRUE(picture.Operations().empty());
    }
}

// Colours where the geometry puts them: along the line and padded beyond
// it, a sharp step, the inner circle's colour inside it, the outer one's on
// and past the outer circle.
TEST(Brushes, GradientsShadeWhereTheirGeometrySays)
{
    const auto near = [](QRgb pixel, QRgb expected) {
        return std::abs(qRed(pixel) - qRed(expected)) <= 4 &&
               std::abs(qGreen(pixel) - qGreen(expected)) <= 4 &&
               std::abs(qBlue(pixel) - qBlue(expected)) <= 4;
    };
    const auto fill = [](const Brush& brush) {
        return [&brush](Graphics& g) {
            GraphicsPath all;
            const PointF corners[4] = {{0, 0}, {200, 0}, {200, 100}, {0, 100}};
            all.AddPolygon(corners, 4);
            EXPECT_EQ(g.FillPath(&brush, &all), Status::Ok);
        };
    };
    const LinearGradientBrush linear(PointF{50, 0}, PointF{150, 0}, 0xFFFF0000, 0xFF0000FF);
    LinearGradientBrush stepped(PointF{0, 0}, PointF{200, 0}, 0xFFFF0000, 0xFF0000FF);
    const float steps[4] = {0, 0.3f, 0.3f, 1};
    const ARGB stepColors[4] = {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF};
    ASSERT_EQ(stepped.SetInterpolationColors(stepColors, steps, 4), Status::Ok);
    // Inner circle round (120, 50) of radius 10, outer round (100, 50) of 50.
    const RadialGradientBrush radial(PointF{120, 50}, 10, PointF{100, 50}, 50, 0xFFFFFF00,
                                     0xFF008000);
    struct Probe
    {
        const char* name;
        const Brush& brush;
        QPoint at;
        QRgb colour;
    } probes[] = {
        {"before the line", linear, {20, 50}, qRgb(255, 0, 0)},
        {"a quarter along", linear, {75, 50}, qRgb(191, 0, 64)},
        {"past the line", linear, {180, 50}, qRgb(0, 0, 255)},
        {"before the step", stepped, {58, 50}, qRgb(255, 0, 0)},
        {"after the step", stepped, {61, 50}, qRgb(0, 0, 255)},
        {"inside the inner circle", radial, {120, 50}, qRgb(255, 255, 0)},
        {"outside the outer circle", radial, {5, 5}, qRgb(0, 128, 0)},
        {"halfway out, left", radial, {80, 50}, qRgb(128, 192, 0)},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        const QImage image = Drawn(fill(p.brush), QSize(200, 100));
        const QRgb pixel = image.pixel(p.at);
        EXPECT_TRUE(near(pixel, p.colour))
            << qRed(pixel) << " " << qGreen(pixel) << " " << qBlue(pixel);
    }
}
