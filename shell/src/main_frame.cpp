// The main frame: creation and destruction order, the backup folder and its
// watcher, command states, and the tree's selection handed to the display.
#include "shell/main_frame.h"

#include "catalogue/catalogue_refresh.h"
#include "layout_worker/layout_client.h"
#include "shell/backup_folder.h"
#include "shell/catalogue_tree_widget.h"
#include "shell/dendrix_view.h"
#include "shell/find_bar.h"
#include "shell/first_refresh.h"
#include "shell/graph_display.h"
#include "shell/graph_messages_bar.h"
#include "shell/graph_status_line.h"
#include "shell/layout_runner.h"
#include "shell/pane_splitter.h"
#include "shell/unlock_pane.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>

// Outside any namespace, as Qt's resource registration requires.
static void InitResourcesOnce()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(dendrix);
        return true;
    }();
    (void)done;
}

namespace Dendrix
{

void InitShellResources()
{
    InitResourcesOnce();
}

const QEvent::Type CMainFrame::kRefreshEvent =
    static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type CMainFrame::kFirstReadEvent =
    static_cast<QEvent::Type>(QEvent::registerEventType());

CMainFrame::CMainFrame(std::optional<std::filesystem::path> root, QWidget* parent)
    : QMainWindow(parent)
{
    // A folder given or remembered is used as it is, even when it is gone
    // (the view says so); only the default folder is made when missing.
    m_root = ResolveBackupFolder(std::move(root));
    Create();
}

CMainFrame::CMainFrame(std::unique_ptr<FirstRefresh> first, QWidget* parent)
    : QMainWindow(parent), m_first(std::move(first)), m_awaitingFirst(true)
{
    m_root = m_first->Folder();
    m_watching = m_first->IsWatching();
    Create();
    // Both are handled once creation is over, as the watcher's reports.
    m_first->ReportChangesTo(
        [this] { QCoreApplication::postEvent(this, new QEvent(kRefreshEvent)); });
    m_first->WhenRead([this] { QCoreApplication::postEvent(this, new QEvent(kFirstReadEvent)); });
}

void CMainFrame::Create()
{
    InitShellResources();
    setObjectName(QStringLiteral("mainFrame"));
    UpdateTitle();
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/dendrix/dendrix-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    // One warm spare ahead; a worker back from its job is kept too, so a
    // selection rarely waits for a worker to start.
    Layout::ClientSettings layoutSettings = Layout::DefaultSettings(1);
    layoutSettings.keep = 2;
    m_spareWhenShown = m_first != nullptr;
    m_layouts = new LayoutRunner(layoutSettings, this, !m_spareWhenShown);
    CreateActions();
    CreateMenus();

    // The watcher starts before the first refresh; its reports are events
    // handled once creation is over. The first reading's watcher already
    // runs.
    if (!m_first)
        StartWatcher();

    m_splitter = new PaneSplitter(this);
    m_tree = new CatalogueTreeWidget(m_splitter);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::OnSelectionChanged);
    connect(m_tree, &QTreeWidget::itemClicked, this, &CMainFrame::OnItemClicked);
    connect(m_tree, &QTreeWidget::itemActivated, this, &CMainFrame::OnItemClicked);
    if (!m_first)
        RefreshCatalogue();

    // The right pane: the find bar (hidden at first), the view, and under
    // it the bar that says what Graphviz had to say about the graph on show.
    auto* pane = new QWidget(m_splitter);
    pane->setObjectName(QStringLiteral("viewPane"));
    m_view = new CDendrixView(pane);
    m_findBar = new FindBar(m_view, pane);
    connect(m_findBar, &FindBar::Closed, this, &CMainFrame::UpdateCommandStates);
    m_view->SetMessage(IdleMessage());
    connect(m_view, &CDendrixView::CancelRequested, this, &CMainFrame::CancelLayout);
    CreateUnlockPane(pane);
    m_messages = new GraphMessagesBar(pane);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_findBar);
    column->addWidget(m_view, 1);
    column->addWidget(m_unlockPane, 1);
    column->addWidget(m_messages);
    m_splitter->SetSplitterPanes(m_tree, pane);
    // Under both panes: what the graph on show is.
    m_statusLine = new GraphStatusLine(this);
    statusBar()->addWidget(m_statusLine, 1);
    m_display = new GraphDisplay(
        *m_layouts, {m_view, m_messages, m_statusLine, m_findBar}, [this] { return IdleMessage(); },
        this);
    connect(m_display, &GraphDisplay::Changed, this, &CMainFrame::UpdateCommandStates);
    connect(m_view, &CDendrixView::ZoomChanged, m_statusLine, &GraphStatusLine::SetZoom);
    CreateOpenedFiles();
    setCentralWidget(m_splitter);
    m_splitter->SetSplitterPosPct(25);
    UpdateCommandStates();
}

CMainFrame::~CMainFrame()
{
    StopWatcher();
    // Nothing is posted to the frame from the reading thread any more; the
    // reading itself ends with m_first.
    if (m_first)
        m_first->WhenRead(nullptr);
    // Jobs end with their workers before the tree's payloads go.
    delete m_layouts;
    m_layouts = nullptr;
}

QPrinter& CMainFrame::Printer()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

void CMainFrame::StartWatcher()
{
    // Start stops a running watcher first: nothing more comes from the old
    // folder.
    if (m_first)
        m_first->StopWatching();
    auto post = [this] { QCoreApplication::postEvent(this, new QEvent(kRefreshEvent)); };
    m_watching = m_root ? m_watcher.Start(*m_root, post) : m_watcher.Start(post);
}

void CMainFrame::StopWatcher()
{
    if (m_first)
        m_first->StopWatching();
    m_watcher.Stop();
    m_watching = false;
}

bool CMainFrame::WaitUntilWatching(int timeoutMs)
{
    const std::chrono::milliseconds timeout(timeoutMs);
    if (m_first && m_first->IsWatching())
        return m_first->WaitUntilWatching(timeout);
    return m_watching && m_watcher.WaitUntilWatching(timeout);
}

void CMainFrame::UpdateTitle()
{
    setWindowTitle(m_root ? QStringLiteral("Dendrix \u2014 %1").arg(DisplayFolder(*m_root))
                          : QStringLiteral("Dendrix"));
}

void CMainFrame::OnFileOpen()
{
    const QString start = m_root ? QFile::decodeName(m_root->native().c_str()) : QString();
    const QString chosen = QFileDialog::getExistingDirectory(
        QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : this,
        QStringLiteral("Open Backup Folder"), start);
    if (chosen.isEmpty())
        return; // cancelled: nothing changes
    OpenBackupFolder(std::filesystem::path(QFile::encodeName(chosen).toStdString()));
}

void CMainFrame::OpenBackupFolder(const std::filesystem::path& folder)
{
    m_root = FullFolderPath(folder);
    RememberBackupFolder(*m_root);
    m_explainedDevice.clear();
    UpdateTitle();
    StartWatcher();
    // Another folder: no graph of the old one stays selected, even when the
    // same folder is opened again.
    m_tree->clearSelection();
    m_tree->setCurrentItem(nullptr);
    RefreshCatalogue();
}

QString CMainFrame::IdleMessage() const
{
    // Nothing is said of a folder not read yet.
    if (m_awaitingFirst)
        return {};
    if (const QString encrypted = EncryptedDeviceMessage(); !encrypted.isEmpty())
        return encrypted;
    if (m_tree->DeviceCount() != 0)
        return {};
    const QString choose =
        QStringLiteral("Choose another folder with File > Open Backup Folder... (Ctrl+O).");
    if (!m_root)
        return QStringLiteral("No device backups: the backup folder could not be found or "
                              "made (is HOME set?).\n\n") +
               choose;
    std::error_code error;
    const QString folder = DisplayFolder(*m_root);
    if (!std::filesystem::is_directory(*m_root, error))
        return QStringLiteral("The backup folder %1 does not exist.\n\n%2").arg(folder, choose);
    return QStringLiteral("No device backups in %1.\n\n%2").arg(folder, choose);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The watcher is stopped and joined before the window goes.
    StopWatcher();
    QMainWindow::closeEvent(event);
}

bool CMainFrame::event(QEvent* event)
{
    if (event->type() == kRefreshEvent) {
        RefreshCatalogue();
        return true;
    }
    if (event->type() == kFirstReadEvent) {
        TakeFirstRefresh();
        return true;
    }
    if (event->type() == QEvent::Show && m_spareWhenShown && windowHandle() != nullptr)
        windowHandle()->installEventFilter(this);
    return QMainWindow::event(event);
}

// A warm layout worker loads as many libraries as the window: started with
// the window, it takes a core from the window's own start. It starts once
// the window is first exposed, after its first paint (the expose is painted
// before the queued call runs); a graph selected before that starts a worker
// of its own.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (m_spareWhenShown && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        m_spareWhenShown = false;
        windowHandle()->removeEventFilter(this);
        QMetaObject::invokeMethod(m_layouts, &LayoutRunner::Prepare, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::RefreshCatalogue()
{
    // The refresh empties the tree before it reselects the graph: the view
    // follows only where the selection ends up. A first reading still
    // awaited is older than this refresh: it is dropped.
    m_awaitingFirst = false;
    const GraphFile* shown = m_tree->SelectedGraph();
    const bool wasShown = shown != nullptr;
    const QString shownName = wasShown ? QString::fromUtf16(shown->GetDisplayName()) : QString();
    const QStringList expanded = m_tree->ExpandedKeys();
    m_refreshing = true;
    // Read in turn: on the UI thread, waiting for helpers at a lowered
    // priority on a busy machine could take longer than reading alone.
    if (m_root)
        Dendrix::RefreshCatalogue(*m_tree, *m_root, Keyring());
    else
        Dendrix::RefreshCatalogue(*m_tree, Keyring());
    m_refreshing = false;
    if (m_tree->SelectedGraph() == nullptr) {
        // A graph gone from the backup is said, and the devices the user
        // had open stay open.
        m_tree->Expand(expanded);
        if (wasShown && m_display != nullptr) {
            m_display->ShowVanished(shownName);
            UpdateCommandStates();
        } else if (m_display == nullptr || !m_display->ShowsVanished() ||
                   m_tree->DeviceCount() == 0)
            OnSelectionChanged();
        else
            UpdateCommandStates(); // the view still says which graph went
    }
    emit CatalogueRefreshed();
}

// The tree the first reading built, in the tree as a refresh would have
// filled it.
void CMainFrame::TakeFirstRefresh()
{
    if (!m_awaitingFirst)
        return;
    m_awaitingFirst = false;
    m_refreshing = true;
    m_tree->TakeOver(m_first->Tree());
    m_first->Tree().RemoveAll();
    m_refreshing = false;
    if (m_tree->SelectedGraph() == nullptr)
        OnSelectionChanged();
    emit CatalogueRefreshed();
}

// The one place where command states are derived: the graph commands follow
// the selection, the zoom and find commands the picture on show, the Tree Pane check
// mark follows the splitter's mode.
void CMainFrame::UpdateCommandStates()
{
    const bool graph = m_tree != nullptr && m_tree->SelectedGraph() != nullptr;
    for (Command id : {ID_FILE_EXPORT, ID_FILE_PAGE_SETUP, ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT})
        m_actions[id]->setEnabled(graph);
    m_actions[ID_FILE_CLOSE_FILE]->setEnabled(graph && m_tree->SelectedGraph()->IsOpenedFile());
    const bool picture = m_view != nullptr && m_view->Picture() != nullptr;
    m_actions[ID_EDIT_COPY]->setEnabled(picture);
    for (Command id : {ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ACTUAL_SIZE,
                       ID_VIEW_FIT_TO_WINDOW, ID_EDIT_REPEAT, ID_EDIT_FIND_PREVIOUS})
        m_actions[id]->setEnabled(picture);
    // Find opens during a layout too; its text is searched when the picture
    // comes.
    m_actions[ID_EDIT_FIND]->setEnabled(picture || IsLayingOut());
    m_actions[ID_VIEW_TREEPANE]->setChecked(m_splitter == nullptr || !m_splitter->IsSinglePane());
    m_actions[ID_LAYOUT_CANCEL]->setEnabled(IsLayingOut() ||
                                            (m_findBar != nullptr && m_findBar->isVisible()));
}

// Selecting a graph starts its layout job and returns at once; the picture
// follows.
void CMainFrame::OnSelectionChanged()
{
    // The refresh at creation runs before the view exists; a refresh that
    // empties the tree decides what to show once it has reselected.
    if (m_display == nullptr || (m_refreshing && m_tree->SelectedGraph() == nullptr)) {
        UpdateCommandStates();
        return;
    }
    const GraphFile* graph = m_tree->SelectedGraph();
    if (graph != nullptr)
        m_explainedDevice.clear();
    m_display->Show(graph);
}

bool CMainFrame::IsLayingOut() const
{
    return m_display != nullptr && m_display->IsLayingOut();
}

void CMainFrame::CancelLayout()
{
    if (m_display != nullptr)
        m_display->Cancel();
}

bool CMainFrame::WaitForLayouts(int timeoutMs)
{
    if (m_layouts->IsIdle())
        return true;
    // Sleeps in the loop, as the program does, until the last job's end.
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    connect(m_layouts, &LayoutRunner::Finished, &loop, [&] {
        if (m_layouts->IsIdle())
            loop.quit();
    });
    loop.exec();
    return m_layouts->IsIdle();
}

} // namespace Dendrix
