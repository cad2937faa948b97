// The frame's actions and menus, and its View and Help commands: the tree
// pane, the zoom of the picture on show, the user guide and About.
#include "shell/about_dialog.h"
#include "shell/dendrix_view.h"
#include "shell/main_frame.h"
#include "shell/pane_splitter.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace Dendrix
{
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
         "&Open Backup Folder...",
         {QKeySequence(Qt::CTRL | Qt::Key_O)},
         &CMainFrame::OnFileOpen},
        {ID_FILE_OPEN_FILE,
         "Open &File...",
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
         &CMainFrame::OnFileOpenFile},
        {ID_FILE_CLOSE_FILE,
         "&Close File",
         {QKeySequence(Qt::CTRL | Qt::Key_W)},
         &CMainFrame::OnFileCloseFile},
        // Export saves a copy in another format, as Save As does: its key
        // on GNOME and KDE.
        {ID_FILE_EXPORT,
         "&Export...",
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
         &CMainFrame::OnFileExport},
        {ID_FILE_PAGE_SETUP, "Page Set&up...", {}, &CMainFrame::OnFilePageSetup},
        {ID_FILE_PRINT_PREVIEW, "Print Pre&view...", {}, &CMainFrame::OnFilePrintPreview},
        {ID_FILE_PRINT,
         "&Print...",
         {QKeySequence(Qt::CTRL | Qt::Key_P)},
         &CMainFrame::OnFilePrint},
        {ID_APP_EXIT, "E&xit", {}, nullptr},
        {ID_EDIT_UNDO,
         "&Undo",
         {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)},
         nullptr},
        {ID_EDIT_CUT,
         "Cu&t",
         {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
         nullptr},
        {ID_EDIT_COPY,
         "&Copy",
         {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)},
         &CMainFrame::OnEditCopy},
        {ID_EDIT_PASTE,
         "&Paste",
         {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)},
         nullptr},
        {ID_EDIT_FIND, "&Find...", {QKeySequence(Qt::CTRL | Qt::Key_F)}, &CMainFrame::OnEditFind},
        {ID_EDIT_REPEAT, "", {QKeySequence(Qt::Key_F3)}, &CMainFrame::OnEditFindNext},
        {ID_EDIT_FIND_PREVIOUS,
         "",
         {QKeySequence(Qt::SHIFT | Qt::Key_F3)},
         &CMainFrame::OnEditFindPrevious},
        {ID_VIEW_TREEPANE, "&Tree Pane", {}, &CMainFrame::OnViewTreePane},
        {ID_VIEW_ZOOM_IN,
         "Zoom &In",
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         &CMainFrame::OnViewZoomIn},
        {ID_VIEW_ZOOM_OUT,
         "Zoom &Out",
         {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
         &CMainFrame::OnViewZoomOut},
        {ID_VIEW_ACTUAL_SIZE,
         "&Actual Size",
         {QKeySequence(Qt::CTRL | Qt::Key_0)},
         &CMainFrame::OnViewActualSize},
        {ID_VIEW_FIT_TO_WINDOW,
         "&Fit to Window",
         {QKeySequence(Qt::CTRL | Qt::Key_9)},
         &CMainFrame::OnViewFitToWindow},
        {ID_HELP_INDEX, "Dendrix &Help", {}, &CMainFrame::OnHelp},
        {ID_APP_ABOUT, "&About Dendrix...", {}, &CMainFrame::OnAppAbout},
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
        // WindowShortcut makes the keys work anywhere in the frame's window, including in the tree
        // pane and the view, not only while a menu is open.
        action->setShortcutContext(Qt::WindowShortcut);
        if (entry.handler != nullptr)
            connect(action, &QAction::triggered, this, entry.handler);
        // A QAction's shortcut fires only while the action belongs to a widget that is shown, so
        // actions with empty text, which no menu places, are added to the frame itself. F3,
        // Shift+F3, Escape and the inert Ctrl+N, Ctrl+S and F6 keys rely on this.
        if (entry.text[0] == '\0')
            addAction(action);
        // CreateMenus reads the actions back from here by command, so it must run after
        // CreateActions.
        m_actions.insert(entry.id, action);
    }
    // Exit cannot use the table's handler column, because QWidget::close returns bool and is not a
    // CMainFrame member of type void(), so it is connected here instead.
    connect(m_actions[ID_APP_EXIT], &QAction::triggered, this, &QWidget::close);
    // Of all the actions, only Tree Pane is checkable, so its menu item can show whether the pane
    // is on.
    m_actions[ID_VIEW_TREEPANE]->setCheckable(true);
}

void CMainFrame::CreateMenus()
{
    // Menus are added left to right in this order, and each menu lists its actions top to bottom
    // in the order they are added. Actions with empty text never appear here.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(m_actions[ID_FILE_OPEN]);
    file->addAction(m_actions[ID_FILE_OPEN_FILE]);
    file->addAction(m_actions[ID_FILE_CLOSE_FILE]);
    file->addSeparator();
    file->addAction(m_actions[ID_FILE_EXPORT]);
    file->addSeparator();
    file->addAction(m_actions[ID_FILE_PAGE_SETUP]);
    file->addAction(m_actions[ID_FILE_PRINT_PREVIEW]);
    file->addAction(m_actions[ID_FILE_PRINT]);
    file->addSeparator();
    file->addAction(m_actions[ID_APP_EXIT]);
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(m_actions[ID_EDIT_UNDO]);
    edit->addSeparator();
    edit->addAction(m_actions[ID_EDIT_CUT]);
    edit->addAction(m_actions[ID_EDIT_COPY]);
    edit->addAction(m_actions[ID_EDIT_PASTE]);
    edit->addSeparator();
    edit->addAction(m_actions[ID_EDIT_FIND]);
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(m_actions[ID_VIEW_TREEPANE]);
    view->addSeparator();
    for (Command id :
         {ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ACTUAL_SIZE, ID_VIEW_FIT_TO_WINDOW})
        view->addAction(m_actions[id]);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(m_actions[ID_HELP_INDEX]);
    help->addSeparator();
    help->addAction(m_actions[ID_APP_ABOUT]);
}

void CMainFrame::OnViewTreePane()
{
    // The mode is read, inverted and set again, so each call flips between one pane and two.
    m_splitter->SetSinglePaneMode(!m_splitter->IsSinglePane());
    // When the tree pane is hidden, the keyboard focus moves to the view, so it is not left on a
    // pane that is no longer shown.
    if (m_splitter->IsSinglePane())
        m_view->setFocus();
    // Command states are refreshed after every change of pane mode.
    UpdateCommandStates();
}

void CMainFrame::OnViewZoomIn()
{
    // The zoom commands only forward to the view, which keeps the zoom and its limits.
    m_view->ZoomIn();
}

void CMainFrame::OnViewZoomOut()
{
    m_view->ZoomOut();
}

void CMainFrame::OnViewActualSize()
{
    m_view->ZoomActualSize();
}

void CMainFrame::OnViewFitToWindow()
{
    m_view->ZoomToFit();
}

// The result is a URL for the guide, or an empty URL when no guide is found. A configured address
// is used exactly as given, with no check that it exists.
QUrl UserGuide()
{
    // An address the build was given wins; else the guide installed with
    // the program (share/doc/dendrix beside its bin), else the build tree's.
    const QString configured = QStringLiteral(DENDRIX_HELP_ADDRESS);
    if (!configured.isEmpty())
        return QUrl(configured);
    const QDir programs(QCoreApplication::applicationDirPath());
    // For a program in /opt/dendrix/bin, the first candidate is
    // /opt/dendrix/bin/../share/doc/dendrix/guide.html. Candidates are tried in order, and the
    // first regular file wins.
    for (const QString& candidate : {programs.filePath(QStringLiteral("../share/doc/dendrix/guide.html")),
                                     QStringLiteral(DENDRIX_BUILD_GUIDE)}) {
        const QFileInfo guide(candidate);
        // isFile rejects missing paths and directories. canonicalFilePath resolves the ".." and
        // any links, so the URL names the real file.
        if (guide.isFile())
            return QUrl::fromLocalFile(guide.canonicalFilePath());
    }
    // The empty URL tells OnHelp that no guide exists, as opposed to one that cannot be opened.
    return {};
}

void CMainFrame::OnHelp()
{
    const QUrl guide = UserGuide();
    // A missing guide is reported before any attempt to open it, so the message below only ever
    // concerns a guide that was found.
    if (guide.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Dendrix"),
                                 QStringLiteral("The user guide is not installed."));
        return;
    }
    // m_openUrl returns false when the guide could not be handed to a program. The message shows a
    // local guide as a path with native separators, and any other address as its URL text.
    if (!m_openUrl(guide))
        QMessageBox::information(
            this, QStringLiteral("Dendrix"),
            QStringLiteral("No program is set up to open the user guide, %1.")
                .arg(guide.isLocalFile() ? QDir::toNativeSeparators(guide.toLocalFile())
                                         : guide.toString()));
}

void CMainFrame::OnAppAbout()
{
    // The About box is parented to the active window, which may be a dialog above the frame, so it
    // stacks on top of it. When the application has no active window, the frame is used.
    CAboutDialog about(QApplication::activeWindow() != nullptr ? QApplication::activeWindow()
                                                               : this);
    // exec blocks until the box is closed, and the dialog lives on the stack, so it is destroyed
    // when this method returns.
    about.exec();
}

} // namespace Dendrix
