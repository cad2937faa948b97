// The print job's page loop and the view's printed page, on Qt's PDF
// printer (no print server needed); the PDFs are read back with poppler.
#include "dendrix_testing/laid_out.h"
#include "dendrix_testing/scratch.h"
#include "gdiplus_plugin/gdiplus.h"
#include "print_test_support.h"
#include "shell/dendrix_view.h"
#include "shell/print_job.h"
#include "shell_test_support.h"

#include <QPainter>
#include <QPrinter>
#include <fstream>
#include <set>
#include <vector>

using namespace Dendrix;
using Dendrix::Testing::TempDir;

namespace
{

// Records every callback; pages listed in `invalid` are not valid, and
// `failAt` makes PrintPage fail on that page.
class RecordingPages : public IPrintJobInfo
{
public:
    // Pages listed here make IsValidPage answer false, so a test can choose the page at which the
    // loop stops.
    std::set<int> invalid;
    // At -1 no page matches, so PrintPage always succeeds unless a test sets a page here.
    int failAt = -1;
    // Any other page gets nullopt, so only page 1 can change the layout.
    std::optional<QPageLayout> layoutFrom; // handed out for page 1
    // Every callback appends one entry: "valid N", "begin", "pre N", "print N", "post N", then
    // "end" or "end aborted". The tests compare the whole sequence, so both order and count are
    // checked.
    std::vector<std::string> calls;

    void BeginPrintJob(QPainter&) override { calls.push_back("begin"); }
    void EndPrintJob(QPainter&, bool aborted) override
    {
        calls.push_back(aborted ? "end aborted" : "end");
    }
    void PrePrintPage(int page, QPainter& dc) override
    {
        calls.push_back("pre " + std::to_string(page));
        // Paired with the restore in PostPrintPage. Every expected sequence has "post N" after
        // "print N", even when that print fails, so the save and restore stay balanced.
        dc.save();
    }
    bool PrintPage(int page, QPainter& dc) override
    {
        calls.push_back("print " + std::to_string(page));
        if (page == failAt)
            return false;
        // Puts ink on each page, so the PDF that is read back has a real drawn page for every
        // print that succeeds.
        dc.fillRect(QRect(0, 0, 600, 600), Qt::red);
        return true;
    }
    void PostPrintPage(int page, QPainter& dc) override
    {
        calls.push_back("post " + std::to_string(page));
        dc.restore();
    }
    std::optional<QPageLayout> GetNewPageLayoutForPage(int, int page) override
    {
        // The first argument is ignored; only the page number decides.
        return page == 1 ? layoutFrom : std::nullopt;
    }
    bool IsValidPage(int page) override
    {
        // The query is recorded before it is answered, so a rejected page still shows up, as
        // "valid 2" does before "end" in the invalid-page case.
        calls.push_back("valid " + std::to_string(page));
        return invalid.count(page) == 0;
    }
};

// Writes an A4 portrait PDF at high resolution to `file`. Callers may still change the
// orientation, margins or page size before printing.
std::unique_ptr<QPrinter> PdfPrinter(const std::filesystem::path& file)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString(file.string()));
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    return printer;
}

using Calls = std::vector<std::string>;

// `first` and `last` are the range given to StartPrintJob. `calls` is the expected record. `pages`
// is the PDF's expected page count, where 0 means the job never started and no file is written.
struct LoopCase
{
    const char* name;
    int first;
    int last;
    std::set<int> invalid;
    int failAt;
    Calls calls;
    int pages; // in the written PDF
};

TEST(PrintJob, RunsTheCallbacksInOrderAndStopsWhereTheyTellIt)
{
    // With first 1 and last 0 the range is empty, so not even a validity query is made. An invalid
    // page 0 gets only its query and no "begin", so the first page is checked before the document
    // is opened.
    const LoopCase cases[] = {
        {"one page", 0, 0, {}, -1, {"valid 0", "begin", "pre 0", "print 0", "post 0", "end"}, 1},
        {"three pages",
         0,
         2,
         {},
         -1,
         {"valid 0", "begin", "pre 0", "print 0", "post 0", "valid 1", "pre 1", "print 1", "post 1",
          "valid 2", "pre 2", "print 2", "post 2", "end"},
         3},
        {"stops at the first invalid page",
         0,
         3,
         {2},
         -1,
         {"valid 0", "begin", "pre 0", "print 0", "post 0", "valid 1", "pre 1", "print 1", "post 1",
          "valid 2", "end"},
         2},
        {"an invalid first page opens nothing", 0, 0, {0}, -1, {"valid 0"}, 0},
        {"no pages at all", 1, 0, {}, -1, {}, 0},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory and printer for each case, so a PDF left by one case cannot satisfy
        // the next.
        const TempDir dir("dendrix-printjob");
        const auto pdf = dir / "out.pdf";
        auto printer = PdfPrinter(pdf);
        RecordingPages pages;
        pages.invalid = c.invalid;
        pages.failAt = c.failAt;
        const PrintJobOutcome outcome = StartPrintJob(*printer, pages, "loop", c.first, c.last);
        EXPECT_EQ(pages.calls, c.calls);
        if (c.pages == 0) {
            EXPECT_EQ(outcome, PrintJobOutcome::NotStarted);
            // NotStarted must leave no file behind, not even an empty PDF.
            EXPECT_FALSE(std::filesystem::exists(pdf));
        } else {
            EXPECT_EQ(outcome, PrintJobOutcome::Printed);
            // Counts pages in the file written, not callbacks: three pages printed means three PDF
            // pages.
            EXPECT_EQ(PrintTest::ReadPdf(pdf).pages, c.pages);
        }
    }
}

// A page that cannot be drawn abandons the document. Whether the engine can
// withdraw what it has begun is its own affair; the outcome must say which.
TEST(PrintJob, AFailedPageEndsTheJobAndSaysWhetherItWasWithdrawn)
{
    const TempDir dir("dendrix-printjob");
    const auto pdf = dir / "out.pdf";
    auto printer = PdfPrinter(pdf);
    RecordingPages pages;
    // Page 1 fails in the range 0 to 2, so page 2 is never asked about, and the job ends aborted
    // straight after "post 1".
    pages.failAt = 1;
    const PrintJobOutcome outcome = StartPrintJob(*printer, pages, "fails", 0, 2);
    EXPECT_EQ(pages.calls, (Calls{"valid 0", "begin", "pre 0", "print 0", "post 0", "valid 1",
                                  "pre 1", "print 1", "post 1", "end aborted"}));
    ASSERT_TRUE(outcome == PrintJobOutcome::Withdrawn || outcome == PrintJobOutcome::Incomplete);
    if (outcome == PrintJobOutcome::Withdrawn)
        EXPECT_FALSE(std::filesystem::exists(pdf));
    else
        EXPECT_EQ(PrintTest::ReadPdf(pdf).pages, 2);
}

TEST(PrintJob, APrinterThatCannotOpenTheDocumentPrintsNothing)
{
    const TempDir dir("dendrix-printjob");
    // The folder is never created, so the printer cannot open its file. Validity is still asked
    // first, but "begin" never comes.
    const auto pdf = dir / "missing-folder" / "out.pdf";
    auto printer = PdfPrinter(pdf);
    RecordingPages pages;
    EXPECT_EQ(StartPrintJob(*printer, pages, "nowhere", 0, 0), PrintJobOutcome::NotStarted);
    EXPECT_EQ(pages.calls, Calls{"valid 0"});
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

TEST(PrintJob, ALayoutHandedOutForAPageAppliesFromThatPageOn)
{
    const TempDir dir("dendrix-printjob");
    const auto pdf = dir / "out.pdf";
    auto printer = PdfPrinter(pdf);
    RecordingPages pages;
    // Landscape with no margins is handed out for page 1; page 0 keeps PdfPrinter's portrait.
    pages.layoutFrom = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF());
    ASSERT_EQ(StartPrintJob(*printer, pages, "turns", 0, 1), PrintJobOutcome::Printed);
    const std::vector<QSizeF> sizes = PrintTest::PageSizes(pdf);
    ASSERT_EQ(sizes.size(), 2u);
    // Page 0 stays portrait (narrower than tall) and page 1 turns landscape (wider than tall).
    EXPECT_LT(sizes[0].width(), sizes[0].height());
    EXPECT_GT(sizes[1].width(), sizes[1].height());
}

// --- the view's page ---------------------------------------------------------

class ViewPage : public ::testing::Test
{
protected:
    void Show(const char* dot)
    {
        // Lays out the DOT text. The rendered picture's size on paper is taken before the picture
        // is moved into the view, which then owns it.
        Dendrix::GraphPtr graph = Dendrix::Testing::LaidOut(dot);
        ASSERT_TRUE(graph);
        QString error;
        auto picture = CDendrixView::RenderPicture(graph.get(), error);
        ASSERT_TRUE(picture) << error.toStdString();
        onPaper = PrintTest::OnPaper(*picture);
        view.SetPicture(std::move(picture));
    }

    void ShowFile(const char* path)
    {
        std::ifstream file(path);
        ASSERT_TRUE(file) << path;
        // Reads the whole file into one string, from the iterator to end of stream.
        const std::string dot((std::istreambuf_iterator<char>(file)), {});
        Show(dot.c_str());
    }

    // The view is handed to StartPrintJob directly, as the page source whose callbacks the job
    // loop runs.
    CDendrixView view;
    // Size in points of the picture last given to Show; the placement and tiling checks are
    // computed from it.
    QSizeF onPaper;
};

// Wider than A4 across, a few points high.
const char* const kWideRedGraph =
    "digraph widered { bgcolor=red; n [shape=box, width=20, height=1]; }";

struct PlacementCase
{
    const char* name;
    const char* dot;
    QMarginsF marginsMm;
    QPageLayout::Orientation orientation;
};

// Rendered at 72 dpi, one pixel of the page is one point. A picture that
// fits is drawn from the printable corner at its own size; a larger one is
// scaled down to the largest that fits, keeping its proportions, centred.
TEST_F(ViewPage, DrawsAFittingPictureAtItsSizeAndFitsALargerOneCentredOnThePage)
{
    const PlacementCase cases[] = {
        {"small, no margins", PrintTest::kSmallRedGraph, {}, QPageLayout::Portrait},
        {"small, margins", PrintTest::kSmallRedGraph, {20, 15, 10, 30}, QPageLayout::Portrait},
        {"small, landscape", PrintTest::kSmallRedGraph, {20, 15, 10, 30}, QPageLayout::Landscape},
        {"large, no margins", PrintTest::kLargeRedGraph, {}, QPageLayout::Portrait},
        {"large, margins", PrintTest::kLargeRedGraph, {20, 15, 10, 30}, QPageLayout::Landscape},
        {"wide, no margins", kWideRedGraph, {}, QPageLayout::Portrait},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        Show(c.dot);
        const TempDir dir("dendrix-viewpage");
        const auto pdf = dir / "page.pdf";
        auto printer = PdfPrinter(pdf);
        printer->setPageOrientation(c.orientation);
        printer->setPageMargins(c.marginsMm, QPageLayout::Millimeter);
        ASSERT_EQ(StartPrintJob(*printer, view, "view", 0, 0), PrintJobOutcome::Printed);

        const PrintTest::PdfFacts facts = PrintTest::ReadPdf(pdf);
        EXPECT_EQ(facts.pages, 1);
        // The whole sheet. The PDF's page size must match it within a point, in the orientation
        // the case chose.
        const QRectF paper = printer->pageLayout().fullRectPoints();
        EXPECT_NEAR(facts.width, paper.width(), 1.0);
        EXPECT_NEAR(facts.height, paper.height(), 1.0);
        // Zero images means the picture was written as vector drawing.
        EXPECT_EQ(PrintTest::ImageCount(pdf), 0) << "the picture went out as a bitmap";

        const QRectF area = printer->pageLayout().paintRectPoints();
        // For example, a 1190 by 400 point picture on portrait A4 with no margins (595 by 842)
        // gets scale min(1, 0.5, 2.105) = 0.5. It is drawn 595 by 200 with its corner at (0, 321).
        const double scale =
            std::min({1.0, area.width() / onPaper.width(), area.height() / onPaper.height()});
        const QSizeF size = onPaper * scale;
        QPointF corner = area.topLeft();
        // Only a scaled picture is centred; one that fits stays at the printable area's top-left
        // corner.
        if (scale < 1)
            corner += QPointF(area.width() - size.width(), area.height() - size.height()) / 2;
        PrintTest::ExpectRedFrameAt(pdf, QRectF(corner, size));
    }
}

// Each tile is a page of the picture at its own size: laid side by side at
// the plan's steps, the tiles cut from the printed pages make the picture as
// it prints on one page of its own size. Each says its row and column.
TEST_F(ViewPage, TilesJoinedMakeThePictureAndEachSaysWhereItGoes)
{
    ShowFile(DENDRIX_DEMO_GRAPHS "/Build pipeline.gv");
    const TempDir dir("dendrix-viewtiles");

    // The picture alone on a page of its own size: what the tiles must make.
    const auto whole = dir / "whole.pdf";
    {
        auto printer = PdfPrinter(whole);
        // A page a little larger than the picture: page sizes are whole points.
        printer->setPageSize(
            QPageSize(onPaper + QSizeF(2, 2), QPageSize::Point, {}, QPageSize::ExactMatch));
        printer->setPageMargins({}, QPageLayout::Point);
        // The count SetPrintPages returns must be 1, which shows the picture fits this page
        // untiled, so the page can serve as the reference.
        ASSERT_EQ(view.SetPrintPages(PrintScaling::ActualSizeTiled, printer->pageLayout()), 1);
        ASSERT_EQ(StartPrintJob(*printer, view, "whole", 0, 0), PrintJobOutcome::Printed);
    }
    // At 72 dpi one pixel is one point, the unit of the plan's tile and step.
    const std::vector<QImage> reference = PrintTest::RenderPages(whole, 72);
    ASSERT_EQ(reference.size(), 1u);

    const auto tiles = dir / "tiles.pdf";
    auto printer = PdfPrinter(tiles);
    printer->setPageMargins({10, 10, 10, 10}, QPageLayout::Millimeter);
    const int pages = view.SetPrintPages(PrintScaling::ActualSizeTiled, printer->pageLayout());
    const QRectF area = printer->pageLayout().paintRectPoints();
    // Planned for the same paint-rect size SetPrintPages was given, so its columns, tile and step
    // describe the pages actually printed.
    const PrintPlan plan = view.PlanPrintPages(area.size(), PrintScaling::ActualSizeTiled);
    ASSERT_GT(plan.columns, 1) << "the graph fits across the page; the test needs a wider one";
    ASSERT_EQ(pages, plan.Pages());
    // Valid pages run from 0 to pages - 1 and no further.
    EXPECT_TRUE(view.IsValidPage(pages - 1));
    EXPECT_FALSE(view.IsValidPage(pages));
    ASSERT_EQ(StartPrintJob(*printer, view, "tiles", 0, pages - 1), PrintJobOutcome::Printed);
    EXPECT_EQ(PrintTest::ReadPdf(tiles).pages, pages);
    EXPECT_EQ(PrintTest::ImageCount(tiles), 0) << "the tiles went out as bitmaps";

    const std::vector<QImage> printed = PrintTest::RenderPages(tiles, 72);
    ASSERT_EQ(int(printed.size()), pages);
    // Each page's tile is cut at the printable corner and placed at column and row multiples of
    // the step, on a canvas the size of the reference.
    const QImage joined = PrintTest::JoinTiles(printed, plan.columns, area.topLeft(), plan.tile,
                                               plan.step, reference[0].size());
    const PrintTest::Comparison same = PrintTest::Compare(joined, reference[0], 60);
    // The ink check stops two blank images from passing as equal.
    EXPECT_GT(same.ink, 0.02) << "the joined tiles are blank";
    EXPECT_LT(same.differing, 0.002);

    // Tiles shifted by a point (a tiler off by the overlap) no longer match.
    const QImage shifted = PrintTest::JoinTiles(printed, plan.columns, area.topLeft(), plan.tile,
                                                plan.step + QSizeF(3, 0), reference[0].size());
    // The same threshold the aligned join passes must fail here, so the comparison is sensitive to
    // a misplaced step.
    EXPECT_GT(PrintTest::Compare(shifted, reference[0], 60).differing, 0.002);

    // Only the first and last pages are checked. Labels count from 1, so page 0 reads "Row 1 of R,
    // column 1 of C".
    for (int page : {0, pages - 1}) {
        const std::string expected = "Row " + std::to_string(plan.Row(page) + 1) + " of " +
                                     std::to_string(plan.rows) + ", column " +
                                     std::to_string(plan.Column(page) + 1) + " of " +
                                     std::to_string(plan.columns);
        // PageText numbers pages from 1, hence page + 1.
        EXPECT_NE(PrintTest::PageText(tiles, page + 1).find(expected), std::string::npos)
            << "page " << page + 1;
    }
}

TEST_F(ViewPage, OnlyPageZeroIsValidAndNoPictureMeansNoPage)
{
    // With no picture shown, page 0 is still valid until SetPrintPages finds nothing to print.
    EXPECT_TRUE(view.IsValidPage(0));
    EXPECT_FALSE(view.IsValidPage(1));
    EXPECT_FALSE(view.IsValidPage(-1));
    EXPECT_FALSE(view.GetNewPageLayoutForPage(-1, 0).has_value());
    const QPageLayout a4(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF());
    // Without a picture the plan yields no pages, and from then on page 0 is invalid too.
    EXPECT_EQ(view.SetPrintPages(PrintScaling::ActualSizeTiled, a4), 0);
    EXPECT_FALSE(view.IsValidPage(0));

    QImage image(100, 100, QImage::Format_ARGB32);
    QPainter dc(&image);
    // PrintPage fails rather than drawing an empty page.
    EXPECT_FALSE(view.PrintPage(0, dc));
}

// The callbacks leave the painter as they found it.
TEST_F(ViewPage, PrePostPrintPageRestoreThePaintersState)
{
    Show(PrintTest::kSmallRedGraph);
    QImage image(400, 400, QImage::Format_ARGB32);
    QPainter dc(&image);
    // A non-identity transform, so a missed restore or a reset to identity both show up.
    dc.translate(7, 9);
    const QTransform before = dc.transform();
    view.PrePrintPage(0, dc);
    EXPECT_TRUE(view.PrintPage(0, dc));
    view.PostPrintPage(0, dc);
    EXPECT_EQ(dc.transform(), before);
    // Any clip PrintPage sets must be gone after PostPrintPage.
    EXPECT_FALSE(dc.hasClipping());
}

} // namespace
