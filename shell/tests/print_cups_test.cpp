// Printing through the frame's Print and Page Setup commands to a CUPS queue
// that cups-pdf turns into PDFs, with the dialogs answered by the tests.
// The queue is named by DENDRIX_PRINT_QUEUE (scripts/print-server.sh makes
// it); without it these tests are skipped. Each print holds the queue while
// the job is read with ipptool, so these tests take the queue in turn.
#include "dendrix_testing/scratch.h"
#include "gdiplus_plugin/gdiplus.h"
#include "print_test_support.h"
#include "shell/dendrix_view.h"
#include "shell_test_support.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <map>
#include <pwd.h>
#include <thread>
#include <unistd.h>

using namespace Dendrix;
using Dendrix::Testing::Quoted;

namespace
{

struct Job
{
    int id = 0;
    std::string name;
    std::string state;
    int copies = 1;
    std::string pageSet; // empty when the job names none
};

class PrintToQueue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* name = std::getenv("DENDRIX_PRINT_QUEUE");
        if (name == nullptr || *name == '\0')
            GTEST_SKIP() << "DENDRIX_PRINT_QUEUE is not set (scripts/print-server.sh start "
                            "makes a queue)";
        queue = name;
        int status = 0;
        const std::string out =
            Dendrix::Testing::Run("lpstat -p " + Quoted(queue) + " 2>&1", status);
        ASSERT_EQ(status, 0) << "no queue " << queue << ": " << out;

        const std::string tag = std::to_string(::getpid());
        smallName = "smallred" + tag;
        largeName = "largered" + tag;
        root.Write("{\"devices\": [{\"folder\": \"a-device\", \"display_name\": \"Phone A\", "
                   "\"entries\": [" +
                   ShellTest::Graph(smallName, PrintTest::kSmallRedGraph) + ", " +
                   ShellTest::Graph(largeName, PrintTest::kLargeRedGraph) + ", " +
                   ShellTest::Graph("broken", ShellTest::kBrokenGraph) + "]}]}");
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
        // The settings a first Print would remember: this queue, A4.
        frame->Printer().setPrinterName(QString::fromStdString(queue));
        frame->Printer().setPageSize(QPageSize(QPageSize::A4));
    }

    void TearDown() override
    {
        if (!queue.empty())
            Admin("cupsenable");
        if (frame) {
            frame->close();
            frame.reset();
        }
    }

    // Holds or releases the queue: an administrator's command (sudo when
    // the tests do not run as root).
    void Admin(const std::string& command)
    {
        int status = 0;
        const std::string sudo = ::getuid() == 0 ? "" : "sudo -n ";
        const std::string out =
            Dendrix::Testing::Run(sudo + command + " " + Quoted(queue) + " 2>&1", status);
        ASSERT_EQ(status, 0) << command << ": " << out;
    }

    // Every job of the queue, from CUPS itself.
    std::map<int, Job> Jobs()
    {
        int status = 0;
        const std::string csv =
            Dendrix::Testing::Run("ipptool -c ipp://localhost/printers/" + queue + " " +
                                      Quoted(DENDRIX_GET_JOBS_TEST) + " 2>&1",
                                  status);
        EXPECT_EQ(status, 0) << csv;
        std::map<int, Job> jobs;
        std::istringstream lines(csv);
        std::string line;
        std::getline(lines, line); // the header
        while (std::getline(lines, line)) {
            // id,name,state,copies,page-set; a name may hold commas, so the
            // fields after it are taken from the end.
            const auto first = line.find(',');
            const auto pageSet = line.rfind(',');
            const auto copies = pageSet == 0 ? std::string::npos : line.rfind(',', pageSet - 1);
            const auto state = copies == 0 || copies == std::string::npos
                                   ? std::string::npos
                                   : line.rfind(',', copies - 1);
            if (first == std::string::npos || state == std::string::npos || state <= first)
                continue;
            Job job;
            job.id = std::stoi(line.substr(0, first));
            job.name = line.substr(first + 1, state - first - 1);
            job.state = line.substr(state + 1, copies - state - 1);
            const std::string count = line.substr(copies + 1, pageSet - copies - 1);
            job.copies = count.empty() ? 1 : std::stoi(count);
            job.pageSet = line.substr(pageSet + 1);
            jobs[job.id] = job;
        }
        return jobs;
    }

    int LastJobId()
    {
        const auto jobs = Jobs();
        return jobs.empty() ? 0 : jobs.rbegin()->first;
    }

    void Select(const std::string& name)
    {
        QTreeWidgetItem* item = ShellTest::FindItem(frame->Tree(), QString::fromStdString(name));
        ASSERT_NE(item, nullptr) << name;
        item->setSelected(true);
        frame->Tree()->setCurrentItem(item);
        ASSERT_EQ(ShellTest::SelectedText(frame->Tree()).toStdString(), name);
        ASSERT_TRUE(frame->WaitForLayouts());
    }

    // Runs Page Setup, letting `step` set up the dialog before it is
    // accepted (or rejected when `accept` is false).
    void PageSetup(const std::function<void(QPageSetupDialog*)>& step, bool accept = true)
    {
        bool ran = false;
        ShellTest::WhenModal<QPageSetupDialog>(
            [&](QPageSetupDialog* dialog) {
                step(dialog);
                accept ? dialog->accept() : dialog->reject();
            },
            &ran);
        frame->Action(ID_FILE_PAGE_SETUP)->trigger();
        ASSERT_TRUE(ran);
    }

    // Runs Print with the queue held, so that the job, named as it was
    // spooled, can be read before cups-pdf takes it; `step` runs in the
    // dialog before it is accepted. The new jobs, if any, are returned.
    std::vector<Job> Print(const std::function<void(QPrintDialog*)>& step = {}, bool accept = true)
    {
        const int before = LastJobId();
        Admin("cupsdisable");
        bool ran = false;
        ShellTest::WhenModal<QPrintDialog>(
            [&](QPrintDialog* dialog) {
                if (step)
                    step(dialog);
                accept ? dialog->accept() : dialog->reject();
            },
            &ran);
        frame->Action(ID_FILE_PRINT)->trigger();
        EXPECT_TRUE(ran);
        std::vector<Job> spooled;
        for (const auto& [id, job] : Jobs())
            if (id > before)
                spooled.push_back(job);
        Admin("cupsenable");
        return spooled;
    }

    // The PDF cups-pdf made of a job, once the job has completed.
    std::filesystem::path PdfOf(const Job& job)
    {
        const std::filesystem::path folder =
            std::filesystem::path(::getpwuid(::getuid())->pw_dir) / "PDF";
        const std::string suffix = "-job_" + std::to_string(job.id) + ".pdf";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto jobs = Jobs();
            const auto it = jobs.find(job.id);
            const bool done = it != jobs.end() && it->second.state == "completed";
            std::error_code ec;
            if (done && std::filesystem::is_directory(folder, ec))
                for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
                    const std::string file = entry.path().filename().string();
                    if (file.size() > suffix.size() &&
                        file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
                        return entry.path();
                }
            if (it != jobs.end() &&
                (it->second.state == "aborted" || it->second.state == "canceled")) {
                ADD_FAILURE() << "job " << job.id << " ended " << it->second.state;
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "no PDF for job " << job.id << " in " << folder;
        return {};
    }

    // The selected picture's frame in points on paper.
    QSizeF FrameOnPaper() const
    {
        const Gdiplus::Metafile* picture = frame->View()->Picture();
        EXPECT_NE(picture, nullptr);
        return picture != nullptr ? PrintTest::OnPaper(*picture) : QSizeF();
    }

    // Checks the one printed page: its size and the red frame's place and
    // size, in points (the page rendered at 72 dpi). `paper` and `red` are
    // as the page is laid out; a landscape page may come as landscape
    // content turned a quarter anticlockwise onto portrait paper, as CUPS
    // prints landscape, and the red frame is then looked for where it turned.
    void ExpectPage(const std::filesystem::path& pdf, QSizeF paper, QRectF red)
    {
        ASSERT_FALSE(pdf.empty());
        const PrintTest::PdfFacts facts = PrintTest::ReadPdf(pdf);
        EXPECT_EQ(facts.pages, 1);
        if (paper.width() > paper.height() && facts.width < facts.height) {
            paper.transpose();
            red = QRectF(red.top(), paper.height() - red.left() - red.width(), red.height(),
                         red.width());
        }
        EXPECT_NEAR(facts.width, paper.width(), 1.0);
        EXPECT_NEAR(facts.height, paper.height(), 1.0);
        PrintTest::ExpectRedFrameAt(pdf, red);
    }

    // The printable area's corner for the queue's paper (cups-pdf prints to
    // the paper's edges).
    QPointF PrintableCorner()
    {
        QPageLayout layout = frame->Printer().pageLayout();
        layout.setMargins(QMarginsF());
        return layout.paintRectPoints().topLeft();
    }

    std::string queue;
    std::string smallName;
    std::string largeName;
    ShellTest::BackupRoot root;
    std::unique_ptr<CMainFrame> frame;
};

const QSizeF kA4(595, 842);
const QSizeF kA4Landscape(842, 595);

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

TEST_F(PrintToQueue, ALargeGraphIsCutOffAtThePageEdgesOnOnePage)
{
    Select(largeName);
    const QSizeF size = FrameOnPaper();
    ASSERT_GT(size.width(), kA4.width());
    ASSERT_GT(size.height(), kA4.height());
    const std::vector<Job> jobs = Print();
    ASSERT_EQ(jobs.size(), 1u);
    ExpectPage(PdfOf(jobs[0]), kA4, QRectF(QPointF(0, 0), kA4));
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
