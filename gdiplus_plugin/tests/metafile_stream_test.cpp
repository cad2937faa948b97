// A metafile's recording as bytes and back: every kind of operation survives
// with the same pixels, and bytes that are not a whole recording are refused.
#include "gdiplus_plugin/gdiplus.h"
#include "pinned_fonts.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace Gdiplus;

namespace
{

// One of each operation, under a rotation, with a semi-transparent image.
std::unique_ptr<Metafile> EveryKindOfOperation()
{
    EXPECT_EQ(EnsureGdiplus(), Status::Ok);
    auto picture = std::make_unique<Metafile>(120.5f, 80.25f);
    Graphics g(picture.get());
    g.SetSmoothingMode(SmoothingMode::AntiAlias);
    g.SetTextRenderingHint(TextRenderingHint::AntiAlias);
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
    EXPECT_EQ(g.DrawString(text.data(), int(text.size()), &font, RectF{8, 45, 0, 0},
                           StringFormat::GenericTypographic(), &ink),
              Status::Ok);
    QImage pixels(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            pixels.setPixel(x, y, qRgba(x * 30, y * 50, 200, 40 + x * 30));
    const Bitmap image(pixels);
    EXPECT_EQ(g.DrawImage(&image, RectF{70, 10, 35, 25}), Status::Ok);
    return picture;
}

QImage Replayed(const Metafile& picture)
{
    QImage image(240, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(2, 2);
    picture.Play(painter);
    painter.end();
    return image;
}

TEST(MetafileStream, EveryOperationComesBackWithTheSamePixels)
{
    const auto picture = EveryKindOfOperation();
    ASSERT_EQ(picture->Operations().size(), 4u);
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
        EXPECT_TRUE(a.font == b.font);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.origin, b.origin);
        EXPECT_TRUE(a.image == b.image);
        EXPECT_EQ(a.dest, b.dest);
    }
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
    QByteArray badMagic = bytes, badVersion = bytes, badKind = bytes, longer = bytes;
    badMagic[0] = 'X';
    badVersion[7] = 9;
    // The first operation's kind follows the header (magic, version, two
    // doubles, count).
    badKind[4 + 4 + 8 + 8 + 4 + 3] = 77;
    longer.append('\0');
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
        EXPECT_EQ(Metafile::Deserialize(c.bytes.constData(), std::size_t(c.bytes.size())), nullptr);
    }
}

} // namespace
