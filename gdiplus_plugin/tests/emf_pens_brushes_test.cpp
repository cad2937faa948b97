// Dashed pens and gradient brushes in EMF files, read back by the structural
// reader: the EMF+ pen's line style and dash lengths, the plain EMF pen's
// style and entries, the EMF+ linear and path gradient brush objects (type,
// colours, geometry) and the flat colour plain EMF fills a gradient with.
#include "emf_test_support.h"
#include "gdiplus_plugin/emf_writer.h"

#include <cmath>

using namespace EmfTest;
using namespace Gdiplus;

namespace
{

std::vector<std::vector<std::uint8_t>> Objects(const EmfFile& f, int type)
{
    std::vector<std::vector<std::uint8_t>> found;
    for (const auto& [id, data] : f.objects)
        if (((id >> 8) & 0x7F) == type)
            found.push_back(data);
    return found;
}

std::vector<EmfRecord> Records(const EmfFile& f, std::uint32_t type)
{
    std::vector<EmfRecord> found;
    for (const EmfRecord& r : f.records)
        if (r.type == type)
            found.push_back(r);
    return found;
}

// An EMF+ pen's dash lengths (none for a solid or predefined style).
std::vector<float> PenDashes(const std::vector<std::uint8_t>& pen)
{
    std::vector<float> lengths;
    if ((U32(pen, 8) & 0x100) == 0)
        return lengths;
    for (std::uint32_t i = 0; i < U32(pen, 24); ++i)
        lengths.push_back(F32(pen, 28 + 4 * i));
    return lengths;
}

GraphicsPath Square(float x, float y, float side)
{
    GraphicsPath path;
    const PointF corners[4] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    path.AddPolygon(corners, 4);
    return path;
}

} // namespace

TEST(EmfPensAndBrushes, PensCarryTheirDashStyleInBothHalves)
{
    struct Case
    {
        const char* name;
        DashStyle style;
        std::vector<float> custom;          // pen widths
        std::uint32_t plusFlags;            // EMF+ pen data flags
        std::uint32_t plainStyle;           // the plain pen's style bits
        std::vector<float> written;         // EMF+ dash lengths
        std::vector<std::uint32_t> entries; // plain EMF style entries, sixteenths
    } cases[] = {
        {"solid", DashStyle::Solid, {}, 0, 0, {}, {}},
        {"dash", DashStyle::Dash, {}, 0x20, 1, {}, {}},
        {"dot", DashStyle::Dot, {}, 0x20, 2, {}, {}},
        {"custom", DashStyle::Custom, {3, 3}, 0x120, 7, {3, 3}, {96, 96}},
        {"custom, odd",
         DashStyle::Custom,
         {1, 3, 2},
         0x120,
         7,
         {1, 3, 2, 1, 3, 2},
         {32, 96, 64, 32, 96, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Metafile picture(100, 100);
        {
            Graphics g(&picture);
            Pen pen(0xFF336699, 2);
            if (c.style == DashStyle::Custom)
                ASSERT_EQ(pen.SetDashPattern(c.custom.data(), int(c.custom.size())), Status::Ok);
            else
                ASSERT_EQ(pen.SetDashStyle(c.style), Status::Ok);
            const GraphicsPath square = Square(10, 10, 50);
            ASSERT_EQ(g.DrawPath(&pen, &square), Status::Ok);
        }
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(WriteEmf(picture, EmfType::EmfPlusDual, bytes), Status::Ok);
        const EmfFile f = ParseEmf(bytes);
        ASSERT_TRUE(f.problems.empty()) << f.problems.front();

        const auto pens = Objects(f, 2);
        ASSERT_EQ(pens.size(), 1u);
        const std::vector<std::uint8_t>& pen = pens[0];
        EXPECT_EQ(U32(pen, 8), c.plusFlags);
        EXPECT_EQ(U32(pen, 12), 0u); // world units
        EXPECT_FLOAT_EQ(F32(pen, 16), 2);
        if (c.plusFlags != 0) {
            EXPECT_EQ(U32(pen, 20), static_cast<std::uint32_t>(c.style));
        }
        EXPECT_EQ(PenDashes(pen), c.written);
        // The embedded solid brush ends the pen: its colour last.
        EXPECT_EQ(U32(pen, pen.size() - 4), 0xFF336699u);
        EXPECT_EQ(U32(pen, pen.size() - 12), 0xDBC01002u);

        const auto created = Records(f, 95);
        ASSERT_EQ(created.size(), 1u);
        const std::size_t at = created[0].offset;
        EXPECT_EQ(U32(bytes, at + 28), 0x10000u | 0x200 | 0x2000 | c.plainStyle);
        EXPECT_EQ(U32(bytes, at + 32), 32u); // two units in sixteenths
        EXPECT_EQ(U32(bytes, at + 40), 0x996633u);
        ASSERT_EQ(U32(bytes, at + 48), c.entries.size());
        EXPECT_EQ(created[0].size, 52 + 4 * c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(U32(bytes, at + 52 + 4 * i), c.entries[i]) << "entry " << i;
    }
}

// A linear gradient's brush: GDI+ shades along the x axis of its rectangle
// under its transform. Mapped back into the world, the rectangle's ends and
// preset colours put each colour where the gradient has it, and the
// rectangle reaches past the figure so that GDI+'s repeats stay outside.
TEST(EmfPensAndBrushes, LinearGradientBrushPutsItsColoursWhereTheGradientHasThem)
{
    Metafile picture(200, 200);
    LinearGradientBrush brush(PointF{40, 100}, PointF{140, 50}, 0xFFFF0000, 0xFF0000FF);
    const ARGB colors[4] = {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF};
    const float positions[4] = {0, 0.3f, 0.3f, 1};
    ASSERT_EQ(brush.SetInterpolationColors(colors, positions, 4), Status::Ok);
    {
        Graphics g(&picture);
        const GraphicsPath square = Square(20, 20, 150);
        ASSERT_EQ(g.FillPath(&brush, &square), Status::Ok);
    }
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(WriteEmf(picture, EmfType::EmfPlusDual, bytes), Status::Ok);
    const EmfFile f = ParseEmf(bytes);
    ASSERT_TRUE(f.problems.empty()) << f.problems.front();

    // The fill names the brush in slot 1 rather than a colour.
    const PlusRecord* fill = nullptr;
    for (const PlusRecord& r : f.plus)
        fill = r.type == 0x4014 ? &r : fill;
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->flags & 0x8000, 0);
    EXPECT_EQ(U32(fill->data, 0), 1u);
    const auto brushes = Objects(f, 1);
    ASSERT_EQ(brushes.size(), 1u);
    const std::vector<std::uint8_t>& b = brushes[0];
    EXPECT_EQ(U32(b, 4), 4u);            // linear gradient
    EXPECT_EQ(U32(b, 8), 0x02u | 0x04u); // transform, preset colours
    EXPECT_EQ(U32(b, 32), 0xFFFF0000u);  // start colour
    EXPECT_EQ(U32(b, 36), 0xFF0000FFu);  // end colour
    const float x = F32(b, 16), y = F32(b, 20), w = F32(b, 24), h = F32(b, 28);
    const QTransform toWorld(F32(b, 48), F32(b, 52), F32(b, 56), F32(b, 60), F32(b, 64),
                             F32(b, 68));
    // The brush's x axis runs along the gradient's line.
    const QPointF origin = toWorld.map(QPointF(0, 0));
    EXPECT_NEAR(origin.x(), 40, 1e-3);
    EXPECT_NEAR(origin.y(), 100, 1e-3);
    const QPointF unit = toWorld.map(QPointF(1, 0)) - origin;
    EXPECT_NEAR(unit.x(), 100 / std::hypot(100.0, 50.0), 1e-5);
    EXPECT_NEAR(unit.y(), -50 / std::hypot(100.0, 50.0), 1e-5);
    // The rectangle covers every corner of the figure.
    const QRectF rect(x, y, w, h);
    const QTransform toBrush = toWorld.inverted();
    for (const QPointF corner :
         {QPointF(20, 20), QPointF(170, 20), QPointF(20, 170), QPointF(170, 170)})
        EXPECT_TRUE(rect.contains(toBrush.map(corner)));
    // Each preset colour, mapped back onto the world, where the gradient has it.
    const std::uint32_t count = U32(b, 72);
    ASSERT_GE(count, 4u);
    // Red up to three tenths of the way (held from before the figure), blue
    // from there (held to past it): red, then blue, at the step itself.
    const double length = std::hypot(100.0, 50.0);
    std::vector<std::pair<double, ARGB>> placed;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double along = x + F32(b, 76 + 4 * i) * w; // brush units from the line's start
        placed.emplace_back(along / length, U32(b, 76 + 4 * count + 4 * i));
    }
    EXPECT_LT(placed.front().first, 0);
    EXPECT_GT(placed.back().first, 1);
    int atStep = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const auto [t, colour] = placed[i];
        SCOPED_TRACE(t);
        if (std::abs(t - 0.3) < 1e-4) {
            EXPECT_EQ(colour, atStep == 0 ? 0xFFFF0000u : 0xFF0000FFu);
            ++atStep;
        } else {
            EXPECT_EQ(colour, t < 0.3 ? 0xFFFF0000u : 0xFF0000FFu);
        }
    }
    EXPECT_EQ(atStep, 2);
    EXPECT_EQ(F32(b, 76), 0);
    EXPECT_EQ(F32(b, 76 + 4 * (count - 1)), 1);

    // Plain EMF: one flat colour, the gradient's mean (three tenths red).
    const auto solid = Records(f, 39);
    ASSERT_EQ(solid.size(), 1u);
    const std::uint32_t colourRef = U32(bytes, solid[0].offset + 16);
    EXPECT_NEAR(colourRef & 0xFF, 77, 1);          // red
    EXPECT_NEAR((colourRef >> 16) & 0xFF, 178, 1); // blue
}

// A radial gradient as a path gradient brush: the outer circle's outline as
// boundary with the outer colour, the inner circle's centre as centre point
// with the inner colour, focus scales of the inner radius over the outer;
// preset colours from the boundary inwards.
TEST(EmfPensAndBrushes, RadialGradientBecomesAPathGradientBrush)
{
    struct Case
    {
        const char* name;
        bool weighted;
    } cases[] = {{"two colours", false}, {"a sharp step", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Metafile picture(200, 200);
        RadialGradientBrush brush(PointF{110, 90}, 10, PointF{100, 100}, 40, 0xFFFFFF00,
                                  0x80008000);
        if (c.weighted) {
            const ARGB colors[4] = {0xFFFFFF00, 0xFFFFFF00, 0x80008000, 0x80008000};
            const float positions[4] = {0, 0.4f, 0.4f, 1};
            ASSERT_EQ(brush.SetInterpolationColors(colors, positions, 4), Status::Ok);
        }
        {
            Graphics g(&picture);
            const GraphicsPath square = Square(72, 72, 56);
            ASSERT_EQ(g.FillPath(&brush, &square), Status::Ok);
        }
        for (const EmfType type : {EmfType::EmfPlusOnly, EmfType::EmfPlusDual}) {
            std::vector<std::uint8_t> bytes;
            ASSERT_EQ(WriteEmf(picture, type, bytes), Status::Ok);
            const EmfFile f = ParseEmf(bytes);
            ASSERT_TRUE(f.problems.empty()) << f.problems.front();
            const auto brushes = Objects(f, 1);
            ASSERT_EQ(brushes.size(), 1u);
            const std::vector<std::uint8_t>& b = brushes[0];
            EXPECT_EQ(U32(b, 4), 3u); // path gradient
            EXPECT_EQ(U32(b, 8), 0x40u | (c.weighted ? 0x04u : 0));
            EXPECT_EQ(U32(b, 12), 4u); // clamp
            EXPECT_EQ(U32(b, 16), 0xFFFFFF00u);
            EXPECT_FLOAT_EQ(F32(b, 20), 110);
            EXPECT_FLOAT_EQ(F32(b, 24), 90);
            ASSERT_EQ(U32(b, 28), 1u);
            EXPECT_EQ(U32(b, 32), 0x80008000u);
            const std::uint32_t points = U32(b, 36);
            ASSERT_GE(points, 32u);
            for (std::uint32_t i = 0; i < points; ++i)
                EXPECT_NEAR(std::hypot(F32(b, 40 + 8 * i) - 100.0, F32(b, 44 + 8 * i) - 100.0), 40,
                            1e-3);
            std::size_t at = 40 + 8 * std::size_t{points};
            if (c.weighted) {
                const std::uint32_t count = U32(b, at);
                ASSERT_EQ(count, 4u);
                const float expected[4] = {0, 0.6f, 0.6f, 1};
                for (std::uint32_t i = 0; i < count; ++i)
                    EXPECT_NEAR(F32(b, at + 4 + 4 * i), expected[i], 1e-6);
                EXPECT_EQ(U32(b, at + 4 + 4 * count), 0x80008000u);     // the boundary's
                EXPECT_EQ(U32(b, at + 4 + 8 * count - 4), 0xFFFFFF00u); // the centre's
                at += 4 + 8 * std::size_t{count};
            }
            EXPECT_EQ(U32(b, at), 2u);
            EXPECT_FLOAT_EQ(F32(b, at + 4), 0.25f);
            EXPECT_FLOAT_EQ(F32(b, at + 8), 0.25f);
            EXPECT_EQ(b.size(), at + 12);
        }
    }
}

// Graphs drawn into EMF: dot's dashes (6 points on and off, 2 on and 6 off)
// in pen widths, and a brush of the right kind for each gradient.
TEST(EmfPensAndBrushes, GraphExportsCarryDotsDashesAndGradients)
{
    Dendrix::GraphPtr graph =
        LaidOut("digraph { node [label=\"\"]; a [style=dashed, penwidth=2]; "
                "b [shape=box, style=filled, fillcolor=\"red:blue\"]; "
                "c [style=radial, fillcolor=\"white:green\"]; a -> b [style=dotted]; b -> c }");
    ASSERT_TRUE(graph);
    for (const char* format : {"emf", "emfplus"}) {
        SCOPED_TRACE(format);
        const EmfFile f = ParseEmf(Rendered(graph.get(), format));
        ASSERT_TRUE(f.problems.empty()) << f.problems.front();
        std::vector<std::vector<float>> dashes;
        for (const auto& pen : Objects(f, 2))
            if (!PenDashes(pen).empty())
                dashes.push_back(PenDashes(pen));
        ASSERT_EQ(dashes.size(), 2u);
        EXPECT_EQ(dashes[0], std::vector<float>({3, 3})); // dashed, pen 2
        EXPECT_EQ(dashes[1], std::vector<float>({2, 6})); // dotted, pen 1
        std::vector<std::uint32_t> kinds;
        for (const auto& brush : Objects(f, 1))
            kinds.push_back(U32(brush, 4));
        EXPECT_EQ(kinds, std::vector<std::uint32_t>({4, 3}));
    }
}
