// A graph far larger than the paper printed through the frame to the CUPS
// PDF queue: fitted on one page in the orientation that prints it larger,
// or at its own size across pages whose tiles make the picture again, and
// the preview showing the pages that print. The graph is the demo's
// "Package dependencies".
#include "print_queue_fixture.h"

#include <QComboBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QRadioButton>
#include <QSpinBox>

namespace
{

using namespace PrintQueueTest;

class PrintLargeToQueue : public PrintToQueue
{
protected:
    // Selects a graph wider than a landscape A4 page and larger than a
    // portrait one.
    void SelectWide(const std::string& name)
    {
        Select(name);
        picture = FrameOnPaper();
        ASSERT_GT(picture.width(), kA4Landscape.width());
        ASSERT_GT(picture.width(), 1.5 * picture.height());
    }

    // The scaling chosen on the print dialog's Picture tab, as a click.
    static void Choose(QPrintDialog* dialog, const char* button)
    {
        auto* choice = dialog->findChild<QRadioButton*>(QString::fromLatin1(button));
        ASSERT_NE(choice, nullptr) << button;
        choice->click();
    }

    // The pages as printed, rendered at one pixel per point and turned back
    // where cups-pdf put landscape content on portrait paper (a quarter
    // anticlockwise).
    static std::vector<QImage> LandscapePages(const std::filesystem::path& pdf)
    {
        std::vector<QImage> pages = PrintTest::RenderPages(pdf, 72);
        for (QImage& page : pages)
            if (page.width() < page.height())
                page = page.transformed(QTransform().rotate(90));
        return pages;
    }

    // The printable area the job prints on: A4 landscape at the least
    // margins.
    QRectF LandscapeArea()
    {
        QPageLayout layout = frame->Printer().pageLayout();
        layout.setOrientation(QPageLayout::Landscape);
        layout.setMargins(QMarginsF());
        return layout.paintRectPoints();
    }

    // The picture alone on a PDF page of its own size, at one pixel per
    // point: what the tiles must make.
    QImage Whole()
    {
        const Dendrix::Testing::TempDir dir("dendrix-whole");
        const auto pdf = dir / "whole.pdf";
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf.string()));
        // A page a little larger than the picture: page sizes are whole points.
        printer.setPageSize(
            QPageSize(picture + QSizeF(2, 2), QPageSize::Point, {}, QPageSize::ExactMatch));
        printer.setPageMargins({}, QPageLayout::Point);
        EXPECT_EQ(frame->View()->SetPrintPages(PrintScaling::FitToPage, printer.pageLayout()), 1);
        EXPECT_EQ(StartPrintJob(printer, *frame->View(), "whole", 0, 0), PrintJobOutcome::Printed);
        const std::vector<QImage> pages = PrintTest::RenderPages(pdf, 72);
        return pages.empty() ? QImage() : pages.front();
    }

    QSizeF picture;
};

TEST_F(PrintLargeToQueue, AWideGraphIsOfferedLandscapeAndFittedAcrossThePage)
{
    SelectWide(packagesName);
    QPageLayout::Orientation offered = QPageLayout::Portrait;
    const std::vector<Job> jobs = Print(
        [&](QPrintDialog* dialog) { offered = dialog->printer()->pageLayout().orientation(); });
    EXPECT_EQ(offered, QPageLayout::Landscape);
    // Page Setup's orientation is still the one remembered.
    EXPECT_EQ(frame->Printer().pageLayout().orientation(), QPageLayout::Portrait);
    EXPECT_EQ(frame->PrintScalingChoice(), PrintScaling::FitToPage);
    ASSERT_EQ(jobs.size(), 1u);
    const auto pdf = PdfOf(jobs[0]);
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(PrintTest::ReadPdf(pdf).pages, 1);
    const std::vector<QImage> pages = LandscapePages(pdf);
    ASSERT_EQ(pages.size(), 1u);
    const QImage& page = pages[0];
    EXPECT_NEAR(page.width(), kA4Landscape.width(), 1);

    // The ink spans the printable area's width (cups-pdf's is the paper's),
    // and the picture keeps its proportions, centred from top to bottom.
    const QRectF area = LandscapeArea();
    const QRect ink = PrintTest::InkBox(page);
    EXPECT_LE(ink.left(), area.left() + 4);
    EXPECT_GE(ink.right(), area.right() - 5);
    const double scale = area.width() / picture.width();
    EXPECT_NEAR(ink.height(), picture.height() * scale, 6);
    EXPECT_NEAR(ink.center().y(), area.center().y(), 4);
}

// The tiles, cut from the printed pages and laid at the plan's steps, make
// the picture; a range chosen in the dialog then prints those tiles alone.
// The graph is a few pages wide (the demo's "Build pipeline").
TEST_F(PrintLargeToQueue, AtActualSizeTheTilesJoinIntoThePictureAndARangePicksTiles)
{
    SelectWide(pipelineName);
    const std::vector<Job> jobs =
        Print([](QPrintDialog* dialog) { Choose(dialog, "actualSizeTiled"); });
    EXPECT_EQ(frame->PrintScalingChoice(), PrintScaling::ActualSizeTiled);
    ASSERT_EQ(jobs.size(), 1u);
    const auto pdf = PdfOf(jobs[0]);
    ASSERT_FALSE(pdf.empty());

    const QRectF area = LandscapeArea();
    const PrintPlan plan =
        frame->View()->PlanPrintPages(area.size(), PrintScaling::ActualSizeTiled);
    ASSERT_GT(plan.columns, 1);
    const std::vector<QImage> pages = LandscapePages(pdf);
    ASSERT_EQ(int(pages.size()), plan.Pages());
    const QImage whole = Whole();
    ASSERT_FALSE(whole.isNull());
    const QImage joined = PrintTest::JoinTiles(pages, plan.columns, area.topLeft(), plan.tile,
                                               plan.step, whole.size());
    // cups-pdf's PDFs set text a pixel or so apart from Qt's own.
    const PrintTest::Comparison same = PrintTest::Compare(joined, whole, 60, 1);
    EXPECT_GT(same.ink, 0.02) << "the joined tiles are blank";
    EXPECT_LT(same.differing, 0.002);
    // Tiles joined three points apart (a tiler off by the overlap) do not.
    const QImage shifted = PrintTest::JoinTiles(pages, plan.columns, area.topLeft(), plan.tile,
                                                plan.step + QSizeF(3, 0), whole.size());
    EXPECT_GT(PrintTest::Compare(shifted, whole, 60, 1).differing, 0.002);

    // Page 2 to 2 of the dialog is the second tile alone.
    const std::vector<Job> range = Print([](QPrintDialog* dialog) {
        auto* from = dialog->findChild<QSpinBox*>(QStringLiteral("from"));
        auto* to = dialog->findChild<QSpinBox*>(QStringLiteral("to"));
        auto* pick = dialog->findChild<QRadioButton*>(QStringLiteral("printRange"));
        ASSERT_TRUE(from && to && pick);
        EXPECT_TRUE(pick->isEnabled());
        pick->click();
        from->setValue(2);
        to->setValue(2);
    });
    ASSERT_EQ(range.size(), 1u);
    const auto rangePdf = PdfOf(range[0]);
    ASSERT_FALSE(rangePdf.empty());
    const std::vector<QImage> picked = LandscapePages(rangePdf);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_LT(PrintTest::Compare(picked[0], pages[1], 10).differing, 0.001);
    EXPECT_GT(PrintTest::Compare(picked[0], pages[0], 10).differing, 0.001);
}

// The preview shows as many pages as print for each choice, in the
// orientation offered, and its Print button prints through the print
// dialog what it showed.
TEST_F(PrintLargeToQueue, ThePreviewShowsThePagesThatPrintAndPrintsFromThere)
{
    SelectWide(pipelineName);
    int previewed[2] = {0, 0};
    QPageLayout::Orientation shown = QPageLayout::Portrait;
    const std::vector<Job> jobs = Spooled([&] {
        bool previewRan = false;
        bool printRan = false;
        ShellTest::WhenModal<QPrintPreviewDialog>(
            [&](QPrintPreviewDialog* preview) {
                auto* pages = preview->findChild<QPrintPreviewWidget*>();
                auto* choice = preview->findChild<QComboBox*>(QStringLiteral("printScaling"));
                ASSERT_TRUE(pages && choice);
                shown = pages->orientation();
                for (int index : {0, 1}) {
                    choice->setCurrentIndex(index);
                    QCoreApplication::processEvents();
                    previewed[index] = pages->pageCount();
                }
                QAction* print = nullptr;
                for (QAction* action : preview->findChildren<QAction*>())
                    if (action->text() == QStringLiteral("Print"))
                        print = action;
                ASSERT_NE(print, nullptr);
                print->trigger();
            },
            &previewRan, 60000);
        ShellTest::WhenModal<QPrintDialog>([](QPrintDialog* dialog) { dialog->accept(); },
                                           &printRan, 60000);
        frame->Action(ID_FILE_PRINT_PREVIEW)->trigger();
        EXPECT_TRUE(previewRan);
        EXPECT_TRUE(printRan);
    });
    EXPECT_EQ(shown, QPageLayout::Landscape);
    const QRectF area = LandscapeArea();
    EXPECT_EQ(previewed[0], 1);
    EXPECT_EQ(previewed[1],
              frame->View()->PlanPrintPages(area.size(), PrintScaling::ActualSizeTiled).Pages());
    EXPECT_EQ(frame->PrintScalingChoice(), PrintScaling::ActualSizeTiled);
    ASSERT_EQ(jobs.size(), 1u);
    const auto pdf = PdfOf(jobs[0]);
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(PrintTest::ReadPdf(pdf).pages, previewed[1]);
}

} // namespace
