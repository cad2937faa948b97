// The print dialog's choices: which pages (none to choose for a one-page
// print, the tiles of one printed across several pages) and how a picture
// larger than the page is printed.
#pragma once

#include "shell/print_pages.h"

#include <QWidget>
#include <functional>
#include <vector>

class QPrintDialog;
class QPrinter;
class QRadioButton;
class QLabel;

namespace Dendrix
{

// Sets up `dialog` so that it offers no choice of pages: no range, no
// current page, no selection, no odd or even pages. The job prints its one
// page whatever the dialog would say.
void OfferNoPageChoice(QPrintDialog& dialog);

// Sets up `dialog` for a document of `pages` pages: no choice for one page,
// else a range or a list of pages 1 to `pages`. Odd or even pages are never
// offered.
void OfferPageChoice(QPrintDialog& dialog, int pages);

// The pages (counted from 0) of a document of `pages` pages that the
// accepted dialog chose on `printer`: all of them, or those of its range or
// list that exist, in order.
std::vector<int> ChosenPages(const QPrinter& printer, int pages);

// The print dialog's own options tab ("Picture"): the picture fitted to the
// page, or at its own size across several pages. `pagesFor` tells how many
// pages a choice makes, which the dialog's page choice follows.
class PrintScalingPanel : public QWidget
{
public:
    PrintScalingPanel(QPrintDialog& dialog, PrintScaling scaling,
                      std::function<int(PrintScaling)> pagesFor);
    PrintScaling Scaling() const;

private:
    void Changed();

    QPrintDialog& m_dialog;
    std::function<int(PrintScaling)> m_pagesFor;
    QRadioButton* m_fit = nullptr;
    QRadioButton* m_tiled = nullptr;
    QLabel* m_pages = nullptr;
};

} // namespace Dendrix
