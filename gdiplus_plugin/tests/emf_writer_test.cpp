// The EMF writer read back by a structural reader: record sizes, counts,
// handles and header totals; the EMF+ objects (paths, pens, fonts, pictures
// split into continued records) and what plain EMF carries in dual files.
#include "emf_test_support.h"
#include "gdiplus_plugin/emf_writer.h"

#include <QImage>
#include <cmath>

using namespace EmfTest;
using namespace Gdiplus;

namespace
{

// One operation of every kind, under a rotated and scaled world transform,
// with a picture too large for one EMF+ object record.
std::unique_ptr<Metafile> EveryConstruct()
{
    // The picture is 300 by 200 units; the frame checks of the first test derive from these.
    auto picture = std::make_unique<Metafile>(300, 200);
    Graphics g(picture.get());
    g.SetSmoothingMode(SmoothingMode::HighQuality);
    g.SetTextRenderingHint(TextRenderingHint::AntiAlias);
    GraphicsPath ellipse;
    ellipse.AddEllipse(RectF{10, 10, 80, 40});
    const SolidBrush gold(0xFFFFD700);
    g.FillPath(&gold, &ellipse);
    GraphicsPath triangle;
    const PointF corners[3] = {{100, 10}, {150, 60}, {100, 60}};
    triangle.AddPolygon(corners, 3);
    const Pen thick(0xFF000080, 3);
    g.DrawPath(&thick, &triangle);
    GraphicsPath curve;
    const PointF controls[7] = {{10, 100}, {30, 80},   {50, 120}, {70, 100},
                                {90, 80},  {110, 120}, {130, 100}};
    curve.AddBeziers(controls, 7);
    GraphicsPath line;
    const PointF points[3] = {{10, 150}, {60, 140}, {110, 150}};
    line.AddLines(points, 3);
    // This pen has alpha 0. It is still recorded as an EMF+ stroke but is left out of plain EMF,
    // which is what the dual file's stroke and pen counts expect.
    const Pen invisible(0x00FF0000, 1);
    g.DrawPath(&invisible, &curve);
    g.DrawPath(&thick, &line);
    // Prepended steps act on points first, so the text is scaled by 2, then turned by -90 degrees,
    // then moved to (200, 100).
    g.TranslateWorldTransform(200, 100, MatrixOrder::Prepend);
    g.RotateWorldTransform(-90, MatrixOrder::Prepend);
    g.ScaleWorldTransform(2, 2, MatrixOrder::Prepend);
    const std::unique_ptr<Font> font = Font::FromFace(Font::BaseFace("DejaVu Sans"), 14);
    const std::u16string text = u"Grüße";
    const SolidBrush black(0xFF000000);
    g.DrawString(text.data(), static_cast<int>(text.size()), font.get(), RectF{0, 0, 0, 0},
                 StringFormat::GenericTypographic(), &black);
    // The transform is reset so the picture's destination is recorded untransformed, as 200, 20,
    // 80 wide.
    g.ResetWorldTransform();
    QImage noise(200, 200, QImage::Format_ARGB32);
    // The top half is opaque and the bottom half has alpha 128, which the decoded PNG is checked
    // for. The mixed arithmetic varies the pixels so their encoded size is large enough to need
    // continued records.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            noise.setPixel(x, y,
                           qRgba((x * 7919 + y * 104729) % 251, (x * y) % 253, (x ^ y) & 255,
                                 y < 100 ? 255 : 128));
    const Bitmap bitmap(noise);
    g.DrawImage(&bitmap, RectF{200, 20, 80, 60});
    return picture;
}

// The written bytes together with their parse, so tests can read fields at record offsets as well
// as use the parsed structure.
struct Written
{
    std::vector<std::uint8_t> bytes;
    EmfFile emf;
};

Written Write(const Metafile& picture, EmfType type)
{
    Written w;
    // Each call writes into a fresh vector. A failing status is reported, but the bytes are still
    // parsed.
    EXPECT_EQ(WriteEmf(picture, type, w.bytes), Status::Ok);
    w.emf = ParseEmf(w.bytes);
    return w;
}

// Returns pointers into f.plus, which stay valid only while f lives unchanged.
std::vector<const PlusRecord*> OfType(const EmfFile& f, std::uint16_t type)
{
    std::vector<const PlusRecord*> found;
    for (const PlusRecord& r : f.plus)
        if (r.type == type)
            found.push_back(&r);
    return found;
}

} // namespace

TEST(EmfWriter, BothKindsAreConsistentFilesWithTheSameEmfPlusDrawing)
{
    const std::unique_ptr<Metafile> picture = EveryConstruct();
    // Six operations: one fill, three strokes, the string and the picture. The transforms are not
    // operations.
    ASSERT_EQ(picture->Operations().size(), 6u);
    const Written dual = Write(*picture, EmfType::EmfPlusDual);
    const Written only = Write(*picture, EmfType::EmfPlusOnly);
    struct Case
    {
        const char* name;
        const Written& file;
        std::uint16_t headerFlags;
        std::uint32_t handles;
    } cases[] = {{"dual", dual, 1, 4}, {"EMF+ only", only, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EmfFile& f = c.file.emf;
        // The message is streamed only on failure, so front() is read only when problems is not
        // empty.
        ASSERT_TRUE(f.problems.empty()) << f.problems.front();
        EXPECT_EQ(f.plus.front().flags, c.headerFlags);
        // The first field of the EMF+ header record is expected to be the same in both kinds.
        EXPECT_EQ(U32(f.plus.front().data, 0), 0xDBC01002u);
        EXPECT_EQ(f.handles, c.handles);
        // Frame in hundredths of a millimetre: one pixel per unit at 96 dpi.
        EXPECT_EQ(f.frame[2], std::lround(300 * 2540 / 96.0));
        // Worked numbers: the width gives 300 * 2540 / 96 = 7937.5, rounded to 7938; the height
        // gives 5291.67, rounded to 5292.
        EXPECT_EQ(f.frame[3], std::lround(200 * 2540 / 96.0));
        EXPECT_EQ(OfType(f, 0x4014).size(), 1u); // fill
        EXPECT_EQ(OfType(f, 0x4015).size(), 3u); // strokes, the invisible one too
        EXPECT_EQ(OfType(f, 0x401C).size(), 1u); // text
        EXPECT_EQ(OfType(f, 0x401A).size(), 1u); // picture
    }
    // EMF+ only: nothing but header, comments and end.
    for (const auto& [type, count] : only.emf.counts)
        EXPECT_TRUE(type == 1 || type == 70 || type == 14) << "record type " << type;
    // Dual: the same drawing in plain EMF, minus what is fully transparent.
    const std::map<std::uint32_t, int>& plain = dual.emf.counts;
    // These are plain record types counted during the walk. at() throws when a type never
    // occurred, which fails the test.
    EXPECT_EQ(plain.at(62), 1); // fill path
    // Two, not three, because the transparent curve gets no plain stroke.
    EXPECT_EQ(plain.at(64), 2); // stroke path
    EXPECT_EQ(plain.at(84), 1); // text
    EXPECT_EQ(plain.at(81), 1); // picture
    EXPECT_EQ(plain.at(39), 1); // brush
    // Two pens for the same reason: the thick pen is created for the triangle and the line, and
    // the invisible pen is omitted.
    EXPECT_EQ(plain.at(95), 2); // pens
    EXPECT_EQ(plain.at(82), 1); // font
    EXPECT_EQ(plain.at(61), 2); // the ellipse and the triangle are closed figures
}

TEST(EmfWriter, ObjectsCarryTheDrawingsGeometryColoursAndText)
{
    const std::unique_ptr<Metafile> picture = EveryConstruct();
    const EmfFile f = Write(*picture, EmfType::EmfPlusOnly).emf;
    ASSERT_TRUE(f.problems.empty()) << f.problems.front();
    std::vector<const std::vector<std::uint8_t>*> paths, pens, fonts, images;
    for (const auto& [id, data] : f.objects) {
        // Object keys hold the object type in bits 8 to 14, and the branches sort each object by
        // that type into one of the four lists.
        const int type = (id >> 8) & 0x7F;
        if (type == 3)
            paths.push_back(&data);
        else if (type == 2)
            pens.push_back(&data);
        else if (type == 6)
            fonts.push_back(&data);
        else if (type == 5)
            images.push_back(&data);
    }
    // Four path objects in drawing order: ellipse, triangle, curve, polyline.
    ASSERT_EQ(paths.size(), 4u);
    // The ellipse: one closed figure of a start and four Bézier segments.
    const std::vector<std::uint8_t>& ellipse = *paths[0];
    // Path data has a 12-byte head with the point count at 4, then 8 bytes per point, then one
    // type byte per point. The count 13 is one start point plus 4 * 3 Bézier points.
    ASSERT_EQ(U32(ellipse, 4), 13u);
    // The first type byte, at 12 + 13 * 8 = 116, starts the figure. The thirteenth, at 128, is a
    // Bézier point with the closing bit 0x80 set.
    EXPECT_EQ(ellipse[12 + 13 * 8], 0);
    EXPECT_EQ(ellipse[12 + 13 * 8 + 12], 0x83);
    // The triangle: three points, the last closing it.
    EXPECT_EQ(U32(*paths[1], 4), 3u);
    // This is the type of the third point, after a 12-byte head and 24 bytes of points: a line
    // point with the closing bit.
    EXPECT_EQ((*paths[1])[12 + 3 * 8 + 2], 0x81);
    // The open polyline is not closed.
    EXPECT_EQ((*paths[3])[12 + 3 * 8 + 2], 0x01);
    // Pens: world units, their width, their colour with its alpha.
    ASSERT_EQ(pens.size(), 3u);
    // pens[0] is the triangle's thick pen and pens[1] the invisible one. Offsets 12, 16 and 28
    // hold the unit, the width as a float, and the ARGB colour.
    EXPECT_EQ(U32(*pens[0], 12), 0u);
    EXPECT_FLOAT_EQ(F32(*pens[0], 16), 3.0f);
    EXPECT_EQ(U32(*pens[0], 28), 0xFF000080u);
    EXPECT_EQ(U32(*pens[1], 28), 0x00FF0000u);
    // The font: 14 pixels of DejaVu Sans.
    ASSERT_EQ(fonts.size(), 1u);
    // Font data holds the em size as a float at 4, the unit at 8, the style flags at 12, the
    // family length in UTF-16 units at 20, and the name from 24.
    EXPECT_FLOAT_EQ(F32(*fonts[0], 4), 14.0f);
    EXPECT_EQ(U32(*fonts[0], 8), 2u);
    std::u16string family;
    for (std::uint32_t i = 0; i < U32(*fonts[0], 20); ++i)
        family += static_cast<char16_t>(U16(*fonts[0], 24 + 2 * i));
    EXPECT_EQ(family, u"DejaVu Sans");
    // DrawString data holds the character count at 8 and the UTF-16 characters from 28, after the
    // brush, format, count and the 16-byte layout rectangle.
    const PlusRecord& text = *OfType(f, 0x401C).front();
    std::u16string drawn;
    for (std::uint32_t i = 0; i < U32(text.data, 8); ++i)
        drawn += static_cast<char16_t>(U16(text.data, 28 + 2 * i));
    EXPECT_EQ(drawn, u"Grüße");
    // The text's world transform: turned a quarter and doubled.
    const PlusRecord* turn = nullptr;
    for (const PlusRecord& r : f.plus) {
        if (r.type == 0x402A)
            turn = turn == nullptr ? &r : turn;
    }
    ASSERT_NE(turn, nullptr);
    // The first world-transform record must already hold the whole composed matrix: m11 is 0,
    // |m12| is 2 (cosine and sine of -90 degrees times the scale of 2), and the x offset 200 sits
    // at 16.
    EXPECT_NEAR(F32(turn->data, 0), 0, 1e-5);
    EXPECT_NEAR(std::fabs(F32(turn->data, 4)), 2, 1e-5);
    EXPECT_FLOAT_EQ(F32(turn->data, 16), 200);
    // The picture came in continued records and is a PNG of the same pixels.
    ASSERT_EQ(images.size(), 1u);
    int continued = 0;
    for (const PlusRecord& r : f.plus)
        continued += r.type == 0x4008 && (r.flags & 0x8000) != 0;
    // A 200 by 200 PNG of varied pixels does not fit one object record, so more than one continued
    // part is expected.
    EXPECT_GT(continued, 1);
    QImage decoded;
    // In the reassembled image object, 28 bytes precede the PNG stream.
    ASSERT_TRUE(decoded.loadFromData(images[0]->data() + 28,
                                     static_cast<int>(images[0]->size() - 28), "PNG"));
    EXPECT_EQ(decoded.size(), QSize(200, 200));
    // Row 150 lies in the half drawn at alpha 128, so this checks that the PNG kept the alpha.
    EXPECT_EQ(qAlpha(decoded.pixel(5, 150)), 128);
    const PlusRecord& draw = *OfType(f, 0x401A).front();
    // DrawImage data holds the source unit at 4, the source rectangle from 8 (width 200 at 16),
    // and the destination from 24 (x 200, y 20, width 80).
    EXPECT_EQ(U32(draw.data, 4), 2u); // source in pixels
    EXPECT_FLOAT_EQ(F32(draw.data, 16), 200);
    EXPECT_FLOAT_EQ(F32(draw.data, 24), 200);
    EXPECT_FLOAT_EQ(F32(draw.data, 28), 20);
    EXPECT_FLOAT_EQ(F32(draw.data, 32), 80);
}

TEST(EmfWriter, GraphExportsDrawNoBackgroundUnlessTheGraphAsksForOne)
{
    struct Case
    {
        const char* name;
        const char* dot;
        bool background;
    } cases[] = {
        {"no bgcolor", "digraph { a -> b }", false},
        {"white", "digraph { bgcolor=white a -> b }", false},
        {"yellow", "digraph { bgcolor=yellow a -> b }", true},
    };
    for (const Case& c : cases) {
        for (const char* format : {"emf", "emfplus"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + format);
            // LaidOut parses and lays out the dot text; a null pointer means it failed.
            Dendrix::GraphPtr graph = LaidOut(c.dot);
            ASSERT_TRUE(graph);
            // Created before the render and asked afterwards whether errors were reported.
            Dendrix::GraphvizDiagnostics diagnostics;
            const EmfFile f = ParseEmf(Rendered(graph.get(), format));
            EXPECT_FALSE(diagnostics.HadErrors()) << diagnostics.Text();
            ASSERT_TRUE(f.problems.empty()) << f.problems.front();
            const std::vector<const PlusRecord*> fills = OfType(f, 0x4014);
            // A background, when drawn, is the first fill, in opaque yellow. White counts as no
            // background, as the second case expects.
            const bool yellowFirst = !fills.empty() && U32(fills.front()->data, 0) == 0xFFFFFF00u;
            EXPECT_EQ(yellowFirst, c.background);
            // Two ellipses with their labels and an edge with its arrowhead.
            EXPECT_EQ(OfType(f, 0x401C).size(), 2u);
            // At least four strokes: two node outlines, the edge and its arrowhead.
            EXPECT_GE(OfType(f, 0x4015).size(), 4u);
        }
    }
}

TEST(EmfWriter, AnEmptyDrawingIsStillAWholeFile)
{
    // Even at zero by zero, the writer must produce the header, the EMF+ header and both end
    // records without problems.
    const Metafile empty(0, 0);
    const EmfFile f = Write(empty, EmfType::EmfPlusDual).emf;
    EXPECT_TRUE(f.problems.empty()) << f.problems.front();
    EXPECT_EQ(f.frame[2], 0);
    std::vector<std::uint8_t> out{1, 2, 3};
    // The extra argument 0 is refused, and out is cleared even though it held bytes before.
    EXPECT_EQ(WriteEmf(empty, EmfType::EmfPlusOnly, out, 0), Status::InvalidParameter);
    EXPECT_TRUE(out.empty());
}

TEST(EmfWriter, FontRecordsCarryFamilyWeightSlantAndDecorations)
{
    struct Case
    {
        const char* what;
        const char* family;
        int weight;
        bool italic, underline, strikeOut;
        std::int32_t plusStyle; // EMF+ FontStyle flags
    } cases[] = {
        {"regular", "DejaVu Sans", QFont::Normal, false, false, false, 0},
        {"light", "DejaVu Serif", QFont::Light, false, false, false, 0},
        {"bold", "Liberation Sans", QFont::Bold, false, false, false, 1},
        {"black italic", "DejaVu Sans", QFont::Black, true, false, false, 1 | 2},
        {"underline", "Liberation Mono", QFont::Normal, false, true, false, 4},
        {"strike-through", "DejaVu Sans", QFont::Normal, false, false, true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFont face = Font::BaseFace(QString::fromUtf8(c.family));
        face.setWeight(static_cast<QFont::Weight>(c.weight));
        face.setItalic(c.italic);
        face.setUnderline(c.underline);
        face.setStrikeOut(c.strikeOut);
        const std::unique_ptr<Font> font = Font::FromFace(face, 20);
        Metafile picture(100, 40);
        {
            Graphics g(&picture);
            const std::u16string text = u"Label";
            const SolidBrush black(0xFF000000);
            ASSERT_EQ(g.DrawString(text.data(), static_cast<int>(text.size()), font.get(),
                                   RectF{0, 0, 0, 0}, StringFormat::GenericTypographic(),
                                   &black),
                      Status::Ok);
        }
        const Written w = Write(picture, EmfType::EmfPlusDual);
        EXPECT_TRUE(w.emf.problems.empty());

        // EMF+: the font object's style flags and family name.
        const std::vector<std::uint8_t>* plusFont = nullptr;
        // If there were several font objects the last would win; the picture draws one string, so
        // one is expected.
        for (const auto& [key, data] : w.emf.objects)
            if (key >> 8 == 6)
                plusFont = &data;
        ASSERT_NE(plusFont, nullptr);
        // Style flags sit at 12: bold 1, italic 2, underline 4, strike-out 8, combined as in the
        // cases. Black counts as bold and light does not.
        EXPECT_EQ(static_cast<std::int32_t>(U32(*plusFont, 12)), c.plusStyle);
        const std::uint32_t length = U32(*plusFont, 20);
        std::u16string family;
        for (std::uint32_t i = 0; i < length; ++i)
            family += static_cast<char16_t>(U16(*plusFont, 24 + 2 * i));
        EXPECT_EQ(QString::fromStdU16String(family).toStdString(), c.family);

        // Plain EMF: the logical font's weight, italic, underline and strike-out.
        const EmfRecord* logFont = nullptr;
        // The last EMR_EXTCREATEFONTINDIRECTW record carries the logical font.
        for (const EmfRecord& r : w.emf.records)
            if (r.type == 82) // EMR_EXTCREATEFONTINDIRECTW
                logFont = &r;
        ASSERT_NE(logFont, nullptr);
        // The logical font starts at 12, after type, size and handle index. The weight is at 28,
        // the italic, underline and strike-out bytes at 32 to 34, and the face name from 40. The
        // weight is compared with the QFont value unchanged.
        EXPECT_EQ(static_cast<int>(U32(w.bytes, logFont->offset + 28)), c.weight);
        EXPECT_EQ(w.bytes[logFont->offset + 32], c.italic ? 1 : 0);
        EXPECT_EQ(w.bytes[logFont->offset + 33], c.underline ? 1 : 0);
        EXPECT_EQ(w.bytes[logFont->offset + 34], c.strikeOut ? 1 : 0);
        // Only the first UTF-16 unit of the face name is compared, against the family's first
        // letter.
        EXPECT_EQ(U16(w.bytes, logFont->offset + 40), c.family[0]);
    }
}
