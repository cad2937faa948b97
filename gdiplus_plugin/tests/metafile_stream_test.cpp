// A metafile's recording as bytes and back: every kind of operation survives
// with the same pixels, and bytes that are not a whole recording are refused.
#include "gdiplus_plugin/gdiplus.h"
#include "pinned_fonts.h"

#include <QDataStream>
#include <QIODevice>
#include <QPainter>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace Gdiplus;

namespace
{

// One of each operation, under a rotation, with a semi-transparent image;
// then a dashed stroke and fills with a linear and a radial gradient.
std::unique_ptr<Metafile> EveryKindOfOperation()
{
    // The recording is made only once the library reports Ok; EXPECT rather than ASSERT lets a
    // failure show while the helper still returns a picture for the caller's own checks.
    EXPECT_EQ(EnsureGdiplus(), Status::Ok);
    // Both sides of the frame have fractional parts, so a frame size rounded on its way through
    // the bytes would fail the FrameWidth and FrameHeight comparisons after Deserialize.
    auto picture = std::make_unique<Metafile>(120.5f, 80.25f);
    Graphics g(picture.get());
    g.SetSmoothingMode(SmoothingMode::AntiAlias);
    g.SetTextRenderingHint(TextRenderingHint::AntiAlias);
    // Prepended before any drawing, the five-degree rotation is part of every operation's
    // transform, so comparing transforms after the round trip compares something other than the
    // identity.
    g.RotateWorldTransform(5, MatrixOrder::Prepend);
    GraphicsPath box;
    const PointF corners[4] = {{5, 5}, {60, 5}, {60, 40}, {5, 40}};
    box.AddPolygon(corners, 4);
    GraphicsPath curve;
    const PointF bezier[4] = {{10, 70}, {40, 20}, {80, 90}, {110, 50}};
    curve.AddBeziers(bezier, 4);
    const SolidBrush fill(0x8033AA55);
    const Pen pen(0xFF102030, 2.5f);
    EXPECT_EQ(g.FillPath(&fill, &box), Status::Ok);
    EXPECT_EQ(g.DrawPath(&pen, &curve), Status::Ok);
    const FontFamily family(QStringLiteral("DejaVu Serif"));
    const Font font(family, 14, FontStyle::BoldItalic, Unit::Pixel);
    const SolidBrush ink(0xFF000000);
    const std::u16string text = u"Zustände 状態";
    // A zero-sized layout rectangle gives only the text's origin at (8, 45); the string mixes an
    // umlaut with CJK characters, so its UTF-16 text must come back whole.
    EXPECT_EQ(g.DrawString(text.data(), int(text.size()), &font, RectF{8, 45, 0, 0},
                           StringFormat::GenericTypographic(), &ink),
              Status::Ok);
    QImage pixels(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            pixels.setPixel(x, y, qRgba(x * 30, y * 50, 200, 40 + x * 30));
    // The 7 by 5 image has an alpha that changes along x (40, 70, ..., 220), so its round trip
    // must keep partial transparency pixel by pixel.
    const Bitmap image(pixels);
    EXPECT_EQ(g.DrawImage(&image, RectF{70, 10, 35, 25}), Status::Ok);
    Pen dashed(0xFF804020, 1.5f);
    // Three lengths is an odd count; the recording holds the pattern twice over (six lengths, as
    // checked for ops[4] below), since a stored odd count is refused by Deserialize.
    const float pattern[3] = {4, 1.5f, 0.5f};
    EXPECT_EQ(dashed.SetDashPattern(pattern, 3), Status::Ok);
    EXPECT_EQ(g.DrawPath(&dashed, &box), Status::Ok);
    LinearGradientBrush linear(PointF{5, 5}, PointF{60, 40}, 0xFFFF0000, 0x800000FF);
    // Stops at 0.299 and 0.3 give an almost sharp step from the first colour to the second at 30
    // percent; with four stops, stops[2] is the first of the second colour.
    const ARGB colors[4] = {0xFFFF0000, 0xFFFF0000, 0x800000FF, 0x800000FF};
    const float positions[4] = {0, 0.299f, 0.3f, 1};
    EXPECT_EQ(linear.SetInterpolationColors(colors, positions, 4), Status::Ok);
    EXPECT_EQ(g.FillPath(&linear, &box), Status::Ok);
    // The radial fill has two centres and two radii, which come back as end and startRadius and
    // are checked on ops[6] below.
    const RadialGradientBrush radial(PointF{40, 25}, 5, PointF{35, 22}, 30, 0xFFFFFF00, 0xFF008000);
    EXPECT_EQ(g.FillPath(&radial, &box), Status::Ok);
    // The nodes a renderer would keep beside the drawing.
    picture->SetGraphCounts(3, 2);
    picture->AppendNode({QStringLiteral("start"), QStringLiteral("Start here"), {5, 5, 55, 35}});
    // An empty label and a box of no size show that empty fields survive the trip too.
    picture->AppendNode({QStringLiteral("Zustände"), QString(), {60.5, 40.25, 0, 0}});
    return picture;
}

// Plays a recording at twice its size onto white, so the 240 by 160 image covers the 120.5 by
// 80.25 frame almost exactly.
QImage Replayed(const Metafile& picture)
{
    QImage image(240, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(2, 2);
    picture.Play(painter);
    // Ending the painter before the return finishes all drawing into the image before it is copied
    // out.
    painter.end();
    return image;
}

TEST(MetafileStream, EveryOperationComesBackWithTheSamePixels)
{
    const auto picture = EveryKindOfOperation();
    // Seven operations, in drawing order: box fill, curve stroke, text, image, dashed stroke,
    // linear fill, radial fill; the indices used below follow this order.
    ASSERT_EQ(picture->Operations().size(), 7u);
    const QByteArray bytes = picture->Serialize();
    const auto back = Metafile::Deserialize(bytes.constData(), std::size_t(bytes.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->FrameWidth(), picture->FrameWidth());
    EXPECT_EQ(back->FrameHeight(), picture->FrameHeight());
    ASSERT_EQ(back->Operations().size(), picture->Operations().size());
    for (std::size_t i = 0; i < back->Operations().size(); ++i) {
        SCOPED_TRACE(i);
        const DrawOp& a = picture->Operations()[i];
        const DrawOp& b = back->Operations()[i];
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_TRUE(a.transform == b.transform);
        EXPECT_EQ(a.color, b.color);
        EXPECT_EQ(a.antialias, b.antialias);
        EXPECT_TRUE(a.path == b.path);
        EXPECT_EQ(a.penWidth, b.penWidth);
        EXPECT_EQ(a.dashStyle, b.dashStyle);
        EXPECT_EQ(a.dashes, b.dashes);
        EXPECT_TRUE(a.gradient == b.gradient);
        EXPECT_TRUE(a.font == b.font);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.origin, b.origin);
        EXPECT_TRUE(a.image == b.image);
        EXPECT_EQ(a.dest, b.dest);
    }
    // What the new fields hold, so that their loss would show.
    const auto& ops = back->Operations();
    // Index 4 is the dashed stroke of the box.
    EXPECT_EQ(ops[4].dashStyle, DashStyle::Custom);
    EXPECT_EQ(ops[4].dashes, std::vector<float>({4, 1.5f, 0.5f, 4, 1.5f, 0.5f}));
    EXPECT_EQ(ops[5].gradient.kind, GradientFill::Kind::Linear);
    EXPECT_EQ(ops[5].gradient.stops.size(), 4u);
    EXPECT_EQ(ops[5].gradient.stops[2].color, 0x800000FFu);
    EXPECT_EQ(ops[6].gradient.kind, GradientFill::Kind::Radial);
    EXPECT_EQ(ops[6].gradient.startRadius, 5);
    EXPECT_EQ(ops[6].gradient.end, QPointF(35, 22));
    EXPECT_EQ(back->Nodes(), picture->Nodes());
    ASSERT_EQ(back->Nodes().size(), 2u);
    EXPECT_EQ(back->Nodes()[0].label, QStringLiteral("Start here"));
    EXPECT_EQ(back->Nodes()[1].bounds, QRectF(60.5, 40.25, 0, 0));
    EXPECT_EQ(back->GraphNodeCount(), 3);
    EXPECT_EQ(back->GraphEdgeCount(), 2);
    // Beyond field equality, both recordings must replay to identical pixels at scale 2.
    const QImage before = Replayed(*picture);
    EXPECT_TRUE(before == Replayed(*back));
    // Something was drawn: the text's and the fill's ink.
    EXPECT_NE(before.pixel(40, 40), qRgb(255, 255, 255));
}

TEST(MetafileStream, BytesThatAreNotAWholeRecordingAreRefused)
{
    const QByteArray bytes = EveryKindOfOperation()->Serialize();
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // Each damaged copy starts from the same serialization, so exactly one thing is wrong in each
    // case.
    QByteArray badMagic = bytes, badVersion = bytes, badKind = bytes, longer = bytes;
    badMagic[0] = 'X';
    // QDataStream writes big-endian, so byte 7 is the low byte of the version word in bytes 4 to
    // 7; 9 replaces the version that Recording writes as 3.
    badVersion[7] = 9;
    // The first operation's kind follows the header (magic, version, two
    // doubles, count).
    badKind[4 + 4 + 8 + 8 + 4 + 3] = 77;
    // A single extra zero byte after a complete recording must be enough for refusal.
    longer.append('\0');
    // "header only" keeps 12 bytes: magic, version and the first half of the frame width.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"header only", bytes.left(12)},
        {"cut in the last operation", bytes.left(bytes.size() - 3)},
        {"bad magic", badMagic},
        {"bad version", badVersion},
        {"unknown operation", badKind},
        {"trailing bytes", longer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must give nullptr, not a partly filled Metafile.
        EXPECT_EQ(Metafile::Deserialize(c.bytes.constData(), std::size_t(c.bytes.size())), nullptr);
    }
}

// A recording written field by field as Serialize lays it out: the header,
// then `operations` operations (`body` writes them), then `nodes` (the
// graph's counts and the node records; none when it writes nothing).
QByteArray Recording(quint32 operations, const std::function<void(QDataStream&)>& body,
                     const std::function<void(QDataStream&)>& nodes)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinning the stream version fixes how QTransform, QPainterPath and QPointF are laid out, so
    // these hand-written bytes stay in step with Serialize.
    out.setVersion(QDataStream::Qt_6_4);
    // Doubles are written as 8 bytes each, which is what the header offsets in the refusal test
    // count on.
    out.setFloatingPointPrecision(QDataStream::DoublePrecision);
    // The header: magic word, format version 3, a 20 by 20 frame, then the operation count given
    // by the caller.
    out << quint32(0x44584d46) << quint32(3) << 20.0 << 20.0 << operations;
    body(out);
    nodes(out);
    return bytes;
}

// No nodes in a graph without any.
void NoNodes(QDataStream& out)
{
    // Graph node count, edge count and record count, all zero: the smallest node part that is
    // accepted.
    out << qint32(0) << qint32(0) << quint32(0);
}

// One operation: the common fields and a square path, then `tail`.
QByteArray OneOperation(DrawOp::Kind kind, const std::function<void(QDataStream&)>& tail)
{
    return Recording(
        1,
        [&](QDataStream& out) {
            QPainterPath square;
            square.addRect(0, 0, 10, 10);
            // The fields common to every operation, in the order the stream holds them: kind,
            // transform, two flags, colour and path; the kind-specific fields come from `tail`.
            out << qint32(kind) << QTransform() << true << false << quint32(0xFF000000)
                << square;
            tail(out);
        },
        NoNodes);
}

// A gradient's fields: kind, points, radii, stops (position, colour).
std::function<void(QDataStream&)> Gradient(qint32 kind, QPointF start, double startRadius,
                                           double endRadius,
                                           std::vector<std::pair<double, quint32>> stops,
                                           quint32 count)
{
    return [=](QDataStream& out) {
        // The end point is always (20, 0); the stop count is written apart from the stops, so a
        // case can claim more stops than it writes.
        out << kind << start << QPointF(20, 0) << startRadius << endRadius << count;
        for (const auto& [position, colour] : stops)
            out << position << colour;
    };
}

// A stroke's fields after its path: width, dash style, count, lengths.
std::function<void(QDataStream&)> Stroke(qint32 style, quint32 count, std::vector<double> lengths)
{
    return [=](QDataStream& out) {
        // The width is always 2; the length count is written apart from the lengths, so cases can
        // claim more or fewer than follow.
        out << 2.0 << style << count;
        for (const double length : lengths)
            out << length;
    };
}

TEST(MetafileStream, GradientAndDashFieldsAreReadStrictly)
{
    // NaN fails any comparison, so only an explicit finiteness check refuses it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<double, quint32>> two = {{0, 0xFFFF0000}, {1, 0xFF0000FF}};
    using Kind = DrawOp::Kind;
    // Every tail is read after a valid square path, so acceptance turns only on the gradient or
    // dash fields; for example "linear with radii" differs from "linear" only in an end radius of
    // 3.
    struct Case
    {
        const char* name;
        Kind kind;
        std::function<void(QDataStream&)> tail;
        bool accepted;
    } cases[] = {
        {"plain fill", Kind::FillPath, [](QDataStream& out) { out << qint32(0); }, true},
        {"linear", Kind::FillPath, Gradient(1, {0, 0}, 0, 0, two, 2), true},
        {"radial", Kind::FillPath, Gradient(2, {5, 0}, 1, 8, two, 2), true},
        {"a sharp step", Kind::FillPath,
         Gradient(1, {0, 0}, 0, 0, {{0, 1}, {0.5, 1}, {0.5, 2}, {1, 2}}, 4), true},
        {"unknown gradient", Kind::FillPath, Gradient(3, {0, 0}, 0, 0, two, 2), false},
        {"no gradient kind", Kind::FillPath, [](QDataStream&) {}, false},
        {"linear with radii", Kind::FillPath, Gradient(1, {0, 0}, 0, 3, two, 2), false},
        {"radial, inner not inside", Kind::FillPath, Gradient(2, {0, 0}, 8, 8, two, 2), false},
        {"point not a number", Kind::FillPath, Gradient(1, {nan, 0}, 0, 0, two, 2), false},
        {"one stop", Kind::FillPath, Gradient(1, {0, 0}, 0, 0, {{0, 1}}, 1), false},
        {"too many stops", Kind::FillPath, Gradient(1, {0, 0}, 0, 0, two, 100000), false},
        {"stops fewer than said", Kind::FillPath, Gradient(1, {0, 0}, 0, 0, two, 3), false},
        {"stops falling", Kind::FillPath,
         Gradient(1, {0, 0}, 0, 0, {{0, 1}, {0.6, 1}, {0.4, 2}, {1, 2}}, 4), false},
        {"not from 0", Kind::FillPath, Gradient(1, {0, 0}, 0, 0, {{0.1, 1}, {1, 2}}, 2), false},
        {"not up to 1", Kind::FillPath, Gradient(1, {0, 0}, 0, 0, {{0, 1}, {0.9, 2}}, 2), false},
        {"solid stroke", Kind::StrokePath, Stroke(0, 0, {}), true},
        {"dashed stroke", Kind::StrokePath, Stroke(5, 2, {3, 3}), true},
        {"no dash style", Kind::StrokePath, [](QDataStream& out) { out << 2.0; }, false},
        {"unknown style", Kind::StrokePath, Stroke(6, 2, {3, 3}), false},
        {"solid with lengths", Kind::StrokePath, Stroke(0, 2, {3, 3}), false},
        {"dashed without lengths", Kind::StrokePath, Stroke(1, 0, {}), false},
        {"odd lengths", Kind::StrokePath, Stroke(5, 3, {3, 3, 3}), false},
        {"a zero length", Kind::StrokePath, Stroke(5, 2, {3, 0}), false},
        {"length not a number", Kind::StrokePath, Stroke(5, 2, {3, nan}), false},
        {"lengths fewer than said", Kind::StrokePath, Stroke(5, 4, {3, 3}), false},
        {"too many lengths", Kind::StrokePath, Stroke(5, 1000000, {3, 3}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is one operation inside an otherwise complete recording with no nodes, so a
        // refusal can come only from the tail's fields or from what follows them.
        const QByteArray bytes = OneOperation(c.kind, c.tail);
        const auto back = Metafile::Deserialize(bytes.constData(), std::size_t(bytes.size()));
        // Only acceptance is compared; a large claimed count with few bytes behind it must be
        // refused without the decoded content being examined.
        EXPECT_EQ(back != nullptr, c.accepted);
    }
}

// The nodes after the operations: counts that cannot be negative, no more
// records than nodes, records whose fields are all there, boxes with finite
// corners and no negative side.
TEST(MetafileStream, NodeRecordsAreReadStrictly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The counts, then `records` records of which `boxes` gives the boxes.
    const auto nodes = [](qint32 graphNodes, qint32 edges, quint32 records,
                          std::vector<QRectF> boxes) {
        return [=](QDataStream& out) {
            out << graphNodes << edges << records;
            for (const QRectF& box : boxes)
                out << QStringLiteral("n") << QStringLiteral("label") << box;
        };
    };
    struct Case
    {
        const char* name;
        std::function<void(QDataStream&)> nodes;
        bool accepted;
    } cases[] = {
        {"none", NoNodes, true},
        {"two", nodes(2, 1, 2, {{0, 0, 10, 5}, {-3, -4, 0, 0}}), true},
        {"no node part", [](QDataStream&) {}, false},
        {"counts only", [](QDataStream& out) { out << qint32(1) << qint32(0); }, false},
        {"negative node count", nodes(-1, 0, 0, {}), false},
        {"negative edge count", nodes(1, -5, 0, {}), false},
        {"records fewer than said", nodes(3, 0, 3, {{0, 0, 1, 1}, {0, 0, 1, 1}}), false},
        {"more records than nodes", nodes(1, 0, 2, {{0, 0, 1, 1}, {0, 0, 1, 1}}), false},
        {"a record cut short",
         [](QDataStream& out) { out << qint32(1) << qint32(0) << quint32(1) << QStringLiteral("n"); },
         false},
        {"negative width", nodes(1, 0, 1, {{0, 0, -1, 1}}), false},
        {"height not a number", nodes(1, 0, 1, {{0, 0, 1, nan}}), false},
        {"corner at infinity", nodes(1, 0, 1, {{inf, 0, 1, 1}}), false},
        {"side at infinity", nodes(1, 0, 1, {{0, 0, inf, 1}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No operations, so the node part follows the header directly and is all that is tested.
        const QByteArray bytes = Recording(0, [](QDataStream&) {}, c.nodes);
        const auto back = Metafile::Deserialize(bytes.constData(), std::size_t(bytes.size()));
        EXPECT_EQ(back != nullptr, c.accepted);
        // The accepted "two" case also checks that a zero-sized box at a negative corner and the
        // graph node count come back as written.
        if (back && std::string(c.name) == "two") {
            ASSERT_EQ(back->Nodes().size(), 2u);
            EXPECT_EQ(back->Nodes()[1].bounds, QRectF(-3, -4, 0, 0));
            EXPECT_EQ(back->GraphNodeCount(), 2);
        }
    }
}

} // namespace
