// Layout jobs for the window: each runs on a thread of its own that waits
// for a layout worker, so the UI thread never lays out, renders or waits.
#pragma once

#include "layout_worker/layout_client.h"

#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <thread>

class QWidget;

namespace Dendrix
{

class LayoutRunner : public QObject
{
    Q_OBJECT
public:
    // Starts the client's spare workers at once, unless `prepare` is false:
    // then they start with the first job, or with Prepare.
    explicit LayoutRunner(Layout::ClientSettings settings, QObject* parent = nullptr,
                          bool prepare = true);
    // Cancels every running job and waits for its thread (at once: the
    // worker is killed, not waited for).
    ~LayoutRunner() override;

    // Starts a job and returns its id at once; Finished follows on this
    // object's thread, also for a cancelled job.
    quint64 Start(Layout::JobRequest request);
    // Stops the job: its worker is killed and a fresh spare started.
    void Cancel(quint64 id);
    bool IsIdle() const { return m_jobs.empty(); }
    // Starts the spare workers that are missing.
    void Prepare() { m_client.Prepare(); }
    Layout::LayoutClient& Client() { return m_client; }

signals:
    void Finished(quint64 id, std::shared_ptr<const Layout::JobResult> result);

private:
    struct Job
    {
        std::shared_ptr<Layout::CancelToken> token;
        std::thread thread;
    };
    void Done(quint64 id, std::shared_ptr<const Layout::JobResult> result);

    Layout::LayoutClient m_client;
    std::map<quint64, Job> m_jobs;
    quint64 m_lastId = 0;
};

// The box a job run with RunWithProgress shows: its object name, title and
// text.
struct ProgressBox
{
    QString objectName;
    QString title;
    QString text;
};

// Runs a job while `parent` waits, in a local event loop, behind a progress
// box that shows when it takes longer than half a second and whose Cancel
// (or Escape) cancels it. Returns the job's result.
std::shared_ptr<const Layout::JobResult> RunWithProgress(LayoutRunner& runner,
                                                         Layout::JobRequest request,
                                                         QWidget* parent, const ProgressBox& box);

} // namespace Dendrix
