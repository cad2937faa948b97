// A print job: the pages of an IPrintJobInfo spooled as one document on a
// QPrinter, run to its end on the calling thread.
#pragma once

#include <QPageLayout>
#include <QString>
#include <optional>
#include <vector>

class QPainter;
class QPrinter;

namespace Dendrix
{

// What a print job asks of whatever draws its pages, in the order it asks.
class IPrintJobInfo
{
public:
    virtual void BeginPrintJob(QPainter& dc) = 0;
    virtual void EndPrintJob(QPainter& dc, bool aborted) = 0;
    virtual void PrePrintPage(int page, QPainter& dc) = 0;
    // Draws the page; false when it cannot, which abandons the document.
    virtual bool PrintPage(int page, QPainter& dc) = 0;
    virtual void PostPrintPage(int page, QPainter& dc) = 0;
    // Another page layout from this page on; none keeps the job's own.
    virtual std::optional<QPageLayout> GetNewPageLayoutForPage(int lastPage, int page) = 0;
    virtual bool IsValidPage(int page) = 0;

    virtual ~IPrintJobInfo() = default;
};

enum class PrintJobOutcome {
    Printed,
    // Nothing was sent: no valid first page, or the printer (or the output
    // file) could not be opened.
    NotStarted,
    // A page could not be drawn and the document was withdrawn.
    Withdrawn,
    // A page could not be drawn but the printer had already taken the
    // document, which is spooled as far as it was drawn.
    Incomplete,
    // Every page was drawn but the printer (or the output file) did not
    // take the finished document.
    Failed,
};

// Prints pages firstPage..lastPage of `info` as one document called
// `documentName`. Qt opens the document and its first page in one step, so
// the first page's validity is asked before anything is opened.
PrintJobOutcome StartPrintJob(QPrinter& printer, IPrintJobInfo& info, const QString& documentName,
                              int firstPage, int lastPage);
// The same for the pages listed, in their order (a range or a list of pages
// chosen in the print dialog); none prints nothing.
PrintJobOutcome StartPrintJob(QPrinter& printer, IPrintJobInfo& info, const QString& documentName,
                              const std::vector<int>& pages);

} // namespace Dendrix
