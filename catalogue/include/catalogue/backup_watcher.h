// Watching the backup folders for changes, on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace Dendrix
{

// Reports, through a callback on the watcher thread, each burst of changes
// below the backup root once it has settled: one second after its last
// change. Files and folders being made, removed or renamed, files being
// written, and a file's modification time set to any other value count as
// changes; so does a change notice lost to a full kernel queue. A change of
// a file's mode, owner or access time alone does not.
//
// The root, its device folders (links to folders among them included) and
// every real folder below those are watched; a link below a device folder
// is never followed. When the root goes away (removed or moved), that is a
// change. While the root is missing, from the start or after it went, the
// thread looks for it once a second (never making it), and when it is there
// watches it and reports a change.
// The frame owns one and turns each report into its posted refresh event.
class BackupWatcher
{
public:
    using Callback = std::function<void()>;
    static constexpr std::chrono::milliseconds kSettle{1000};

    BackupWatcher() = default;
    ~BackupWatcher();
    BackupWatcher(const BackupWatcher&) = delete;
    BackupWatcher& operator=(const BackupWatcher&) = delete;

    // Starts the thread on BackupRoot(), which the thread resolves (and so
    // creates); when that fails the thread ends at once and nothing is ever
    // reported. A running watcher is stopped first. False when the stop
    // event or the thread cannot be made.
    bool Start(Callback onSettled);
    // The same on an explicit root, which is not created.
    bool Start(std::filesystem::path root, Callback onSettled);
    // Ends the thread and waits for it; after a stop nothing more is
    // reported, a burst still settling included. Safe to call repeatedly.
    void Stop();

    // Blocks until the thread has set up its watches or given up, or until
    // the time-out; true when it is watching.
    bool WaitUntilWatching(std::chrono::milliseconds timeout);

private:
    enum class State { Starting, Watching, NotWatching };

    bool Launch(std::optional<std::filesystem::path> root, Callback onSettled);
    void WatchBackupFolder(std::optional<std::filesystem::path> root, Callback onSettled);
    void SetState(State state);

    int m_hStopEvent = -1; // eventfd, readable once stopping
    std::thread m_hWatcherThread;

    std::mutex m_stateLock;
    std::condition_variable m_stateChanged;
    State m_state = State::Starting;
};

} // namespace Dendrix
