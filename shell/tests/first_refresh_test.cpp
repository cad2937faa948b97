// The program's start: the window made over a first reading of the backup
// folder that runs on a thread of its own. The tree it fills is the one a
// refresh builds, the view says nothing of the folder until then, a refresh
// that comes first wins, and the watcher started before the reading misses
// no change.
#include "catalogue/catalogue_refresh.h"
#include "shell/backup_folder.h"
#include "shell/dendrix_view.h"
#include "shell/first_refresh.h"
#include "shell/layout_runner.h"
#include "shell_test_support.h"

#include <QSettings>
#include <QSignalSpy>
#include <chrono>
#include <thread>

using namespace Dendrix;
using ShellTest::FindItem;
namespace fs = std::filesystem;

namespace
{

// Every item of the tree, in order: its text, tree image, tool tip, and
// whether it is expanded or selected.
QStringList Dump(const CatalogueTreeWidget* tree)
{
    QStringList lines;
    const auto add = [&](const QTreeWidgetItem* item, const QString& indent) {
        lines << indent + item->text(0) +
                     QStringLiteral(" | %1 | ").arg(CatalogueTreeWidget::ImageOf(item)) +
                     item->toolTip(0) + (item->isExpanded() ? " | expanded" : "") +
                     (item->isSelected() ? " | selected" : "");
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* device = tree->topLevelItem(i);
        add(device, {});
        for (int j = 0; j < device->childCount(); ++j)
            add(device->child(j), QStringLiteral("  "));
    }
    return lines;
}

// What the view says at each paint of its viewport, before the tree is
// filled and after.
class PaintedMessages : public QObject
{
public:
    explicit PaintedMessages(const CMainFrame* frame) : m_frame(frame)
    {
        frame->View()->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            (m_frame->IsAwaitingFirstRefresh() ? before : after) << m_frame->View()->Message();
        return false;
    }
    QStringList before, after;

private:
    const CMainFrame* m_frame;
};

std::string Device(const std::string& folder, const std::string& name, int graphs,
                   bool encrypted = false)
{
    std::string entries;
    for (int i = 0; i < graphs; ++i)
        entries += (i ? ", " : "") +
                   ShellTest::Graph(name + "-g" + std::to_string(i), ShellTest::kSmallGraph);
    return "{\"folder\": \"" + folder + "\", \"display_name\": \"" + name + "\"" +
           (encrypted ? ", \"encrypted\": true" : "") + ", \"entries\": [" + entries + "]}";
}

class FirstRefreshTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dendrix"),
                  QStringLiteral("Dendrix"))
            .clear();
    }

    // The program's way: the reading starts, the window is made over it and
    // shown at once.
    static std::unique_ptr<CMainFrame> Started(const fs::path& root)
    {
        auto frame = std::make_unique<CMainFrame>(std::make_unique<FirstRefresh>(root));
        frame->resize(1000, 700);
        frame->show();
        return frame;
    }
};

// Devices with graphs, an encrypted one (a padlock and its tool tip), a
// folder with no device and a folder that is gone: the tree and the view's
// message end as a frame made the tests' way has them at once, and until the
// tree is filled every paint of the view says nothing.
TEST_F(FirstRefreshTest, TheTreeIsTheOneARefreshBuildsAndTheViewSaysNothingUntilThen)
{
    ShellTest::BackupRoot devices, empty;
    devices.Write("{\"devices\": [" + Device("a-device", "Phone A", 40) + ", " +
                  Device("b-device", "Tablet", 1, true) + ", " + Device("c-device", "Phone C", 3) +
                  "]}");
    struct Case
    {
        const char* name;
        fs::path root;
        int devices;
        QString says; // the start of the view's message once read
    };
    const Case cases[] = {
        {"devices", devices.Path(), 3, QString()},
        {"no device", empty.Path(), 0, QStringLiteral("No device backups in ")},
        {"gone", empty.Path() / "gone", 0, QStringLiteral("The backup folder ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CMainFrame> frame = Started(c.root);
        // Nothing is filled or said before the loop has run.
        EXPECT_TRUE(frame->IsAwaitingFirstRefresh());
        EXPECT_EQ(frame->Tree()->topLevelItemCount(), 0);
        EXPECT_EQ(frame->View()->Message(), QString());
        PaintedMessages painted(frame.get());
        QSignalSpy refreshed(frame.get(), &CMainFrame::CatalogueRefreshed);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        QStringList before; // the message at each turn of the loop until filled
        QElapsedTimer clock;
        clock.start();
        while (refreshed.count() == 0 && clock.elapsed() < 10000) {
            before << frame->View()->Message();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        ASSERT_EQ(refreshed.count(), 1);
        EXPECT_FALSE(frame->IsAwaitingFirstRefresh());
        before.removeAll(QString());
        EXPECT_EQ(before, QStringList());

        const CMainFrame made(c.root);
        EXPECT_EQ(frame->Tree()->topLevelItemCount(), c.devices);
        EXPECT_EQ(Dump(frame->Tree()), Dump(made.Tree()));
        EXPECT_EQ(frame->View()->Message(), made.View()->Message());
        EXPECT_TRUE(frame->View()->Message().startsWith(c.says))
            << frame->View()->Message().toStdString();
        // Every paint before the tree was filled said nothing, and so did
        // every one after it on a folder with devices.
        QTest::qWait(50);
        EXPECT_EQ(painted.before.size(), painted.before.count(QString()));
        if (c.says.isEmpty())
            EXPECT_EQ(painted.after.size(), painted.after.count(QString()));
        else
            EXPECT_GT(painted.after.size(), 0);
    }
}

// The model's nodes are taken over in order with their payloads, and a
// graph selected in the model is selected in the tree, its device open.
TEST_F(FirstRefreshTest, TheTreeTakesOverTheModelsPayloadsAndSelection)
{
    ShellTest::BackupRoot root;
    root.Write("{\"devices\": [" + Device("a-device", "Phone A", 3) + ", " +
               Device("b-device", "Phone B", 2) + "]}");
    CatalogueModel model;
    RefreshCatalogue(model, root.Path());
    using Node = CatalogueTree::Node;
    const Node second = model.NextSibling(model.FirstRoot());
    const Node graph = model.NextSibling(model.FirstChild(second));
    const TreeItemData* payload = model.Payload(graph);
    model.Select(graph);

    CatalogueTreeWidget tree;
    tree.TakeOver(model);
    EXPECT_EQ(model.Payload(graph), nullptr);
    EXPECT_EQ(model.Text(graph), u"Phone B-g1");
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(tree.SelectedGraph(), payload);
    EXPECT_TRUE(tree.topLevelItem(1)->isExpanded());
    EXPECT_FALSE(tree.topLevelItem(0)->isExpanded());

    // A model taken over before gives nothing more.
    CatalogueTreeWidget again;
    again.TakeOver(model);
    EXPECT_EQ(again.topLevelItemCount(), 0);
}

// A folder opened before the reading is taken is the one shown; the reading
// and its watcher are dropped.
TEST_F(FirstRefreshTest, AFolderOpenedBeforeTheReadingIsTakenWins)
{
    ShellTest::BackupRoot first, second;
    first.Write("{\"devices\": [" + Device("a-device", "Phone One", 2) + "]}");
    second.Write("{\"devices\": [" + Device("b-device", "Phone Two", 1) + "]}");
    auto reading = std::make_unique<FirstRefresh>(first.Path());
    reading->Wait(); // its event is posted as the frame is made
    CMainFrame frame(std::move(reading));
    ASSERT_TRUE(frame.WaitUntilWatching());
    frame.OpenBackupFolder(second.Path());
    ASSERT_TRUE(frame.WaitUntilWatching());
    QSignalSpy refreshed(&frame, &CMainFrame::CatalogueRefreshed);
    QCoreApplication::sendPostedEvents(&frame);
    ASSERT_EQ(frame.Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(frame.Tree()->topLevelItem(0)->text(0), QStringLiteral("Phone Two"));

    // The first folder's watcher is gone: a change there is not reported
    // (the watcher reports a second after a burst ends).
    first.Write("{\"devices\": [" + Device("c-device", "Phone Three", 1) + "]}");
    EXPECT_FALSE(refreshed.wait(3000));
    EXPECT_EQ(frame.Tree()->topLevelItem(0)->text(0), QStringLiteral("Phone Two"));
}

// The watcher starts before the reading: a change made after the folder was
// read, before the window exists to hear of it, reaches the tree.
TEST_F(FirstRefreshTest, AChangeBeforeTheWindowExistsIsNotMissed)
{
    ShellTest::BackupRoot root;
    root.Write("{\"devices\": [" + Device("a-device", "Phone One", 1) + "]}");
    auto reading = std::make_unique<FirstRefresh>(root.Path());
    ASSERT_TRUE(reading->WaitUntilWatching(std::chrono::seconds(5)));
    reading->Wait();
    root.Write("{\"devices\": [" + Device("b-device", "Phone Two", 1) + "]}");
    // Past the watcher's settling time: its report came while nobody heard.
    std::this_thread::sleep_for(BackupWatcher::kSettle + std::chrono::milliseconds(500));
    CMainFrame frame(std::move(reading));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return FindItem(frame.Tree(), QStringLiteral("Phone Two-g0")) != nullptr; }, 8000));
    EXPECT_EQ(frame.Tree()->topLevelItemCount(), 2);
    EXPECT_FALSE(frame.IsAwaitingFirstRefresh());

    // Later changes are reported as ever.
    root.Write("{\"devices\": [" + Device("c-device", "Phone Three", 1) + "]}");
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.Tree()->topLevelItemCount() == 3; }, 8000));
}

// A window closed while its folder is being read waits for the reading and
// hears nothing from it.
TEST_F(FirstRefreshTest, AWindowClosedWhileTheFolderIsReadEndsCleanly)
{
    ShellTest::BackupRoot root;
    root.Write("{\"devices\": [" + Device("a-device", "Phone One", 300) + "]}");
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<CMainFrame> frame = Started(root.Path());
        frame->close();
        frame.reset();
        QCoreApplication::processEvents();
    }
    std::unique_ptr<CMainFrame> frame = Started(root.Path());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->IsAwaitingFirstRefresh(); }, 10000));
    ASSERT_EQ(frame->Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(frame->Tree()->topLevelItem(0)->childCount(), 300);
}

// The program's window starts its warm layout worker once it is on the
// screen, not while the toolkit starts; a window made over a folder has
// one at once, as before.
TEST_F(FirstRefreshTest, TheProgramsWindowStartsItsSpareWorkerOnceShown)
{
    ShellTest::BackupRoot root;
    root.Write("{\"devices\": [" + Device("a-device", "Phone", 2) + "]}");
    const auto workers = [](CMainFrame& frame) {
        return frame.Layouts().Client().WorkerIds().size();
    };
    {
        CMainFrame frame(std::make_unique<FirstRefresh>(root.Path()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.IsAwaitingFirstRefresh(); }, 10000));
        QTest::qWait(100);
        EXPECT_EQ(workers(frame), 0u) << "before the window is shown";
        frame.resize(1000, 700);
        frame.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return workers(frame) == 1; }, 10000));
        QTest::qWait(100);
        EXPECT_EQ(workers(frame), 1u) << "one spare, started once";
    }
    CMainFrame made(root.Path());
    EXPECT_EQ(workers(made), 1u) << "a window made over a folder";
}

} // namespace
