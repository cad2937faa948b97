// The program's window: menus, the tree of devices and graphs beside the
// graph view, the commands, and the watcher that keeps the tree current.
#pragma once

#include "catalogue/backup_watcher.h"
#include "shell/commands.h"
#include "shell/dendrix_view.h"
#include "shell/export_file_dialog.h"
#include "shell/graph_messages_bar.h"

#include <QDesktopServices>
#include <QEvent>
#include <QMainWindow>
#include <QMap>
#include <QMarginsF>
#include <QPageLayout>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gdiplus
{
class Metafile;
}

class QAction;
class QMessageBox;
class QPrinter;
class QTreeWidgetItem;

namespace Dendrix
{

class CatalogueTreeWidget;
class FirstRefresh;
class CDendrixView;
class FindBar;
class GraphDisplay;
class GraphStatusLine;
class GraphFile;
class LayoutRunner;
class OpenedFileWatch;
class PaneSplitter;
class UnlockPane;
class BackupKeyring;
namespace Layout
{
struct JobResult;
}

// Registers the window's images and icons (held in this static library).
void InitShellResources();

// The page Help > Dendrix Help opens: the address the build was configured
// with, else the user guide installed with the program, else the build
// tree's; empty when there is none.
QUrl UserGuide();

class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    // What the watcher posts to the frame when the backups have changed.
    static const QEvent::Type kRefreshEvent;
    // What the first reading posts when it is done.
    static const QEvent::Type kFirstReadEvent;

    // The window over `root` when given (the program's --root; it is then
    // neither created nor remembered), else over the folder last opened
    // with File > Open Backup Folder..., else over BackupRoot().
    explicit CMainFrame(std::optional<std::filesystem::path> root = std::nullopt,
                        QWidget* parent = nullptr);
    // The window over the folder `first` reads, watched by its watcher
    // until another folder is opened: the tree stays empty, and the view
    // says nothing, until the reading is done and the tree is filled from
    // it in one go (unless a refresh came first). The program's start.
    explicit CMainFrame(std::unique_ptr<FirstRefresh> first, QWidget* parent = nullptr);
    ~CMainFrame() override;

    void RefreshCatalogue();

    // The folder the tree is read from (absolute); none only when there was
    // no folder given or remembered and BackupRoot() could not be made.
    const std::optional<std::filesystem::path>& BackupFolder() const { return m_root; }
    // Reads `folder` from now on and remembers it for the next start: the
    // watcher moves there, the selection is dropped and the tree is read
    // again at once. What File > Open Backup Folder... does after its dialog.
    void OpenBackupFolder(const std::filesystem::path& folder);
    // Blocks until the watcher has set up its watches (or given up); true
    // when it watches the backup folder.
    bool WaitUntilWatching(int timeoutMs = 5000);

    QAction* Action(Command id) const { return m_actions.value(id); }
    CatalogueTreeWidget* Tree() const { return m_tree; }
    CDendrixView* View() const { return m_view; }
    // The bar under the view with Graphviz's messages about the graph shown.
    GraphMessagesBar* Messages() const { return m_messages; }
    // The find bar above the view (hidden until Edit > Find...).
    FindBar* Finder() const { return m_findBar; }
    // The password field of a locked encrypted device (hidden until one is
    // clicked), which holds the keys of the devices unlocked this run.
    UnlockPane* Unlocker() const { return m_unlockPane; }
    GraphStatusLine* StatusLine() const { return m_statusLine; }
    PaneSplitter* Splitter() const { return m_splitter; }
    CExportFileDialog& ExportDialog() { return m_exportDialog; }
    // The layout jobs: the selected graph's picture and exports.
    LayoutRunner& Layouts() { return *m_layouts; }
    // True until the tree has been filled the first time.
    bool IsAwaitingFirstRefresh() const { return m_awaitingFirst; }
    // True while the selected graph's picture is being laid out.
    bool IsLayingOut() const;
    // Stops the selected graph's layout; the view says it was cancelled.
    void CancelLayout();
    // Runs the event loop until no layout job runs (tests, benchmarks);
    // false when `timeoutMs` passed first.
    bool WaitForLayouts(int timeoutMs = 60000);

    // The box that says an export failed, while it is open; else null.
    QMessageBox* ExportFailure() const { return m_exportFailure; }
    // The box that says nothing (or not all) was printed, while it is open;
    // else null.
    QMessageBox* PrintFailure() const { return m_printFailure; }
    bool IsWatching() const { return m_watching; }
    // What Help hands the page to (the desktop's opener unless a test sets
    // another); false when nothing could open it.
    void SetUrlOpener(std::function<bool(const QUrl&)> opener) { m_openUrl = std::move(opener); }

    // The remembered printing settings: the printer with its paper,
    // orientation and options (made on first use, from the default
    // printer's settings), and the margins Page Setup shows and keeps.
    QPrinter& Printer();
    QMarginsF PageMargins() const { return m_pageMargins; }
    QPageLayout::Unit PageMarginUnits() const { return m_marginUnits; }
    // How a picture larger than the page is printed, as last chosen in the
    // print dialog or the preview.
    PrintScaling PrintScalingChoice() const { return m_printScaling; }

    // Opens DOT files on their own (a folder: the DOT files in it), under
    // "Files" in the tree, remembers them for the next start and selects
    // the first; a file already open is selected, not opened again. What
    // the command line, File > Open File... and a drop do
    // (main_frame_files.cpp).
    void OpenFiles(const std::vector<std::filesystem::path>& paths);
    // The opened files, in the tree's order.
    std::vector<std::filesystem::path> OpenedFiles() const;
    // Takes the opened file's item out of the tree and the remembered list.
    void CloseOpenedFile(QTreeWidgetItem* item);

    // Commands, as their actions run them.
    void OnFileOpen();
    void OnFileOpenFile();
    void OnFileCloseFile();
    // Edit > Copy: the picture on show to the clipboard, as PNG at the zoom
    // shown (its own size at least) and as SVG (main_frame_copy.cpp).
    void OnEditCopy();
    void OnFileExport();
    void OnFilePageSetup();
    void OnFilePrint();
    void OnFilePrintPreview();
    void OnViewTreePane();
    // Edit > Find... opens the find bar; F3 and Shift+F3 go to the next and
    // the previous match (and open the bar when it is closed); Escape stops
    // a layout, else closes the bar.
    void OnEditFind();
    void OnEditFindNext();
    void OnEditFindPrevious();
    void OnEscape();
    void OnViewZoomIn();
    void OnViewZoomOut();
    void OnViewActualSize();
    void OnViewFitToWindow();
    void OnHelp();
    void OnAppAbout();

signals:
    // After every refresh of the tree, from the watcher or not.
    void CatalogueRefreshed();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Files and folders dropped on the window are opened.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::function<bool(const QUrl&)> m_openUrl = &QDesktopServices::openUrl;
    void CreateActions();
    void CreateMenus();
    // Opened files: the remembered ones put back at creation, the watch on
    // them, and a saved file shown again (main_frame_files.cpp).
    void CreateOpenedFiles();
    void OpenedFilesChanged();
    void OpenedFileSaved();
    void UpdateCommandStates();
    void OnSelectionChanged();
    // A click (or Enter) on a locked encrypted device: the password field,
    // or why it cannot be read (main_frame_unlock.cpp).
    void OnItemClicked(QTreeWidgetItem* item);
    void CreateUnlockPane(QWidget* pane);
    void OnDeviceUnlocked(const std::filesystem::path& folder);
    // Why the clicked encrypted device shows no graphs; empty for none.
    QString EncryptedDeviceMessage() const;
    const BackupKeyring* Keyring() const;
    // What the view says while no graph is selected.
    QString IdleMessage() const;
    void Create();
    void TakeFirstRefresh();
    void StartWatcher();
    void UpdateTitle();
    void StopWatcher();
    // Sets the printer to the orientation that takes a picture larger than
    // the page at the larger scale, and returns the one it had.
    QPageLayout::Orientation OfferOrientation(QPrinter& printer);
    // The print dialog and the job; `remembered` is the orientation the
    // printer had before one was offered, which comes back afterwards
    // unless the user chose another in the dialog.
    void RunPrint(QPageLayout::Orientation remembered);
    QMessageBox* ShowFailure(QMessageBox*& slot, const QString& objectName, const QString& title,
                             const QString& text, const QString& why);

    std::optional<std::filesystem::path> m_root;
    // The key of the encrypted device the user clicked last, whose
    // explanation the view shows while no graph is selected; empty for none.
    std::u16string m_explainedDevice;
    LayoutRunner* m_layouts = nullptr;
    // The program's frame starts its spare layout worker once it is on the
    // screen, not while it starts (see eventFilter).
    bool m_spareWhenShown = false;
    // The selected graph's picture, or why there is none.
    GraphDisplay* m_display = nullptr;
    bool m_refreshing = false;
    BackupWatcher m_watcher;
    bool m_watching = false;
    // The program's first reading and its watcher, until another folder is
    // opened; its tree is awaited until it is taken or a refresh came first.
    std::unique_ptr<FirstRefresh> m_first;
    bool m_awaitingFirst = false;
    PaneSplitter* m_splitter = nullptr;
    CatalogueTreeWidget* m_tree = nullptr;
    CDendrixView* m_view = nullptr;
    UnlockPane* m_unlockPane = nullptr;
    GraphMessagesBar* m_messages = nullptr;
    FindBar* m_findBar = nullptr;
    GraphStatusLine* m_statusLine = nullptr;
    CExportFileDialog m_exportDialog;
    QMessageBox* m_exportFailure = nullptr;
    QMessageBox* m_printFailure = nullptr;
    std::unique_ptr<QPrinter> m_printer;
    // Zero until the first Page Setup, which raises them to the printer's
    // least margins.
    QMarginsF m_pageMargins;
    QPageLayout::Unit m_marginUnits = QPageLayout::Millimeter;
    PrintScaling m_printScaling = PrintScaling::FitToPage;
    QMap<int, QAction*> m_actions;
    OpenedFileWatch* m_fileWatch = nullptr;
};

} // namespace Dendrix
