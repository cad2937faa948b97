// The print job's page loop on QPainter and QPrinter.
#include "shell/print_job.h"

#include <QPainter>
#include <QPrinter>

namespace Dendrix
{

PrintJobOutcome StartPrintJob(QPrinter& printer, IPrintJobInfo& info, const QString& documentName,
                              int firstPage, int lastPage)
{
    if (firstPage > lastPage || !info.IsValidPage(firstPage))
        return PrintJobOutcome::NotStarted;
    if (auto layout = info.GetNewPageLayoutForPage(firstPage - 1, firstPage))
        printer.setPageLayout(*layout);
    printer.setDocName(documentName);
    QPainter dc;
    if (!dc.begin(&printer))
        return PrintJobOutcome::NotStarted;

    info.BeginPrintJob(dc);
    bool aborted = false;
    for (int page = firstPage; page <= lastPage; ++page) {
        if (page != firstPage) {
            if (!info.IsValidPage(page))
                break;
            if (auto layout = info.GetNewPageLayoutForPage(page - 1, page))
                printer.setPageLayout(*layout);
            printer.newPage();
        }
        info.PrePrintPage(page, dc);
        aborted = !info.PrintPage(page, dc);
        info.PostPrintPage(page, dc);
        if (aborted)
            break;
    }
    info.EndPrintJob(dc, aborted);

    if (!aborted)
        return dc.end() ? PrintJobOutcome::Printed : PrintJobOutcome::Failed;
    // Some engines (Qt's CUPS and PDF ones among them) cannot withdraw a
    // document they have begun; it then goes out as drawn so far.
    const bool withdrawn = printer.abort();
    dc.end();
    return withdrawn ? PrintJobOutcome::Withdrawn : PrintJobOutcome::Incomplete;
}

} // namespace Dendrix
