// The export dialog: its type list and extension rules, and the Export
// command driven through Qt's file dialog as a user would.
#include "dendrix_testing/scratch.h"
#include "shell/dendrix_view.h"
#include "shell/export_file_dialog.h"
#include "shell_test_support.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <fstream>

using namespace Dendrix;
using ShellTest::FindItem;

namespace
{

TEST(ExportFileDialog, ExtensionOfEachType)
{
    const char* expected[] = {".bmp", ".bmp", ".emf", ".eps",  ".gif", ".gv",  ".jpeg", ".pdf",
                              ".png", ".ps",  ".svg", ".tiff", ".vdx", ".vml", ""};
    for (int index = 0; index <= 14; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(CExportFileDialog::ExtensionOf(index).toStdString(), expected[index]);
    }
}

TEST(ExportFileDialog, RenameExtension)
{
    struct Case
    {
        const char* name;
        const char* extension;
        const char* renamed;
    };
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

class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.Write(ShellTest::StandardSpec());
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
        out = root.Path().parent_path() / (root.Path().filename().string() + "-out");
        std::filesystem::create_directories(out);
    }
    void TearDown() override
    {
        if (frame)
            frame->close();
        frame.reset();
        std::filesystem::remove_all(out);
    }
    void Select(const QString& text)
    {
        QTreeWidgetItem* item = FindItem(frame->Tree(), text);
        ASSERT_NE(item, nullptr);
        frame->Tree()->Select(CatalogueTreeWidget::NodeOf(item));
        ASSERT_TRUE(frame->WaitForLayouts());
    }
    static QLineEdit* NameBox(QFileDialog* dialog)
    {
        return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    }
    // Picks a type in the type box as a user would, with the keyboard.
    static void ChooseType(QFileDialog* dialog, int filterIndex)
    {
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
        ShellTest::WhenModal<QFileDialog>(step, &ran);
        frame->Action(ID_FILE_EXPORT)->trigger();
        return ran;
    }
    static std::string Head(const std::filesystem::path& path, std::size_t n)
    {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(n, '\0');
        in.read(bytes.data(), std::streamsize(n));
        bytes.resize(std::size_t(in.gcount()));
        return bytes;
    }

    ShellTest::BackupRoot root;
    std::filesystem::path out;
    std::unique_ptr<CMainFrame> frame;
};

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
    EXPECT_EQ(frame->ExportDialog().FilterIndex(), 5); // a cancel keeps the type
}

TEST_F(ExportTest, ChangingTheTypeRenamesAndTheTypeDecidesTheFormat)
{
    Select(QStringLiteral("small"));
    QStringList names;
    const std::filesystem::path target = out / "drawing.svg";
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        dialog->setDirectory(QString::fromStdString(out.string()));
        ChooseType(dialog, 10); // SVG
        names << NameBox(dialog)->text();
        NameBox(dialog)->setText(QStringLiteral("noext"));
        ChooseType(dialog, 8); // PNG: a name without a dot gets one
        names << NameBox(dialog)->text();
        NameBox(dialog)->setText(QString::fromStdString(target.string()));
        static_cast<QDialog*>(dialog)->accept();
    }));
    EXPECT_EQ(names, (QStringList{QStringLiteral("small.svg"), QStringLiteral("noext.png")}));
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(Head(target, 8), std::string("\x89PNG\r\n\x1a\n", 8)); // PNG under .svg
    EXPECT_EQ(frame->ExportFailure(), nullptr);

    // The next export, of another graph, offers the type chosen last.
    Select(QStringLiteral("beta"));
    QString filter, name;
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        filter = dialog->selectedNameFilter();
        name = NameBox(dialog)->text();
        dialog->reject();
    }));
    EXPECT_EQ(filter, QStringLiteral("Portable Network Graphics (*.png)"));
    EXPECT_EQ(name, QStringLiteral("beta.png"));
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
        NameBox(dialog)->setText(QString::fromStdString(target.string()));
        static_cast<QDialog*>(dialog)->accept();
    }));
    EXPECT_EQ(name, QStringLiteral("small.pdf"));
    EXPECT_EQ(frame->ExportFailure(), nullptr);
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(Head(target, 5), "%PDF-");
    int status = -1;
    const std::string info = Testing::Run("pdfinfo " + Testing::Quoted(target.string()), status);
    EXPECT_EQ(status, 0) << info;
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
    for (const Case& c : {Case{"graph still there", false, true},
                          Case{"graph gone", true, false}}) {
        SCOPED_TRACE(c.name);
        Select(QStringLiteral("beta"));
        const TreeItemData* before = frame->Tree()->SelectedGraph();
        const std::filesystem::path target = out / (std::string(c.name) + ".gv");
        bool refreshed = false;
        ASSERT_TRUE(Export([&](QFileDialog* dialog) {
            if (c.removeGraph)
                std::filesystem::remove(root.Path() / "b-device" / "beta.mdinfo");
            QCoreApplication::postEvent(frame.get(), new QEvent(CMainFrame::kRefreshEvent));
            QCoreApplication::processEvents(); // as the dialog's own loop does
            refreshed = frame->Tree()->SelectedGraph() != before;
            NameBox(dialog)->setText(QString::fromStdString(target.string()));
            static_cast<QDialog*>(dialog)->accept();
        }));
        EXPECT_TRUE(refreshed);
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
    std::ofstream(target) << "old";
    bool asked = false;
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        ShellTest::WhenModal<QMessageBox>(
            [](QMessageBox* box) { box->button(QMessageBox::No)->click(); }, &asked);
        NameBox(dialog)->setText(QString::fromStdString(target.string()));
        static_cast<QDialog*>(dialog)->accept();
        // The question runs inside accept(), so it has been answered here.
        EXPECT_TRUE(dialog->isVisible()); // declining returns to the dialog
        dialog->reject();
    }));
    EXPECT_TRUE(asked);
    EXPECT_EQ(Head(target, 10), "old");
}

TEST_F(ExportTest, AFailedExportIsSaidInTheWindow)
{
    Select(QStringLiteral("broken"));
    const std::filesystem::path target = out / "broken.gv";
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        NameBox(dialog)->setText(QString::fromStdString(target.string()));
        static_cast<QDialog*>(dialog)->accept();
    }));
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
    std::filesystem::create_symlink(device / "Manifest.plist", out / "manifest-link.gv");
    std::filesystem::create_directory_symlink(device, out / "device-link");
    struct Case
    {
        const char* name;
        std::filesystem::path target;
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
        EXPECT_NE(why.find("will not write inside the backup folder " + root.Path().string()),
                  std::string::npos)
            << why;
        EXPECT_TRUE(Contents(root.Path()) == before) << "the backup changed";
        frame->ExportFailure()->close();
    }
    // The same graph exported beside the backup is written, and says nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->ExportFailure() == nullptr; }));
    const std::filesystem::path beside = out / "small.gv";
    ASSERT_TRUE(Export([&](QFileDialog* dialog) {
        NameBox(dialog)->setText(QString::fromStdString(beside.string()));
        static_cast<QDialog*>(dialog)->accept();
    }));
    EXPECT_EQ(frame->ExportFailure(), nullptr);
    EXPECT_EQ(Head(beside, 7), "digraph");
}

} // namespace
