// The print job's page loop on QPainter and QPrinter.
#include "shell/print_job.h"

#include <QPainter>
#include <QPrinter>

namespace Dendrix
{

PrintJobOutcome StartPrintJob(QPrinter& printer, IPrintJobInfo& info, const QString& documentName,
                              int firstPage, int lastPage)
{
    // The pages run from firstPage to lastPage inclusive; when lastPage is before firstPage the
    // list stays empty, and the job does not start.
    std::vector<int> pages;
    for (int page = firstPage; page <= lastPage; ++page)
        pages.push_back(page);
    return StartPrintJob(printer, info, documentName, pages);
}

PrintJobOutcome StartPrintJob(QPrinter& printer, IPrintJobInfo& info, const QString& documentName,
                              const std::vector<int>& pages)
{
    // Only the first page is checked here; each later page is checked in the loop, and the job
    // stops at the first invalid one.
    if (pages.empty() || !info.IsValidPage(pages.front()))
        return PrintJobOutcome::NotStarted;
    const int firstPage = pages.front();
    // The page before the first is passed as the previous page.
    if (auto layout = info.GetNewPageLayoutForPage(firstPage - 1, firstPage))
        printer.setPageLayout(*layout);
    printer.setDocName(documentName);
    QPainter dc;
    if (!dc.begin(&printer))
        return PrintJobOutcome::NotStarted;

    info.BeginPrintJob(dc);
    bool aborted = false;
    int lastPage = -1;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const int page = pages[i];
        // Beginning the painter already opens the first page, so newPage comes only between pages.
        if (i > 0) {
            if (!info.IsValidPage(page))
                break;
            if (auto layout = info.GetNewPageLayoutForPage(lastPage, page))
                printer.setPageLayout(*layout);
            printer.newPage();
        }
        info.PrePrintPage(page, dc);
        aborted = !info.PrintPage(page, dc);
        // PostPrintPage runs even when PrintPage fails.
        info.PostPrintPage(page, dc);
        lastPage = page;
        if (aborted)
            break;
    }
    info.EndPrintJob(dc, aborted);

    if (!aborted)
        return dc.end() ? PrintJobOutcome::Printed : PrintJobOutcome::Failed;
    // Some engines (Qt's CUPS and PDF ones among them) cannot withdraw a
    // document they have begun; it then goes out as drawn so far.
    const bool withdrawn = printer.abort();
    // The painter is ended even after an abort, so that it is closed.
    dc.end();
    return withdrawn ? PrintJobOutcome::Withdrawn : PrintJobOutcome::Incomplete;
}

} // namespace Dendrix
