// Printing through the frame's Print and Page Setup commands to a CUPS queue
// that cups-pdf turns into PDFs, with the dialogs answered by the tests.
// The queue is named by DENDRIX_PRINT_QUEUE (scripts/print-server.sh makes
// it); without it these tests are skipped. Each print holds the queue while
// the job is read with ipptool, so these tests take the queue in turn.
#include "print_queue_fixture.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>

namespace
{

using namespace PrintQueueTest;

// A refresh inside the dialog replaces every payload; the job is still named
// after the graph selected when the dialog closes.
TEST_F(PrintToQueue, PrintsOnePageNamedAfterTheGraphWithThePictureAtThePrintableCorner)
{
    Select(smallName);
    const std::vector<Job> jobs = Print([&](QPrintDialog*) { frame->RefreshCatalogue(); });
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, smallName);
    EXPECT_EQ(frame->PrintFailure(), nullptr);
    ExpectPage(PdfOf(jobs[0]), kA4, QRectF(PrintableCorner(), FrameOnPaper()));
}

TEST_F(PrintToQueue, LandscapeFromPageSetupPrintsLandscapeAndItsMarginsDoNotMoveThePicture)
{
    Select(smallName);
    PageSetup([](QPageSetupDialog* dialog) {
        dialog->findChild<QRadioButton*>(QStringLiteral("landscape"))->click();
        for (const char* side : {"topMargin", "leftMargin", "rightMargin", "bottomMargin"})
            dialog->findChild<QDoubleSpinBox*>(QString::fromLatin1(side))->setValue(30);
    });
    EXPECT_EQ(frame->Printer().pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_GT(frame->PageMargins().left(), 0);

    const std::vector<Job> jobs = Print();
    ASSERT_EQ(jobs.size(), 1u);
    ExpectPage(PdfOf(jobs[0]), kA4Landscape, QRectF(PrintableCorner(), FrameOnPaper()));

    // The margins are still the ones Page Setup shows.
    double top = 0;
    PageSetup(
        [&](QPageSetupDialog* dialog) {
            top = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("topMargin"))->value();
        },
        false);
    EXPECT_DOUBLE_EQ(top, 30);
}

// The paper chosen in Page Setup is the paper printed on, and stays the
// remembered paper after printing.
TEST_F(PrintToQueue, PaperFromPageSetupIsThePrintedPaper)
{
    Select(smallName);
    bool found = false;
    PageSetup([&](QPageSetupDialog* dialog) {
        auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
        ASSERT_NE(sizes, nullptr);
        for (int i = 0; i < sizes->count() && !found; ++i)
            if (sizes->itemData(i).value<QPageSize>().id() == QPageSize::Letter) {
                sizes->setCurrentIndex(i);
                found = true;
            }
    });
    ASSERT_TRUE(found) << "the queue offers no US Letter";
    EXPECT_EQ(frame->Printer().pageLayout().pageSize().id(), QPageSize::Letter);
    const std::vector<Job> jobs = Print();
    EXPECT_EQ(frame->Printer().pageLayout().pageSize().id(), QPageSize::Letter);
    ASSERT_EQ(jobs.size(), 1u);
    ExpectPage(PdfOf(jobs[0]), QSizeF(612, 792), QRectF(PrintableCorner(), FrameOnPaper()));
}

// A square larger than the paper both ways is scaled down to the paper's
// width and centred; neither orientation prints it larger, so the
// remembered one stays.
TEST_F(PrintToQueue, ALargeGraphIsScaledDownToFitOnePageCentred)
{
    Select(largeName);
    const QSizeF size = FrameOnPaper();
    ASSERT_GT(size.width(), kA4.width());
    ASSERT_GT(size.height(), kA4.height());
    const std::vector<Job> jobs = Print();
    ASSERT_EQ(jobs.size(), 1u);
    QPageLayout layout = frame->Printer().pageLayout();
    layout.setMargins(QMarginsF());
    const QRectF area = layout.paintRectPoints();
    const double scale = std::min(area.width() / size.width(), area.height() / size.height());
    const QSizeF fitted = size * scale;
    ExpectPage(
        PdfOf(jobs[0]), kA4,
        QRectF(area.topLeft() +
                   QPointF(area.width() - fitted.width(), area.height() - fitted.height()) / 2,
               fitted));
}

// Copies chosen in the dialog go to the printer with the one spooled job;
// the program does not draw the page three times.
TEST_F(PrintToQueue, CopiesAreLeftToThePrinter)
{
    Select(smallName);
    const std::vector<Job> jobs = Print([](QPrintDialog* dialog) {
        auto* copies = dialog->findChild<QSpinBox*>(QStringLiteral("copies"));
        ASSERT_NE(copies, nullptr);
        copies->setValue(3);
    });
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].copies, 3);
    EXPECT_EQ(frame->Printer().copyCount(), 3);
}

// Qt's dialog sends its page set to CUPS as a job option, and even pages of
// a one-page document left CUPS nothing to print: its filter failed and no
// PDF came. The box is greyed; set behind the dialog's back, it still hands
// the printer all pages.
TEST_F(PrintToQueue, APageSetForcedInTheDialogStillPrintsThePage)
{
    Select(smallName);
    const std::vector<Job> jobs = Print([](QPrintDialog* dialog) {
        auto* pageSet = dialog->findChild<QComboBox*>(QStringLiteral("pageSetCombo"));
        ASSERT_NE(pageSet, nullptr);
        const int even = pageSet->findText(QStringLiteral("Even Pages"));
        ASSERT_GE(even, 0);
        pageSet->setCurrentIndex(even);
    });
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].pageSet.empty() || jobs[0].pageSet == "all") << jobs[0].pageSet;
    EXPECT_EQ(frame->PrintFailure(), nullptr);
    ExpectPage(PdfOf(jobs[0]), kA4, QRectF(PrintableCorner(), FrameOnPaper()));
}

TEST_F(PrintToQueue, CancelledDialogsChangeNothingAndSpoolNothing)
{
    Select(smallName);
    PageSetup(
        [](QPageSetupDialog* dialog) {
            dialog->findChild<QRadioButton*>(QStringLiteral("landscape"))->click();
        },
        false);
    EXPECT_EQ(frame->Printer().pageLayout().orientation(), QPageLayout::Portrait);
    EXPECT_TRUE(Print({}, false).empty());
    EXPECT_EQ(frame->PrintFailure(), nullptr);
}

// A printer document that cannot be opened (here: no temporary folder for
// the spooled file) prints nothing, keeps the settings and says so.
TEST_F(PrintToQueue, ADocumentThatCannotBeOpenedPrintsNothingAndKeepsTheSettings)
{
    Select(smallName);
    PageSetup([](QPageSetupDialog* dialog) {
        dialog->findChild<QRadioButton*>(QStringLiteral("landscape"))->click();
    });
    const QByteArray tmpdir = qgetenv("TMPDIR");
    const std::vector<Job> jobs =
        Print([](QPrintDialog*) { qputenv("TMPDIR", "/nonexistent/dendrix-print"); });
    if (tmpdir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmpdir);
    EXPECT_TRUE(jobs.empty());
    ASSERT_NE(frame->PrintFailure(), nullptr);
    EXPECT_EQ(frame->PrintFailure()->text(), QStringLiteral("Nothing was printed."));
    EXPECT_EQ(frame->Printer().printerName().toStdString(), queue);
    EXPECT_EQ(frame->Printer().pageLayout().orientation(), QPageLayout::Landscape);
}

TEST_F(PrintToQueue, AGraphGoneWhenTheDialogClosesIsNotPrinted)
{
    Select(smallName);
    const std::vector<Job> jobs = Print([&](QPrintDialog*) {
        std::filesystem::remove_all(root.Path() / "a-device");
        frame->RefreshCatalogue();
    });
    EXPECT_TRUE(jobs.empty());
    ASSERT_NE(frame->PrintFailure(), nullptr);
    EXPECT_EQ(frame->PrintFailure()->text(), QStringLiteral("Nothing was printed."));
}

TEST_F(PrintToQueue, AGraphWithoutPictureOpensNoDialog)
{
    Select("broken");
    ASSERT_EQ(frame->View()->Picture(), nullptr);
    ASSERT_TRUE(frame->Action(ID_FILE_PRINT)->isEnabled());
    const int before = LastJobId();
    bool ran = false;
    ShellTest::WhenModal<QPrintDialog>([](QPrintDialog* dialog) { dialog->reject(); }, &ran, 300);
    frame->Action(ID_FILE_PRINT)->trigger();
    QTest::qWait(400);
    EXPECT_FALSE(ran);
    EXPECT_EQ(LastJobId(), before);
}

} // namespace
