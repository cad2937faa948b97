// The frame's print dialog on Qt's offscreen platform: the job prints one
// page, so the dialog must offer no choice of pages, however it is driven.
// No print server is needed; with one, its queues are picked in turn too.
#include "shell_test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QPrintDialog>
#include <string>
#include <vector>

using namespace Dendrix;

namespace
{

// Qt's Unix print dialog names its page choices; a Qt that renames them
// fails here instead of offering them again unnoticed.
const char* const kPageChoices[] = {
    "printRange",       // Pages from ... to ...
    "from",             //
    "to",               //
    "pagesRadioButton", // Pages: a list of pages
    "pagesLineEdit",    //
    "printCurrentPage", //
    "printSelection",   //
    "pageSetCombo",     // all, odd or even pages
};

class PrintDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.Write(ShellTest::StandardSpec());
        frame = ShellTest::ShownFrame(root.Path());
        ASSERT_TRUE(frame);
        QTreeWidgetItem* item = ShellTest::FindItem(frame->Tree(), QStringLiteral("small"));
        ASSERT_NE(item, nullptr);
        frame->Tree()->setCurrentItem(item);
        ASSERT_TRUE(frame->WaitForLayouts());
    }
    void TearDown() override
    {
        if (frame)
            frame->close();
        frame.reset();
    }

    // Runs Print with `step` inside the dialog, which is then rejected.
    void InDialog(const std::function<void(QPrintDialog*)>& step)
    {
        bool ran = false;
        ShellTest::WhenModal<QPrintDialog>(
            [&](QPrintDialog* dialog) {
                step(dialog);
                dialog->reject();
            },
            &ran);
        frame->Action(ID_FILE_PRINT)->trigger();
        ASSERT_TRUE(ran);
    }

    ShellTest::BackupRoot root;
    std::unique_ptr<CMainFrame> frame;
};

// Every page choice is greyed, and stays so through what makes Qt's dialog
// enable its widgets again: showing it, unfolding its options and picking
// another printer (Print to File among them) and back.
TEST_F(PrintDialogTest, NoPageChoiceIsEnabledWhateverTheDialogShows)
{
    InDialog([](QPrintDialog* dialog) {
        auto expectNoChoice = [dialog](const std::string& when) {
            SCOPED_TRACE(when);
            for (const char* name : kPageChoices) {
                auto* choice = dialog->findChild<QWidget*>(QString::fromLatin1(name));
                ASSERT_NE(choice, nullptr) << name;
                EXPECT_FALSE(choice->isEnabled()) << name << " is offered";
            }
        };
        expectNoChoice("as shown");

        QAbstractButton* options = nullptr;
        for (auto* button : dialog->findChildren<QAbstractButton*>())
            if (button->text().contains(QStringLiteral("Options")))
                options = button;
        ASSERT_NE(options, nullptr);
        options->click();
        expectNoChoice("with its options unfolded");

        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
        ASSERT_NE(printers, nullptr);
        const int first = printers->currentIndex();
        ASSERT_GE(printers->count(), 1);
        for (int i = 0; i < printers->count(); ++i) {
            if (printers->itemText(i).isEmpty())
                continue; // the separator before Print to File
            printers->setCurrentIndex(i);
            expectNoChoice("with printer " + printers->itemText(i).toStdString());
        }
        printers->setCurrentIndex(first);
        expectNoChoice("back at the first printer");
    });
}

} // namespace
