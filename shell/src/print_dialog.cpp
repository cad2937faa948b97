// The print dialog of a one-page document: Qt's dialog offers pages to
// choose, and some of those choices leave nothing to print.
#include "print_dialog.h"

#include <QComboBox>
#include <QPrintDialog>

namespace Dendrix
{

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
    // even pages). They all sit in one group box, found by Qt's object name.
    // Qt enables and shows the choices in it again when the dialog is shown,
    // its options unfold or another printer is picked, so greying or hiding
    // them (or the group) does not last; the group's enabled state it leaves
    // alone, and a disabled group keeps every choice in it disabled, with
    // "Print all" checked.
    if (auto* pages = dialog.findChild<QWidget*>(QStringLiteral("gbPrintRange")))
        pages->setEnabled(false);

    // The page set reaches CUPS as a job option that only Qt's private
    // interface reads or clears once the dialog has set it, and even pages
    // of a one-page document leave CUPS nothing to print (its filter fails
    // and the job never completes). So the box stays at its first item, all
    // pages, whatever sets it, and that is what the dialog hands the printer.
    if (auto* pageSet = dialog.findChild<QComboBox*>(QStringLiteral("pageSetCombo"))) {
        pageSet->setCurrentIndex(0);
        QObject::connect(pageSet, &QComboBox::currentIndexChanged, pageSet, [pageSet](int index) {
            if (index > 0)
                pageSet->setCurrentIndex(0);
        });
    }
}

} // namespace Dendrix
