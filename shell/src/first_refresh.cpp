// The first reading of the backup folder on a thread of its own, with the
// watcher started before it so that no change is missed in between.
#include "shell/first_refresh.h"

#include "catalogue/catalogue_refresh.h"
#include "shell/backup_folder.h"

namespace Dendrix
{

FirstRefresh::FirstRefresh(std::optional<std::filesystem::path> root)
    : m_root(ResolveBackupFolder(std::move(root)))
{
    // Runs under m_lock; with no receiver yet it only records the change, which ReportChangesTo
    // replays.
    auto report = [this] {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_report)
            m_report();
        else
            m_changed = true;
    };
    // The watcher starts before the reader thread exists, so changes during the reading are
    // recorded.
    m_watching = m_root ? m_watcher.Start(*m_root, report) : m_watcher.Start(report);
    m_reader = std::thread([this] {
        if (m_root)
            RefreshCatalogue(m_tree, *m_root, nullptr, DeviceReading::SideBySide);
        else
            RefreshCatalogue(m_tree, nullptr, DeviceReading::SideBySide);
        const std::lock_guard<std::mutex> hold(m_lock);
        // Set under the lock so that WhenRead either sees it or has already stored m_done.
        m_read = true;
        if (m_done)
            m_done();
    });
}

FirstRefresh::~FirstRefresh()
{
    // Watching stops before the join, so no report arrives while the reader is being waited for.
    StopWatching();
    if (m_reader.joinable())
        m_reader.join();
}

void FirstRefresh::WhenRead(std::function<void()> done)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_done = std::move(done);
    // If the reading is already finished, the callback runs at once on this thread; otherwise it
    // later runs on the reader thread.
    if (m_read && m_done)
        m_done();
}

void FirstRefresh::Wait()
{
    if (m_reader.joinable())
        m_reader.join();
}

void FirstRefresh::ReportChangesTo(std::function<void()> report)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_report = std::move(report);
    // Replays at most one pending change and clears it.
    if (m_report && m_changed) {
        m_changed = false;
        m_report();
    }
}

bool FirstRefresh::WaitUntilWatching(std::chrono::milliseconds timeout)
{
    // False if the watcher failed to start or has been stopped.
    return m_watching && m_watcher.WaitUntilWatching(timeout);
}

void FirstRefresh::StopWatching()
{
    m_watcher.Stop();
    m_watching = false;
}

} // namespace Dendrix
