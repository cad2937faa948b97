// Pictures in graph nodes: each format shows upright in its node's box in
// raster exports and in the view's metafile; a picture is decoded once per
// user shape; bad files draw nothing and never crash.
#include "dendrix_testing/view_picture.h"
#include "emf_test_support.h"
#include "gdiplus_plugin/image_loader.h"

#include <QImage>

using namespace EmfTest;
using Dendrix::Testing::ViewPicture;

namespace
{

// Red and blue pixels around a point: those above it and those below it.
struct Halves
{
    int redAbove = 0, redBelow = 0, blueAbove = 0, blueBelow = 0;
};

Halves Around(const QImage& image, int cx, int cy, int reach)
{
    Halves h;
    for (int y = cy - reach; y <= cy + reach; ++y)
        for (int x = cx - reach; x <= cx + reach; ++x) {
            if (!image.valid(x, y) || y == cy)
                continue;
            const QRgb p = image.pixel(x, y);
            const bool red = qRed(p) > 190 && qGreen(p) < 90 && qBlue(p) < 90;
            const bool blue = qBlue(p) > 190 && qRed(p) < 90 && qGreen(p) < 90;
            (y < cy ? h.redAbove : h.redBelow) += red;
            (y < cy ? h.blueAbove : h.blueBelow) += blue;
        }
    return h;
}

// A node's centre in the pixels of a picture drawn at `scale` pixels per
// point with Graphviz's 18-point pad, from the layout's "pos" and "bb".
QPoint NodeCentre(Agraph_t* graph, const char* name, double scale)
{
    char* data = nullptr;
    unsigned int length = 0;
    gvRenderData(Dendrix::GraphEngine(), graph, "dot", &data, &length); // writes "pos"
    if (data != nullptr)
        gvFreeRenderData(data);
    double llx = 0, lly = 0, urx = 0, ury = 0, x = 0, y = 0;
    std::sscanf(agget(graph, const_cast<char*>("bb")), "%lf,%lf,%lf,%lf", &llx, &lly, &urx, &ury);
    Agnode_t* node = agnode(graph, const_cast<char*>(name), 0);
    std::sscanf(agget(node, const_cast<char*>("pos")), "%lf,%lf", &x, &y);
    return QPoint(static_cast<int>((x - llx + 18) * scale),
                  static_cast<int>((ury - y + 18) * scale));
}

std::string PictureNode(const char* name, const std::filesystem::path& file)
{
    return std::string(name) +
           " [shape=box label=\"\" width=1 height=1 fixedsize=true "
           "imagescale=true image=\"" +
           file.string() + "\"]\n";
}

std::filesystem::path CopyOfPicture(const TempDir& dir, const char* from, const char* to)
{
    std::filesystem::copy_file(Pictures() / from, dir / to);
    return dir / to;
}

} // namespace

TEST(ImageLoader, EachFormatShowsUprightInItsBoxInRasterAndViewPictures)
{
    const char* names[] = {"png", "jpg", "gif", "bmp"};
    std::string dot = "digraph { rankdir=LR\n";
    for (const char* n : names)
        dot += PictureNode(n, Pictures() / (std::string("upright.") + n));
    dot += "png -> jpg -> gif -> bmp }";
    Dendrix::GraphPtr graph = LaidOut(dot);
    ASSERT_TRUE(graph);

    const std::vector<std::uint8_t> png = Rendered(graph.get(), "png");
    QImage raster;
    ASSERT_TRUE(raster.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
    struct Output
    {
        const char* name;
        QImage image;
        double scale; // pixels per point
    } outputs[] = {{"png export", raster, 96.0 / 72},
                   {"view metafile", ViewPicture(graph.get()), 1}};
    for (const Output& o : outputs) {
        for (const char* n : names) {
            SCOPED_TRACE(std::string(o.name) + ", " + n);
            const QPoint centre = NodeCentre(graph.get(), n, o.scale);
            const int reach = static_cast<int>(30 * o.scale); // inside the 72-point box
            const Halves h = Around(o.image, centre.x(), centre.y(), reach);
            // Red fills the upper half of the box, blue the lower half.
            EXPECT_GT(h.redAbove, reach * reach / 2);
            EXPECT_GT(h.blueBelow, reach * reach / 2);
            EXPECT_LT(h.redBelow, reach * 2);
            EXPECT_LT(h.blueAbove, reach * 2);
        }
    }

    // In EMF files the pictures are drawn into the same boxes.
    for (const char* format : {"emf", "emfplus"}) {
        SCOPED_TRACE(format);
        const EmfFile emf = ParseEmf(Rendered(graph.get(), format));
        EXPECT_TRUE(emf.problems.empty()) << emf.problems.front();
        EXPECT_EQ(PlusCount(emf, 0x401A), 4);
        EXPECT_EQ(emf.counts.count(81) ? emf.counts.at(81) : 0,
                  std::string(format) == "emf" ? 4 : 0);
    }
}

TEST(ImageLoader, APictureOnManyNodesIsDecodedOnce)
{
    TempDir dir;
    const std::filesystem::path file = CopyOfPicture(dir, "upright.png", "shared.png");
    std::string dot = "digraph {\n";
    for (const char* n : {"a", "b", "c", "d", "e"})
        dot += PictureNode(n, file);
    dot += "}";
    Dendrix::GraphPtr graph = LaidOut(dot);
    ASSERT_TRUE(graph);
    const std::uint64_t before = Gdiplus::DecodedImageCount();
    const QImage view = ViewPicture(graph.get());
    EXPECT_FALSE(Rendered(graph.get(), "png").empty());
    EXPECT_FALSE(Rendered(graph.get(), "emf").empty());
    EXPECT_EQ(Gdiplus::DecodedImageCount() - before, 1u);
    const QPoint centre = NodeCentre(graph.get(), "e", 1);
    EXPECT_GT(Around(view, centre.x(), centre.y(), 20).redAbove, 100);
}

TEST(ImageLoader, BadPicturesDrawNothingAndAreNotDecodedAgain)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        std::filesystem::path file;
        unsigned decodes;       // over two renderings
        const char* diagnostic; // part of Graphviz's message, if any
    } cases[] = {
        {"not a picture", CopyOfPicture(dir, "broken.png", "broken.png"), 1, nullptr},
        {"over the pixel budget", CopyOfPicture(dir, "huge.png", "huge.png"), 1, nullptr},
        {"missing", dir / "missing.png", 0, "missing.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dendrix::GraphvizDiagnostics diagnostics;
        Dendrix::GraphPtr graph = LaidOut("digraph { " + PictureNode("n", c.file) + " }");
        ASSERT_TRUE(graph);
        const std::uint64_t before = Gdiplus::DecodedImageCount();
        const std::vector<std::uint8_t> png = Rendered(graph.get(), "png");
        const QImage view = ViewPicture(graph.get());
        EXPECT_EQ(Gdiplus::DecodedImageCount() - before, c.decodes);
        QImage raster;
        ASSERT_TRUE(raster.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
        // The box is drawn, its inside stays white.
        for (const QImage& image : {raster, view}) {
            const QPoint centre(image.width() / 2, image.height() / 2);
            EXPECT_EQ(image.pixel(centre), 0xFFFFFFFFu);
        }
        if (c.diagnostic != nullptr) {
            EXPECT_NE(diagnostics.Text().find(c.diagnostic), std::string::npos)
                << diagnostics.Text();
        }
        const EmfFile emf = ParseEmf(Rendered(graph.get(), "emf"));
        EXPECT_TRUE(emf.problems.empty());
        EXPECT_EQ(PlusCount(emf, 0x401A), 0);
    }
}

// The stream is read from its start wherever Graphviz left the file, and its
// bytes decode as the file's bytes do when handed over directly (as the fuzz
// target hands them).
TEST(ImageLoader, DecodesFromTheStartWhateverTheFilePositionAsFromTheBytes)
{
    struct Case
    {
        const char* file;
        Gdiplus::Status status;
        int width;
    } cases[] = {
        {"upright.gif", Gdiplus::Status::Ok, 40},
        {"upright.jpg", Gdiplus::Status::Ok, 40},
        {"noise.png", Gdiplus::Status::Ok, 300},
        {"broken.png", Gdiplus::Status::UnknownImageFormat, 0},
        {"huge.png", Gdiplus::Status::ValueOverflow, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string name = (Pictures() / c.file).string();
        std::FILE* f = std::fopen(name.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 0, SEEK_END);
        Gdiplus::FileStream stream(name.c_str(), f);
        const std::unique_ptr<Gdiplus::Bitmap> picture = Gdiplus::LoadImageFromStream(stream);
        std::fclose(f);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->LastStatus(), c.status);
        EXPECT_EQ(picture->Width(), c.width);
        if (c.status == Gdiplus::Status::Ok && c.width == 40) {
            EXPECT_GT(qRed(picture->Pixels().pixel(20, 5)), 240);
            EXPECT_GT(qBlue(picture->Pixels().pixel(20, 35)), 240);
        }
        const std::vector<std::uint8_t> raw = ReadBytes(Pictures() / c.file);
        const std::unique_ptr<Gdiplus::Bitmap> fromBytes = Gdiplus::DecodeImage(
            QByteArray(reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(raw.size())));
        ASSERT_TRUE(fromBytes);
        EXPECT_EQ(fromBytes->LastStatus(), c.status);
        EXPECT_EQ(fromBytes->Pixels(), picture->Pixels());
    }
}

// Only the formats Graphviz hands the loader are decoded: a TIFF or WebP
// file, which Qt could read, gives no picture.
TEST(ImageLoader, DecodesOnlyTheFormatsOfNodePictures)
{
    struct Case
    {
        const char* file;
        Gdiplus::Status status;
    } cases[] = {
        {"upright.png", Gdiplus::Status::Ok},
        {"upright.jpg", Gdiplus::Status::Ok},
        {"upright.gif", Gdiplus::Status::Ok},
        {"upright.bmp", Gdiplus::Status::Ok},
        {"upright.tif", Gdiplus::Status::UnknownImageFormat},
        {"upright.webp", Gdiplus::Status::UnknownImageFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path file = Pictures() / c.file;
        ASSERT_FALSE(QImage(QString::fromStdString(file.string())).isNull()) << "Qt reads it";
        const std::vector<std::uint8_t> raw = ReadBytes(file);
        const std::unique_ptr<Gdiplus::Bitmap> picture = Gdiplus::DecodeImage(
            QByteArray(reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(raw.size())));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->LastStatus(), c.status);
        EXPECT_EQ(picture->Width(), c.status == Gdiplus::Status::Ok ? 40 : 0);
    }
}

// The budget is checked before decoding against what the header declares:
// for a GIF, the whole logical screen that Qt decodes onto (a side it gives
// as 0 taken from the frame), not the first frame Qt reports as the
// picture's size.
TEST(ImageLoader, TheBudgetSeesAGifsWholeScreen)
{
    struct Case
    {
        const char* file;
        std::int64_t declared;
        Gdiplus::Status status;
        int width, height;
    } cases[] = {
        {"upright.gif", 40 * 40, Gdiplus::Status::Ok, 40, 40},
        {"screen.gif", 300 * 200, Gdiplus::Status::Ok, 300, 200},
        {"tall_screen.gif", 7 * 5000, Gdiplus::Status::Ok, 7, 5000},
        {"wide_screen.gif", 3000 * 2, Gdiplus::Status::Ok, 3000, 2},
        {"huge_screen.gif", std::int64_t{20000} * 20000, Gdiplus::Status::ValueOverflow, 0, 0},
        {"huge.png", std::int64_t{20000} * 20000, Gdiplus::Status::ValueOverflow, 0, 0},
        {"upright.tif", -1, Gdiplus::Status::UnknownImageFormat, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> raw = ReadBytes(Pictures() / c.file);
        const QByteArray bytes(reinterpret_cast<const char*>(raw.data()),
                               static_cast<qsizetype>(raw.size()));
        EXPECT_EQ(Gdiplus::DeclaredImagePixels(bytes), c.declared);
        const std::unique_ptr<Gdiplus::Bitmap> picture = Gdiplus::DecodeImage(bytes);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->LastStatus(), c.status);
        EXPECT_EQ(picture->Width(), c.width);
        EXPECT_EQ(picture->Height(), c.height);
    }
}
