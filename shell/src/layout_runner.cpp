// Each job's thread blocks on its worker and hands the result back to the
// UI thread as a queued call.
#include "shell/layout_runner.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <malloc.h>

namespace Dendrix
{
namespace
{

// Blocks from this size up are each given a mapping of their own.
constexpr int kOwnMappingFrom = 128 * 1024;

} // namespace

LayoutRunner::LayoutRunner(Layout::ClientSettings settings, QObject* parent, bool prepare)
    : QObject(parent), m_client(std::move(settings))
{
    // A large graph's picture comes back as megabytes of bytes, read on a
    // job's thread and freed once the picture is made of them. glibc gives
    // such a block a mapping of its own, but when it is freed raises its
    // threshold to that block's size, so that the next pictures come from
    // the heap, whose pages stay with the window after they are freed: its
    // memory stepped up by megabytes with each larger picture shown. A
    // fixed threshold keeps every large block in a mapping that goes back
    // to the system when it is freed.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    // The first graph finds a warm worker.
    if (prepare)
        m_client.Prepare();
}

LayoutRunner::~LayoutRunner()
{
    for (auto& [id, job] : m_jobs)
        job.token->Cancel();
    for (auto& [id, job] : m_jobs)
        if (job.thread.joinable())
            job.thread.join();
}

quint64 LayoutRunner::Start(Layout::JobRequest request)
{
    const quint64 id = ++m_lastId;
    auto token = std::make_shared<Layout::CancelToken>();
    Job& job = m_jobs[id];
    job.token = token;
    job.thread = std::thread([this, id, token, request = std::move(request)] {
        auto result = std::make_shared<const Layout::JobResult>(m_client.Run(request, token.get()));
        QMetaObject::invokeMethod(
            this, [this, id, result] { Done(id, result); }, Qt::QueuedConnection);
    });
    return id;
}

void LayoutRunner::Cancel(quint64 id)
{
    const auto found = m_jobs.find(id);
    if (found != m_jobs.end())
        found->second.token->Cancel();
}

void LayoutRunner::Done(quint64 id, std::shared_ptr<const Layout::JobResult> result)
{
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end())
        return;
    // The thread has nothing left to do but return.
    if (found->second.thread.joinable())
        found->second.thread.join();
    m_jobs.erase(found);
    emit Finished(id, std::move(result));
}

std::shared_ptr<const Layout::JobResult> RunWithProgress(LayoutRunner& runner,
                                                         Layout::JobRequest request,
                                                         QWidget* parent, const ProgressBox& box)
{
    QProgressDialog progress(box.text, QStringLiteral("Cancel"), 0, 0, parent);
    progress.setObjectName(box.objectName);
    progress.setWindowTitle(box.title);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setValue(0); // starts the clock that shows the box
    std::shared_ptr<const Layout::JobResult> result;
    QEventLoop loop;
    const quint64 job = runner.Start(std::move(request));
    QObject::connect(&runner, &LayoutRunner::Finished, &loop,
                     [&](quint64 id, std::shared_ptr<const Layout::JobResult> r) {
                         if (id != job)
                             return;
                         result = std::move(r);
                         loop.quit();
                     });
    // Its Cancel button, or Escape.
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] { runner.Cancel(job); });
    QObject::connect(&progress, &QDialog::rejected, &loop, [&] { runner.Cancel(job); });
    loop.exec();
    progress.reset();
    return result;
}

} // namespace Dendrix
