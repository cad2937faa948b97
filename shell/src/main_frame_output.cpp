// The frame's output commands: Export (a job in a worker, then an atomic
// write, never inside the backup folder), Page Setup and Print, and the
// boxes that say when they failed.
#include "file_output/atomic_file.h"
#include "file_output/output_guard.h"
#include "gdiplus_plugin/gdiplus.h"
#include "layout_worker/layout_client.h"
#include "print_dialog.h"
#include "print_preview.h"
#include "shell/catalogue_tree_widget.h"
#include "shell/dendrix_view.h"
#include "shell/layout_runner.h"
#include "shell/main_frame.h"
#include "shell/print_job.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>

namespace Dendrix
{

namespace
{

// The busy cursor while this thread prints.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Sets the printer's margins to `margins`, each kept within what the paper
// and the printer allow.
void SetMargins(QPrinter& printer, const QMarginsF& margins, QPageLayout::Unit units)
{
    QPageLayout layout = printer.pageLayout();
    layout.setUnits(units);
    const QMarginsF least = layout.minimumMargins();
    const QMarginsF most = layout.maximumMargins();
    auto within = [](qreal value, qreal low, qreal high) {
        return std::max(low, std::min(value, std::max(low, high)));
    };
    layout.setMargins(QMarginsF(within(margins.left(), least.left(), most.left()),
                                within(margins.top(), least.top(), most.top()),
                                within(margins.right(), least.right(), most.right()),
                                within(margins.bottom(), least.bottom(), most.bottom())));
    printer.setPageLayout(layout);
}

// Puts an orientation back on the printer when it goes out of scope.
class KeptOrientation
{
public:
    KeptOrientation(QPrinter& printer, QPageLayout::Orientation orientation)
        : m_printer(printer), m_orientation(orientation)
    {}
    ~KeptOrientation() { m_printer.setPageOrientation(m_orientation); }
    KeptOrientation(const KeptOrientation&) = delete;
    KeptOrientation& operator=(const KeptOrientation&) = delete;

private:
    QPrinter& m_printer;
    QPageLayout::Orientation m_orientation;
};

QWidget* DialogOwner(QWidget* frame)
{
    QWidget* active = QApplication::activeWindow();
    return active != nullptr ? active : frame;
}

} // namespace

void CMainFrame::OnFileExport()
{
    const GraphFile* before = m_tree->SelectedGraph();
    if (before == nullptr)
        return;
    QString name = QString::fromUtf16(before->GetDisplayName());
    // An opened file is named with its extension, which the export's replaces.
    if (const qsizetype dot = name.lastIndexOf(u'.'); before->IsOpenedFile() && dot > 0)
        name.truncate(dot);
    if (!m_exportDialog.Run(QApplication::activeWindow(), name))
        return;
    // A refresh may have run inside the dialog and replaced every payload.
    GraphFile* graph = m_tree->SelectedGraph();
    const QString extension = m_exportDialog.DefExt();
    if (graph == nullptr || !extension.startsWith(u'.'))
        return;
    const QString path = m_exportDialog.FileName();
    // The window reads the backups and never writes there: refused before
    // any layout starts.
    if (m_root) {
        const std::string refusal = RefuseInsideBackup(*m_root, path.toStdString());
        if (!refusal.empty()) {
            ShowFailure(m_exportFailure, QStringLiteral("exportFailure"), QStringLiteral("Export"),
                        QStringLiteral("%1 was not written.").arg(path),
                        QString::fromStdString(refusal));
            return;
        }
    }
    GraphFile::GraphText read = graph->TryReadGraphText();
    std::optional<std::string>& text = read.text;
    std::string why = !read.unreadable ? read.why
                      : graph->IsOpenedFile()
                          ? "the file could not be read: " + read.why
                          : "the graph's backup record could not be read: " + read.why;
    if (text) {
        // The layout runs in a worker; a progress box with Cancel appears
        // when it takes longer than half a second.
        const QString graphName = QString::fromUtf16(graph->GetDisplayName());
        // Metafiles are framed for this screen, as when the window drew them.
        const std::shared_ptr<const Layout::JobResult> result = RunWithProgress(
            *m_layouts,
            Layout::JobRequest{Layout::JobKind::Export, extension.mid(1).toStdString(),
                               graphName.toStdString(), std::move(*text), Gdiplus::ScreenDpi()},
            this,
            {QStringLiteral("exportProgress"), QStringLiteral("Export"),
             QStringLiteral("Exporting %1...").arg(graphName)});
        if (result->status == Layout::JobStatus::Cancelled)
            return; // the user's choice: nothing written, nothing to say
        if (result->status != Layout::JobStatus::Done) {
            why = result->error;
        } else {
            const WriteResult written = WriteFileAtomically(path.toStdString(), result->payload);
            if (written.written)
                return;
            why = written.error;
        }
    }
    ShowFailure(m_exportFailure, QStringLiteral("exportFailure"), QStringLiteral("Export"),
                QStringLiteral("%1 was not written.").arg(path), QString::fromStdString(why));
}

// A window-modal warning that does not hold up the caller; `slot` follows
// the box while it is open.
QMessageBox* CMainFrame::ShowFailure(QMessageBox*& slot, const QString& objectName,
                                     const QString& title, const QString& text, const QString& why)
{
    delete slot;
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    slot = box;
    box->setObjectName(objectName);
    box->setInformativeText(why);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QObject::destroyed, this, [&slot, box] {
        if (slot == box)
            slot = nullptr;
    });
    box->open();
    return box;
}

// Paper, orientation and the printer are remembered in the printer itself;
// the margins are remembered beside it, only to be shown again here, since
// printing places the picture at the printable area's corner whatever they
// are.
void CMainFrame::OnFilePageSetup()
{
    if (m_tree->SelectedGraph() == nullptr)
        return;
    QPrinter& printer = Printer();
    SetMargins(printer, m_pageMargins, m_marginUnits);
    QPageSetupDialog dialog(&printer, DialogOwner(this));
    dialog.setObjectName(QStringLiteral("pageSetupDialog"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QPageLayout layout = printer.pageLayout();
    m_pageMargins = layout.margins();
    m_marginUnits = layout.units();
}

void CMainFrame::OnFilePrint()
{
    if (m_view->Picture() == nullptr)
        return;
    RunPrint(OfferOrientation(Printer()));
}

// A picture that fits the page keeps the remembered orientation; one that
// does not is offered the orientation it prints larger in.
QPageLayout::Orientation CMainFrame::OfferOrientation(QPrinter& printer)
{
    const QPageLayout layout = printer.pageLayout();
    const QSizeF picture = m_view->PrintedSize();
    if (!picture.isEmpty() && FitScale(picture, PrintableArea(layout)) < 1)
        printer.setPageOrientation(BetterOrientation(picture, layout));
    return layout.orientation();
}

// The preview shows the job's pages: the printer at the least margins, the
// picture as the choice in its tool bar prints it.
void CMainFrame::OnFilePrintPreview()
{
    if (m_view->Picture() == nullptr)
        return;
    QPrinter& printer = Printer();
    const QPageLayout::Orientation remembered = OfferOrientation(printer);
    const bool print =
        RunPrintPreview(printer, DialogOwner(this), m_printScaling, [this](QPrinter& target) {
            SetMargins(target, QMarginsF(), m_marginUnits);
            const int pages = m_view->SetPrintPages(m_printScaling, target.pageLayout());
            const GraphFile* graph = m_tree->SelectedGraph();
            StartPrintJob(target, *m_view,
                          graph != nullptr ? QString::fromUtf16(graph->GetDisplayName())
                                           : QStringLiteral("Graph"),
                          0, pages - 1);
        });
    SetMargins(printer, m_pageMargins, m_marginUnits);
    if (print && m_view->Picture() != nullptr)
        RunPrint(remembered);
    else
        printer.setPageOrientation(remembered);
}

void CMainFrame::RunPrint(QPageLayout::Orientation remembered)
{
    QPrinter& printer = Printer();
    SetMargins(printer, m_pageMargins, m_marginUnits);
    const QPageLayout::Orientation offered = printer.pageLayout().orientation();
    QPrintDialog dialog(&printer, DialogOwner(this));
    dialog.setObjectName(QStringLiteral("printDialog"));
    // Its pages are counted on the dialog's printer at the least margins,
    // as the job prints.
    auto* scaling = new PrintScalingPanel(dialog, m_printScaling, [this, &printer](PrintScaling s) {
        return m_view->PlanPrintPages(PrintableArea(printer.pageLayout()), s).Pages();
    });
    dialog.setOptionTabs({scaling});
    // Qt's print dialog for CUPS printers hands the queue's default paper to
    // the printer when it is accepted, unless the user chose paper in its
    // Properties (the only place it offers paper). The paper it was given is
    // put back when the user did not open them and kept the printer.
    const QPageSize paper = printer.pageLayout().pageSize();
    const QString printerName = printer.printerName();
    bool paperOffered = false;
    if (auto* properties = dialog.findChild<QAbstractButton*>(QStringLiteral("properties")))
        connect(properties, &QAbstractButton::clicked, &dialog,
                [&paperOffered] { paperOffered = true; });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Whatever comes next, the orientation the user kept is the one the
    // printer had before it was offered another.
    const KeptOrientation kept(printer, printer.pageLayout().orientation() == offered
                                            ? remembered
                                            : printer.pageLayout().orientation());
    if (!accepted)
        return;
    m_printScaling = scaling->Scaling();
    if (!paperOffered && printer.printerName() == printerName &&
        !printer.pageLayout().pageSize().isEquivalentTo(paper))
        printer.setPageSize(paper);

    // A refresh may have run inside the dialog: the selection and the
    // picture are read again.
    const QString title = QStringLiteral("Print");
    const QString nothing = QStringLiteral("Nothing was printed.");
    if (m_view->Picture() == nullptr) {
        ShowFailure(m_printFailure, QStringLiteral("printFailure"), title, nothing,
                    QStringLiteral("The graph's picture went away while the print dialog "
                                   "was open."));
        return;
    }
    const GraphFile* graph = m_tree->SelectedGraph();
    const QString name =
        graph != nullptr ? QString::fromUtf16(graph->GetDisplayName()) : QStringLiteral("Graph");
    // The job prints from the printable area's corner: the least margins.
    SetMargins(printer, QMarginsF(), m_marginUnits);
    const int pages = m_view->SetPrintPages(m_printScaling, printer.pageLayout());
    const std::vector<int> chosen = ChosenPages(printer, pages);
    if (chosen.empty()) {
        SetMargins(printer, m_pageMargins, m_marginUnits);
        ShowFailure(m_printFailure, QStringLiteral("printFailure"), title, nothing,
                    QStringLiteral("The pages chosen are beyond the %1 pages the picture prints "
                                   "on.")
                        .arg(pages));
        return;
    }
    PrintJobOutcome outcome = PrintJobOutcome::NotStarted;
    {
        const BusyCursor busy;
        outcome = StartPrintJob(printer, *m_view, name, chosen);
    }
    SetMargins(printer, m_pageMargins, m_marginUnits);

    QString where = printer.outputFileName();
    if (where.isEmpty())
        where = printer.printerName().isEmpty()
                    ? QStringLiteral("any printer: none is set up")
                    : QStringLiteral("the printer %1").arg(printer.printerName());
    QString text = nothing;
    QString why;
    switch (outcome) {
    case PrintJobOutcome::Printed:
        // Printed means CUPS took the document. Qt's CUPS engine does not
        // tell which job it became, so how that job ends (a filter that
        // fails, a job cancelled at the printer) could only be guessed from
        // the queue's newest jobs, and is not reported here.
        return;
    case PrintJobOutcome::NotStarted:
        why = QStringLiteral("The document could not be opened on %1.").arg(where);
        break;
    case PrintJobOutcome::Withdrawn:
        why = QStringLiteral("The page could not be drawn.");
        break;
    case PrintJobOutcome::Incomplete:
        text = QStringLiteral("The page was not printed completely.");
        why = QStringLiteral("The page could not be drawn after %1 had taken the document.")
                  .arg(where);
        break;
    case PrintJobOutcome::Failed:
        why = QStringLiteral("The document could not be finished on %1.").arg(where);
        break;
    }
    ShowFailure(m_printFailure, QStringLiteral("printFailure"), title, text, why);
}

} // namespace Dendrix
