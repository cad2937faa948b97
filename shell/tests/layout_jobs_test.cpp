// The window and its layout jobs: selecting returns at once, a slow layout
// shows its progress and can be cancelled (Escape, the Cancel button, or
// another selection), crashing and corrupt graphs leave the window working,
// a refresh keeps a picture whose text did not change, and Export runs as a
// job that can be cancelled.
#include "gdiplus_plugin/gdiplus.h"
#include "shell/dendrix_view.h"
#include "shell/layout_runner.h"
#include "shell_test_support.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Dendrix;
using ShellTest::FindItem;
using ShellTest::SlowGraph;

namespace
{

class LayoutJobsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.Write(
            "{\"devices\": [{\"folder\": \"dev\", \"display_name\": \"Phone\", "
            "\"entries\": [" +
            ShellTest::Graph("slow", "digraph{}") + ", " + ShellTest::Graph("crash", "digraph{}") +
            ", " + ShellTest::Graph("corrupt", "digraph{}") + ", " +
            ShellTest::Graph("good", "digraph good { alpha -> beta; }") + ", " +
            ShellTest::Graph("other", "digraph other { gamma -> delta -> epsilon; }") + "]}]}");
        // Exact bytes: the crasher is a typo in a colour that makes
        // Graphviz crash; the corrupt text ends inside an HTML-like string.
        Put("slow", SlowGraph());
        Put("crash", "digraph{a[fillcolor=\"red;x\",style=filled]}\n");
        Put("corrupt", "x <");
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
        FindItem(frame->Tree(), QStringLiteral("Phone"))->setExpanded(true);
    }
    void TearDown() override
    {
        if (frame)
            frame->close();
        frame.reset();
    }
    void Put(const std::string& name, const std::string& text)
    {
        std::ofstream(root.Path() / "dev" / (name + ".mddata"), std::ios::binary) << text;
    }
    void Select(const char* name)
    {
        QTreeWidgetItem* item = FindItem(frame->Tree(), QString::fromUtf8(name));
        ASSERT_NE(item, nullptr) << name;
        frame->Tree()->setCurrentItem(item);
    }
    std::string Message() const { return frame->View()->Message().toStdString(); }
    // The processes of running jobs: children of the frame's workers.
    std::vector<pid_t> JobProcesses() const
    {
        const std::vector<pid_t> workers = frame->Layouts().Client().WorkerIds();
        std::vector<pid_t> jobs;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
                continue;
            std::istringstream rest(line.substr(line.rfind(')') + 2));
            char state = '?';
            pid_t parent = 0;
            rest >> state >> parent;
            if (state != 'Z' && std::find(workers.begin(), workers.end(), parent) != workers.end())
                jobs.push_back(std::stoi(entry.path().filename().string()));
        }
        return jobs;
    }
    // Runs Export to `out` as PNG through the dialog; `then` runs once the
    // dialog is accepted. False when no dialog came up.
    bool ExportTo(const std::filesystem::path& out, std::function<void()> then = {})
    {
        bool named = false;
        ShellTest::WhenModal<QFileDialog>(
            [&](QFileDialog* dialog) {
                ShellTest::ChooseType(dialog, QStringLiteral(".png"));
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                    ->setText(QString::fromStdString(out.string()));
                static_cast<QDialog*>(dialog)->accept();
                if (then)
                    then();
            },
            &named);
        frame->OnFileExport();
        return named;
    }

    ShellTest::BackupRoot root;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(LayoutJobsTest, SelectingReturnsAtOnceAndThePictureFollows)
{
    QElapsedTimer clock;
    clock.start();
    Select("good");
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_TRUE(frame->IsLayingOut());
    EXPECT_EQ(frame->View()->Picture(), nullptr);
    ASSERT_TRUE(frame->WaitForLayouts());
    ASSERT_NE(frame->View()->Picture(), nullptr);
    EXPECT_TRUE(frame->View()->Message().isEmpty());
    EXPECT_FALSE(frame->View()->LayoutProgressShown());
}

TEST_F(LayoutJobsTest, ACrashingOrCorruptGraphLeavesTheNextOneDrawn)
{
    struct Case
    {
        const char* bad;
        const char* says;
    };
    for (const Case& c : {Case{"crash", "Graphviz stopped while laying out this graph ("},
                          Case{"corrupt", "syntax error in line 1"}}) {
        SCOPED_TRACE(c.bad);
        Select(c.bad);
        ASSERT_TRUE(frame->WaitForLayouts());
        EXPECT_EQ(frame->View()->Picture(), nullptr);
        EXPECT_NE(Message().find(c.says), std::string::npos) << Message();
        EXPECT_TRUE(frame->Action(ID_FILE_EXPORT)->isEnabled());
        EXPECT_FALSE(frame->Action(ID_FILE_PRINT)->isEnabled() &&
                     frame->View()->Picture() != nullptr);
        Select("good");
        ASSERT_TRUE(frame->WaitForLayouts());
        EXPECT_NE(frame->View()->Picture(), nullptr) << Message();
        EXPECT_TRUE(frame->View()->Message().isEmpty()) << Message();
        Select("other"); // a different text, so the next round lays out again
        ASSERT_TRUE(frame->WaitForLayouts());
    }
}

TEST_F(LayoutJobsTest, ASlowLayoutShowsItsProgressAndAnotherSelectionReplacesIt)
{
    Select("slow");
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->View()->LayoutProgressShown(); }, 2000));
    // The panel may come up while a busy machine still starts the worker
    // that forks the job's process.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !JobProcesses().empty(); }, 5000));
    const std::vector<pid_t> slow = JobProcesses();
    EXPECT_EQ(slow.size(), 1u);
    EXPECT_TRUE(
        frame->View()->LayoutProgressText().startsWith(QStringLiteral("Laying out slow...")))
        << frame->View()->LayoutProgressText().toStdString();
    QTest::qWait(50);
    QElapsedTimer clock;
    clock.start();
    Select("good");
    ASSERT_TRUE(frame->WaitForLayouts(10000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_NE(frame->View()->Picture(), nullptr) << Message();
    EXPECT_FALSE(frame->View()->LayoutProgressShown());
    // The slow graph's job process is gone with its worker; only warm
    // workers are left, each with at most the job process that drew the
    // good graph waiting for its next one.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::none_of(slow.begin(), slow.end(), [](pid_t pid) {
                return std::filesystem::exists("/proc/" + std::to_string(pid));
            });
        },
        2000));
    EXPECT_LE(frame->Layouts().Client().WorkerIds().size(), 2u);
    EXPECT_LE(JobProcesses().size(), frame->Layouts().Client().WorkerIds().size());
}

TEST_F(LayoutJobsTest, EscapeAndTheCancelButtonStopASlowLayout)
{
    for (const bool button : {false, true}) {
        SCOPED_TRACE(button ? "Cancel button" : "Escape");
        Select("good");
        ASSERT_TRUE(frame->WaitForLayouts());
        Select("slow");
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame->View()->LayoutProgressShown(); }, 2000));
        if (button) {
            auto* cancel = frame->View()->findChild<QPushButton*>(QStringLiteral("layoutCancel"));
            ASSERT_NE(cancel, nullptr);
            QTest::mouseClick(cancel, Qt::LeftButton);
        } else {
            QTest::keyClick(frame.get(), Qt::Key_Escape);
        }
        ASSERT_TRUE(frame->WaitForLayouts(3000));
        EXPECT_EQ(frame->View()->Picture(), nullptr);
        EXPECT_EQ(Message(), "Laying out slow was cancelled.");
        EXPECT_FALSE(frame->Action(ID_LAYOUT_CANCEL)->isEnabled());
    }
}

TEST_F(LayoutJobsTest, ARefreshLaysOutAgainOnlyWhenTheTextChanged)
{
    Select("good");
    ASSERT_TRUE(frame->WaitForLayouts());
    const Gdiplus::Metafile* first = frame->View()->Picture();
    ASSERT_NE(first, nullptr);
    const int width = first->Width();

    Put("good", "digraph good { alpha -> beta; alpha -> gamma; alpha -> delta; }");
    frame->RefreshCatalogue();
    EXPECT_TRUE(frame->IsLayingOut());
    ASSERT_TRUE(frame->WaitForLayouts());
    ASSERT_NE(frame->View()->Picture(), nullptr);
    EXPECT_GT(frame->View()->Picture()->Width(), width); // three children side by side

    // A cancelled slow layout is not started again by a refresh either.
    Select("slow");
    frame->CancelLayout();
    ASSERT_TRUE(frame->WaitForLayouts(3000));
    frame->RefreshCatalogue();
    EXPECT_FALSE(frame->IsLayingOut());
    EXPECT_EQ(Message(), "Laying out slow was cancelled.");
}

// Export as a job: a slow one shows the progress box after half a second,
// and its Cancel leaves no file and no message.
TEST_F(LayoutJobsTest, ASlowExportCanBeCancelledAndWritesNothing)
{
    Select("good");
    ASSERT_TRUE(frame->WaitForLayouts());
    Select("slow");
    const std::filesystem::path out =
        root.Path().parent_path() / (root.Path().filename().string() + "-slow.png");
    bool sawProgress = false, progressShown = false;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(ExportTo(out, [&] {
        ShellTest::WhenModal<QProgressDialog>(
            [&](QProgressDialog* progress) {
                sawProgress = progress->labelText().startsWith(QStringLiteral("Exporting slow"));
                auto* cancel = progress->findChild<QPushButton*>();
                ASSERT_NE(cancel, nullptr);
                QTest::mouseClick(cancel, Qt::LeftButton);
            },
            &progressShown);
    }));
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(sawProgress);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(frame->ExportFailure(), nullptr);
    frame->CancelLayout();
}

TEST_F(LayoutJobsTest, ExportingACrashingGraphSaysWhyAndWritesNothing)
{
    Select("crash");
    ASSERT_TRUE(frame->WaitForLayouts());
    const std::filesystem::path out =
        root.Path().parent_path() / (root.Path().filename().string() + "-crash.png");
    EXPECT_TRUE(ExportTo(out));
    EXPECT_FALSE(std::filesystem::exists(out));
    ASSERT_NE(frame->ExportFailure(), nullptr);
    EXPECT_TRUE(frame->ExportFailure()->informativeText().contains(
        QStringLiteral("Graphviz stopped while laying out this graph")))
        << frame->ExportFailure()->informativeText().toStdString();
}

TEST_F(LayoutJobsTest, ClosingTheWindowLeavesNoWorker)
{
    Select("slow");
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->IsLayingOut(); }, 1000));
    const std::vector<pid_t> workers = frame->Layouts().Client().WorkerIds();
    EXPECT_FALSE(workers.empty());
    frame->close();
    frame.reset();
    for (pid_t pid : workers)
        EXPECT_TRUE(QTest::qWaitFor(
            [pid] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 3000))
            << pid;
}

} // namespace
