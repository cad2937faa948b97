// Unlocking an encrypted device in the window: a click (or Enter) on it
// shows the password field, focused, echo off; a wrong password says so
// under the field and keeps it; Escape cancels a derivation under way; the
// right one draws the device's first graph under an open padlock, and the
// keys serve refreshes until the backup gets a new keybag.
#include "shell/dendrix_view.h"
#include "shell/unlock_pane.h"
#include "shell_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Dendrix;
using ShellTest::FindItem;
using ShellTest::SelectedText;

namespace
{

std::string Spec(const std::string& password)
{
    return "{\"devices\": ["
           "{\"folder\": \"a-plain\", \"display_name\": \"Open Phone\", \"entries\": [" +
           ShellTest::Graph("small", ShellTest::kSmallGraph) +
           "]}, "
           "{\"folder\": \"b-tablet\", \"display_name\": \"Work Tablet\", \"layout\": \"db\", "
           "\"password\": \"" +
           password +
           "\", \"entries\": ["
           "{\"path\": \"Documents/Graphs/Roadmap.gv\", \"contents\": \"digraph { q1 -> q2; }\"}, "
           "{\"path\": \"Documents/Graphs/Org.gv\", \"contents\": \"digraph { ceo -> cto; }\"}]}"
           "]}";
}

class UnlockPaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.Write(Spec("s3cret pass"));
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
        pane = frame->Unlocker();
        ASSERT_NE(pane, nullptr);
        password = pane->findChild<QLineEdit*>(QStringLiteral("unlockPassword"));
        error = pane->findChild<QLabel*>(QStringLiteral("unlockError"));
        ASSERT_NE(password, nullptr);
        ASSERT_NE(error, nullptr);
    }
    void TearDown() override
    {
        if (frame)
            frame->close();
        frame.reset();
    }

    QTreeWidgetItem* Item(const char* text) const
    {
        return FindItem(frame->Tree(), QString::fromUtf8(text));
    }

    void ClickTablet()
    {
        QTreeWidgetItem* tablet = Item("Work Tablet");
        ASSERT_NE(tablet, nullptr);
        QTest::mouseClick(frame->Tree()->viewport(), Qt::LeftButton, {},
                          frame->Tree()->visualItemRect(tablet).center());
        QCoreApplication::processEvents();
    }

    // Types into the focused field and presses Enter, as a user does.
    void Type(const QString& text)
    {
        ASSERT_TRUE(password->hasFocus());
        password->selectAll();
        QTest::keyClicks(password, text);
        QTest::keyClick(password, Qt::Key_Return);
    }

    ShellTest::BackupRoot root;
    std::unique_ptr<CMainFrame> frame;
    UnlockPane* pane = nullptr;
    QLineEdit* password = nullptr;
    QLabel* error = nullptr;
};

TEST_F(UnlockPaneTest, AWrongPasswordIsSaidAndTheRightOneDrawsTheFirstGraph)
{
    EXPECT_EQ(CatalogueTreeWidget::ImageOf(Item("Work Tablet")),
              CatalogueTree::kEncryptedDeviceImage);
    EXPECT_EQ(CatalogueTreeWidget::ImageOf(Item("Open Phone")), CatalogueTree::kDeviceImage);
    EXPECT_EQ(Item("Work Tablet")->toolTip(0), CatalogueTreeWidget::kEncryptedToolTip);
    ClickTablet();
    ASSERT_TRUE(pane->isVisible());
    EXPECT_FALSE(frame->View()->isVisible());
    EXPECT_TRUE(password->hasFocus());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(SelectedText(frame->Tree()).isEmpty());

    Type(QStringLiteral("not it"));
    ASSERT_TRUE(pane->WaitUntilIdle(30000));
    EXPECT_EQ(error->text(), QStringLiteral("Wrong password"));
    EXPECT_EQ(password->text(), QStringLiteral("not it")); // kept for another try
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(Item("Work Tablet")->childCount(), 0);

    Type(QStringLiteral("s3cret pass"));
    ASSERT_TRUE(pane->WaitUntilIdle(30000));
    ASSERT_TRUE(frame->WaitForLayouts());
    EXPECT_FALSE(pane->isVisible());
    EXPECT_TRUE(frame->View()->isVisible());
    QTreeWidgetItem* tablet = Item("Work Tablet");
    ASSERT_NE(tablet, nullptr);
    EXPECT_EQ(CatalogueTreeWidget::ImageOf(tablet), CatalogueTree::kUnlockedDeviceImage);
    EXPECT_EQ(tablet->toolTip(0), CatalogueTreeWidget::kUnlockedToolTip);
    ASSERT_EQ(tablet->childCount(), 2);
    EXPECT_EQ(SelectedText(frame->Tree()), QStringLiteral("Roadmap"));
    EXPECT_NE(frame->View()->Picture(), nullptr);
    EXPECT_TRUE(frame->View()->Message().isEmpty()) << frame->View()->Message().toStdString();

    // The other graph is drawn like any other, and a refresh keeps the
    // device unlocked without asking.
    frame->Tree()->setCurrentItem(Item("Org"));
    ASSERT_TRUE(frame->WaitForLayouts());
    EXPECT_NE(frame->View()->Picture(), nullptr);
    frame->RefreshCatalogue();
    EXPECT_EQ(Item("Work Tablet")->childCount(), 2);
    EXPECT_EQ(SelectedText(frame->Tree()), QStringLiteral("Org"));

    // Backed up again with a new password: locked again, and it asks.
    root.Write(Spec("new pass"));
    frame->RefreshCatalogue();
    EXPECT_EQ(CatalogueTreeWidget::ImageOf(Item("Work Tablet")),
              CatalogueTree::kEncryptedDeviceImage);
    EXPECT_EQ(Item("Work Tablet")->childCount(), 0);
    ClickTablet();
    EXPECT_TRUE(pane->isVisible());
}

TEST_F(UnlockPaneTest, EnterOnTheDeviceAsksForThePasswordToo)
{
    frame->Tree()->setFocus();
    frame->Tree()->setCurrentItem(Item("Work Tablet"), 0, QItemSelectionModel::NoUpdate);
    QTest::keyClick(frame->Tree(), Qt::Key_Return);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(password->hasFocus());
    EXPECT_TRUE(SelectedText(frame->Tree()).isEmpty());
}

TEST_F(UnlockPaneTest, EscapeCancelsTheUnlockingThenClosesTheField)
{
    ClickTablet();
    ASSERT_TRUE(pane->isVisible());
    // Enter then Escape before the result can arrive: it is dropped.
    Type(QStringLiteral("s3cret pass"));
    EXPECT_TRUE(pane->IsUnlocking());
    const QLabel* progress = pane->findChild<QLabel*>(QStringLiteral("unlockProgress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->text().startsWith(QStringLiteral("Unlocking Work Tablet... ")))
        << progress->text().toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(pane->IsUnlocking());
    QTest::qWait(300);
    EXPECT_EQ(Item("Work Tablet")->childCount(), 0);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(password->hasFocus());

    // A second Escape closes the field; the view is back.
    QTest::keyClick(password, Qt::Key_Escape);
    EXPECT_FALSE(pane->isVisible());
    EXPECT_TRUE(frame->View()->isVisible());

    // Selecting a graph elsewhere closes an open field too.
    ClickTablet();
    ASSERT_TRUE(pane->isVisible());
    frame->Tree()->setCurrentItem(Item("small"));
    ASSERT_TRUE(frame->WaitForLayouts());
    EXPECT_FALSE(pane->isVisible());
    EXPECT_NE(frame->View()->Picture(), nullptr);
}

} // namespace
