// The printing tests' CUPS queue: a fixture with a backup of a small and a
// large red graph whose frame prints to the queue named by
// DENDRIX_PRINT_QUEUE (scripts/print-server.sh makes it), and the jobs and
// PDFs cups-pdf makes of them; without a queue the tests are skipped. Each
// print holds the queue while the job is read with ipptool, so these tests
// take the queue in turn.
#pragma once

#include "dendrix_testing/scratch.h"
#include "gdiplus_plugin/gdiplus.h"
#include "print_test_support.h"
#include "shell/dendrix_view.h"
#include "shell_test_support.h"

#include <QAction>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QTest>
#include <chrono>
#include <functional>
#include <map>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace PrintQueueTest
{

using namespace Dendrix;
using Dendrix::Testing::Quoted;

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
        packagesName = "packages" + tag;
        pipelineName = "pipeline" + tag;
        root.Write("{\"devices\": [{\"folder\": \"a-device\", \"display_name\": \"Phone A\", "
                   "\"entries\": [" +
                   ShellTest::Graph(smallName, PrintTest::kSmallRedGraph) + ", " +
                   ShellTest::Graph(largeName, PrintTest::kLargeRedGraph) + ", " +
                   ShellTest::Graph("broken", ShellTest::kBrokenGraph) +
                   // Two of the demo's graphs: the large one, far wider than tall,
                   // and one a few A4 pages wide.
                   ", " + DemoGraph(packagesName, "Package dependencies") + ", " +
                   DemoGraph(pipelineName, "Build pipeline") + "]}]}");
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
        // The settings a first Print would remember: this queue, A4.
        frame->Printer().setPrinterName(QString::fromStdString(queue));
        frame->Printer().setPageSize(QPageSize(QPageSize::A4));
    }

    // A backup entry called `name` holding the demo graph `file`.gv.
    static std::string DemoGraph(const std::string& name, const std::string& file)
    {
        return "{\"entry\": \"" + name + "\", \"path\": \"Documents/Graphs/" + name +
               ".gv\", \"record\": \"mdinfo\", \"contents_file\": \"" DENDRIX_DEMO_GRAPHS "/" +
               file + ".gv\"}";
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
        return Spooled([&] {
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
        });
    }

    // The jobs `run` spools, read with the queue held.
    std::vector<Job> Spooled(const std::function<void()>& run)
    {
        const int before = LastJobId();
        Admin("cupsdisable");
        run();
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
    std::string packagesName;
    std::string pipelineName;
    ShellTest::BackupRoot root;
    std::unique_ptr<CMainFrame> frame;
};

inline const QSizeF kA4(595, 842);
inline const QSizeF kA4Landscape(842, 595);

} // namespace PrintQueueTest
