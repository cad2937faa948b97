// The export dialog: its type list and extension rules, and the Export
// command driven through Qt's file dialog as a user would.
#include "dendrix_testing/scratch.h"
#include "file_output/output_names.h"
#include "shell/dendrix_view.h"
#include "shell/export_file_dialog.h"
#include "shell_test_support.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <fstream>

using namespace Dendrix;
using ShellTest::FindItem;

namespace
{

// ExtensionOf is keyed by the dialog's filter index, counted from one: ChooseType below selects
// combo entry filterIndex - 1. Indices 1 to 13 are the thirteen types the dialog lists, from
// ".bmp" to ".vml". The test also pins the two indices just outside that range: 0 gives ".bmp",
// the same as 1, and 14 gives an empty string.
TEST(ExportFileDialog, ExtensionOfEachType)
{
    const char* expected[] = {".bmp", ".bmp", ".emf", ".eps",  ".gif", ".gv",  ".jpeg", ".pdf",
                              ".png", ".ps",  ".svg", ".tiff", ".vdx", ".vml", ""};
    // The bound 14 is inclusive, so it reaches the last of the fifteen entries in expected.
    for (int index = 0; index <= 14; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(CExportFileDialog::ExtensionOf(index).toStdString(), expected[index]);
    }
}

// Only the text after the last dot of the last path element is replaced. A dot in a folder name is
// ignored, and a name with no dot gets the extension appended.
TEST(ExportFileDialog, RenameExtension)
{
    struct Case
    {
        const char* name;
        const char* extension;
        const char* renamed;
    };
    // Worked through: "a.b.c" loses only ".c" and becomes "a.b.ps". "dir.d/name" has no dot after
    // the slash, so ".svg" is appended. The empty name becomes the bare extension.
    const Case cases[] = {
        {"diagram.gv", ".svg", "diagram.svg"},
        {"diagram", ".png", "diagram.png"},
        {"a.b", ".gv", "a.gv"},
        {"a.b.c", ".ps", "a.b.ps"},
        {"dir.d/name", ".svg", "dir.d/name.svg"},
        {"/tmp/x.y/name.old", ".vml", "/tmp/x.y/name.vml"},
        {"", ".gv", ".gv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CExportFileDialog::RenameExtension(QString::fromUtf8(c.name),
                                                     QString::fromUtf8(c.extension))
                      .toStdString(),
                  c.renamed);
    }
}

// The first `n` bytes of the file at `path`.
std::string Head(const std::filesystem::path& path, std::size_t n)
{
    // A file that cannot be opened reads nothing, and this function then returns an empty string.
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), std::streamsize(n));
    // gcount() is smaller than n when the file is shorter, so the result holds only the bytes
    // actually read. The compared prefixes therefore fail cleanly on short or missing files.
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

// Each test gets a fresh backup written from the standard spec, a shown main frame over it, and an
// empty output folder. TearDown closes the window before releasing it, then deletes the output
// folder.
class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.Write(ShellTest::StandardSpec());
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
        // The output folder sits beside the backup root, not inside it: root "/x/r" gives out
        // "/x/r-out". The refusal test below needs exports here to succeed while writes under the
        // root are refused.
        out = root.Path().parent_path() / (root.Path().filename().string() + "-out");
        std::filesystem::create_directories(out);
    }
    void TearDown() override
    {
        // frame is null when ShownFrame failed in SetUp, so the close is guarded.
        if (frame)
            frame->close();
        frame.reset();
        std::filesystem::remove_all(out);
    }
    void Select(const QString& text)
    {
        QTreeWidgetItem* item = FindItem(frame->Tree(), text);
        ASSERT_NE(item, nullptr);
        // Selecting starts a layout. The wait that follows makes sure the picture exists before
        // any Export runs. A failed ASSERT leaves only this helper, not the test.
        frame->Tree()->Select(CatalogueTreeWidget::NodeOf(item));
        ASSERT_TRUE(frame->WaitForLayouts());
    }
    static QLineEdit* NameBox(QFileDialog* dialog)
    {
        // This is the name field of Qt's widget-based file dialog, found by its object name.
        // findChild returns nullptr when no such child exists.
        return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    }
    // Picks a type in the type box as a user would, with the keyboard.
    static void ChooseType(QFileDialog* dialog, int filterIndex)
    {
        // Arrow keys change the combo the way a user does, so the dialog's own reaction to a type
        // change (renaming the typed name) runs. For example, going from Graphviz (index 5) to SVG
        // (index 10) presses Down five times.
        auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(combo, nullptr);
        combo->setFocus();
        while (combo->currentIndex() + 1 < filterIndex)
            QTest::keyClick(combo, Qt::Key_Down);
        while (combo->currentIndex() + 1 > filterIndex)
            QTest::keyClick(combo, Qt::Key_Up);
    }
    // Runs Export with `step` driving the dialog; false when none came up.
    bool Export(std::function<void(QFileDialog*)> step)
    {
        bool ran = false;
        // The handler must be registered before trigger(), because trigger() blocks inside the
        // dialog's modal loop until step closes it. ran tells whether a QFileDialog ever appeared.
        ShellTest::WhenModal<QFileDialog>(step, &ran);
        frame->Action(ID_FILE_EXPORT)->trigger();
        return ran;
    }

    ShellTest::BackupRoot root;
    std::filesystem::path out;
    std::unique_ptr<CMainFrame> frame;
};

// With no earlier export, the dialog offers Graphviz. It proposes the selected graph's name with
// ".gv" and lists all thirteen types, BMP first and VML last.
TEST_F(ExportTest, FirstExportOffersGvAndTheDialogReadsExport)
{
    Select(QStringLiteral("small"));
    QString title, accept, filter, name;
    QStringList filters;
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        accept = dialog->labelText(QFileDialog::Accept);
        filter = dialog->selectedNameFilter();
        filters = dialog->nameFilters();
        name = NameBox(dialog)->text();
        dialog->reject();
    }));
    EXPECT_EQ(title, QStringLiteral("Export"));
    EXPECT_EQ(accept, QStringLiteral("Export"));
    EXPECT_EQ(filter, QStringLiteral("Graphviz Graph (*.gv)"));
    EXPECT_EQ(name, QStringLiteral("small.gv"));
    ASSERT_EQ(filters.size(), 13);
    EXPECT_EQ(filters.front(), QStringLiteral("Windows Bitmap Image(*.bmp)"));
    EXPECT_EQ(filters.back(), QStringLiteral("Vector Markup Language (*.vml)"));
    // Filter index 5 is ".gv" in ExtensionOf's numbering.
    EXPECT_EQ(frame->ExportDialog().FilterIndex(), 5); // a cancel keeps the type
}

TEST_F(ExportTest, ChangingTheTypeRenamesAndATypedExtensionChoosesTheType)
{
    Select(QStringLiteral("small"));
    QStringList names;
    QString followed;
    const std::filesystem::path target = out / "drawing.svg";
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        dialog->setDirectory(QString::fromStdString(out.string()));
        // Switching from the default Graphviz type to SVG renames "small.gv" to "small.svg".
        ChooseType(dialog, 10); // SVG
        names << NameBox(dialog)->text();
        NameBox(dialog)->setText(QStringLiteral("noext"));
        // Worked through: "noext" has no dot, so choosing PNG appends ".png" rather than replacing
        // anything.
        ChooseType(dialog, 8); // PNG: a name without a dot gets one
        names << NameBox(dialog)->text();
        // Typing a type's extension chooses that type as it is typed.
        NameBox(dialog)->clear();
        NameBox(dialog)->setFocus();
        // keyClicks types one character at a time. The filter must follow once ".svg" is complete,
        // and is read right after typing.
        QTest::keyClicks(NameBox(dialog), QStringLiteral("drawing.svg"));
        followed = dialog->selectedNameFilter();
        names << NameBox(dialog)->text();
        // Return accepts the dialog, and the file is written to the target in out.
        QTest::keyClick(NameBox(dialog), Qt::Key_Return);
    }));
    EXPECT_EQ(names, (QStringList{QStringLiteral("small.svg"), QStringLiteral("noext.png"),
                                  QStringLiteral("drawing.svg")}));
    EXPECT_EQ(followed, QStringLiteral("Scalable Vector Graphics (*.svg)"));
    ASSERT_TRUE(std::filesystem::exists(target));
    // The first bytes show that the file's contents are SVG, not merely that its name ends in
    // ".svg".
    EXPECT_EQ(Head(target, 5), "<?xml"); // SVG, as its name says
    EXPECT_EQ(frame->ExportFailure(), nullptr);

    // The next export, of another graph, offers the type and folder used last.
    Select(QStringLiteral("beta"));
    QString filter, name, folder;
    // This second export, of another graph, is cancelled. It only reads what the dialog offers.
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        filter = dialog->selectedNameFilter();
        name = NameBox(dialog)->text();
        folder = dialog->directory().absolutePath();
        dialog->reject();
    }));
    EXPECT_EQ(filter, QStringLiteral("Scalable Vector Graphics (*.svg)"));
    EXPECT_EQ(name, QStringLiteral("beta.svg"));
    EXPECT_EQ(folder.toStdString(), out.string());

    // A window started later offers them too.
    CExportFileDialog later;
    // A newly built dialog starts with the last type and folder, so this state outlives the
    // frame's own dialog object.
    EXPECT_EQ(later.FilterIndex(), 10);
    EXPECT_EQ(later.Folder().toStdString(), out.string());
}

// What is written for a typed name, whichever type is chosen: its contents
// always match its name.
TEST_F(ExportTest, TheWrittenFileMatchesItsName)
{
    // Each case types a name after a type is chosen. written is the file name expected on disk,
    // and head holds the first bytes that identify the format actually written.
    struct Case
    {
        const char* typed;
        int filterIndex; // chosen before typing
        const char* written;
        std::string head;
    };
    // A known extension in any case wins over the chosen type ("SHOUTING.JPG" is written as JPEG).
    // An unknown extension, such as ".txt" or the ".2 plan" in "v1.2 plan", gets the chosen type's
    // extension appended.
    const Case cases[] = {
        {"Граф с пробелами ü.png", 5, "Граф с пробелами ü.png", "\x89PNG"},
        {"no extension", 8, "no extension.png", "\x89PNG"},
        {"notes.txt", 10, "notes.txt.svg", "<?xml"},
        {"v1.2 plan", 5, "v1.2 plan.gv", "digraph"},
        {"SHOUTING.JPG", 5, "SHOUTING.JPG", "\xff\xd8\xff"},
        {"graph.dot", 8, "graph.dot", "digraph"},
    };
    Select(QStringLiteral("small"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(Export([&](QFileDialog* dialog) {
            dialog->setDirectory(QString::fromStdString(out.string()));
            ChooseType(dialog, c.filterIndex);
            NameBox(dialog)->setText(QString::fromUtf8(c.typed));
            // The cast reaches QDialog's public accept(). Because accept() is virtual,
            // QFileDialog's own accept still runs.
            static_cast<QDialog*>(dialog)->accept();
        }));
        // u8path keeps the Cyrillic and accented name as UTF-8 on every platform.
        const std::filesystem::path written = out / std::filesystem::u8path(c.written);
        ASSERT_TRUE(std::filesystem::exists(written));
        EXPECT_EQ(Head(written, c.head.size()), c.head);
        EXPECT_EQ(frame->ExportFailure(), nullptr);
        std::filesystem::remove(written);
        // Once the expected file is removed, the folder must be empty. This proves no second file
        // was written under another name.
        EXPECT_TRUE(std::filesystem::is_empty(out)) << "only the named file is written";
    }
}

// Settle turns a typed name and the chosen filter index into the final name and the type that will
// be used.
TEST(ExportFileDialog, SettleATypedName)
{
    struct Case
    {
        const char* typed;
        int filterIndex;
        const char* name;
        int settledIndex;
    };
    // Worked through: "a." has an empty extension, which is unknown, so ".gv" is appended, giving
    // "a..gv". In "dir.png/a", the ".png" belongs to a folder, so PostScript is kept. ".svg" alone
    // counts as an extension and picks SVG (10).
    const Case cases[] = {
        {"a.png", 5, "a.png", 8}, // the typed type wins
        {"a.PDF", 5, "a.PDF", 7},
        {"a.PNG", 5, "a.PNG", 8}, // in any case
        {"a.jpg", 8, "a.jpg", 6}, // and under its other names
        {"a.tif", 8, "a.tif", 11},
        {"a.dot", 8, "a.dot", 5},
        {"a", 8, "a.png", 8},           // none: the chosen type's
        {"a.txt", 10, "a.txt.svg", 10}, // unknown: the chosen type's after it
        {"a.", 5, "a..gv", 5},
        {"dir.png/a", 9, "dir.png/a.ps", 9}, // only the last element counts
        {"/tmp/x.y/b.vml", 1, "/tmp/x.y/b.vml", 13},
        {".svg", 5, ".svg", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const CExportFileDialog::Settled settled =
            CExportFileDialog::Settle(QString::fromUtf8(c.typed), c.filterIndex);
        EXPECT_EQ(settled.name.toStdString(), c.name);
        EXPECT_EQ(settled.filterIndex, c.settledIndex);
    }
    // A long name without a type's extension is cut so that the whole fits.
    const CExportFileDialog::Settled longName =
        CExportFileDialog::Settle(QStringLiteral("/tmp/") + QString(300, u'é'), 10);
    // Only the last element is limited; "/tmp/" is kept whole. With ".svg", 255 - 4 = 251 bytes
    // remain. 125 é take 250 bytes, and a 126th would need 252, so the cut falls on a whole
    // character.
    EXPECT_EQ(longName.name.toUtf8().size(), 5 + 250 + 4); // 125 two-byte characters, ".svg"
    EXPECT_TRUE(longName.name.endsWith(QStringLiteral("é.svg")));
}

// The name proposed for a graph is the one export-all gives its file.
TEST(ExportFileDialog, ProposedNames)
{
    struct Case
    {
        const char* graph;
        const char* extension;
        std::string proposed;
    };
    // Tab, newline and slash each become "_", an empty graph name becomes "_", and non-ASCII
    // letters and the dash are kept.
    const Case cases[] = {
        {"States", ".gv", "States.gv"},
        {"tab\there", ".png", "tab_here.png"},
        {"two\nlines", ".gv", "two_lines.gv"},
        {"a/b", ".svg", "a_b.svg"},
        {"", ".gv", "_.gv"},
        {"Zustände – 状態", ".svg", "Zustände – 状態.svg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.graph);
        const QString proposed = CExportFileDialog::ProposedName(QString::fromUtf8(c.graph),
                                                                 QString::fromUtf8(c.extension));
        EXPECT_EQ(proposed.toStdString(), c.proposed);
        // Each proposed name equals SafeFileName's result for the same input.
        EXPECT_EQ(proposed.toStdString(), SafeFileName(c.graph, c.extension));
    }
    const QString longest = CExportFileDialog::ProposedName(QString(319, u'x'), ".jpeg");
    // The file name is held to 255 bytes: 319 x with ".jpeg" keeps 255 - 5 = 250 x.
    // RenameExtension below cuts the same way when the new extension is longer: 253 x + ".gv" with
    // ".tiff" also keeps 250 x.
    EXPECT_EQ(longest, QString(250, u'x') + QStringLiteral(".jpeg"));
    // Changing the type keeps the name within the file system's limit.
    EXPECT_EQ(CExportFileDialog::RenameExtension(QString(253, u'x') + ".gv", ".tiff"),
              QString(250, u'x') + QStringLiteral(".tiff"));
}

// A graph whose name is too long for a file, or holds control characters:
// the dialog proposes what export-all writes, and Return writes it.
TEST(ExportNames, AwkwardGraphNamesAreProposedAsExportAllWritesThem)
{
    const std::string longName(319, 'n');
    ShellTest::BackupRoot root;
    // Two graphs sit under one device. One has a 319-byte name. The other has a real tab in its
    // name, from the JSON escape "\t" written here as "\\t".
    root.Write("{\"devices\": [{\"folder\": \"d\", \"display_name\": \"Phone\", \"entries\": ["
               "{\"entry\": \"long\", \"path\": \"Documents/Graphs/" +
               longName +
               ".gv\", \"record\": \"mdinfo\", \"contents\": \"digraph { a -> b }\"}, "
               "{\"entry\": \"tabbed\", \"path\": \"Documents/Graphs/one\\ttwo.gv\", "
               "\"record\": \"mdinfo\", \"contents\": \"digraph { c -> d }\"}]}]}");
    std::unique_ptr<CMainFrame> frame = ShellTest::ShownFrame(root.Path());
    ASSERT_TRUE(frame);
    // This test has no fixture, so it makes its own output folder beside the root and removes it
    // at the end.
    const std::filesystem::path out =
        root.Path().parent_path() / (root.Path().filename().string() + "-names");
    std::filesystem::create_directories(out);
    struct Case
    {
        QString item;
        std::string file;
    };
    // Worked through: 255 - 3 bytes for ".gv" leaves 252 n. The tab becomes "_".
    const Case cases[] = {
        {QString::fromStdString(longName), std::string(252, 'n') + ".gv"},
        {QStringLiteral("one\ttwo"), "one_two.gv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The tree may show a tab as a space.
        const auto bare = [](QString text) { return text.remove(u' ').remove(u'\t'); };
        QTreeWidgetItem* item = nullptr;
        // The wildcard "*" with MatchRecursive lists every item in the tree. The last item whose
        // stripped text matches is the one selected.
        for (QTreeWidgetItem* found :
             frame->Tree()->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive))
            if (bare(found->text(0)) == bare(c.item))
                item = found;
        ASSERT_NE(item, nullptr);
        frame->Tree()->Select(CatalogueTreeWidget::NodeOf(item));
        ASSERT_TRUE(frame->WaitForLayouts());
        QString proposed;
        bool acceptEnabled = false;
        bool ran = false;
        ShellTest::WhenModal<QFileDialog>(
            [&](QFileDialog* dialog) {
                dialog->setDirectory(QString::fromStdString(out.string()));
                auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                proposed = edit->text();
                auto* buttons = dialog->findChild<QDialogButtonBox*>();
                // The accept button is looked up by its Save role, whatever its label. The check
                // shows the proposed name does not leave it disabled.
                acceptEnabled = buttons->button(QDialogButtonBox::Save)->isEnabled();
                QTest::keyClick(edit, Qt::Key_Return);
            },
            &ran);
        frame->Action(ID_FILE_EXPORT)->trigger();
        ASSERT_TRUE(ran);
        EXPECT_EQ(proposed.toStdString(), c.file);
        EXPECT_TRUE(acceptEnabled);
        // The file exists under exactly the proposed name and holds the graph's Graphviz text.
        EXPECT_EQ(Head(out / c.file, 7), "digraph");
    }
    frame->close();
    std::filesystem::remove_all(out);
}

// PDF, chosen by its type as a user would: one page whose text is the
// graph's labels, as poppler reads it.
TEST_F(ExportTest, PdfTypeWritesAPdfWithTheGraphsText)
{
    Select(QStringLiteral("small"));
    QString name;
    const std::filesystem::path target = out / "small.pdf";
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        dialog->setDirectory(QString::fromStdString(out.string()));
        ChooseType(dialog, 7); // PDF
        name = NameBox(dialog)->text();
        // A full path typed into the name box overrides the directory set above. name still
        // records the proposal made after the type change.
        NameBox(dialog)->setText(QString::fromStdString(target.string()));
        static_cast<QDialog*>(dialog)->accept();
    }));
    EXPECT_EQ(name, QStringLiteral("small.pdf"));
    EXPECT_EQ(frame->ExportFailure(), nullptr);
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(Head(target, 5), "%PDF-");
    int status = -1;
    // pdfinfo and pdftotext are poppler's command-line tools. Run returns their output and sets
    // status to the exit code.
    const std::string info = Testing::Run("pdfinfo " + Testing::Quoted(target.string()), status);
    EXPECT_EQ(status, 0) << info;
    // This is pdfinfo's padded "Pages:" line. It must read exactly one page.
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    const std::string text =
        Testing::Run("pdftotext " + Testing::Quoted(target.string()) + " -", status);
    EXPECT_EQ(status, 0);
    // The nodes "a" and "b", one line each.
    EXPECT_NE(text.find("a\n"), std::string::npos) << text;
    EXPECT_NE(text.find("b\n"), std::string::npos) << text;
}

TEST_F(ExportTest, ARefreshDuringTheDialogIsHandledAndTheSelectionReadAgain)
{
    struct Case
    {
        const char* name;
        bool removeGraph;
        bool written;
    };
    // The graph either survives the refresh and is written, or it is deleted before the refresh
    // and nothing is written.
    for (const Case& c : {Case{"graph still there", false, true},
                          Case{"graph gone", true, false}}) {
        SCOPED_TRACE(c.name);
        Select(QStringLiteral("beta"));
        const std::filesystem::path target = out / (std::string(c.name) + ".gv");
        // Told by the frame, not by a new payload's address, which the old
        // one's freed memory may well give again.
        QSignalSpy refreshes(frame.get(), &CMainFrame::CatalogueRefreshed);
        bool refreshed = false;
        ASSERT_TRUE(Export([&](QFileDialog* dialog) {
            if (c.removeGraph)
                std::filesystem::remove(root.Path() / "b-device" / "beta.mdinfo");
            QCoreApplication::postEvent(frame.get(), new QEvent(CMainFrame::kRefreshEvent));
            QCoreApplication::processEvents(); // as the dialog's own loop does
            // Exactly one refresh must have run while the dialog is open, before the export goes
            // ahead.
            refreshed = refreshes.count() == 1;
            NameBox(dialog)->setText(QString::fromStdString(target.string()));
            static_cast<QDialog*>(dialog)->accept();
        }));
        EXPECT_TRUE(refreshed);
        // When the graph is gone, accepting the dialog writes no file.
        EXPECT_EQ(std::filesystem::exists(target), c.written);
        if (c.written) {
            EXPECT_EQ(Head(target, 7), "digraph");
        }
    }
}

TEST_F(ExportTest, ReplacingAFileIsAskedFirst)
{
    Select(QStringLiteral("small"));
    const std::filesystem::path target = out / "kept.gv";
    // The existing file holds "old", so any overwrite would show in its first bytes.
    std::ofstream(target) << "old";
    bool asked = false;
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        // The handler is registered before accept(), because the replace question is shown modally
        // from inside it.
        ShellTest::WhenModal<QMessageBox>(
            [](QMessageBox* box) { box->button(QMessageBox::No)->click(); }, &asked);
        NameBox(dialog)->setText(QString::fromStdString(target.string()));
        static_cast<QDialog*>(dialog)->accept();
        // The question runs inside accept(), so it has been answered here.
        EXPECT_TRUE(dialog->isVisible()); // declining returns to the dialog
        // After "No" the dialog is still open, and reject() ends its modal loop so trigger() can
        // return.
        dialog->reject();
    }));
    EXPECT_TRUE(asked);
    // The old contents survive the declined question.
    EXPECT_EQ(Head(target, 10), "old");
}

TEST_F(ExportTest, AFailedExportIsSaidInTheWindow)
{
    Select(QStringLiteral("broken"));
    const std::filesystem::path target = out / "broken.gv";
    // The "broken" graph cannot be exported. The dialog closes normally, and the failure must then
    // appear as a visible message box naming the file, with the error in its detail text.
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        NameBox(dialog)->setText(QString::fromStdString(target.string()));
        static_cast<QDialog*>(dialog)->accept();
    }));
    // No partial file is left at the target.
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_NE(frame->ExportFailure(), nullptr);
    EXPECT_TRUE(frame->ExportFailure()->isVisible());
    EXPECT_TRUE(frame->ExportFailure()->text().contains(QStringLiteral("broken.gv")));
    EXPECT_TRUE(frame->ExportFailure()->informativeText().contains(QStringLiteral("syntax error")))
        << frame->ExportFailure()->informativeText().toStdString();
}

// Every file below `folder` with its contents and modification time.
std::string Contents(const std::filesystem::path& folder)
{
    // Paths, the bytes of every regular file, and their modification times are joined into one
    // string. Any new file, changed byte or touched time changes the string.
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        all += entry.path().string() + "\n";
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            all += std::string(std::istreambuf_iterator<char>(in), {}) + "\n" +
                   std::to_string(entry.last_write_time().time_since_epoch().count()) + "\n";
        }
    }
    return all;
}

// The window reads the backups and never writes there, however the
// chosen file is named.
TEST_F(ExportTest, AnExportIntoTheBackupFolderIsRefusedAndWritesNothing)
{
    const std::filesystem::path device = root.Path() / "a-device";
    // Two links inside out lead into the device folder: one to the manifest file, one to the whole
    // folder. Exports through either link must be refused too.
    std::filesystem::create_symlink(device / "Manifest.plist", out / "manifest-link.gv");
    std::filesystem::create_directory_symlink(device, out / "device-link");
    struct Case
    {
        const char* name;
        std::filesystem::path target;
        // When the target already exists, the replace question is answered Yes. The refusal
        // therefore comes after the user agrees to overwrite.
        bool replaces; // the dialog asks first
    };
    const Case cases[] = {
        {"over the manifest", device / "Manifest.plist", true},
        {"a new file in a device folder", device / "small.gv", false},
        {"a new file in the root", root.Path() / "small.gv", false},
        {"through a link to the manifest", out / "manifest-link.gv", true},
        {"through a linked folder", out / "device-link" / "small.gv", false},
    };
    Select(QStringLiteral("small"));
    // This snapshot is taken once, and every case is compared against it.
    const std::string before = Contents(root.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        ASSERT_TRUE(Export([&](QFileDialog* dialog) {
            if (c.replaces)
                ShellTest::WhenModal<QMessageBox>(
                    [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); }, &asked);
            NameBox(dialog)->setText(QString::fromStdString(c.target.string()));
            static_cast<QDialog*>(dialog)->accept();
        }));
        EXPECT_EQ(asked, c.replaces);
        ASSERT_NE(frame->ExportFailure(), nullptr);
        EXPECT_TRUE(frame->ExportFailure()->isVisible());
        EXPECT_TRUE(frame->ExportFailure()->text().contains(
            QString::fromStdString(c.target.filename().string())));
        const std::string why = frame->ExportFailure()->informativeText().toStdString();
        // The reason must name the backup root's own path, even when the target was reached
        // through a link in out.
        EXPECT_NE(why.find("will not write inside the backup folder " + root.Path().string()),
                  std::string::npos)
            << why;
        EXPECT_TRUE(Contents(root.Path()) == before) << "the backup changed";
        // Each failure box is closed before the next case. The wait below checks that
        // ExportFailure() returns to null before the last export.
        frame->ExportFailure()->close();
    }
    // The same graph exported beside the backup is written, and says nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->ExportFailure() == nullptr; }));
    const std::filesystem::path beside = out / "small.gv";
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        NameBox(dialog)->setText(QString::fromStdString(beside.string()));
        static_cast<QDialog*>(dialog)->accept();
    }));
    // A successful export leaves no failure box.
    EXPECT_EQ(frame->ExportFailure(), nullptr);
    EXPECT_EQ(Head(beside, 7), "digraph");
}

} // namespace
