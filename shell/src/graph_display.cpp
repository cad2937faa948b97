// The selected graph's way to the view: its text read, its layout job, and
// the picture or the reason for none.
#include "shell/graph_display.h"

#include "catalogue/graph_file.h"
#include "gdiplus_plugin/gdiplus.h"
#include "layout_worker/layout_client.h"
#include "shell/find_bar.h"
#include "shell/graph_status_line.h"
#include "shell/layout_runner.h"

#include <QLayout>
#include <QScrollBar>
#include <functional>
#include <string_view>
#include <utility>

namespace Dendrix
{
namespace
{

// What identifies a picture: the hash of the DOT text it was drawn from.
std::size_t TextKey(const std::string& text)
{
    return std::hash<std::string_view>{}(text) ^ (text.size() * 0x9e3779b97f4a7c15ULL);
}

// The user's reason for a job that made no picture.
QString Reason(const Layout::JobResult& result)
{
    QString why = QString::fromStdString(result.error).trimmed();
    return why.isEmpty() ? QStringLiteral("no reason was given") : why;
}

} // namespace

GraphDisplay::GraphDisplay(LayoutRunner& layouts, Panes panes, std::function<QString()> idleMessage,
                           QObject* parent)
    : QObject(parent), m_layouts(layouts), m_panes(panes), m_idleMessage(std::move(idleMessage))
{
    connect(&m_layouts, &LayoutRunner::Finished, this, &GraphDisplay::OnLayoutFinished);
}

void GraphDisplay::Show(const GraphFile* graph)
{
    m_hasGraph = graph != nullptr;
    m_vanished = false;
    GraphFile::GraphText read;
    if (graph != nullptr)
        read = graph->TryReadGraphText();
    std::optional<std::string>& text = read.text;
    QString why;
    if (graph != nullptr && !text)
        why = (!read.unreadable ? QStringLiteral("The graph could not be drawn: %1")
               : graph->IsOpenedFile()
                   ? QStringLiteral("The file could not be read: %1")
                   : QStringLiteral("The graph's backup record could not be read: %1"))
                  .arg(QString::fromLocal8Bit(read.why.c_str()));
    if (!text) {
        ShowWithoutPicture(why);
        return;
    }
    const std::size_t key = TextKey(*text);
    // The same text on its way, or already shown: nothing to lay out.
    if ((m_job != 0 && m_jobKey == key) || (m_job == 0 && m_shownKey == key)) {
        emit Changed();
        return;
    }
    // A graph changed again while its new text is laid out keeps the place
    // its last picture stood at.
    const bool sameJob = m_job != 0 && m_jobGraph == graph->BasePath();
    if (m_job != 0)
        m_layouts.Cancel(m_job);
    if (!sameJob)
        m_keptPlace.reset();
    if (m_panes.view->Picture() != nullptr && m_pictureGraph == graph->BasePath())
        m_keptPlace = m_panes.view->CurrentPlace();
    m_jobGraph = graph->BasePath();
    m_shownKey.reset();
    ShowOutcome(nullptr, {});
    m_jobName = QString::fromUtf16(graph->GetDisplayName());
    m_jobKey = key;
    m_job = m_layouts.Start(Layout::JobRequest{
        Layout::JobKind::Picture, {}, m_jobName.toStdString(), std::move(*text)});
    m_panes.view->ShowLayoutProgress(m_jobName);
    emit Changed();
}

void GraphDisplay::OnLayoutFinished(quint64 id, std::shared_ptr<const Layout::JobResult> result)
{
    if (id != m_job)
        return; // replaced by a later selection, or not a picture job
    m_job = 0;
    m_panes.view->HideLayoutProgress();
    m_shownKey = m_jobKey;
    switch (result->status) {
    case Layout::JobStatus::Done: {
        auto picture =
            Gdiplus::Metafile::Deserialize(result->payload.data(), result->payload.size());
        if (picture) {
            m_pictureGraph = m_jobGraph;
            m_pictureLayoutTime = result->elapsed;
            ShowOutcome(std::move(picture), {}, ReadGraphMessages(result->messages),
                        std::exchange(m_keptPlace, std::nullopt));
        } else
            ShowOutcome(nullptr,
                        QStringLiteral("The graph could not be drawn: the layout "
                                       "worker's picture could not be read."),
                        ReadGraphMessages(result->messages));
        break;
    }
    case Layout::JobStatus::Failed:
    case Layout::JobStatus::Crashed:
        // The reason often is Graphviz's messages already; the bar lists
        // only what it leaves out (the warnings before a crash).
        ShowOutcome(nullptr,
                    QStringLiteral("The graph could not be drawn: %1").arg(Reason(*result)),
                    ReadGraphMessages(result->messages, result->error));
        break;
    case Layout::JobStatus::Cancelled:
        ShowOutcome(nullptr, QStringLiteral("Laying out %1 was cancelled.").arg(m_jobName));
        break;
    }
}

void GraphDisplay::ShowOutcome(std::unique_ptr<Gdiplus::Metafile> picture, const QString& why,
                               GraphMessages messages, std::optional<CDendrixView::Place> place)
{
    m_panes.messages->SetMessages(std::move(messages));
    const bool idle = !picture && why.isEmpty() && !m_hasGraph;
    const bool drawn = picture != nullptr;
    // The picture's opening zoom depends on the pane's size, which the bar
    // under it may just have changed.
    if (QLayout* column = m_panes.messages->parentWidget()->layout(); drawn && column != nullptr)
        column->activate();
    std::optional<PictureFacts> facts;
    if (drawn)
        facts = PictureFacts{picture->GraphNodeCount(), picture->GraphEdgeCount(),
                             QSize(picture->Width(), picture->Height()), 1.0, m_pictureLayoutTime};
    m_panes.view->SetPicture(std::move(picture), place);
    if (facts)
        facts->zoom = m_panes.view->Zoom();
    m_panes.status->SetPicture(facts);
    m_panes.finder->SetPictureComing(!drawn && why.isEmpty() && m_hasGraph);
    m_panes.finder->PictureChanged();
    m_panes.view->SetMessage(idle ? m_idleMessage() : why);
    emit Changed();
}

void GraphDisplay::ShowVanished(const QString& name)
{
    m_hasGraph = false;
    ShowWithoutPicture(QStringLiteral("\"%1\" is no longer in the backup.").arg(name));
    m_vanished = true;
}

void GraphDisplay::ShowWithoutPicture(const QString& why)
{
    if (m_job != 0)
        m_layouts.Cancel(std::exchange(m_job, 0));
    m_panes.view->HideLayoutProgress();
    m_shownKey.reset();
    ShowOutcome(nullptr, why);
}

void GraphDisplay::Cancel()
{
    if (m_job != 0)
        m_layouts.Cancel(m_job);
}

} // namespace Dendrix
