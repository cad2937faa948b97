// Encrypted device backups in the window: their padlock and tool tip; the
// view's explanation when one that cannot be read is clicked, and the
// password field for one that can, which unlocks it; none is ever selected.
#include "gdiplus_plugin/gdiplus.h"
#include "shell/dendrix_view.h"
#include "shell_test_support.h"

#include <QAction>

using namespace Dendrix;
using ShellTest::FindItem;
using ShellTest::SelectedText;

namespace
{

// The padlock's body colour (scripts/draw_icons.py).
const QColor kLockGold(200, 150, 0);

// The tree shows a plain phone, an encrypted per-file backup and an encrypted backup in the db
// layout.
class EncryptedDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A plain phone beside two encrypted ones, an old per-file backup
        // and one listed in Manifest.db, whose graphs are there but unreadable.
        const std::string graphs = "[" + ShellTest::Graph("small", ShellTest::kSmallGraph) + ", " +
                                   ShellTest::Graph("wide", ShellTest::kWideGraph) + "]";
        // b-locked has the same graphs as the plain phone but is flagged encrypted; c-locked-db
        // uses the db layout. Neither shows graphs in the tree.
        root.Write("{\"devices\": ["
                   "{\"folder\": \"a-plain\", \"display_name\": \"Open Phone\", \"entries\": " +
                   graphs +
                   "}, "
                   "{\"folder\": \"b-locked\", \"display_name\": \"Locked Phone\", "
                   "\"encrypted\": true, \"entries\": " +
                   graphs +
                   "}, "
                   "{\"folder\": \"c-locked-db\", \"display_name\": \"Locked Tablet\", "
                   "\"layout\": \"db\", \"encrypted\": true, \"entries\": "
                   "[{\"path\": \"Documents/Graphs/x.gv\", \"contents\": \"digraph { a; }\"}]}"
                   "]}");
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->Tree()->topLevelItemCount(), 3);
    }
    void TearDown() override
    {
        if (frame)
            frame->close();
        frame.reset();
    }

    QTreeWidgetItem* Item(const char* text) const
    {
        // A missing item fails the test but still returns null, so callers check it before
        // dereferencing.
        QTreeWidgetItem* item = FindItem(frame->Tree(), QString::fromUtf8(text));
        EXPECT_NE(item, nullptr) << text;
        return item;
    }

    // Expands the parent when there is one (devices have none), scrolls the row into view and
    // clicks its centre. It then waits for any layout the click started.
    void Click(QTreeWidgetItem* item)
    {
        if (item->parent() != nullptr)
            item->parent()->setExpanded(true);
        frame->Tree()->scrollToItem(item);
        QTest::mouseClick(frame->Tree()->viewport(), Qt::LeftButton, {},
                          frame->Tree()->visualItemRect(item).center());
        ASSERT_TRUE(frame->WaitForLayouts());
    }

    bool Explains(const char* device) const
    {
        // True when the message names the device as unreadable and mentions both the "Encrypt
        // local backup" setting and the idevicebackup2 command.
        const QString message = frame->View()->Message();
        return message.startsWith(QString::fromUtf8(device) +
                                  QStringLiteral(" is an encrypted backup that Dendrix cannot "
                                                 "read: ")) &&
               message.contains(QStringLiteral("\"Encrypt local backup\"")) &&
               message.contains(QStringLiteral("idevicebackup2 encryption off"));
    }

    // Counts the pixels that equal the colour exactly.
    static int Count(const QImage& image, const QColor& colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += QColor(image.pixel(x, y)) == colour;
        return n;
    }

    ShellTest::BackupRoot root;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(EncryptedDeviceTest, EncryptedDevicesShowAPadlockAndSayWhyInTheirToolTip)
{
    struct Case
    {
        const char* device;
        int image;
        int graphs;
    };
    const Case cases[] = {
        {"Open Phone", CatalogueTree::kDeviceImage, 2},
        {"Locked Phone", CatalogueTree::kEncryptedDeviceImage, 0},
        {"Locked Tablet", CatalogueTree::kEncryptedDeviceImage, 0},
    };
    const QImage plain = Item("Open Phone")->icon(0).pixmap(16, 16).toImage();
    const QImage graph = Item("small")->icon(0).pixmap(16, 16).toImage();
    EXPECT_EQ(CatalogueTreeWidget::ImageOf(Item("small")), CatalogueTree::kGraphImage);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        QTreeWidgetItem* item = Item(c.device);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(CatalogueTreeWidget::ImageOf(item), c.image);
        EXPECT_EQ(item->childCount(), c.graphs);
        const QImage icon = item->icon(0).pixmap(16, 16).toImage();
        ASSERT_FALSE(icon.isNull());
        const bool encrypted = c.image == CatalogueTree::kEncryptedDeviceImage;
        // More than 20 gold pixels in the 16×16 icon mark the padlock. Only the plain device's
        // icon equals the plain icon, and no device icon equals a graph's.
        EXPECT_EQ(Count(icon, kLockGold) > 20, encrypted);
        EXPECT_EQ(icon == plain, !encrypted);
        EXPECT_NE(icon, graph);
        // These two cannot be read even with a password, and say why.
        EXPECT_EQ(item->toolTip(0).startsWith(
                      QStringLiteral("This backup is encrypted and cannot be read: ")),
                  encrypted)
            << item->toolTip(0).toStdString();
        // Only encrypted devices have a tool tip.
        EXPECT_EQ(item->toolTip(0).isEmpty(), !encrypted);
    }
}

// A click (or Enter on the item) explains; the device never becomes the
// selection, and a graph selected before is let go with its picture.
TEST_F(EncryptedDeviceTest, ClickingAnEncryptedDeviceExplainsWithoutSelectingIt)
{
    struct Case
    {
        const char* name;
        const char* selectedBefore; // empty: nothing selected
        bool keyboard;
    };
    const Case cases[] = {
        {"click, nothing selected", "", false},
        {"click, a graph selected", "small", false},
        {"Enter, a graph selected", "wide", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame->Tree()->clearSelection();
        // The message must be empty at the start of each case. This holds because the case before
        // ended by selecting "small".
        ASSERT_TRUE(frame->View()->Message().isEmpty()) << frame->View()->Message().toStdString();
        if (*c.selectedBefore != '\0') {
            Click(Item(c.selectedBefore));
            ASSERT_NE(frame->View()->Picture(), nullptr);
        }
        QTreeWidgetItem* locked = Item("Locked Phone");
        if (c.keyboard) {
            frame->Tree()->setFocus();
            // NoUpdate makes Locked Phone the current item without selecting it, so Return reaches
            // it through the keyboard path alone.
            frame->Tree()->setCurrentItem(locked, 0, QItemSelectionModel::NoUpdate);
            QTest::keyClick(frame->Tree(), Qt::Key_Return);
        } else {
            Click(locked);
        }
        EXPECT_TRUE(SelectedText(frame->Tree()).isEmpty())
            << SelectedText(frame->Tree()).toStdString();
        // No graph is selected, no layout runs, and Export and Print stay disabled.
        EXPECT_EQ(frame->Tree()->SelectedGraph(), nullptr);
        EXPECT_EQ(frame->View()->Picture(), nullptr);
        EXPECT_FALSE(frame->IsLayingOut());
        EXPECT_FALSE(frame->Action(ID_FILE_EXPORT)->isEnabled());
        EXPECT_FALSE(frame->Action(ID_FILE_PRINT)->isEnabled());
        EXPECT_TRUE(Explains("Locked Phone")) << frame->View()->Message().toStdString();

        // A graph selected afterwards is drawn as usual, and the
        // explanation goes.
        Click(Item("small"));
        EXPECT_EQ(SelectedText(frame->Tree()), QStringLiteral("small"));
        EXPECT_NE(frame->View()->Picture(), nullptr);
        EXPECT_TRUE(frame->Action(ID_FILE_EXPORT)->isEnabled());
        EXPECT_TRUE(frame->View()->Message().isEmpty()) << frame->View()->Message().toStdString();
    }
}

TEST_F(EncryptedDeviceTest, TheExplanationFollowsTheLastEncryptedDeviceAndOutlivesARefresh)
{
    Click(Item("Locked Tablet"));
    EXPECT_TRUE(Explains("Locked Tablet")) << frame->View()->Message().toStdString();
    Click(Item("Locked Phone"));
    EXPECT_TRUE(Explains("Locked Phone")) << frame->View()->Message().toStdString();

    // A click on a plain device changes nothing, as ever.
    Click(Item("Open Phone"));
    EXPECT_TRUE(Explains("Locked Phone")) << frame->View()->Message().toStdString();

    // The posted refresh event rereads the catalogue, and the explanation survives while its
    // device is still listed.
    QCoreApplication::postEvent(frame.get(), new QEvent(CMainFrame::kRefreshEvent));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Explains("Locked Phone")) << frame->View()->Message().toStdString();

    // Once the device is gone, so is the explanation.
    std::filesystem::remove_all(root.Path() / "b-locked");
    QCoreApplication::postEvent(frame.get(), new QEvent(CMainFrame::kRefreshEvent));
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->Tree()->topLevelItemCount(), 2);
    EXPECT_TRUE(frame->View()->Message().isEmpty()) << frame->View()->Message().toStdString();
}

} // namespace
