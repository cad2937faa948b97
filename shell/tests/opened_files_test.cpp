// Files opened on their own: the ways in (the command line, File > Open
// File..., a drop, the list remembered from the last run), folders, files
// that cannot be shown, closing, a file saved in an editor, and Edit > Copy.
#include "catalogue/graph_file.h"
#include "dendrix_testing/scratch.h"
#include "gdiplus_plugin/gdiplus.h"
#include "shell/command_line.h"
#include "shell/dendrix_view.h"
#include "shell/graph_status_line.h"
#include "shell/layout_runner.h"
#include "shell/opened_files.h"
#include "shell_test_support.h"

#include <QAction>
#include <QClipboard>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QUrl>
#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace Dendrix;
namespace fs = std::filesystem;

namespace
{

// Opens the file in binary mode, so the text is written byte for byte with no newline changes, and
// truncates it, so writing over an existing file replaces all of it. The temporary stream is
// closed at the end of the statement, so the file is complete before the next line runs.
void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A graph of `count` nodes in a row, wide enough to scroll.
std::string Chain(int count)
{
    // `count` nodes are joined by `count - 1` edges. For example, Chain(3) writes "n0 -> n1; n1 ->
    // n2;", which is three nodes. A count of 1 or less writes no edge and so no node at all.
    // rankdir=LR lays the row out left to right, so the picture grows wider as `count` grows.
    std::string text = "digraph chain { rankdir=LR; node [shape=box];";
    for (int i = 0; i + 1 < count; ++i)
        text += " n" + std::to_string(i) + " -> n" + std::to_string(i + 1) + ";";
    return text + " }\n";
}

// Each test starts with nothing remembered, a backup root written from the standard spec, and a
// frame already shown on that root.
class OpenedFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears the remembered list before the frame is built, so files remembered elsewhere are
        // not put back into this frame's tree.
        RememberOpenFiles({});
        root.Write(ShellTest::StandardSpec());
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
    }
    void TearDown() override
    {
        // `frame` can be null here if SetUp's assertion failed. The "remembered" way also resets
        // it and builds a new one.
        if (frame)
            frame->close();
        frame.reset();
        // Clears the list again, so whatever this test left remembered does not reach the next
        // test.
        RememberOpenFiles({});
    }

    // Returns the first-column text of each opened file's item, in the order the tree shows them.
    QStringList OpenedNames() const
    {
        QStringList names;
        for (const QTreeWidgetItem* item : frame->Tree()->OpenedFileItems())
            names.append(item->text(0));
        return names;
    }
    // Null while nothing is drawn. The tests use null to mean "no picture is shown".
    const Gdiplus::Metafile* Picture() const { return frame->View()->Picture(); }
    // Waits for the view to show a picture of `nodes` nodes.
    bool WaitForNodes(int nodes, int timeoutMs = 10000)
    {
        // The node count is what tells a new picture from the one already shown, since each wait
        // in these tests asks for a different count. IsIdle additionally requires that no layout
        // is still running when the condition holds.
        return QTest::qWaitFor(
            [&] {
                return frame->Layouts().IsIdle() && Picture() != nullptr &&
                       int(Picture()->GraphNodeCount()) == nodes;
            },
            timeoutMs);
    }

    // `root` and `files` are built before SetUp runs and destroyed after TearDown has already
    // reset `frame`.
    ShellTest::BackupRoot root;
    Testing::TempDir files{"dendrix-opened"};
    std::unique_ptr<CMainFrame> frame;
};

// Every way of opening a file ends the same: the file under "Files", above
// the devices, named by its file name with its path in the tool tip,
// selected and drawn, and remembered for the next start.
TEST_F(OpenedFilesTest, EveryWayInOpensTheFileUnderFilesAndDrawsIt)
{
    const fs::path file = files / "flow.gv";
    WriteText(file, Chain(3));
    struct Way
    {
        const char* name;
        std::function<void()> open;
    };
    // Each way should leave the file open. The "remembered" way also has to select the file
    // itself, because a file put back at start-up is not selected.
    const Way ways[] = {
        {"command line",
         [&] {
             // Relative to the current folder, as a shell passes it.
             const fs::path before = fs::current_path();
             // The current folder is the files folder both while parsing and while opening, so the
             // relative "flow.gv" resolves to the test file whichever of the two steps turns it
             // into a path. "--" makes the name count as a file rather than an option.
             fs::current_path(files.path());
             const CommandLine line =
                 ParseCommandLine({QStringLiteral("--"), QStringLiteral("flow.gv")});
             fs::current_path(before);
             // A failed ASSERT only returns from the lambda. Restoring the folder first means a
             // failure here does not leave the process in the temporary folder.
             ASSERT_TRUE(line.error.isEmpty()) << line.error.toStdString();
             ASSERT_EQ(line.files.size(), 1u);
             fs::current_path(files.path());
             frame->OpenFiles(line.files);
             fs::current_path(before);
         }},
        {"File > Open File...",
         [&] {
             // `ran` records that the hook actually saw the dialog. The hook is installed before
             // the key press because the modal dialog runs inside keyClick.
             bool ran = false;
             QStringList filters;
             ShellTest::WhenModal<QFileDialog>(
                 [&](QFileDialog* dialog) {
                     filters = dialog->nameFilters();
                     // "fileNameEdit" is the object name of the line edit in Qt's own widget-drawn
                     // file dialog, so this lookup works only with that dialog, not a native one.
                     auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                     ASSERT_NE(name, nullptr);
                     // The folder is set before the name, so the bare name "flow.gv" is taken
                     // inside the files folder. Pressing Return then accepts the dialog.
                     dialog->setDirectory(QString::fromStdString(files.path().string()));
                     name->setText(QStringLiteral("flow.gv"));
                     QTest::keyClick(name, Qt::Key_Return);
                 },
                 &ran);
             // Ctrl+Shift+O is the shortcut for File > Open File....
             QTest::keyClick(frame.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
             ASSERT_TRUE(ran);
             // The filters were copied inside the hook because the dialog no longer exists at this
             // point.
             EXPECT_EQ(filters, (QStringList{QStringLiteral("Graphviz DOT files (*.gv *.dot)"),
                                             QStringLiteral("All files (*)")}));
         }},
        {"drop",
         [&] {
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string())),
                           QUrl(QStringLiteral("https://example.org/elsewhere.gv"))});
             QDragEnterEvent enter(QPoint(500, 300), Qt::CopyAction, &data, Qt::LeftButton, {});
             QApplication::sendEvent(frame.get(), &enter);
             // Sent straight to the frame, the enter event checks that the frame accepts a drag
             // carrying these addresses.
             EXPECT_TRUE(enter.isAccepted());
             QDropEvent drop(QPointF(500, 300), Qt::CopyAction, &data, Qt::LeftButton, {});
             QApplication::sendEvent(frame.get(), &drop);
             EXPECT_TRUE(drop.isAccepted());
         }},
        {"remembered",
         [&] {
             // Opening the file remembers it. The frame built next reads that list at start-up.
             frame->OpenFiles({file});
             frame->close();
             frame.reset();
             frame = ShellTest::ShownFrame(root.Path());
             ASSERT_TRUE(frame);
             ASSERT_EQ(frame->Tree()->OpenedFileItems().size(), 1);
             // Put back, not selected: the window opens as it would.
             EXPECT_EQ(Picture(), nullptr);
             frame->Tree()->setCurrentItem(frame->Tree()->OpenedFileItems().front());
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.open();
        ASSERT_TRUE(frame->WaitForLayouts());
        // This local `files` is the tree item and hides the fixture's folder for the rest of the
        // loop. The path checks use `file` instead.
        QTreeWidgetItem* files = frame->Tree()->FilesItem();
        ASSERT_NE(files, nullptr);
        // Index 0 means "Files" sits above the devices, and the two devices stay in the tree.
        EXPECT_EQ(frame->Tree()->indexOfTopLevelItem(files), 0);
        EXPECT_EQ(files->text(0), CatalogueTreeWidget::kFilesText);
        EXPECT_EQ(frame->Tree()->DeviceCount(), 2);
        ASSERT_EQ(OpenedNames(), QStringList{QStringLiteral("flow.gv")});
        QTreeWidgetItem* item = files->child(0);
        // The tool tip holds the whole path, while the item text is only the file name.
        EXPECT_EQ(item->toolTip(0).toStdString(), file.string());
        EXPECT_TRUE(item->isSelected());
        ASSERT_NE(Picture(), nullptr);
        EXPECT_EQ(Picture()->GraphNodeCount(), 3u);
        EXPECT_TRUE(frame->Action(ID_FILE_EXPORT)->isEnabled());
        EXPECT_TRUE(frame->Action(ID_FILE_CLOSE_FILE)->isEnabled());
        // The file is remembered as soon as it is opened, with no need to close the window first.
        EXPECT_EQ(RememberedOpenFiles(), std::vector<fs::path>{file});
        // Opening it again selects it and adds nothing.
        frame->Tree()->clearSelection();
        frame->OpenFiles({file});
        EXPECT_EQ(OpenedNames().size(), 1);
        EXPECT_TRUE(item->isSelected());
        // Closing the only opened file removes the "Files" item and empties the remembered list.
        frame->CloseOpenedFile(item);
        EXPECT_EQ(frame->Tree()->FilesItem(), nullptr);
        EXPECT_TRUE(RememberedOpenFiles().empty());
    }
}

TEST_F(OpenedFilesTest, AFolderOpensTheDotFilesInItByNameUpToTheLimit)
{
    WriteText(files / "b.dot", Chain(2));
    WriteText(files / "a.gv", Chain(2));
    WriteText(files / "notes.txt", "not a graph");
    fs::create_directory(files / "below");
    WriteText(files / "below" / "deeper.gv", Chain(2));
    fs::create_directory(files / "many");
    for (int i = 0; i < kMostFilesOfFolder + 5; ++i)
        WriteText(files / "many" / ("g" + std::to_string(1000 + i) + ".gv"), Chain(2));
    fs::create_directory(files / "empty");

    // Only a.gv and b.dot open. notes.txt is not a DOT file, below/deeper.gv sits one folder down,
    // and the subfolders themselves are not opened as files. The first opened file is selected.
    frame->OpenFiles({files.path()});
    EXPECT_EQ(OpenedNames(), (QStringList{QStringLiteral("a.gv"), QStringLiteral("b.dot")}));
    EXPECT_EQ(frame->Tree()->selectedItems().value(0), frame->Tree()->OpenedFileItems().value(0));

    frame->OpenFiles({files / "many"});
    // The files from "many" are added after the two already open, and only the first
    // kMostFilesOfFolder of them by name.
    EXPECT_EQ(OpenedNames().size(), 2 + kMostFilesOfFolder);
    EXPECT_EQ(OpenedNames().back(), QStringLiteral("g%1.gv").arg(1000 + kMostFilesOfFolder - 1));
    EXPECT_TRUE(frame->statusBar()->currentMessage().startsWith(
        QStringLiteral("5 more DOT files were not opened: a folder opens its first 100")))
        << frame->statusBar()->currentMessage().toStdString();

    // An empty folder opens nothing and leaves the count unchanged. It only reports in the status
    // bar.
    frame->OpenFiles({files / "empty"});
    EXPECT_TRUE(frame->statusBar()->currentMessage().startsWith(
        QStringLiteral("No DOT files (.gv, .dot) in ")));
    EXPECT_EQ(OpenedNames().size(), 2 + kMostFilesOfFolder);
    // Lets the layouts started by this test finish before teardown closes the frame.
    ASSERT_TRUE(frame->WaitForLayouts());
}

// Nothing hangs, nothing crashes, and the view says what is wrong.
TEST_F(OpenedFilesTest, AFileThatCannotBeShownSaysWhy)
{
    WriteText(files / "empty.gv", "");
    WriteText(files / "prose.gv", "Dear diary, no graph today.\n");
    WriteText(files / "broken.gv", "digraph { a -> ; }");
    // Opening a FIFO for reading blocks until some writer opens it. This case therefore checks
    // that the file is refused rather than left waiting.
    ASSERT_EQ(::mkfifo((files / "pipe.gv").c_str(), 0600), 0);
    const fs::path huge = files / "huge.gv";
    WriteText(huge, "");
    // resize_file makes the file one byte over the limit without writing any content. The expected
    // message names the limit as 64 MiB.
    fs::resize_file(huge, GraphFile::kOpenedFileLimit + 1);
    // A name with a newline and bytes that are not UTF-8, and a file
    // given as a folder's name once it was opened.
    const fs::path odd = files / "odd\nname\xff.gv";
    WriteText(odd, "digraph { x -> y }");
    const fs::path wasFile = files / "was-a-file.gv";
    // A folder at a path ending in .gv stands for a file that has since become a folder.
    fs::create_directory(wasFile);
    struct Case
    {
        const char* name;
        fs::path file;
        const char* says; // null: drawn
    };
    const Case cases[] = {
        {"missing", files / "gone.gv",
         "The file could not be read: cannot open %1: No such file or directory"},
        {"a folder", wasFile, "The file could not be read: cannot read %1: it is a folder"},
        {"a FIFO", files / "pipe.gv",
         "The file could not be read: cannot open %1: it is a FIFO, not a regular file"},
        {"a device", "/dev/zero",
         "The file could not be read: cannot open %1: it is a device, not a regular file"},
        {"too large", huge, "The file could not be read: cannot read %1: it is larger than 64 MiB"},
        {"empty", files / "empty.gv", "The graph could not be drawn"},
        {"no graph in it", files / "prose.gv", "The graph could not be drawn"},
        {"a syntax error", files / "broken.gv", "The graph could not be drawn"},
        {"an odd name", odd, nullptr},
    };
    // The folder is put back from the remembered list: opened, a folder
    // would stand for its files.
    std::vector<fs::path> remembered;
    for (const Case& c : cases)
        remembered.push_back(c.file);
    // The frame is rebuilt from this list, so every case comes back as an opened item, including
    // the missing path and the folder.
    RememberOpenFiles(remembered);
    frame->close();
    frame = ShellTest::ShownFrame(root.Path());
    ASSERT_TRUE(frame);
    const QList<QTreeWidgetItem*> items = frame->Tree()->OpenedFileItems();
    ASSERT_EQ(items.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Selecting an item starts the read and the layout. The wait is twice the default.
        frame->Tree()->setCurrentItem(items[qsizetype(i)]);
        ASSERT_TRUE(frame->WaitForLayouts(20000));
        const QString message = frame->View()->Message();
        if (c.says == nullptr) {
            EXPECT_NE(Picture(), nullptr) << message.toStdString();
            EXPECT_EQ(items[qsizetype(i)]->text(0), QStringLiteral("odd\uFFFDname\uFFFD.gv"));
            continue;
        }
        EXPECT_EQ(Picture(), nullptr);
        // The check uses startsWith, so the view may add more detail after the expected text.
        const QString expected =
            QString::fromUtf8(c.says).arg(QString::fromLocal8Bit(c.file.c_str()));
        EXPECT_TRUE(message.startsWith(expected))
            << message.toStdString() << "\n instead of: " << expected.toStdString();
    }
}

// An editor's save, in place or by renaming a new file over the old, draws
// the file again where the view stood; a removed file says so, and comes
// back when it is made again.
TEST_F(OpenedFilesTest, ASavedFileIsDrawnAgainKeepingZoomAndPlace)
{
    const fs::path file = files / "edited.gv";
    WriteText(file, Chain(20));
    frame->OpenFiles({file});
    ASSERT_TRUE(WaitForNodes(20));
    // Zooming to 2 and scrolling to half the width gives a place that differs from the default.
    frame->View()->SetZoom(2.0);
    frame->View()->horizontalScrollBar()->setValue(frame->View()->horizontalScrollBar()->maximum() /
                                                   2);
    const CDendrixView::Place place = frame->View()->CurrentPlace();

    struct Save
    {
        const char* name;
        std::function<void(const std::string&)> write;
        int nodes;
    };
    // The node counts 21, 22 and 23 differ from each other and from 20, so each wait can tell the
    // new picture from the one before. The third save checks that an in-place write is still
    // picked up after a rename has replaced the file.
    const Save saves[] = {
        {"in place", [&](const std::string& text) { WriteText(file, text); }, 21},
        {"by rename",
         [&](const std::string& text) {
             WriteText(files / ".edited.gv.swp", text);
             fs::rename(files / ".edited.gv.swp", file);
         },
         22},
        {"in place again, after the rename",
         [&](const std::string& text) { WriteText(file, text); }, 23},
    };
    for (const Save& save : saves) {
        SCOPED_TRACE(save.name);
        save.write(Chain(save.nodes));
        ASSERT_TRUE(WaitForNodes(save.nodes)) << frame->View()->Message().toStdString();
        // The zoom must match exactly, and the centre must stay within one pixel on each axis.
        EXPECT_DOUBLE_EQ(frame->View()->Zoom(), place.zoom);
        EXPECT_NEAR(frame->View()->CurrentPlace().centre.x(), place.centre.x(), 1.0);
        EXPECT_NEAR(frame->View()->CurrentPlace().centre.y(), place.centre.y(), 1.0);
        EXPECT_TRUE(frame->Tree()->OpenedFileItems().front()->isSelected());
    }

    // Removing the file clears the picture and the view says it cannot be opened. Writing the file
    // again brings the picture back, now with 5 nodes.
    fs::remove(file);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Picture() == nullptr; }, 10000));
    EXPECT_TRUE(frame->View()->Message().startsWith(QStringLiteral("The file could not be read: "
                                                                   "cannot open ")))
        << frame->View()->Message().toStdString();
    WriteText(file, Chain(5));
    EXPECT_TRUE(WaitForNodes(5));
}

TEST_F(OpenedFilesTest, CloseFileAndDeleteTakeTheFileAway)
{
    WriteText(files / "one.gv", Chain(2));
    WriteText(files / "two.gv", Chain(3));
    frame->OpenFiles({files / "one.gv", files / "two.gv"});
    ASSERT_TRUE(frame->WaitForLayouts());
    EXPECT_EQ(OpenedNames(), (QStringList{QStringLiteral("one.gv"), QStringLiteral("two.gv")}));
    EXPECT_TRUE(frame->Action(ID_FILE_CLOSE_FILE)->isEnabled());

    // Ctrl+W closes the selected file: nothing is selected then.
    QTest::keyClick(frame.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(OpenedNames(), QStringList{QStringLiteral("two.gv")});
    EXPECT_EQ(Picture(), nullptr);
    EXPECT_FALSE(frame->Action(ID_FILE_CLOSE_FILE)->isEnabled());
    EXPECT_EQ(RememberedOpenFiles(), std::vector<fs::path>{files / "two.gv"});

    // A backup's graph is not closed.
    QTreeWidgetItem* small = ShellTest::FindItem(frame->Tree(), QStringLiteral("small"));
    ASSERT_NE(small, nullptr);
    frame->Tree()->setCurrentItem(small);
    ASSERT_TRUE(frame->WaitForLayouts());
    EXPECT_FALSE(frame->Action(ID_FILE_CLOSE_FILE)->isEnabled());
    frame->Tree()->setFocus();
    QTest::keyClick(frame->Tree(), Qt::Key_Delete);
    EXPECT_NE(ShellTest::FindItem(frame->Tree(), QStringLiteral("small")), nullptr);

    // Delete on the file's item closes it, and "Files" goes with the last.
    frame->Tree()->setCurrentItem(frame->Tree()->OpenedFileItems().front());
    ASSERT_TRUE(frame->WaitForLayouts());
    // Delete on the last opened file removes "Files" and empties the remembered list. The two
    // devices stay.
    QTest::keyClick(frame->Tree(), Qt::Key_Delete);
    EXPECT_EQ(frame->Tree()->FilesItem(), nullptr);
    EXPECT_TRUE(RememberedOpenFiles().empty());
    EXPECT_EQ(frame->Tree()->DeviceCount(), 2);
}

// Export names the file as the opened file is named, with the export's
// extension in place of its own; a file gone by then is said to be.
TEST_F(OpenedFilesTest, ExportTakesTheFilesNameAndSaysWhenItIsGone)
{
    // Only the last extension is replaced, so "flow.v2.gv" suggests "flow.v2" followed by the
    // export's default extension. The dialog is rejected, so nothing is exported.
    const fs::path file = files / "flow.v2.gv";
    WriteText(file, Chain(2));
    frame->OpenFiles({file});
    ASSERT_TRUE(frame->WaitForLayouts());
    const QString extension = frame->ExportDialog().DefExt();
    QString suggested;
    bool ran = false;
    ShellTest::WhenModal<QFileDialog>(
        [&](QFileDialog* dialog) {
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                suggested = name->text();
            dialog->reject();
        },
        &ran);
    frame->Action(ID_FILE_EXPORT)->trigger();
    ASSERT_TRUE(ran);
    EXPECT_EQ(suggested, QStringLiteral("flow.v2") + extension);

    // With the file removed, the export fails when it reads the file. It shows a failure box and
    // creates no output file.
    fs::remove(file);
    const fs::path out = files / "out.png";
    ShellTest::WhenModal<QFileDialog>(
        [&](QFileDialog* dialog) {
            ShellTest::ChooseType(dialog, QStringLiteral(".png"));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(out.string()));
            QTest::keyClick(name, Qt::Key_Return);
        },
        &ran);
    frame->Action(ID_FILE_EXPORT)->trigger();
    ASSERT_TRUE(ran);
    ASSERT_NE(frame->ExportFailure(), nullptr);
    EXPECT_EQ(frame->ExportFailure()->informativeText().toStdString(),
              "the file could not be read: cannot open " + file.string() +
                  ": No such file or directory");
    EXPECT_FALSE(fs::exists(out));
    // Closes the failure box so it does not outlive the test.
    frame->ExportFailure()->close();
}

// A refresh of the backups rebuilds the devices; an opened file stays, and
// stays selected with its picture.
TEST_F(OpenedFilesTest, ABackupRefreshLeavesOpenedFilesAlone)
{
    WriteText(files / "kept.gv", Chain(4));
    frame->OpenFiles({files / "kept.gv"});
    ASSERT_TRUE(WaitForNodes(4));
    const Gdiplus::Metafile* before = Picture();
    QSignalSpy refreshed(frame.get(), &CMainFrame::CatalogueRefreshed);
    frame->RefreshCatalogue();
    EXPECT_EQ(refreshed.size(), 1);
    EXPECT_EQ(Picture(), before);
    EXPECT_EQ(frame->Tree()->indexOfTopLevelItem(frame->Tree()->FilesItem()), 0);
    EXPECT_TRUE(frame->Tree()->OpenedFileItems().front()->isSelected());
    EXPECT_EQ(frame->Tree()->DeviceCount(), 2);
    EXPECT_TRUE(frame->Layouts().IsIdle());
}

// The PNG on the clipboard is the picture at the zoom shown, never below its
// own size; the SVG is Graphviz's, with the labels as text.
TEST_F(OpenedFilesTest, CopyPutsThePictureOnTheClipboardAsPngAndSvg)
{
    WriteText(files / "copied.gv", "digraph { Alpha -> Beta -> Gamma }");
    frame->OpenFiles({files / "copied.gv"});
    ASSERT_TRUE(WaitForNodes(3));
    EXPECT_TRUE(frame->Action(ID_EDIT_COPY)->isEnabled());
    const QSize own(Picture()->Width(), Picture()->Height());
    struct Case
    {
        double zoom;
        QSize size;
    };
    // At zoom 0.5 the PNG stays at the picture's own size, because it is never made smaller than
    // that size.
    const Case cases[] = {{1.0, own}, {2.0, own * 2}, {0.5, own}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        QApplication::clipboard()->clear();
        frame->View()->SetZoom(c.zoom);
        frame->View()->setFocus();
        QTest::keyClick(frame->View(), Qt::Key_C, Qt::ControlModifier);
        const QMimeData* data = QApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->hasFormat(QStringLiteral("image/png")));
        const QImage image = QImage::fromData(data->data(QStringLiteral("image/png")), "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.size);
        // Ink on white: some pixels are dark.
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        EXPECT_GT(dark, 50);
        EXPECT_EQ(qGray(image.pixel(0, 0)), 255);
        const QByteArray svg = data->data(QStringLiteral("image/svg+xml"));
        EXPECT_TRUE(svg.contains("<svg")) << svg.left(200).toStdString();
        // The labels appear as element text in the SVG, not as drawn paths.
        for (const char* label : {">Alpha<", ">Beta<", ">Gamma<"})
            EXPECT_TRUE(svg.contains(label)) << label;
    }
    // Without a picture there is nothing to copy.
    frame->Tree()->clearSelection();
    EXPECT_FALSE(frame->Action(ID_EDIT_COPY)->isEnabled());
}

} // namespace
