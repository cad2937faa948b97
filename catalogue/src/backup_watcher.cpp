// BackupWatcher: the thread, its settling timer, the eventfd that ends it,
// and the search for a root that went away. The watches are TreeWatch's.
#include "catalogue/backup_watcher.h"

#include "catalogue/backup_root.h"
#include "tree_watch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace Dendrix
{
namespace
{
using Clock = std::chrono::steady_clock;

// How often a root that went away is looked for again. Polling rather than
// watching the nearest existing ancestor: the root's whole chain of folders
// may be missing and be made again piece by piece, and a look once a second
// costs one stat. Nothing made meanwhile is lost: once the tree is watched
// again a change is reported, and the refresh it brings reads the tree after
// the watches are in place.
constexpr std::chrono::milliseconds kLookForRoot{1000};

int RemainingMilliseconds(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    // Rounded up, so that the wait never ends before the deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// How much lower than the watcher's own thread the walk that sets up the
// watches runs (a nice value, added to the thread's own).
constexpr int kWalkNiceness = 10;

// Watching a tree lists every folder and reads every file's modification
// time: about a second of processor time for a backup of 250,000 files,
// taken just when the window starts and the catalogue is read beside it,
// and waited for by nobody but WaitUntilWatching. So the walk runs on a
// thread of its own at a lowered priority, which ends with it: the events
// are still handled at the priority the watcher was started with (raising
// a thread's priority again takes a privilege the program does not have).
// Changes made during the walk queue up in the kernel as before. Without a
// thread, the walk runs here.
bool WatchRootLowered(detail::TreeWatch& watch)
{
    bool watched = false;
    try {
        std::thread walk([&watch, &watched] {
            const auto self = static_cast<id_t>(::gettid());
            errno = 0;
            const int nice = ::getpriority(PRIO_PROCESS, self);
            if (errno == 0) {
                // A failure leaves the walk at the watcher's priority.
                ::setpriority(PRIO_PROCESS, self, std::min(nice + kWalkNiceness, 19));
            }
            watched = watch.WatchRoot();
        });
        walk.join();
    } catch (const std::system_error&) {
        watched = watch.WatchRoot();
    }
    return watched;
}
} // namespace

BackupWatcher::~BackupWatcher()
{
    Stop();
}

bool BackupWatcher::Start(Callback onSettled)
{
    return Launch(std::nullopt, std::move(onSettled));
}

bool BackupWatcher::Start(std::filesystem::path root, Callback onSettled)
{
    return Launch(std::move(root), std::move(onSettled));
}

bool BackupWatcher::Launch(std::optional<std::filesystem::path> root, Callback onSettled)
{
    Stop();
    m_hStopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_hStopEvent < 0) {
        return false;
    }
    {
        const std::lock_guard lock(m_stateLock);
        m_state = State::Starting;
    }
    try {
        m_hWatcherThread = std::thread(&BackupWatcher::WatchBackupFolder, this, std::move(root),
                                       std::move(onSettled));
    } catch (const std::system_error&) {
        ::close(m_hStopEvent);
        m_hStopEvent = -1;
        return false;
    }
    return true;
}

void BackupWatcher::Stop()
{
    if (m_hWatcherThread.joinable()) {
        const std::uint64_t one = 1;
        // An eventfd write of 1 cannot fail short of an overflowing counter,
        // which a single write never reaches.
        [[maybe_unused]] const ssize_t written = ::write(m_hStopEvent, &one, sizeof one);
        m_hWatcherThread.join();
    }
    if (m_hStopEvent >= 0) {
        ::close(m_hStopEvent);
        m_hStopEvent = -1;
    }
}

bool BackupWatcher::WaitUntilWatching(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_stateLock);
    m_stateChanged.wait_for(lock, timeout, [this] { return m_state != State::Starting; });
    return m_state == State::Watching;
}

void BackupWatcher::SetState(State state)
{
    {
        const std::lock_guard lock(m_stateLock);
        m_state = state;
    }
    m_stateChanged.notify_all();
}

void BackupWatcher::WatchBackupFolder(std::optional<std::filesystem::path> root, Callback onSettled)
{
    if (!root) {
        root = BackupRoot();
        if (!root) {
            SetState(State::NotWatching);
            return;
        }
    }
    detail::TreeWatch watch(*root);
    // With a working inotify descriptor the root is watched, or, while it is
    // missing (from the start, as a chosen folder may be, or gone later),
    // looked for again once a second until it is there.
    bool canWatch = watch.fd() >= 0;
    SetState(canWatch && WatchRootLowered(watch) ? State::Watching : State::NotWatching);

    // Without a descriptor only the stop event is waited for (poll skips -1).
    std::array<pollfd, 2> waits{
        {{canWatch ? watch.fd() : -1, POLLIN, 0}, {m_hStopEvent, POLLIN, 0}}};
    bool settling = false;
    Clock::time_point deadline; // while settling: when the burst will be reported
    Clock::time_point lookAt = Clock::now() + kLookForRoot; // while the root is missing
    for (;;) {
        int timeout = settling ? RemainingMilliseconds(deadline) : -1;
        if (canWatch && !watch.RootWatched()) {
            const int look = RemainingMilliseconds(lookAt);
            timeout = timeout < 0 ? look : std::min(timeout, look);
        }
        const int ready = ::poll(waits.data(), waits.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // cannot wait: end rather than spin
        }
        if (waits[1].revents != 0) {
            return; // stopping: a settling burst is dropped
        }
        if ((waits[0].revents & POLLIN) != 0) {
            const bool hadRoot = watch.RootWatched();
            if (watch.ReadChanges()) {
                settling = true;
                deadline = Clock::now() + kSettle;
            }
            if (hadRoot && !watch.RootWatched()) {
                lookAt = Clock::now(); // it may be back already
            }
        } else if (waits[0].revents != 0) {
            waits[0].fd = -1; // the inotify descriptor failed: wait for the stop only
            canWatch = false;
        }
        const auto now = Clock::now();
        if (canWatch && !watch.RootWatched() && now >= lookAt) {
            if (WatchRootLowered(watch)) {
                SetState(State::Watching);
                settling = true; // the tree must be read again
                deadline = now + kSettle;
            } else {
                lookAt = now + kLookForRoot;
            }
        }
        if (settling && now >= deadline) {
            settling = false;
            onSettled();
        }
    }
}

} // namespace Dendrix
