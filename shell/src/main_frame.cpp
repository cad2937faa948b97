// The main frame: creation and destruction order, commands and their states,
// and the tree's selection driving the view.
#include "shell/main_frame.h"

#include "catalogue/catalogue_refresh.h"
#include "gdiplus_plugin/gdiplus.h"
#include "layout_worker/atomic_file.h"
#include "layout_worker/layout_client.h"
#include "shell/about_dialog.h"
#include "shell/catalogue_tree_widget.h"
#include "shell/dendrix_view.h"
#include "shell/layout_runner.h"
#include "shell/pane_splitter.h"
#include "shell/print_job.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QMenuBar>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>
#include <exception>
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

// The busy cursor while this thread prints.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Sets the printer's margins to `margins`, each kept within what the paper
// and the printer allow.
void SetMargins(QPrinter& printer, const QMarginsF& margins, QPageLayout::Unit units)
{
    QPageLayout layout = printer.pageLayout();
    layout.setUnits(units);
    const QMarginsF least = layout.minimumMargins();
    const QMarginsF most = layout.maximumMargins();
    auto within = [](qreal value, qreal low, qreal high) {
        return std::max(low, std::min(value, std::max(low, high)));
    };
    layout.setMargins(QMarginsF(within(margins.left(), least.left(), most.left()),
                                within(margins.top(), least.top(), most.top()),
                                within(margins.right(), least.right(), most.right()),
                                within(margins.bottom(), least.bottom(), most.bottom())));
    printer.setPageLayout(layout);
}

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

QWidget* DialogOwner(QWidget* frame)
{
    QWidget* active = QApplication::activeWindow();
    return active != nullptr ? active : frame;
}

} // namespace

CMainFrame::CMainFrame(std::optional<std::filesystem::path> root, QWidget* parent)
    : QMainWindow(parent), m_root(std::move(root))
{
    InitShellResources();
    setObjectName(QStringLiteral("mainFrame"));
    setWindowTitle(QStringLiteral("Dendrix"));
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
    auto post = [this] { QCoreApplication::postEvent(this, new QEvent(kRefreshEvent)); };
    m_watching = m_root ? m_watcher.Start(*m_root, post) : m_watcher.Start(post);

    m_splitter = new PaneSplitter(this);
    m_tree = new CatalogueTreeWidget(m_splitter);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::OnSelectionChanged);
    RefreshCatalogue();

    m_view = new CDendrixView(m_splitter);
    m_view->SetScrollSize(CDendrixView::kFirstWidth, CDendrixView::kFirstHeight);
    connect(m_view, &CDendrixView::CancelRequested, this, &CMainFrame::CancelLayout);
    m_splitter->SetSplitterPanes(m_tree, m_view);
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

void CMainFrame::StopWatcher()
{
    m_watcher.Stop();
    m_watching = false;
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
        Dendrix::RefreshCatalogue(*m_tree, *m_root);
    else
        Dendrix::RefreshCatalogue(*m_tree);
    m_refreshing = false;
    if (m_tree->SelectedGraph() == nullptr)
        OnSelectionChanged();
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
        {ID_VIEW_TREEPANE, "Tree Pane", {}, &CMainFrame::OnViewTreePane},
        {ID_HELP_INDEX, "Dendrix Help", {}, &CMainFrame::OnHelp},
        {ID_APP_ABOUT, "About Dendrix...", {}, &CMainFrame::OnAppAbout},
        {ID_LAYOUT_CANCEL, "", {QKeySequence(Qt::Key_Escape)}, &CMainFrame::CancelLayout},
        // Accelerators with no menu item and no handler: the keys are taken
        // by the frame and do nothing.
        {ID_FILE_NEW, "", {QKeySequence(Qt::CTRL | Qt::Key_N)}, nullptr},
        {ID_FILE_OPEN, "", {QKeySequence(Qt::CTRL | Qt::Key_O)}, nullptr},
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
    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    view->addAction(m_actions[ID_VIEW_TREEPANE]);
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->addAction(m_actions[ID_HELP_INDEX]);
    help->addSeparator();
    help->addAction(m_actions[ID_APP_ABOUT]);
}

// The one place where command states are derived: the graph commands follow
// the selection, the Tree Pane check mark follows the splitter's mode.
void CMainFrame::UpdateCommandStates()
{
    const bool graph = m_tree != nullptr && m_tree->SelectedGraph() != nullptr;
    for (Command id : {ID_FILE_EXPORT, ID_FILE_PAGE_SETUP, ID_FILE_PRINT})
        m_actions[id]->setEnabled(graph);
    m_actions[ID_VIEW_TREEPANE]->setChecked(m_splitter == nullptr || !m_splitter->IsSinglePane());
    m_actions[ID_LAYOUT_CANCEL]->setEnabled(m_layoutJob != 0);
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
        if (picture)
            ShowOutcome(std::move(picture), {});
        else
            ShowOutcome(nullptr, QStringLiteral("The graph could not be drawn: the layout "
                                                "worker's picture could not be read."));
        break;
    }
    case Layout::JobStatus::Failed:
    case Layout::JobStatus::Crashed:
        ShowOutcome(nullptr,
                    QStringLiteral("The graph could not be drawn: %1").arg(Reason(*result)));
        break;
    case Layout::JobStatus::Cancelled:
        ShowOutcome(nullptr, QStringLiteral("Laying out %1 was cancelled.").arg(m_layoutName));
        break;
    }
}

void CMainFrame::ShowOutcome(std::unique_ptr<Gdiplus::Metafile> picture, const QString& why)
{
    const QSize size =
        picture ? QSize(picture->Width(), picture->Height()) : m_view->viewport()->size();
    m_view->SetPicture(std::move(picture));
    m_view->SetMessage(why);
    m_view->SetScrollSize(size.width(), size.height());
    UpdateCommandStates();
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

void CMainFrame::OnFileExport()
{
    const GraphFile* before = m_tree->SelectedGraph();
    if (before == nullptr)
        return;
    const QString name = QString::fromUtf16(before->GetDisplayName());
    if (!m_exportDialog.Run(QApplication::activeWindow(), name))
        return;
    // A refresh may have run inside the dialog and replaced every payload.
    GraphFile* graph = m_tree->SelectedGraph();
    const QString extension = m_exportDialog.DefExt();
    if (graph == nullptr || !extension.startsWith(u'.'))
        return;
    const QString path = m_exportDialog.FileName();
    GraphFile::GraphText read = graph->TryReadGraphText();
    std::optional<std::string>& text = read.text;
    std::string why =
        read.unreadable ? "the graph's backup record could not be read: " + read.why : read.why;
    if (text) {
        // The layout runs in a worker; a progress box with Cancel appears
        // when it takes longer than half a second.
        const QString graphName = QString::fromUtf16(graph->GetDisplayName());
        QProgressDialog progress(QStringLiteral("Exporting %1...").arg(graphName),
                                 QStringLiteral("Cancel"), 0, 0, this);
        progress.setObjectName(QStringLiteral("exportProgress"));
        progress.setWindowTitle(QStringLiteral("Export"));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        progress.setValue(0); // starts the clock that shows the box
        std::shared_ptr<const Layout::JobResult> result;
        QEventLoop loop;
        // Metafiles are framed for this screen, as when the window drew them.
        const quint64 job = m_layouts->Start(
            Layout::JobRequest{Layout::JobKind::Export, extension.mid(1).toStdString(),
                               graphName.toStdString(), std::move(*text), Gdiplus::ScreenDpi()});
        connect(m_layouts, &LayoutRunner::Finished, &loop,
                [&](quint64 id, std::shared_ptr<const Layout::JobResult> r) {
                    if (id != job)
                        return;
                    result = std::move(r);
                    loop.quit();
                });
        // Its Cancel button, or Escape.
        connect(&progress, &QProgressDialog::canceled, &loop, [&] { m_layouts->Cancel(job); });
        connect(&progress, &QDialog::rejected, &loop, [&] { m_layouts->Cancel(job); });
        loop.exec();
        progress.reset();
        if (result->status == Layout::JobStatus::Cancelled)
            return; // the user's choice: nothing written, nothing to say
        if (result->status != Layout::JobStatus::Done) {
            why = result->error;
        } else {
            const WriteResult written = WriteFileAtomically(path.toStdString(), result->payload);
            if (written.written)
                return;
            why = written.error;
        }
    }
    ShowFailure(m_exportFailure, QStringLiteral("exportFailure"), QStringLiteral("Export"),
                QStringLiteral("%1 was not written.").arg(path), QString::fromStdString(why));
}

// A window-modal warning that does not hold up the caller; `slot` follows
// the box while it is open.
QMessageBox* CMainFrame::ShowFailure(QMessageBox*& slot, const QString& objectName,
                                     const QString& title, const QString& text, const QString& why)
{
    delete slot;
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    slot = box;
    box->setObjectName(objectName);
    box->setInformativeText(why);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QObject::destroyed, this, [&slot, box] {
        if (slot == box)
            slot = nullptr;
    });
    box->open();
    return box;
}

// Paper, orientation and the printer are remembered in the printer itself;
// the margins are remembered beside it, only to be shown again here, since
// printing places the picture at the printable area's corner whatever they
// are.
void CMainFrame::OnFilePageSetup()
{
    if (m_tree->SelectedGraph() == nullptr)
        return;
    QPrinter& printer = Printer();
    SetMargins(printer, m_pageMargins, m_marginUnits);
    QPageSetupDialog dialog(&printer, DialogOwner(this));
    dialog.setObjectName(QStringLiteral("pageSetupDialog"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QPageLayout layout = printer.pageLayout();
    m_pageMargins = layout.margins();
    m_marginUnits = layout.units();
}

void CMainFrame::OnFilePrint()
{
    if (m_view->Picture() == nullptr)
        return;
    QPrinter& printer = Printer();
    SetMargins(printer, m_pageMargins, m_marginUnits);
    QPrintDialog dialog(&printer, DialogOwner(this));
    dialog.setObjectName(QStringLiteral("printDialog"));
    // One page, no selection, no current page; copies and collation are the
    // printer's business.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize |
                      QAbstractPrintDialog::PrintCollateCopies);
    dialog.setPrintRange(QAbstractPrintDialog::AllPages);
    dialog.setMinMax(1, 1);
    // Qt's print dialog for CUPS printers hands the queue's default paper to
    // the printer when it is accepted, unless the user chose paper in its
    // Properties (the only place it offers paper). The paper it was given is
    // put back when the user did not open them and kept the printer.
    const QPageSize paper = printer.pageLayout().pageSize();
    const QString printerName = printer.printerName();
    bool paperOffered = false;
    if (auto* properties = dialog.findChild<QAbstractButton*>(QStringLiteral("properties")))
        connect(properties, &QAbstractButton::clicked, &dialog,
                [&paperOffered] { paperOffered = true; });
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!paperOffered && printer.printerName() == printerName &&
        !printer.pageLayout().pageSize().isEquivalentTo(paper))
        printer.setPageSize(paper);

    // A refresh may have run inside the dialog: the selection and the
    // picture are read again.
    const QString title = QStringLiteral("Print");
    const QString nothing = QStringLiteral("Nothing was printed.");
    if (m_view->Picture() == nullptr) {
        ShowFailure(m_printFailure, QStringLiteral("printFailure"), title, nothing,
                    QStringLiteral("The graph's picture went away while the print dialog "
                                   "was open."));
        return;
    }
    const GraphFile* graph = m_tree->SelectedGraph();
    const QString name =
        graph != nullptr ? QString::fromUtf16(graph->GetDisplayName()) : QStringLiteral("Graph");
    // The job prints from the printable area's corner: the least margins.
    SetMargins(printer, QMarginsF(), m_marginUnits);
    PrintJobOutcome outcome = PrintJobOutcome::NotStarted;
    {
        const BusyCursor busy;
        outcome = StartPrintJob(printer, *m_view, name, 0, 0);
    }
    SetMargins(printer, m_pageMargins, m_marginUnits);

    QString where = printer.outputFileName();
    if (where.isEmpty())
        where = printer.printerName().isEmpty()
                    ? QStringLiteral("any printer: none is set up")
                    : QStringLiteral("the printer %1").arg(printer.printerName());
    QString text = nothing;
    QString why;
    switch (outcome) {
    case PrintJobOutcome::Printed:
        return;
    case PrintJobOutcome::NotStarted:
        why = QStringLiteral("The document could not be opened on %1.").arg(where);
        break;
    case PrintJobOutcome::Withdrawn:
        why = QStringLiteral("The page could not be drawn.");
        break;
    case PrintJobOutcome::Incomplete:
        text = QStringLiteral("The page was not printed completely.");
        why = QStringLiteral("The page could not be drawn after %1 had taken the document.")
                  .arg(where);
        break;
    case PrintJobOutcome::Failed:
        why = QStringLiteral("The document could not be finished on %1.").arg(where);
        break;
    }
    ShowFailure(m_printFailure, QStringLiteral("printFailure"), title, text, why);
}

void CMainFrame::OnViewTreePane()
{
    m_splitter->SetSinglePaneMode(!m_splitter->IsSinglePane());
    if (m_splitter->IsSinglePane())
        m_view->setFocus();
    UpdateCommandStates();
}

void CMainFrame::OnHelp()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral(DENDRIX_HELP_URL)));
}

void CMainFrame::OnAppAbout()
{
    CAboutDialog about(QApplication::activeWindow() != nullptr ? QApplication::activeWindow()
                                                               : this);
    about.exec();
}

} // namespace Dendrix
