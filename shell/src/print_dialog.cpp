// The print dialog's choices. Qt's dialog offers pages to choose, and some of
// those choices leave nothing to print; our options tab chooses how a
// picture larger than the page is printed.
#include "print_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace Dendrix
{

namespace
{

// The dialog's group of page choices, found by Qt's object name.
QWidget* PageChoices(QPrintDialog& dialog)
{
    return dialog.findChild<QWidget*>(QStringLiteral("gbPrintRange"));
}

// The page set reaches CUPS as a job option that only Qt's private
// interface reads or clears once the dialog has set it, and even pages of a
// one-page document (or of a one-page range) leave CUPS nothing to print
// (its filter fails and the job never completes). So the box stays at its
// first item, all pages, whatever sets it, and that is what the dialog hands
// the printer.
void HoldAllPages(QPrintDialog& dialog)
{
    auto* pageSet = dialog.findChild<QComboBox*>(QStringLiteral("pageSetCombo"));
    if (pageSet == nullptr || pageSet->property("dendrixHeld").toBool())
        return;
    pageSet->setProperty("dendrixHeld", true);
    pageSet->setCurrentIndex(0);
    QObject::connect(pageSet, &QComboBox::currentIndexChanged, pageSet, [pageSet](int index) {
        if (index > 0)
            pageSet->setCurrentIndex(0);
    });
}

} // namespace

void OfferNoPageChoice(QPrintDialog& dialog)
{
    // Copies and collation are the printer's business.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize |
                      QAbstractPrintDialog::PrintCollateCopies);
    dialog.setPrintRange(QAbstractPrintDialog::AllPages);
    // Qt refuses any range beyond page 1 itself.
    dialog.setMinMax(1, 1);

    // Without PrintPageRange, Qt's Unix dialog still offers "Pages from" and
    // "Pages", and no option flag at all removes its page set (all, odd or
    // even pages). They all sit in one group box. Qt enables and shows the
    // choices in it again when the dialog is shown, its options unfold or
    // another printer is picked, so greying or hiding them (or the group)
    // does not last; the group's enabled state it leaves alone, and a
    // disabled group keeps every choice in it disabled, with "Print all"
    // checked.
    if (QWidget* pages = PageChoices(dialog))
        pages->setEnabled(false);
    HoldAllPages(dialog);
}

void OfferPageChoice(QPrintDialog& dialog, int pages)
{
    if (pages <= 1) {
        OfferNoPageChoice(dialog);
        return;
    }
    // With PrintPageRange the range and the list of pages are the program's
    // to print (QPrinter's page ranges), not sent to CUPS.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize |
                      QAbstractPrintDialog::PrintCollateCopies |
                      QAbstractPrintDialog::PrintPageRange);
    dialog.setMinMax(1, pages);
    if (QWidget* choices = PageChoices(dialog))
        choices->setEnabled(true);
    // Qt gives its range boxes the dialog's bounds when it is shown; a
    // choice made in the open dialog changes them at once.
    for (const char* name : {"from", "to"})
        if (auto* box = dialog.findChild<QSpinBox*>(QString::fromLatin1(name))) {
            box->setRange(1, pages);
            box->setValue(name[0] == 'f' ? 1 : pages);
        }
    HoldAllPages(dialog);
}

std::vector<int> ChosenPages(const QPrinter& printer, int pages)
{
    std::vector<int> chosen;
    const QPageRanges ranges = printer.pageRanges();
    if (printer.printRange() != QPrinter::PageRange || ranges.isEmpty()) {
        for (int page = 0; page < pages; ++page)
            chosen.push_back(page);
        return chosen;
    }
    for (const QPageRanges::Range& range : ranges.toRangeList())
        for (int page = std::max(range.from, 1); page <= std::min(range.to, pages); ++page)
            chosen.push_back(page - 1);
    return chosen;
}

PrintScalingPanel::PrintScalingPanel(QPrintDialog& dialog, PrintScaling scaling,
                                     std::function<int(PrintScaling)> pagesFor)
    : m_dialog(dialog), m_pagesFor(std::move(pagesFor))
{
    setObjectName(QStringLiteral("printScaling"));
    setWindowTitle(QStringLiteral("Picture"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("A picture larger than the page is printed:")));
    m_fit = new QRadioButton(QStringLiteral("&Scaled down to fit the page"));
    m_fit->setObjectName(QStringLiteral("fitToPage"));
    m_tiled = new QRadioButton(QStringLiteral("&Actual size, across several pages"));
    m_tiled->setObjectName(QStringLiteral("actualSizeTiled"));
    auto* group = new QButtonGroup(this);
    group->addButton(m_fit);
    group->addButton(m_tiled);
    layout->addWidget(m_fit);
    layout->addWidget(m_tiled);
    m_pages = new QLabel;
    m_pages->setObjectName(QStringLiteral("printPages"));
    layout->addWidget(m_pages);
    layout->addStretch();
    (scaling == PrintScaling::FitToPage ? m_fit : m_tiled)->setChecked(true);
    connect(group, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool checked) {
        if (checked)
            Changed();
    });
    Changed();
}

PrintScaling PrintScalingPanel::Scaling() const
{
    return m_tiled->isChecked() ? PrintScaling::ActualSizeTiled : PrintScaling::FitToPage;
}

void PrintScalingPanel::Changed()
{
    const int pages = m_pagesFor(Scaling());
    m_pages->setText(pages == 1 ? QStringLiteral("The picture prints on one page.")
                                : QStringLiteral("The picture prints on %1 pages.").arg(pages));
    OfferPageChoice(m_dialog, pages);
}

} // namespace Dendrix
