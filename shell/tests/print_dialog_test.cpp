// The frame's print dialog on Qt's offscreen platform: a one-page print
// offers no choice of pages, however the dialog is driven; a picture printed
// across several pages offers those pages. No print server is needed; with
// one, its queues are picked in turn too.
#include "shell_test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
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
        Select(QStringLiteral("small"));
    }

    void Select(const QString& name)
    {
        QTreeWidgetItem* item = ShellTest::FindItem(frame->Tree(), name);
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

// The wide graph at its own size is tiles on a page that is not as wide: the
// Picture tab's choice switches the page choices on for them, up to the
// last tile, and off again for the fitted page. The choice is remembered
// only when the dialog is accepted.
TEST_F(PrintDialogTest, TilesOfferTheirPagesAndTheFittedPageNone)
{
    Select(QStringLiteral("wide"));
    QPrinter& printer = frame->Printer();
    printer.setPageSize(QPageSize(QPageSize::A6));
    InDialog([](QPrintDialog* dialog) {
        auto* tiled = dialog->findChild<QRadioButton*>(QStringLiteral("actualSizeTiled"));
        auto* fit = dialog->findChild<QRadioButton*>(QStringLiteral("fitToPage"));
        auto* count = dialog->findChild<QLabel*>(QStringLiteral("printPages"));
        ASSERT_TRUE(tiled && fit && count);
        EXPECT_TRUE(fit->isChecked());
        EXPECT_EQ(count->text(), QStringLiteral("The picture prints on one page."));
        // The tab sits among the dialog's options.
        bool tabbed = false;
        for (auto* tabs : dialog->findChildren<QTabWidget*>())
            for (int i = 0; i < tabs->count(); ++i)
                tabbed |= tabs->tabText(i) == QStringLiteral("Picture");
        EXPECT_TRUE(tabbed);

        tiled->click();
        auto* to = dialog->findChild<QSpinBox*>(QStringLiteral("to"));
        auto* range = dialog->findChild<QWidget*>(QStringLiteral("printRange"));
        ASSERT_TRUE(to && range);
        EXPECT_TRUE(range->isEnabled());
        EXPECT_GT(to->maximum(), 1);
        EXPECT_EQ(count->text(),
                  QStringLiteral("The picture prints on %1 pages.").arg(to->maximum()));
        EXPECT_EQ(to->value(), to->maximum());
        for (const char* name : {"printSelection", "printCurrentPage"}) {
            auto* choice = dialog->findChild<QWidget*>(QString::fromLatin1(name));
            EXPECT_FALSE(choice->isEnabled() && choice->isVisibleTo(dialog)) << name;
        }

        fit->click();
        for (const char* name : kPageChoices)
            EXPECT_FALSE(dialog->findChild<QWidget*>(QString::fromLatin1(name))->isEnabled())
                << name << " is offered";
        tiled->click();
    });
    EXPECT_EQ(frame->PrintScalingChoice(), PrintScaling::FitToPage);
}

} // namespace
