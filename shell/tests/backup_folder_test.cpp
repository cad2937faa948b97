// Which backup folder the window reads: the program's command line, the
// folder remembered from File > Open Backup Folder..., the default folder,
// the title that names it, the watcher moving with it, and what the view
// says when the folder holds no device.
#include "catalogue/backup_root.h"
#include "dendrix_testing/scratch.h"
#include "shell/backup_folder.h"
#include "shell/command_line.h"
#include "shell/dendrix_view.h"
#include "shell_test_support.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QSignalSpy>

using namespace Dendrix;
using ShellTest::FindItem;
using ShellTest::SelectedText;
namespace fs = std::filesystem;

namespace
{

// Checks ParseCommandLine against a table: whether a root is set and to what, whether help is
// asked for, and a piece of the error message.
TEST(CommandLineTest, RootHelpAndMistakes)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        const char* root; // null: none
        bool help;
        const char* error; // a part of the message; null: no error
    };
    // The first --root wins when it is given twice, yet an error is still set. The word after
    // --root is taken as the folder even when it looks like an option, so "--root --help" names a
    // folder. Help asked for after a mistake sets both help and the error.
    const Case cases[] = {
        {"nothing", {}, nullptr, false, nullptr},
        {"root and value", {"--root", "/b/x"}, "/b/x", false, nullptr},
        {"root=value", {"--root=/b/y z"}, "/b/y z", false, nullptr},
        {"relative root", {"--root", "backups"}, "backups", false, nullptr},
        {"a value that looks like an option", {"--root", "-odd"}, "-odd", false, nullptr},
        {"missing value", {"--root"}, nullptr, false, "option --root needs a folder"},
        {"empty value", {"--root="}, nullptr, false, "option --root needs a folder"},
        {"twice", {"--root", "/a", "--root", "/b"}, "/a", false, "given twice"},
        {"unknown option", {"--roots", "/a"}, nullptr, false, "unknown option \"--roots\""},
        {"unknown short option", {"-x"}, nullptr, false, "unknown option \"-x\""},
        {"a bare word is a file", {"/a"}, nullptr, false, nullptr},
        {"an empty word", {""}, nullptr, false, "an empty argument is no file"},
        {"help", {"--help"}, nullptr, true, nullptr},
        {"short help", {"-h"}, nullptr, true, nullptr},
        {"help after a mistake", {"--bogus", "--help"}, nullptr, true, "unknown option"},
        {"help as the folder's name", {"--root", "--help"}, "--help", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.root.has_value(), c.root != nullptr);
        // The value is compared only when both sides have one, so a missing root fails on the
        // has_value check instead of reading an empty optional.
        if (c.root != nullptr && line.root) {
            EXPECT_EQ(line.root->string(), c.root);
        }
        EXPECT_EQ(line.help, c.help);
        // With no error expected the message must be empty; otherwise it need only contain the
        // given piece. On failure the whole message is printed.
        if (c.error == nullptr)
            EXPECT_TRUE(line.error.isEmpty()) << line.error.toStdString();
        else
            EXPECT_TRUE(line.error.contains(QString::fromUtf8(c.error)))
                << line.error.toStdString();
    }
}

// The real program ends at once on these, before it makes a window.
TEST(CommandLineTest, TheProgramRefusesABadCommandLineWithStatus2)
{
    struct Case
    {
        const char* name;
        const char* arguments;
        int status;
        const char* says;
    };
    // Status 2 marks a refused command line and 0 a help request. In the third case Qt takes its
    // own -platform option, and the program's parser still sees a bare --root. The empty word is
    // passed to the shell as ''.
    const Case cases[] = {
        {"unknown option", "--bogus", 2, "dendrix: unknown option \"--bogus\""},
        {"missing value", "--root", 2, "dendrix: option --root needs a folder"},
        {"Qt's options are Qt's", "-platform offscreen --root", 2, "needs a folder"},
        {"an empty word", "''", 2, "dendrix: an empty argument is no file"},
        {"help", "--bogus --help", 0, "Usage: dendrix [--root DIR]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        // 2>&1 folds the error stream into the captured output. The offscreen platform lets the
        // program start without a display.
        const std::string output =
            Testing::Run("QT_QPA_PLATFORM=offscreen " + Testing::Quoted(DENDRIX_PROGRAM) + " " +
                             c.arguments + " 2>&1",
                         status);
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        // Every refusal also points to --help.
        if (c.status == 2) {
            EXPECT_NE(output.find("(see dendrix --help)"), std::string::npos) << output;
        }
    }
}

// Help and the version need no display: the program answers them before it
// looks for one.
TEST(CommandLineTest, VersionAndHelpWithoutADisplay)
{
    struct Case
    {
        const char* arguments;
        int status;
        std::string output; // the whole of it, or its start for help
    };
    // --version answers even when another option comes before it, but a --help after it makes help
    // the answer.
    const Case cases[] = {
        {"--version", 0, "dendrix " DENDRIX_VERSION "\n"},
        {"--root /nowhere --version", 0, "dendrix " DENDRIX_VERSION "\n"},
        {"--version --help", 0, "Usage: dendrix [--root DIR]"},
        {"--help", 0, "Usage: dendrix [--root DIR]"},
        // The same environment without either: there is no display.
        {"", 2, "dendrix: no display to open the window on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        int status = -1;
        // env -u removes every variable the program could find a display through, so only answers
        // given before it looks for a display can succeed.
        const std::string output = Testing::Run(
            "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE " +
                Testing::Quoted(DENDRIX_PROGRAM) + " " + c.arguments + " 2>&1",
            status);
        EXPECT_EQ(status, c.status) << output;
        // An expected text that ends in a newline must be the whole output; otherwise it is only
        // the start of it.
        if (c.output.ends_with('\n'))
            EXPECT_EQ(output, c.output);
        else
            EXPECT_TRUE(output.starts_with(c.output)) << output;
    }
    // Checks at the parser level that --version sets the version flag alone.
    const CommandLine line = ParseCommandLine({QStringLiteral("--version")});
    EXPECT_TRUE(line.version);
    EXPECT_FALSE(line.help);
    EXPECT_TRUE(line.error.isEmpty());
}

TEST(DisplayFolderTest, TheHomeFolderIsWrittenAsTilde)
{
    const std::string home = QDir::homePath().toStdString();
    ASSERT_FALSE(home.empty());
    struct Case
    {
        std::string folder;
        std::string shown;
    };
    // A leading home path becomes ~ only as a whole path component. home + "-other/x" shares the
    // prefix but is shown unchanged.
    const Case cases[] = {
        {home, "~"},
        {home + "/Backups/phone", "~/Backups/phone"},
        {home + "-other/x", home + "-other/x"},
        {"/srv/backups", "/srv/backups"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(DisplayFolder(c.folder).toStdString(), c.shown);
    }
    // Resolves ".." and drops the trailing slash; a relative path is made absolute against the
    // current directory.
    EXPECT_EQ(FullFolderPath("/a/b/../c/").string(), "/a/c");
    EXPECT_EQ(FullFolderPath("rel").string(), (fs::current_path() / "rel").string());
}

// Two backup roots, each with one device holding one graph, plus an optional shown window that is
// closed after each test.
class BackupFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts with nothing remembered (the test program keeps
        // its settings in a scratch folder of its own).
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dendrix"),
                  QStringLiteral("Dendrix"))
            .clear();
        // No folder is remembered at the start, so each test that expects one must store it
        // through OpenBackupFolder.
        ASSERT_FALSE(RememberedBackupFolder());
        // Tests tell the roots apart by these names: first holds "Phone One" with graph "alpha",
        // and second holds "Phone Two" with "beta".
        first.Write(OnePhone("first-device", "Phone One", "alpha"));
        second.Write(OnePhone("second-device", "Phone Two", "beta"));
    }
    void TearDown() override
    {
        if (frame)
            frame->close();
        frame.reset();
    }

    // Builds the JSON given to BackupRoot::Write: one device with its folder, its display name and
    // a single graph drawn from kSmallGraph.
    static std::string OnePhone(const std::string& folder, const std::string& name,
                                const std::string& graph)
    {
        return "{\"devices\": [{\"folder\": \"" + folder + "\", \"display_name\": \"" + name +
               "\", \"entries\": [" + ShellTest::Graph(graph, ShellTest::kSmallGraph) + "]}]}";
    }

    // The title expected for a folder, such as "Dendrix — ~/Backups/phone" for a folder under
    // home.
    static QString Title(const fs::path& folder)
    {
        return QStringLiteral("Dendrix \u2014 ") + DisplayFolder(folder);
    }

    // The texts of the tree's top-level items, which are the devices.
    QStringList Devices() const
    {
        QStringList names;
        for (int i = 0; i < frame->Tree()->topLevelItemCount(); ++i)
            names << frame->Tree()->topLevelItem(i)->text(0);
        return names;
    }

    // Expands the graph's device so its row has a visible rectangle, then clicks its centre. It
    // waits for the layout, so the picture is set before the test checks it.
    void ClickGraph(const QString& text)
    {
        QTreeWidgetItem* item = FindItem(frame->Tree(), text);
        ASSERT_NE(item, nullptr);
        item->parent()->setExpanded(true);
        QTest::mouseClick(frame->Tree()->viewport(), Qt::LeftButton, {},
                          frame->Tree()->visualItemRect(item).center());
        ASSERT_TRUE(frame->WaitForLayouts());
    }

    ShellTest::BackupRoot first;
    ShellTest::BackupRoot second;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(BackupFolderTest, AGivenFolderIsReadNamedInTheTitleAndNotRemembered)
{
    frame = ShellTest::ShownFrame(first.Path());
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->BackupFolder());
    EXPECT_EQ(*frame->BackupFolder(), first.Path());
    EXPECT_EQ(frame->windowTitle(), Title(first.Path()));
    EXPECT_EQ(Devices(), QStringList{QStringLiteral("Phone One")});
    EXPECT_TRUE(frame->View()->Message().isEmpty()) << frame->View()->Message().toStdString();
    // A folder given to the window is read, but it is not stored in the settings.
    EXPECT_FALSE(RememberedBackupFolder());

    // A relative folder, with a trailing slash, is the same folder.
    const fs::path cwd = fs::current_path();
    // The current directory is changed only while the window is made and is restored at once. The
    // window resolves the relative path when it is made, and later code relies on the old
    // directory.
    fs::current_path(first.Path().parent_path());
    CMainFrame relative(first.Path().filename().string() + "/");
    fs::current_path(cwd);
    ASSERT_TRUE(relative.BackupFolder());
    EXPECT_EQ(*relative.BackupFolder(), first.Path());
    EXPECT_EQ(relative.Tree()->topLevelItemCount(), 1);
}

TEST_F(BackupFolderTest, OpeningAFolderReadsItDropsTheSelectionAndIsRemembered)
{
    frame = ShellTest::ShownFrame(first.Path());
    ASSERT_TRUE(frame);
    ClickGraph(QStringLiteral("alpha"));
    ASSERT_NE(frame->View()->Picture(), nullptr);
    // The export action is enabled only while a picture is shown, so its state shows the selection
    // being dropped below.
    ASSERT_TRUE(frame->Action(ID_FILE_EXPORT)->isEnabled());

    frame->OpenBackupFolder(second.Path());
    EXPECT_EQ(frame->windowTitle(), Title(second.Path()));
    EXPECT_EQ(Devices(), QStringList{QStringLiteral("Phone Two")});
    EXPECT_TRUE(SelectedText(frame->Tree()).isEmpty());
    EXPECT_EQ(frame->View()->Picture(), nullptr);
    EXPECT_FALSE(frame->Action(ID_FILE_EXPORT)->isEnabled());
    ASSERT_TRUE(RememberedBackupFolder());
    EXPECT_EQ(*RememberedBackupFolder(), second.Path());

    // Opening the folder it reads again still drops the selection.
    ClickGraph(QStringLiteral("beta"));
    ASSERT_EQ(SelectedText(frame->Tree()), QStringLiteral("beta"));
    // Opening the same folder again resets the selection and the picture as well.
    frame->OpenBackupFolder(second.Path());
    EXPECT_TRUE(SelectedText(frame->Tree()).isEmpty());
    EXPECT_EQ(frame->View()->Picture(), nullptr);
}

TEST_F(BackupFolderTest, TheWatcherMovesToTheOpenedFolder)
{
    frame = ShellTest::ShownFrame(first.Path());
    ASSERT_TRUE(frame);
    // The test waits for the watcher on the first folder, moves it, and waits again on the second,
    // so the spy starts with the watcher in place.
    ASSERT_TRUE(frame->WaitUntilWatching());
    frame->OpenBackupFolder(second.Path());
    ASSERT_TRUE(frame->WaitUntilWatching());
    QSignalSpy refreshed(frame.get(), &CMainFrame::CatalogueRefreshed);

    // A change in the folder left behind is no longer reported. The watcher
    // reports a second after a burst ends; three seconds pass quietly.
    first.Write(OnePhone("third-device", "Phone Three", "gamma"));
    // wait returns false when no signal comes within 3000 ms. That is longer than the one-second
    // quiet period, so a report about the old folder would have come by then.
    EXPECT_FALSE(refreshed.wait(3000));
    EXPECT_EQ(refreshed.count(), 0);

    second.Write(OnePhone("fourth-device", "Phone Four", "delta"));
    // The new graph appearing shows that the watched folder was reread. 8000 ms leaves room for
    // the quiet period and the reread. gamma never shows, because its folder is no longer read.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return FindItem(frame->Tree(), QStringLiteral("delta")) != nullptr; }, 8000));
    EXPECT_GE(refreshed.count(), 1);
    EXPECT_EQ(FindItem(frame->Tree(), QStringLiteral("gamma")), nullptr);
}

TEST_F(BackupFolderTest, TheNextStartReadsTheRememberedFolderUnlessOneIsGiven)
{
    {
        // This scoped window stores second as the remembered folder and is destroyed before the
        // next start.
        CMainFrame chooser(first.Path());
        chooser.OpenBackupFolder(second.Path());
    }
    // A window made without a folder reads the remembered one.
    CMainFrame remembered;
    ASSERT_TRUE(remembered.BackupFolder());
    EXPECT_EQ(*remembered.BackupFolder(), second.Path());
    EXPECT_EQ(remembered.windowTitle(), Title(second.Path()));
    EXPECT_EQ(remembered.Tree()->topLevelItem(0)->text(0), QStringLiteral("Phone Two"));

    // A given folder wins for its run and leaves the remembered one as it was.
    CMainFrame given(first.Path());
    EXPECT_EQ(*given.BackupFolder(), first.Path());
    EXPECT_EQ(given.Tree()->topLevelItem(0)->text(0), QStringLiteral("Phone One"));
    ASSERT_TRUE(RememberedBackupFolder());
    EXPECT_EQ(*RememberedBackupFolder(), second.Path());
}

TEST_F(BackupFolderTest, WithNothingRememberedTheDefaultFolderIsMadeAndRead)
{
    // The test program's XDG_DATA_HOME is a scratch folder.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    // The default folder is Apple Computer/MobileSync/Backup under XDG_DATA_HOME. It is removed
    // first, so the window is seen to create it.
    const fs::path expected = fs::path(data) / "Apple Computer" / "MobileSync" / "Backup";
    std::error_code ignored;
    fs::remove_all(expected, ignored);

    CMainFrame started;
    ASSERT_TRUE(started.BackupFolder());
    EXPECT_EQ(*started.BackupFolder(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(started.windowTitle(), Title(expected));
    EXPECT_TRUE(started.View()->Message().contains(QStringLiteral("No device backups in ") +
                                                   DisplayFolder(expected)))
        << started.View()->Message().toStdString();
    // Using the default folder does not store it.
    EXPECT_FALSE(RememberedBackupFolder());
}

TEST_F(BackupFolderTest, ARememberedFolderThatIsGoneIsReadNotMade)
{
    // gone never exists, yet OpenBackupFolder still remembers it.
    const fs::path gone = second.Path() / "gone";
    {
        CMainFrame chooser(first.Path());
        chooser.OpenBackupFolder(gone);
    }
    CMainFrame started;
    ASSERT_TRUE(started.BackupFolder());
    EXPECT_EQ(*started.BackupFolder(), gone);
    // The window reads the missing folder but does not create it, and its message names the folder
    // and the Open menu item.
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(started.Tree()->topLevelItemCount(), 0);
    EXPECT_EQ(started.windowTitle(), Title(gone));
    const QString message = started.View()->Message();
    EXPECT_TRUE(message.contains(DisplayFolder(gone) + QStringLiteral(" does not exist")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("File > Open Backup Folder... (Ctrl+O)")))
        << message.toStdString();
}

TEST_F(BackupFolderTest, AnEmptyFolderIsNamedInTheViewUntilADeviceAppears)
{
    ShellTest::BackupRoot empty;
    frame = ShellTest::ShownFrame(empty.Path());
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->WaitUntilWatching());
    EXPECT_EQ(frame->View()->Message(),
              QStringLiteral("No device backups in %1.\n\nChoose another folder with File > "
                             "Open Backup Folder... (Ctrl+O).")
                  .arg(DisplayFolder(empty.Path())));
    // The message is painted where a picture would be.
    const QImage shown = frame->View()->viewport()->grab().toImage();
    // Counts viewport pixels that differ from the Base colour, sampling every second row and
    // column. More than 20 shows that the message text was painted.
    const QColor background = frame->View()->viewport()->palette().color(QPalette::Base);
    int ink = 0;
    for (int y = 0; y < shown.height(); y += 2)
        for (int x = 0; x < shown.width(); x += 2)
            ink += QColor(shown.pixel(x, y)) != background;
    EXPECT_GT(ink, 20);

    // A device written into the watched empty folder is added to the tree, and the message goes.
    empty.Write(OnePhone("new-device", "New Phone", "fresh"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->Tree()->topLevelItemCount() == 1; }, 8000));
    EXPECT_TRUE(frame->View()->Message().isEmpty()) << frame->View()->Message().toStdString();

    // Opening an empty folder says so at once.
    ShellTest::BackupRoot other;
    // No wait for the watcher is needed here: opening another empty folder sets its message
    // immediately.
    frame->OpenBackupFolder(other.Path());
    EXPECT_TRUE(frame->View()->Message().startsWith(QStringLiteral("No device backups in ") +
                                                    DisplayFolder(other.Path())));
}

// The menu item and Ctrl+O open Qt's folder chooser at the folder read now;
// cancelling it changes nothing, choosing a folder opens it.
TEST_F(BackupFolderTest, TheFolderChooserStartsAtTheFolderAndCancelKeepsIt)
{
    frame = ShellTest::ShownFrame(first.Path());
    ASSERT_TRUE(frame);
    QString startedAt;
    bool ran = false;
    // WhenModal gives the next modal QFileDialog to the handler and sets ran. This handler records
    // where the chooser started and cancels it.
    ShellTest::WhenModal<QFileDialog>(
        [&](QFileDialog* dialog) {
            startedAt = dialog->directory().absolutePath();
            dialog->reject();
        },
        &ran);
    QTest::keyClick(frame.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(ran);
    // The chooser started at the folder being read, and cancelling left the title, the devices and
    // the settings as they were.
    EXPECT_EQ(startedAt, QString::fromStdString(first.Path().string()));
    EXPECT_EQ(frame->windowTitle(), Title(first.Path()));
    EXPECT_EQ(Devices(), QStringList{QStringLiteral("Phone One")});
    EXPECT_FALSE(RememberedBackupFolder());

    // This time a folder is chosen with setDirectory and accept, and the chooser is opened through
    // the menu action rather than the key.
    ShellTest::WhenModal<QFileDialog>(
        [&](QFileDialog* dialog) {
            dialog->setDirectory(QString::fromStdString(second.Path().string()));
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own is protected
        },
        &ran);
    frame->Action(ID_FILE_OPEN)->trigger();
    ASSERT_TRUE(ran);
    EXPECT_EQ(Devices(), QStringList{QStringLiteral("Phone Two")});
    ASSERT_TRUE(RememberedBackupFolder());
    EXPECT_EQ(*RememberedBackupFolder(), second.Path());
}

} // namespace
