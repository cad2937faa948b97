// The main frame: creation and destruction order, commands and their states,
// and the tree's selection driving the view.
#include "shell/main_frame.h"

#include "catalogue/catalogue_refresh.h"
#include "gdiplus_plugin/gdiplus.h"
#include "layout_worker/layout_client.h"
#include "shell/about_dialog.h"
#include "shell/backup_folder.h"
#include "shell/catalogue_tree_widget.h"
#include "shell/dendrix_view.h"
#include "shell/find_bar.h"
#include "shell/graph_messages_bar.h"
#include "shell/graph_status_line.h"
#include "shell/layout_runner.h"
#include "shell/pane_splitter.h"
#include "shell/unlock_pane.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <string_view>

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

namespace
{

// What identifies a picture: the hash of the DOT text it was drawn from.
std::size_t TextKey(const std::string& text)
{
    return std::hash<std::string_view>{}(text) ^ (text.size() * 0x9e3779b97f4a7c15ULL);
}

// The user's reason for a job that made no picture or file.
QString Reason(const Layout::JobResult& result)
{
    QString why = QString::fromStdString(result.error).trimmed();
    return why.isEmpty() ? QStringLiteral("no reason was given") : why;
}

} // namespace

CMainFrame::CMainFrame(std::optional<std::filesystem::path> root, QWidget* parent)
    : QMainWindow(parent)
{
    InitShellResources();
    setObjectName(QStringLiteral("mainFrame"));
    // A folder given or remembered is used as it is, even when it is gone
    // (the view says so); only the default folder is made when missing.
    if (root)
        m_root = FullFolderPath(*root);
    else if (std::optional<std::filesystem::path> remembered = RememberedBackupFolder())
        m_root = FullFolderPath(*remembered);
    else
        m_root = BackupRoot();
    UpdateTitle();
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/dendrix/dendrix-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    // One warm spare ahead; a worker back from its job is kept too, so a
    // selection rarely waits for a worker to start.
    Layout::ClientSettings layoutSettings = Layout::DefaultSettings(1);
    layoutSettings.keep = 2;
    m_layouts = new LayoutRunner(layoutSettings, this);
    connect(m_layouts, &LayoutRunner::Finished, this, &CMainFrame::OnLayoutFinished);
    CreateActions();
    CreateMenus();

    // The watcher starts before the first refresh; its reports are events
    // handled once creation is over.
    StartWatcher();

    m_splitter = new PaneSplitter(this);
    m_tree = new CatalogueTreeWidget(m_splitter);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::OnSelectionChanged);
    connect(m_tree, &QTreeWidget::itemClicked, this, &CMainFrame::OnItemClicked);
    connect(m_tree, &QTreeWidget::itemActivated, this, &CMainFrame::OnItemClicked);
    RefreshCatalogue();

    // The right pane: the find bar (hidden at first), the view, and under
    // it the bar that says what Graphviz had to say about the graph on show.
    auto* pane = new QWidget(m_splitter);
    pane->setObjectName(QStringLiteral("viewPane"));
    m_view = new CDendrixView(pane);
    m_findBar = new FindBar(m_view, pane);
    connect(m_findBar, &FindBar::Closed, this, &CMainFrame::UpdateCommandStates);
    m_view->SetScrollSize(CDendrixView::kFirstWidth, CDendrixView::kFirstHeight);
    m_view->SetMessage(IdleMessage());
    connect(m_view, &CDendrixView::CancelRequested, this, &CMainFrame::CancelLayout);
    CreateUnlockPane(pane);
    m_messages = new GraphMessagesBar(pane);
    connect(m_messages, &GraphMessagesBar::ExpandedChanged, this, &CMainFrame::FitMessageToView);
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
    connect(m_view, &CDendrixView::ZoomChanged, m_statusLine, &GraphStatusLine::SetZoom);
    setCentralWidget(m_splitter);
    m_splitter->SetSplitterPosPct(25);
    UpdateCommandStates();
}

CMainFrame::~CMainFrame()
{
    StopWatcher();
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
    auto post = [this] { QCoreApplication::postEvent(this, new QEvent(kRefreshEvent)); };
    m_watching = m_root ? m_watcher.Start(*m_root, post) : m_watcher.Start(post);
}

void CMainFrame::StopWatcher()
{
    m_watcher.Stop();
    m_watching = false;
}

bool CMainFrame::WaitUntilWatching(int timeoutMs)
{
    return m_watching && m_watcher.WaitUntilWatching(std::chrono::milliseconds(timeoutMs));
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
    if (const QString encrypted = EncryptedDeviceMessage(); !encrypted.isEmpty())
        return encrypted;
    if (m_tree->topLevelItemCount() != 0)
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
    return QMainWindow::event(event);
}

void CMainFrame::RefreshCatalogue()
{
    // The refresh empties the tree before it reselects the graph: the view
    // follows only where the selection ends up.
    m_refreshing = true;
    if (m_root)
        Dendrix::RefreshCatalogue(*m_tree, *m_root, Keyring());
    else
        Dendrix::RefreshCatalogue(*m_tree, Keyring());
    m_refreshing = false;
    if (m_tree->SelectedGraph() == nullptr)
        OnSelectionChanged();
    emit CatalogueRefreshed();
}

// Every action is made here, with the command number as its data; menus and
// the frame's shortcuts only place them.
void CMainFrame::CreateActions()
{
    struct Entry
    {
        Command id;
        const char* text;
        QList<QKeySequence> keys;
        void (CMainFrame::*handler)();
    };
    const Entry entries[] = {
        {ID_FILE_OPEN,
         "Open Backup Folder...",
         {QKeySequence(Qt::CTRL | Qt::Key_O)},
         &CMainFrame::OnFileOpen},
        {ID_FILE_EXPORT, "Export...", {}, &CMainFrame::OnFileExport},
        {ID_FILE_PAGE_SETUP, "Page Setup...", {}, &CMainFrame::OnFilePageSetup},
        {ID_FILE_PRINT, "Print...", {QKeySequence(Qt::CTRL | Qt::Key_P)}, &CMainFrame::OnFilePrint},
        {ID_APP_EXIT, "Exit", {}, nullptr},
        {ID_EDIT_UNDO,
         "Undo",
         {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)},
         nullptr},
        {ID_EDIT_CUT,
         "Cut",
         {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
         nullptr},
        {ID_EDIT_COPY,
         "Copy",
         {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)},
         nullptr},
        {ID_EDIT_PASTE,
         "Paste",
         {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)},
         nullptr},
        {ID_EDIT_FIND, "Find...", {QKeySequence(Qt::CTRL | Qt::Key_F)}, &CMainFrame::OnEditFind},
        {ID_EDIT_REPEAT, "", {QKeySequence(Qt::Key_F3)}, &CMainFrame::OnEditFindNext},
        {ID_EDIT_FIND_PREVIOUS,
         "",
         {QKeySequence(Qt::SHIFT | Qt::Key_F3)},
         &CMainFrame::OnEditFindPrevious},
        {ID_VIEW_TREEPANE, "Tree Pane", {}, &CMainFrame::OnViewTreePane},
        {ID_VIEW_ZOOM_IN,
         "Zoom In",
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         &CMainFrame::OnViewZoomIn},
        {ID_VIEW_ZOOM_OUT,
         "Zoom Out",
         {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
         &CMainFrame::OnViewZoomOut},
        {ID_VIEW_ACTUAL_SIZE,
         "Actual Size",
         {QKeySequence(Qt::CTRL | Qt::Key_0)},
         &CMainFrame::OnViewActualSize},
        {ID_VIEW_FIT_TO_WINDOW,
         "Fit to Window",
         {QKeySequence(Qt::CTRL | Qt::Key_9)},
         &CMainFrame::OnViewFitToWindow},
        {ID_HELP_INDEX, "Dendrix Help", {}, &CMainFrame::OnHelp},
        {ID_APP_ABOUT, "About Dendrix...", {}, &CMainFrame::OnAppAbout},
        {ID_LAYOUT_CANCEL, "", {QKeySequence(Qt::Key_Escape)}, &CMainFrame::OnEscape},
        // Accelerators with no menu item and no handler: the keys are taken
        // by the frame and do nothing.
        {ID_FILE_NEW, "", {QKeySequence(Qt::CTRL | Qt::Key_N)}, nullptr},
        {ID_FILE_SAVE, "", {QKeySequence(Qt::CTRL | Qt::Key_S)}, nullptr},
        {ID_NEXT_PANE, "", {QKeySequence(Qt::Key_F6)}, nullptr},
        {ID_PREV_PANE, "", {QKeySequence(Qt::SHIFT | Qt::Key_F6)}, nullptr},
    };
    for (const Entry& entry : entries) {
        auto* action = new QAction(QString::fromLatin1(entry.text), this);
        action->setData(int(entry.id));
        action->setShortcuts(entry.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        if (entry.handler != nullptr)
            connect(action, &QAction::triggered, this, entry.handler);
        if (entry.text[0] == '\0')
            addAction(action);
        m_actions.insert(entry.id, action);
    }
    connect(m_actions[ID_APP_EXIT], &QAction::triggered, this, &QWidget::close);
    m_actions[ID_VIEW_TREEPANE]->setCheckable(true);
}

void CMainFrame::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(m_actions[ID_FILE_OPEN]);
    file->addSeparator();
    file->addAction(m_actions[ID_FILE_EXPORT]);
    file->addSeparator();
    file->addAction(m_actions[ID_FILE_PAGE_SETUP]);
    file->addAction(m_actions[ID_FILE_PRINT]);
    file->addSeparator();
    file->addAction(m_actions[ID_APP_EXIT]);
    QMenu* edit = menuBar()->addMenu(QStringLiteral("Edit"));
    edit->addAction(m_actions[ID_EDIT_UNDO]);
    edit->addSeparator();
    edit->addAction(m_actions[ID_EDIT_CUT]);
    edit->addAction(m_actions[ID_EDIT_COPY]);
    edit->addAction(m_actions[ID_EDIT_PASTE]);
    edit->addSeparator();
    edit->addAction(m_actions[ID_EDIT_FIND]);
    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    view->addAction(m_actions[ID_VIEW_TREEPANE]);
    view->addSeparator();
    for (Command id : {ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ACTUAL_SIZE, ID_VIEW_FIT_TO_WINDOW})
        view->addAction(m_actions[id]);
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->addAction(m_actions[ID_HELP_INDEX]);
    help->addSeparator();
    help->addAction(m_actions[ID_APP_ABOUT]);
}

// The one place where command states are derived: the graph commands follow
// the selection, the zoom and find commands the picture on show, the Tree Pane check
// mark follows the splitter's mode.
void CMainFrame::UpdateCommandStates()
{
    const bool graph = m_tree != nullptr && m_tree->SelectedGraph() != nullptr;
    for (Command id : {ID_FILE_EXPORT, ID_FILE_PAGE_SETUP, ID_FILE_PRINT})
        m_actions[id]->setEnabled(graph);
    const bool picture = m_view != nullptr && m_view->Picture() != nullptr;
    for (Command id : {ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ACTUAL_SIZE,
                       ID_VIEW_FIT_TO_WINDOW, ID_EDIT_FIND, ID_EDIT_REPEAT, ID_EDIT_FIND_PREVIOUS})
        m_actions[id]->setEnabled(picture);
    m_actions[ID_VIEW_TREEPANE]->setChecked(m_splitter == nullptr || !m_splitter->IsSinglePane());
    m_actions[ID_LAYOUT_CANCEL]->setEnabled(m_layoutJob != 0 ||
                                            (m_findBar != nullptr && m_findBar->isVisible()));
}

// Selecting a graph starts its layout job and returns at once; the picture
// arrives in OnLayoutFinished.
void CMainFrame::OnSelectionChanged()
{
    // The refresh at creation runs before the view exists; a refresh that
    // empties the tree decides what to show once it has reselected.
    if (m_view == nullptr || (m_refreshing && m_tree->SelectedGraph() == nullptr)) {
        UpdateCommandStates();
        return;
    }
    GraphFile* graph = m_tree->SelectedGraph();
    if (graph != nullptr)
        m_explainedDevice.clear();
    GraphFile::GraphText read;
    if (graph != nullptr)
        read = graph->TryReadGraphText();
    std::optional<std::string>& text = read.text;
    QString why;
    if (graph != nullptr && !text)
        why = (read.unreadable ? QStringLiteral("The graph's backup record could not be read: %1")
                               : QStringLiteral("The graph could not be drawn: %1"))
                  .arg(QString::fromLocal8Bit(read.why.c_str()));
    if (!text) {
        if (m_layoutJob != 0)
            m_layouts->Cancel(std::exchange(m_layoutJob, 0));
        m_view->HideLayoutProgress();
        m_shownKey.reset();
        ShowOutcome(nullptr, why);
        return;
    }
    const std::size_t key = TextKey(*text);
    // The same text on its way, or already shown: nothing to lay out.
    if ((m_layoutJob != 0 && m_layoutKey == key) || (m_layoutJob == 0 && m_shownKey == key)) {
        UpdateCommandStates();
        return;
    }
    if (m_layoutJob != 0)
        m_layouts->Cancel(m_layoutJob);
    m_keptPlace.reset();
    if (m_view->Picture() != nullptr && m_pictureGraph == graph->BasePath())
        m_keptPlace = m_view->CurrentPlace();
    m_layoutGraph = graph->BasePath();
    m_shownKey.reset();
    ShowOutcome(nullptr, {});
    m_layoutName = QString::fromUtf16(graph->GetDisplayName());
    m_layoutKey = key;
    m_layoutJob = m_layouts->Start(Layout::JobRequest{
        Layout::JobKind::Picture, {}, m_layoutName.toStdString(), std::move(*text)});
    m_view->ShowLayoutProgress(m_layoutName);
    UpdateCommandStates();
}

void CMainFrame::OnLayoutFinished(quint64 id, std::shared_ptr<const Layout::JobResult> result)
{
    if (id != m_layoutJob)
        return; // replaced by a later selection
    m_layoutJob = 0;
    m_view->HideLayoutProgress();
    m_shownKey = m_layoutKey;
    switch (result->status) {
    case Layout::JobStatus::Done: {
        auto picture =
            Gdiplus::Metafile::Deserialize(result->payload.data(), result->payload.size());
        if (picture) {
            m_pictureGraph = m_layoutGraph;
            m_pictureLayoutTime = result->elapsed;
            ShowOutcome(std::move(picture), {}, ReadGraphMessages(result->messages),
                        std::exchange(m_keptPlace, std::nullopt));
        } else
            ShowOutcome(nullptr,
                        QStringLiteral("The graph could not be drawn: the layout "
                                       "worker's picture could not be read."),
                        ReadGraphMessages(result->messages));
        break;
    }
    case Layout::JobStatus::Failed:
    case Layout::JobStatus::Crashed:
        // The reason often is Graphviz's messages already; the bar lists
        // only what it leaves out (the warnings before a crash).
        ShowOutcome(nullptr,
                    QStringLiteral("The graph could not be drawn: %1").arg(Reason(*result)),
                    ReadGraphMessages(result->messages, result->error));
        break;
    case Layout::JobStatus::Cancelled:
        ShowOutcome(nullptr, QStringLiteral("Laying out %1 was cancelled.").arg(m_layoutName));
        break;
    }
}

void CMainFrame::ShowOutcome(std::unique_ptr<Gdiplus::Metafile> picture, const QString& why,
                             GraphMessages messages, std::optional<CDendrixView::Place> place)
{
    m_messages->SetMessages(std::move(messages));
    const bool idle = !picture && why.isEmpty() && m_tree->SelectedGraph() == nullptr;
    const bool drawn = picture != nullptr;
    // The picture's opening zoom depends on the pane's size, which the bar
    // under it may just have changed.
    if (QLayout* column = m_messages->parentWidget()->layout(); drawn && column != nullptr)
        column->activate();
    std::optional<PictureFacts> facts;
    if (drawn)
        facts = PictureFacts{picture->GraphNodeCount(), picture->GraphEdgeCount(),
                             QSize(picture->Width(), picture->Height()), 1.0,
                             m_pictureLayoutTime};
    m_view->SetPicture(std::move(picture), place);
    if (facts)
        facts->zoom = m_view->Zoom();
    m_statusLine->SetPicture(facts);
    m_findBar->PictureChanged();
    m_view->SetMessage(idle ? IdleMessage() : why);
    if (!drawn)
        FitMessageToView();
    UpdateCommandStates();
}

// Without a picture the view's extent is its own size, so that its message
// is never scrolled; the bar under it coming, going, unfolding or folding
// changes that size.
void CMainFrame::FitMessageToView()
{
    if (m_view->Picture() != nullptr)
        return;
    if (QLayout* column = m_messages->parentWidget()->layout())
        column->activate();
    const QSize size = m_view->viewport()->size();
    m_view->SetScrollSize(size.width(), size.height());
}

void CMainFrame::CancelLayout()
{
    if (m_layoutJob != 0)
        m_layouts->Cancel(m_layoutJob);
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
