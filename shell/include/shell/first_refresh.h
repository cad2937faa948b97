// The program's first reading of its backup folder, begun before the window
// exists, so that the window can show itself while the folder is read.
#pragma once

#include "catalogue/backup_watcher.h"
#include "catalogue/catalogue_tree.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace Dendrix
{

// Resolves the folder as the window does (the one given, else the one
// remembered, else BackupRoot(), which is made when missing), starts
// watching it, and then reads it into a CatalogueModel on a thread of its
// own, without any keys (nothing is unlocked yet). The window takes the
// folder, the watcher's reports and, once read, the tree
// (CMainFrame::CMainFrame(std::unique_ptr<FirstRefresh>)).
class FirstRefresh
{
public:
    explicit FirstRefresh(std::optional<std::filesystem::path> root);
    // Stops the watcher and waits for the reading to end.
    ~FirstRefresh();
    FirstRefresh(const FirstRefresh&) = delete;
    FirstRefresh& operator=(const FirstRefresh&) = delete;

    // The folder the tree is read from; none when no folder was given or
    // remembered and BackupRoot() could not be made.
    const std::optional<std::filesystem::path>& Folder() const { return m_root; }

    // `done` is called once the tree is read: at once, on the caller's
    // thread, when it already is, else on the reading thread. Another call
    // replaces it; an empty function drops it. Never called after the
    // replacing call has returned.
    void WhenRead(std::function<void()> done);
    // The tree read; only once `done` was called (or Wait returned).
    CatalogueModel& Tree() { return m_tree; }
    // Blocks until the tree is read.
    void Wait();

    // The watcher's reports (on its thread) go to `report` from now on; a
    // report that came while there was none is passed on at once. An empty
    // function holds them back again.
    void ReportChangesTo(std::function<void()> report);
    bool IsWatching() const { return m_watching; }
    bool WaitUntilWatching(std::chrono::milliseconds timeout);
    // Nothing more is reported after this returns.
    void StopWatching();

private:
    std::optional<std::filesystem::path> m_root;
    CatalogueModel m_tree;

    std::mutex m_lock;
    bool m_read = false;
    std::function<void()> m_done;
    bool m_changed = false; // reported while nobody was listening
    std::function<void()> m_report;

    BackupWatcher m_watcher;
    bool m_watching = false;
    std::thread m_reader;
};

} // namespace Dendrix
