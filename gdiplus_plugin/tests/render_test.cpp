// The renderer on real graphs: text placed by justification, fill under a
// transparent outline, and the view's metafile job.
#include "dendrix_testing/laid_out.h"
#include "dendrix_testing/view_picture.h"
#include "engine/graph_engine.h"
#include "gdiplus_plugin/plugin.h"
#include "pinned_fonts.h"
#include "../src/plugin_internal.h"

#include <QImage>

#include <gtest/gtest.h>

namespace
{

// The graph drawn through "metafile:gdiplus" and replayed at one pixel per
// point on white.
QImage Drawn(const std::string& dot)
{
    // Laying out can fail and give a null graph; the empty QImage returned then has width 0, so
    // the callers' size or isNull assertions fail instead of reading pixels.
    const Dendrix::GraphPtr graph = Dendrix::Testing::LaidOut(dot);
    return graph ? Dendrix::Testing::ViewPicture(graph.get()) : QImage();
}

// Mean x of the dark pixels inside a rectangle; -1 when there are none.
double InkCentre(const QImage& image, QRect area)
{
    // Only pixels darker than grey 100 count, so anti-aliased fringes barely shift the mean.
    double sum = 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 100) {
                sum += x;
                ++count;
            }
    // Every case's lower bound is at least 18, so a blank area's -1 fails EXPECT_GT.
    return count > 0 ? sum / count : -1;
}

} // namespace

// Width 3 inches is 216 points, so the box spans x 18 to 234 with its middle at 126; a centred
// label's ink must land between 110 and 142, and \l or \r labels must sit near their own edge.
TEST(Renderer, TextIsPlacedByItsJustification)
{
    // A box 216 points wide at (18, 18), text in its middle band.
    struct Case
    {
        const char* label;
        double low, high; // where the ink's centre must fall
    } cases[] = {
        {"Wx\\l", 18, 60},
        {"Wx", 110, 142},
        {"Wx\\r", 192, 234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QImage image = Drawn(std::string("digraph { n [shape=box width=3 height=0.5 "
                                               "fixedsize=true fontname=\"DejaVu Sans\" label=\"") +
                                   c.label + "\"] }");
        // 216 points of box plus dot's 18-point margin on each side, at one pixel per point.
        ASSERT_EQ(image.width(), 216 + 36);
        // x 20 to 231 and y 24 to 47 lie inside the box, so its outline stays out of the mean.
        const double centre = InkCentre(image, QRect(20, 24, 212, 24));
        EXPECT_GT(centre, c.low);
        EXPECT_LT(centre, c.high);
    }
}

// A 2 by 1 inch box is 144 by 72 points at (18, 18), so (90, 54) is its centre.
TEST(Renderer, FillComesFirstAndATransparentOutlineShowsNothing)
{
    const QImage outlined = Drawn("digraph { n [shape=box width=2 height=1 fixedsize=true "
                                  "label=\"\"] }");
    const QImage filled = Drawn("digraph { n [shape=box width=2 height=1 fixedsize=true "
                                "label=\"\" style=filled fillcolor=red color=transparent] }");
    ASSERT_FALSE(outlined.isNull());
    ASSERT_FALSE(filled.isNull());
    // The left edge of the box lies on x = 18, between pixels 17 and 18:
    // grey or black there is outline, red or white is not.
    const auto outline = [](QRgb p) { return qRed(p) < 200 && qGreen(p) < 200; };
    int darkOutline = 0, darkFilled = 0;
    // 60 rows times 2 columns give 120 samples; more than 100 leaves room for anti-aliasing.
    for (int y = 24; y < 84; ++y) {
        for (int x : {17, 18}) {
            darkOutline += outline(outlined.pixel(x, y));
            darkFilled += outline(filled.pixel(x, y));
        }
    }
    EXPECT_GT(darkOutline, 100);
    EXPECT_EQ(darkFilled, 0);
    EXPECT_EQ(filled.pixel(90, 54), 0xFFFF0000u);
    EXPECT_EQ(outlined.pixel(90, 54), 0xFFFFFFFFu);
}

TEST(Renderer, ViewJobFillsTheCallersSlotAndMetafilesCarryNoWhiteBackground)
{
    const Dendrix::GraphPtr graph = Dendrix::Testing::LaidOut("digraph { a }");
    ASSERT_TRUE(graph);
    // A non-null value put in beforehand, so a null slot afterwards can only come from the job
    // itself.
    Gdiplus::Metafile* slot = reinterpret_cast<Gdiplus::Metafile*>(0x1); // overwritten
    ASSERT_EQ(gvRenderContext(Dendrix::GraphEngine(), graph.get(), "metafile:gdiplus", &slot), 0);
    // The job hands the new metafile to the caller; unique_ptr deletes it when the test ends.
    std::unique_ptr<Gdiplus::Metafile> picture(slot);
    ASSERT_TRUE(picture);
    // An ellipse (fill and outline paths) and its label; no background.
    int texts = 0;
    for (const Gdiplus::DrawOp& op : picture->Operations()) {
        texts += op.kind == Gdiplus::DrawOp::Kind::Text;
        // An opaque white operation would be a background painted under the graph.
        EXPECT_NE(op.color, 0xFFFFFFFFu);
    }
    EXPECT_EQ(texts, 1);
    for (const Gdiplus::DrawOp& op : picture->Operations()) {
        if (op.kind == Gdiplus::DrawOp::Kind::Text) {
            EXPECT_EQ(op.text, QStringLiteral("a"));
        }
    }
}

TEST(Renderer, MetafileDeviceWithoutACallerFailsWithoutOutput)
{
    const Dendrix::GraphPtr graph = Dendrix::Testing::LaidOut("digraph { a }");
    ASSERT_TRUE(graph);
    // Created before the render so it gathers the messages the render reports.
    Dendrix::GraphvizDiagnostics diagnostics;
    char* data = nullptr;
    unsigned int length = 0;
    gvRenderData(Dendrix::GraphEngine(), graph.get(), "metafile:gdiplus", &data, &length);
    EXPECT_EQ(length, 0u);
    // Freed only when the render handed back a buffer.
    if (data != nullptr)
        gvFreeRenderData(data);
    EXPECT_TRUE(diagnostics.HadErrors());
    EXPECT_NE(diagnostics.Text().find("caller"), std::string::npos) << diagnostics.Text();
}

TEST(Renderer, BitmapsBeyondTheLimitsShrinkToFitWithAWarning)
{
    struct Case
    {
        const char* name;
        unsigned width, height;
        bool shrinks;
    } cases[] = {
        {"fits", 1000, 800, false},
        {"at the side limit", 32767, 100, false},
        {"empty", 0, 0, false},
        {"wide, as a long chain of nodes", 87608, 1728, true},
        {"tall", 500, 40000, true},
        {"too many pixels, each side allowed", 20000, 20000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Value-initialized so every field but the three set here is zero.
        GVJ_t job{};
        job.width = c.width;
        job.height = c.height;
        // The starting scale, kept so the factor applied can be read back as scale.x divided by
        // 4/3.
        job.scale = {4.0 / 3, 4.0 / 3};
        Dendrix::GraphvizDiagnostics diagnostics;
        Gdiplus::Plugin::FitBitmapSize(&job);
        EXPECT_LE(job.width, 32767u);
        EXPECT_LE(job.height, 32767u);
        EXPECT_LE(double(job.width) * job.height, Gdiplus::Plugin::MaxBitmapPixels);
        EXPECT_FALSE(diagnostics.HadErrors());
        if (!c.shrinks) {
            EXPECT_EQ(job.width, c.width);
            EXPECT_EQ(job.height, c.height);
            EXPECT_DOUBLE_EQ(job.scale.x, 4.0 / 3);
            EXPECT_TRUE(diagnostics.Text().empty()) << diagnostics.Text();
            continue;
        }
        // One factor for both sides and the drawing, no more than needed.
        const double factor = job.scale.x / (4.0 / 3);
        EXPECT_DOUBLE_EQ(job.scale.y, job.scale.x);
        // For the wide case, bringing 87608 down to 32767 takes a factor of about 0.374, giving a
        // height of about 646; the pixel cap can demand more.
        EXPECT_NEAR(job.width, c.width * factor, 1);
        EXPECT_NEAR(job.height, c.height * factor, 1);
        // No more shrinking than needed: either a side is within a pixel of its limit, or one more
        // pixel each way would break the pixel cap.
        EXPECT_TRUE(job.width >= 32766 || job.height >= 32766 ||
                    double(job.width + 1) * (job.height + 1) > Gdiplus::Plugin::MaxBitmapPixels);
        EXPECT_NE(diagnostics.Text().find("Warning: graph is too large for gdiplus-renderer "
                                          "bitmaps. Scaling by"),
                  std::string::npos)
            << diagnostics.Text();
    }
}
