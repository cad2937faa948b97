// The frame's opened files: File > Open File..., File > Close File (Delete
// on the item), files given on the command line or dropped on the window,
// the list remembered for the next start, and a file saved in an editor
// shown again where the view stood.
#include "catalogue/graph_file.h"
#include "shell/backup_folder.h"
#include "shell/catalogue_tree_widget.h"
#include "shell/graph_display.h"
#include "shell/main_frame.h"
#include "shell/opened_files.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QShortcut>
#include <QStatusBar>
#include <QUrl>

namespace Dendrix
{

namespace
{

// How long a note about what an open left out stays in the status bar.
constexpr int kNoteMilliseconds = 10000;

std::vector<std::filesystem::path> LocalFiles(const QMimeData* data)
{
    std::vector<std::filesystem::path> files;
    if (data == nullptr || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
    return files;
}

} // namespace

void CMainFrame::CreateOpenedFiles()
{
    setAcceptDrops(true);
    m_fileWatch = new OpenedFileWatch(this);
    connect(m_fileWatch, &OpenedFileWatch::Settled, this, &CMainFrame::OpenedFileSaved);
    // Delete on an opened file's item closes it.
    auto* close = new QShortcut(QKeySequence(QKeySequence::Delete), m_tree);
    close->setContext(Qt::WidgetShortcut);
    connect(close, &QShortcut::activated, this, &CMainFrame::OnFileCloseFile);
    for (const std::filesystem::path& file : RememberedOpenFiles())
        m_tree->AppendOpenedFile(GraphFile::OpenedFile(file));
    if (QTreeWidgetItem* files = m_tree->FilesItem())
        files->setExpanded(true);
    m_fileWatch->Watch(OpenedFiles());
}

std::vector<std::filesystem::path> CMainFrame::OpenedFiles() const
{
    std::vector<std::filesystem::path> files;
    for (const QTreeWidgetItem* item : m_tree->OpenedFileItems())
        files.push_back(m_tree->OpenedFileOf(item)->BasePath());
    return files;
}

void CMainFrame::OpenFiles(const std::vector<std::filesystem::path>& paths)
{
    const FilesToOpen open = ExpandOpenedPaths(paths);
    QTreeWidgetItem* first = nullptr;
    for (const std::filesystem::path& file : open.files) {
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItem* opened : m_tree->OpenedFileItems())
            if (m_tree->OpenedFileOf(opened)->BasePath() == file)
                item = opened;
        if (item == nullptr)
            item = m_tree->AppendOpenedFile(GraphFile::OpenedFile(file));
        if (first == nullptr)
            first = item;
    }
    QStringList notes;
    if (open.skipped > 0)
        notes.append(QStringLiteral("%1 more DOT files were not opened: a folder opens its "
                                    "first %2, by name.")
                         .arg(open.skipped)
                         .arg(kMostFilesOfFolder));
    for (const std::filesystem::path& folder : open.emptyFolders)
        notes.append(QStringLiteral("No DOT files (.gv, .dot) in %1.").arg(DisplayFolder(folder)));
    if (!notes.isEmpty())
        statusBar()->showMessage(notes.join(u' '), kNoteMilliseconds);
    OpenedFilesChanged();
    if (first != nullptr)
        m_tree->Select(CatalogueTreeWidget::NodeOf(first));
}

void CMainFrame::CloseOpenedFile(QTreeWidgetItem* item)
{
    if (m_tree->OpenedFileOf(item) == nullptr)
        return;
    m_tree->RemoveOpenedFile(item);
    OpenedFilesChanged();
}

void CMainFrame::OpenedFilesChanged()
{
    const std::vector<std::filesystem::path> files = OpenedFiles();
    RememberOpenFiles(files);
    m_fileWatch->Watch(files);
    UpdateCommandStates();
}

// A save settles: the file on show is read again, and laid out again only
// when its text changed, opening where the view stood.
void CMainFrame::OpenedFileSaved()
{
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    if (selected.isEmpty() || m_tree->OpenedFileOf(selected.front()) == nullptr)
        return;
    m_display->Show(m_tree->OpenedFileOf(selected.front()));
}

void CMainFrame::OnFileOpenFile()
{
    QWidget* owner = QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : this;
    const QStringList chosen = QFileDialog::getOpenFileNames(
        owner, QStringLiteral("Open File"), QString(),
        QStringLiteral("Graphviz DOT files (*.gv *.dot);;All files (*)"));
    std::vector<std::filesystem::path> files;
    for (const QString& file : chosen)
        files.emplace_back(QFile::encodeName(file).toStdString());
    if (!files.empty())
        OpenFiles(files);
}

void CMainFrame::OnFileCloseFile()
{
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    if (!selected.isEmpty())
        CloseOpenedFile(selected.front());
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (!LocalFiles(event->mimeData()).empty())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    const std::vector<std::filesystem::path> files = LocalFiles(event->mimeData());
    if (files.empty())
        return;
    event->acceptProposedAction();
    OpenFiles(files);
}

} // namespace Dendrix
