// The main frame on Qt's offscreen platform: commands and their states, the
// tree's veto and reselection, refreshes (posted and from the watcher), the
// tree pane and the splitter, Help and About.
#include "gdiplus_plugin/gdiplus.h"
#include "shell/about_dialog.h"
#include "shell/backup_folder.h"
#include "shell/dendrix_view.h"
#include "shell/pane_splitter.h"
#include "shell_test_support.h"

#include <QAction>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QTest>
#include <QUrl>

using namespace Dendrix;
using ShellTest::FindItem;
using ShellTest::SelectedText;

namespace
{

// Each test gets a fresh backup root written from the standard spec and a shown frame built on it.
// TearDown closes the frame before freeing it.
class MainFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.Write(ShellTest::StandardSpec());
        frame = ShellTest::ShownFrame(root.Path());
        // If no frame comes up, the ASSERT in SetUp stops the test before its body runs.
        ASSERT_TRUE(frame);
    }
    void TearDown() override
    {
        // The close runs while the frame still exists, so its close handling sees a live window
        // before reset destroys it.
        if (frame)
            frame->close();
        frame.reset();
    }

    // A click on an item as the user makes it, expanding its device first.
    void Click(const QString& text)
    {
        QTreeWidgetItem* item = FindItem(frame->Tree(), text);
        ASSERT_NE(item, nullptr) << text.toStdString();
        // The parent device is expanded first, because a collapsed parent leaves the item with no
        // visible rectangle to click.
        if (item->parent() != nullptr)
            item->parent()->setExpanded(true);
        // Scrolling first keeps the rectangle's centre inside the viewport, so the synthetic click
        // lands on the item.
        frame->Tree()->scrollToItem(item);
        const QRect rect = frame->Tree()->visualItemRect(item);
        QTest::mouseClick(frame->Tree()->viewport(), Qt::LeftButton, {}, rect.center());
        // Selecting starts a layout, so the helper waits for it. Tests that follow then see the
        // finished picture or message.
        ASSERT_TRUE(frame->WaitForLayouts());
    }

    bool GraphCommandsEnabled() const
    {
        // Export, Page Setup and Print must share one enabled state. A mismatch is recorded as a
        // failure, but Export's state is still returned.
        const bool e = frame->Action(ID_FILE_EXPORT)->isEnabled();
        EXPECT_EQ(frame->Action(ID_FILE_PAGE_SETUP)->isEnabled(), e);
        EXPECT_EQ(frame->Action(ID_FILE_PRINT)->isEnabled(), e);
        return e;
    }

    ShellTest::BackupRoot root;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(MainFrameTest, StartsWithTheTreeAtAQuarterAndTheGraphCommandsDisabled)
{
    // The title is "Dendrix", an em dash, then the root as DisplayFolder shows it.
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Dendrix \u2014 ") + DisplayFolder(root.Path()));
    EXPECT_TRUE(frame->IsWatching());
    ASSERT_EQ(frame->Tree()->topLevelItemCount(), 2);
    EXPECT_EQ(frame->Tree()->topLevelItem(0)->text(0), QStringLiteral("Phone A"));
    EXPECT_EQ(frame->Tree()->topLevelItem(0)->childCount(), 3);
    const QImage device = frame->Tree()->topLevelItem(0)->icon(0).pixmap(16, 16).toImage();
    const QImage graph = frame->Tree()->topLevelItem(0)->child(0)->icon(0).pixmap(16, 16).toImage();
    EXPECT_FALSE(device.isNull());
    EXPECT_FALSE(graph.isNull());
    // Devices and graphs must carry different 16×16 icons.
    EXPECT_NE(device, graph);
    EXPECT_EQ(frame->windowIcon().availableSizes().size(), 4);
    EXPECT_TRUE(SelectedText(frame->Tree()).isEmpty());
    EXPECT_FALSE(GraphCommandsEnabled());
    EXPECT_TRUE(frame->Action(ID_VIEW_TREEPANE)->isChecked());
    // The tree gets a quarter of the splitter's width less its handle, within 1 pixel for
    // rounding. For example, 1000 − 4 = 996 gives 249.
    const int available = frame->Splitter()->width() - frame->Splitter()->handleWidth();
    EXPECT_NEAR(frame->Tree()->width(), available / 4, 1);
    // Nothing to scroll over before a graph is chosen.
    EXPECT_EQ(frame->View()->ScrollSize(), frame->View()->viewport()->size());
    EXPECT_FALSE(frame->View()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(frame->View()->verticalScrollBar()->isVisible());
    EXPECT_EQ(frame->View()->Picture(), nullptr);
}

TEST_F(MainFrameTest, MenusCarryTheCommandsInOrder)
{
    QStringList lines;
    for (QAction* menu : frame->menuBar()->actions()) {
        // Each menu is flattened to one line: its title and a colon, then its items separated by
        // spaces, " |" for separators and each shortcut in brackets.
        QString line = menu->text() + ":";
        for (QAction* item : menu->menu()->actions()) {
            line += item->isSeparator() ? QStringLiteral(" |") : " " + item->text();
            if (!item->shortcut().isEmpty())
                line += "[" + item->shortcut().toString() + "]";
        }
        lines << line;
    }
    EXPECT_EQ(
        lines.join(u'\n').toStdString(),
        "&File: &Open Backup Folder...[Ctrl+O] Open &File...[Ctrl+Shift+O] "
        "&Close File[Ctrl+W] | &Export...[Ctrl+Shift+S] | "
        "Page Set&up... Print Pre&view... &Print...[Ctrl+P] | E&xit\n"
        "&Edit: &Undo[Ctrl+Z] | Cu&t[Ctrl+X] &Copy[Ctrl+C] &Paste[Ctrl+V] | &Find...[Ctrl+F]\n"
        "&View: &Tree Pane | Zoom &In[Ctrl++] Zoom &Out[Ctrl+-] &Actual Size[Ctrl+0] "
        "&Fit to Window[Ctrl+9]\n"
        "&Help: Dendrix &Help | &About Dendrix...");
    // Every menu and item has an access key, none taken twice at one level.
    const auto accessKey = [](const QString& text) {
        // The key is the character after the first '&', lowercased. A null QChar means there is no
        // '&' or it comes last.
        const qsizetype at = text.indexOf(u'&');
        return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
    };
    QString menuKeys;
    for (QAction* menu : frame->menuBar()->actions()) {
        const QChar key = accessKey(menu->text());
        // Menu keys are checked across the whole menu bar. itemKeys restarts for each menu, so
        // duplicates count only within one level.
        EXPECT_FALSE(key.isNull() || menuKeys.contains(key)) << menu->text().toStdString();
        menuKeys += key;
        QString itemKeys;
        for (QAction* item : menu->menu()->actions()) {
            if (item->isSeparator())
                continue;
            const QChar itemKey = accessKey(item->text());
            EXPECT_FALSE(itemKey.isNull() || itemKeys.contains(itemKey))
                << item->text().toStdString();
            itemKeys += itemKey;
        }
    }
    // Alt with a menu's key opens it.
    QTest::keyClick(frame.get(), Qt::Key_V, Qt::AltModifier);
    QWidget* popup = nullptr;
    // The assignment inside the lambda keeps the popup that was found, so it can be checked and
    // closed after the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (popup = QApplication::activePopupWidget()); }, 2000));
    if (popup != nullptr) {
        EXPECT_EQ(popup, frame->menuBar()->actions().at(2)->menu());
        popup->close();
    }
    // value(1) gives an empty sequence when there is no second shortcut, so a missing
    // Alt+Backspace fails the check instead of indexing out of range.
    EXPECT_EQ(frame->Action(ID_EDIT_UNDO)->shortcuts().value(1),
              QKeySequence(Qt::ALT | Qt::Key_Backspace));
}

TEST_F(MainFrameTest, SelectingAGraphShowsItsPictureAndEnablesTheGraphCommands)
{
    Click(QStringLiteral("small"));
    EXPECT_EQ(SelectedText(frame->Tree()), QStringLiteral("small"));
    EXPECT_TRUE(GraphCommandsEnabled());
    const Gdiplus::Metafile* picture = frame->View()->Picture();
    ASSERT_NE(picture, nullptr);
    // The scrollable size follows the picture's width and height once a graph is shown.
    EXPECT_EQ(frame->View()->ScrollSize(), QSize(picture->Width(), picture->Height()));
    EXPECT_TRUE(frame->View()->Message().isEmpty());
}

TEST_F(MainFrameTest, DeviceClicksAreVetoedButDevicesStillExpand)
{
    struct Case
    {
        const char* name;
        const char* selectedBefore; // empty: nothing selected
    };
    for (const Case& c : {Case{"nothing selected", ""}, Case{"a graph selected", "beta"}}) {
        SCOPED_TRACE(c.name);
        frame->Tree()->clearSelection();
        // An empty name means the case starts with nothing selected.
        if (*c.selectedBefore != '\0')
            Click(QString::fromUtf8(c.selectedBefore));
        // The picture and command state are recorded before the device click, so the click can be
        // shown to change neither.
        const Gdiplus::Metafile* picture = frame->View()->Picture();
        const bool enabled = GraphCommandsEnabled();

        QTreeWidgetItem* device = FindItem(frame->Tree(), QStringLiteral("Phone A"));
        QTest::mouseClick(frame->Tree()->viewport(), Qt::LeftButton, {},
                          frame->Tree()->visualItemRect(device).center());
        EXPECT_EQ(SelectedText(frame->Tree()), QString::fromUtf8(c.selectedBefore));
        EXPECT_EQ(frame->View()->Picture(), picture);
        EXPECT_EQ(GraphCommandsEnabled(), enabled);

        // The device is collapsed first, so the double-click's expansion can be seen, while the
        // selection still does not move.
        device->setExpanded(false);
        QTest::mouseDClick(frame->Tree()->viewport(), Qt::LeftButton, {},
                           frame->Tree()->visualItemRect(device).center());
        EXPECT_TRUE(device->isExpanded());
        EXPECT_EQ(SelectedText(frame->Tree()), QString::fromUtf8(c.selectedBefore));
    }
}

TEST_F(MainFrameTest, ExpandingOneDeviceCollapsesTheOther)
{
    QTreeWidgetItem* a = FindItem(frame->Tree(), QStringLiteral("Phone A"));
    QTreeWidgetItem* b = FindItem(frame->Tree(), QStringLiteral("Phone B"));
    // The two devices behave as an accordion: opening Phone B closes Phone A.
    a->setExpanded(true);
    b->setExpanded(true);
    EXPECT_FALSE(a->isExpanded());
    EXPECT_TRUE(b->isExpanded());
}

TEST_F(MainFrameTest, KeysNeverMoveTheSelectionOntoADevice)
{
    Click(QStringLiteral("small"));
    frame->Tree()->setFocus();
    // "small" is Phone A's first child, so Up would land on the device row. The selection has to
    // stay put.
    QTest::keyClick(frame->Tree(), Qt::Key_Up); // onto "Phone A"
    EXPECT_EQ(SelectedText(frame->Tree()), QStringLiteral("small"));
    EXPECT_TRUE(GraphCommandsEnabled());
}

TEST_F(MainFrameTest, AGraphWithoutPictureSaysWhyAndKeepsTheCommands)
{
    Click(QStringLiteral("broken"));
    EXPECT_EQ(SelectedText(frame->Tree()), QStringLiteral("broken"));
    EXPECT_EQ(frame->View()->Picture(), nullptr);
    EXPECT_TRUE(frame->View()->Message().contains(QStringLiteral("syntax error")))
        << frame->View()->Message().toStdString();
    // A graph with no picture falls back to the viewport size, as at start.
    EXPECT_EQ(frame->View()->ScrollSize(), frame->View()->viewport()->size());
    EXPECT_TRUE(GraphCommandsEnabled());
}

TEST_F(MainFrameTest, AGraphWhoseRecordIsGoneSaysItCouldNotBeRead)
{
    // Removing the .mdbackup record leaves the entry in the catalogue but its text cannot be read.
    std::filesystem::remove(root.Path() / "a-device" / "wide.mdbackup");
    Click(QStringLiteral("wide"));
    EXPECT_EQ(frame->View()->Picture(), nullptr);
    EXPECT_TRUE(frame->View()->Message().contains(QStringLiteral("could not be read")))
        << frame->View()->Message().toStdString();
}

TEST_F(MainFrameTest, ARefreshReselectsTheGraphOrDropsTheSelection)
{
    Click(QStringLiteral("beta"));
    const Gdiplus::Metafile* picture = frame->View()->Picture();
    ASSERT_NE(picture, nullptr);
    // Told by the frame, not by a new payload's address, which the old
    // one's freed memory may well give again.
    QSignalSpy refreshed(frame.get(), &CMainFrame::CatalogueRefreshed);
    // The posted event is handled inside processEvents, so the refresh has run by the next check.
    QCoreApplication::postEvent(frame.get(), new QEvent(CMainFrame::kRefreshEvent));
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshed.count(), 1); // every payload is new
    EXPECT_EQ(SelectedText(frame->Tree()), QStringLiteral("beta"));
    // The text did not change: its picture stays, with no new layout.
    EXPECT_FALSE(frame->IsLayingOut());
    // The same picture pointer means nothing was laid out again, because the text was unchanged.
    EXPECT_EQ(frame->View()->Picture(), picture);
    EXPECT_TRUE(GraphCommandsEnabled());

    // Without its .mdinfo file, beta drops out of the catalogue on the next refresh.
    std::filesystem::remove(root.Path() / "b-device" / "beta.mdinfo");
    QCoreApplication::postEvent(frame.get(), new QEvent(CMainFrame::kRefreshEvent));
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame->WaitForLayouts());
    EXPECT_EQ(FindItem(frame->Tree(), QStringLiteral("beta")), nullptr);
    EXPECT_TRUE(SelectedText(frame->Tree()).isEmpty());
    EXPECT_EQ(frame->View()->Picture(), nullptr);
    EXPECT_FALSE(GraphCommandsEnabled());
    // The view says what became of the graph, and its device stays open.
    EXPECT_EQ(frame->View()->Message(), QStringLiteral("\"beta\" is no longer in the backup."));
    EXPECT_TRUE(FindItem(frame->Tree(), QStringLiteral("Phone B"))->isExpanded());
    EXPECT_FALSE(FindItem(frame->Tree(), QStringLiteral("Phone A"))->isExpanded());

    // A later refresh that finds it no more says nothing new of it, and a
    // device the user opened meanwhile is the one kept open.
    FindItem(frame->Tree(), QStringLiteral("Phone A"))->setExpanded(true);
    QCoreApplication::postEvent(frame.get(), new QEvent(CMainFrame::kRefreshEvent));
    QCoreApplication::processEvents();
    // The same message shows again. Phone A, opened by hand, is now the only open device.
    EXPECT_EQ(frame->View()->Message(), QStringLiteral("\"beta\" is no longer in the backup."));
    EXPECT_TRUE(FindItem(frame->Tree(), QStringLiteral("Phone A"))->isExpanded());
    EXPECT_FALSE(FindItem(frame->Tree(), QStringLiteral("Phone B"))->isExpanded());
}

TEST_F(MainFrameTest, TheWatcherBringsANewGraphIntoTheTree)
{
    Click(QStringLiteral("small"));
    // The spec is rewritten on disk with no event posted, so only the watcher can bring gamma in.
    // The 8 s wait allows for its delay.
    root.Write("{\"devices\": [{\"folder\": \"b-device\", \"display_name\": \"Phone B\", "
               "\"entries\": [" +
               ShellTest::Graph("beta", ShellTest::kSmallGraph) + ", " +
               ShellTest::Graph("gamma", ShellTest::kSmallGraph) + "]}]}");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return FindItem(frame->Tree(), QStringLiteral("gamma")) != nullptr; }, 8000));
    EXPECT_EQ(SelectedText(frame->Tree()), QStringLiteral("small"));
}

TEST_F(MainFrameTest, PrintKeyWorksOnlyWithAGraphSelected)
{
    QSignalSpy printed(frame->Action(ID_FILE_PRINT), &QAction::triggered);
    // Ctrl+P does nothing while Print is disabled, and the spy counts no trigger.
    QTest::keyClick(frame.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(printed.count(), 0);
    Click(QStringLiteral("small"));
    bool dialogShown = false;
    // The handler is armed before the key press because the print dialog is modal and blocks until
    // it closes.
    ShellTest::WhenModal<QPrintDialog>([](QPrintDialog* dialog) { dialog->reject(); },
                                       &dialogShown);
    QTest::keyClick(frame.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(printed.count(), 1);
    EXPECT_TRUE(dialogShown);
}

// Page Setup keeps paper, orientation and margins across runs of the dialog;
// a cancelled dialog keeps what was there. No print server is needed.
TEST_F(MainFrameTest, PageSetupShowsWhatItRememberedAndCancelKeepsIt)
{
    Click(QStringLiteral("small"));
    struct Seen
    {
        bool landscape = false;
        // A value of -1 marks a margin the dialog handler never read.
        double top = -1;
        double left = -1;
    };
    // The helper records what the dialog shows before making changes, then applies `change` and
    // accepts or rejects. It returns what was shown, which tells what the frame remembered from
    // the runs before.
    auto run = [&](const std::function<void(QPageSetupDialog*)>& change, bool accept) {
        Seen seen;
        bool ran = false;
        ShellTest::WhenModal<QPageSetupDialog>(
            [&](QPageSetupDialog* dialog) {
                seen.landscape =
                    dialog->findChild<QRadioButton*>(QStringLiteral("landscape"))->isChecked();
                seen.top = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("topMargin"))->value();
                seen.left =
                    dialog->findChild<QDoubleSpinBox*>(QStringLiteral("leftMargin"))->value();
                change(dialog);
                accept ? dialog->accept() : dialog->reject();
            },
            &ran);
        frame->Action(ID_FILE_PAGE_SETUP)->trigger();
        EXPECT_TRUE(ran);
        return seen;
    };
    auto setMargins = [](QPageSetupDialog* dialog, double top, double left) {
        dialog->findChild<QDoubleSpinBox*>(QStringLiteral("topMargin"))->setValue(top);
        dialog->findChild<QDoubleSpinBox*>(QStringLiteral("leftMargin"))->setValue(left);
    };

    // The first dialog starts from zero margins raised to the printer's least.
    const Seen first = run(
        [&](QPageSetupDialog* dialog) {
            dialog->findChild<QRadioButton*>(QStringLiteral("landscape"))->click();
            setMargins(dialog, 21, 12);
        },
        true);
    EXPECT_FALSE(first.landscape);
    // The frame's margin units are applied to a copy of the page layout, so its least margins
    // compare in the spin box's units.
    QPageLayout least = frame->Printer().pageLayout();
    least.setUnits(frame->PageMarginUnits());
    EXPECT_NEAR(first.top, least.minimumMargins().top(), 0.01);
    EXPECT_EQ(frame->Printer().pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_DOUBLE_EQ(frame->PageMargins().top(), 21);
    EXPECT_DOUBLE_EQ(frame->PageMargins().left(), 12);

    const Seen second = run(
        [&](QPageSetupDialog* dialog) {
            dialog->findChild<QRadioButton*>(QStringLiteral("portrait"))->click();
            setMargins(dialog, 5, 6);
        },
        false);
    // The second run shows the first run's accepted values. Because it is rejected, its portrait
    // and 5/6 margins are not kept.
    EXPECT_TRUE(second.landscape);
    EXPECT_DOUBLE_EQ(second.top, 21);
    EXPECT_DOUBLE_EQ(second.left, 12);
    EXPECT_EQ(frame->Printer().pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_DOUBLE_EQ(frame->PageMargins().top(), 21);

    // The third run changes nothing and shows landscape with 21/12, so the cancelled second run
    // left no trace.
    const Seen third = run([](QPageSetupDialog*) {}, false);
    EXPECT_TRUE(third.landscape);
    EXPECT_DOUBLE_EQ(third.top, 21);
    EXPECT_DOUBLE_EQ(third.left, 12);
}

// The handlers themselves check the selection (and Print the picture), so
// running them while there is nothing to print opens no dialog.
TEST_F(MainFrameTest, PrintingCommandsOpenNoDialogWithNothingToPrint)
{
    for (const char* graph : {"", "broken"}) {
        SCOPED_TRACE(graph);
        if (*graph != '\0')
            Click(QString::fromLatin1(graph));
        bool ran = false;
        // Any dialog within 300 ms would be rejected and set `ran`. The 400 ms wait outlasts that
        // window.
        ShellTest::WhenModal<QDialog>([](QDialog* dialog) { dialog->reject(); }, &ran, 300);
        // Page Setup is run only with nothing selected; Print is run in both cases.
        if (*graph == '\0')
            frame->OnFilePageSetup();
        frame->OnFilePrint();
        QTest::qWait(400);
        EXPECT_FALSE(ran);
    }
}

TEST_F(MainFrameTest, TreePaneTwiceReturnsToTheFirstLayout)
{
    const int treeWidth = frame->Tree()->width();
    const int share = frame->Splitter()->Share();
    frame->Action(ID_VIEW_TREEPANE)->trigger();
    EXPECT_FALSE(frame->Tree()->isVisible());
    EXPECT_FALSE(frame->Action(ID_VIEW_TREEPANE)->isChecked());
    // With the tree hidden, the view takes the splitter's whole width.
    EXPECT_EQ(frame->View()->width(), frame->Splitter()->width());
    frame->Action(ID_VIEW_TREEPANE)->trigger();
    EXPECT_TRUE(frame->Tree()->isVisible());
    EXPECT_TRUE(frame->Action(ID_VIEW_TREEPANE)->isChecked());
    // Showing the tree again brings back the same share and the same width.
    EXPECT_EQ(frame->Splitter()->Share(), share);
    EXPECT_EQ(frame->Tree()->width(), treeWidth);
}

TEST_F(MainFrameTest, TheSplitterKeepsItsShareDraggedOrCentred)
{
    PaneSplitter* splitter = frame->Splitter();
    auto treeShare = [&] {
        // The share is the tree's width over the splitter's width less its handle.
        return double(frame->Tree()->width()) / (splitter->width() - splitter->handleWidth());
    };
    for (QSize size : {QSize(1400, 800), QSize(640, 480), QSize(1000, 700)}) {
        // The quarter share holds across widening, narrowing and widening again.
        frame->resize(size);
        QCoreApplication::processEvents();
        EXPECT_NEAR(treeShare(), 0.25, 0.01) << size.width();
    }

    // QSplitter never shows handle 0, so handle 1 is the grip between tree and view.
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // Dragging 200 px to the right gives the tree more than 40 %, and later resizes keep that
    // share.
    QTest::mouseMove(handle, grip + QPoint(200, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(200, 0));
    const double dragged = treeShare();
    EXPECT_GT(dragged, 0.4);
    for (QSize size : {QSize(1400, 800), QSize(700, 500)}) {
        frame->resize(size);
        QCoreApplication::processEvents();
        EXPECT_NEAR(treeShare(), dragged, 0.01) << size.width();
    }

    // A double-click on the handle centres it, for a share of one half.
    QTest::mouseDClick(splitter->handle(1), Qt::LeftButton, {},
                       splitter->handle(1)->rect().center());
    EXPECT_NEAR(treeShare(), 0.5, 0.01);
}

TEST_F(MainFrameTest, HelpOpensTheUserGuideShippedWithTheProgram)
{
    QList<QUrl> opened;
    // The opener is replaced by one that records the URL and reports success, so no desktop
    // program starts.
    frame->SetUrlOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    // Nothing else may come up (a message that there is no guide).
    bool boxShown = false;
    QString box;
    ShellTest::WhenModal<QMessageBox>(
        [&](QMessageBox* b) {
            box = b->text();
            b->close();
        },
        &boxShown, 1000);
    frame->Action(ID_HELP_INDEX)->trigger();
    EXPECT_FALSE(boxShown) << box.toStdString();
    ASSERT_EQ(opened.size(), 1);
    const QUrl guide = opened.front();
    EXPECT_EQ(guide, Dendrix::UserGuide());
    // A local page rendered from the README: headings, the exit-code table.
    ASSERT_TRUE(guide.isLocalFile()) << guide.toString().toStdString();
    QFile page(guide.toLocalFile());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(html.contains("<h1>Dendrix</h1>"));
    EXPECT_TRUE(html.contains("<table>"));
    EXPECT_FALSE(html.contains("example.org"));

    // A desktop with nothing to open it says so, naming the page.
    frame->SetUrlOpener([](const QUrl&) { return false; });
    ShellTest::WhenModal<QMessageBox>(
        [&](QMessageBox* b) {
            box = b->text();
            b->close();
        },
        &boxShown);
    frame->Action(ID_HELP_INDEX)->trigger();
    EXPECT_TRUE(boxShown);
    EXPECT_TRUE(box.contains(guide.toLocalFile())) << box.toStdString();
}

TEST_F(MainFrameTest, AboutShowsTheIconInAGroupBoxAndClosesWithOk)
{
    bool ran = false;
    QString title;
    bool hasIcon = false, hasGroup = false, okIsDefault = false, fixed = false;
    QString text;
    ShellTest::WhenModal<CAboutDialog>(
        [&](CAboutDialog* about) {
            title = about->windowTitle();
            if (auto* label = about->findChild<QLabel*>(QStringLiteral("aboutText")))
                text = label->text();
            // The dialog has a fixed size, with minimum equal to maximum, and fits within 600×300.
            fixed = about->minimumSize() == about->maximumSize() &&
                    about->width() <= 600 && about->height() <= 300;
            auto* icon = about->findChild<QLabel*>(QStringLiteral("iconLabel"));
            hasIcon = icon != nullptr && !icon->pixmap().isNull();
            hasGroup = about->findChild<QGroupBox*>() != nullptr;
            auto* ok = about->findChild<QPushButton*>(QStringLiteral("okButton"));
            okIsDefault = ok != nullptr && ok->isDefault() && ok->text() == QStringLiteral("OK");
            QTest::keyClick(about, Qt::Key_Return);
        },
        &ran);
    frame->Action(ID_APP_ABOUT)->trigger();
    EXPECT_TRUE(ran);
    EXPECT_EQ(title, QStringLiteral("About Dendrix"));
    EXPECT_TRUE(hasIcon);
    EXPECT_TRUE(hasGroup);
    EXPECT_TRUE(okIsDefault);
    EXPECT_TRUE(fixed);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Name and version, what it does, the toolkits it runs with, the guide.
    const QStringList lines = text.split(u'\n');
    // The text has exactly four lines: name and version, purpose, toolkits, and guide path.
    ASSERT_EQ(lines.size(), 4) << text.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Dendrix \\d+\\.\\d+")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Graphviz graphs")));
    // The toolkit line is built from the running Qt version and the build's DENDRIX_DOT_VERSION.
    EXPECT_EQ(lines[2], QStringLiteral("Qt %1, Graphviz %2")
                            .arg(QString::fromLatin1(qVersion()), QStringLiteral(DENDRIX_DOT_VERSION)));
    EXPECT_EQ(lines[3], QStringLiteral("User guide: ") + Dendrix::UserGuide().toLocalFile());
}

TEST_F(MainFrameTest, ExitStopsTheWatcherAndClosesTheWindow)
{
    // Exit both hides the window and stops the folder watcher.
    frame->Action(ID_APP_EXIT)->trigger();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(frame->IsWatching());
}

} // namespace

#include "main_frame_test.moc"
