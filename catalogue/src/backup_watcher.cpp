// BackupWatcher: inotify on every folder of the backup tree, a settling
// timer, and an eventfd that ends the thread.
#include "catalogue/backup_watcher.h"

#include "catalogue/backup_root.h"
#include "posix_io.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Dendrix
{
namespace
{
using Clock = std::chrono::steady_clock;

// Names made, removed or renamed; writes; attribute changes, which are
// filtered by ModificationTimeWasSet.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR;

// An attribute event alone does not say which attribute changed. Setting the
// modification time to now (touch), like any write, leaves it equal to the
// change time; chmod, chown and the like move only the change time. A time
// set explicitly into the past by path, with no open for writing, is the one
// case this misses; remembering every file's time to compare would cost a
// stat and memory for each file of the tree.
bool ModificationTimeWasSet(const std::filesystem::path& path)
{
    struct stat status = {};
    if (::lstat(path.c_str(), &status) != 0) {
        return true; // gone or unreadable: something changed
    }
    return status.st_mtim.tv_sec == status.st_ctim.tv_sec &&
           status.st_mtim.tv_nsec == status.st_ctim.tv_nsec;
}

// One inotify instance with a watch on every folder of a tree.
class TreeWatch
{
public:
    TreeWatch() : m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

    int fd() const { return m_inotify.get(); }

    // Watches `root` and every folder below it, following links to folders
    // (a link back up the tree is met as a watch already seen on this walk).
    // True when the root itself is watched; folders below that cannot be
    // watched (the kernel's watch limit, say) are passed over.
    bool AddTree(const std::filesystem::path& root)
    {
        if (m_inotify.get() < 0) {
            return false;
        }
        std::unordered_set<int> seen;
        std::vector<std::filesystem::path> pending{root};
        bool rootWatched = false;
        while (!pending.empty()) {
            std::filesystem::path folder = std::move(pending.back());
            pending.pop_back();
            const int wd = ::inotify_add_watch(m_inotify.get(), folder.c_str(), kWatchMask);
            if (wd < 0 || !seen.insert(wd).second) {
                continue;
            }
            rootWatched = rootWatched || folder == root;
            ListFolders(folder, pending);
            // A folder moved within the tree keeps its watch; its path is
            // brought up to date here.
            m_folders[wd] = std::move(folder);
        }
        return rootWatched;
    }

    // Reads every pending event; true when any of them is a change.
    bool ReadChanges(const std::filesystem::path& root)
    {
        alignas(inotify_event) std::array<char, 64 * 1024> buffer;
        bool changed = false;
        bool rescan = false;
        for (;;) {
            const ssize_t got = ::read(m_inotify.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char* name = buffer.data() + at + sizeof event;
                const std::size_t next = at + sizeof event + event.len;
                if (next > static_cast<std::size_t>(got)) {
                    break;
                }
                changed = Handle(event, event.len > 0 ? name : "", rescan) || changed;
                at = next;
            }
        }
        if (rescan) {
            // Events were lost, folders made meanwhile among them.
            AddTree(root);
        }
        return changed;
    }

private:
    static void ListFolders(const std::filesystem::path& folder,
                            std::vector<std::filesystem::path>& out)
    {
        for (const std::string& name : detail::SubfolderNames(folder)) {
            out.push_back(folder / name);
        }
    }

    bool Handle(const inotify_event& event, const char* name, bool& rescan)
    {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            rescan = true;
            return true;
        }
        if ((event.mask & IN_IGNORED) != 0) {
            m_folders.erase(event.wd);
            return false;
        }
        const auto folder = m_folders.find(event.wd);
        if (folder == m_folders.end()) {
            return false; // a watch already removed
        }
        const std::filesystem::path path = *name != '\0' ? folder->second / name : folder->second;
        if ((event.mask & IN_ISDIR) != 0) {
            if ((event.mask & IN_MOVED_FROM) != 0) {
                Forget(path); // moved out, or renamed: IN_MOVED_TO watches it again
            } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                AddTree(path);
            }
        }
        if ((event.mask & IN_ATTRIB) != 0 && (event.mask & ~(IN_ATTRIB | IN_ISDIR)) == 0) {
            return ModificationTimeWasSet(path);
        }
        return (event.mask & (kWatchMask & ~IN_ONLYDIR)) != 0;
    }

    // Drops the watches of a folder and of everything below it.
    void Forget(const std::filesystem::path& folder)
    {
        const std::string& prefix = folder.native();
        for (auto it = m_folders.begin(); it != m_folders.end();) {
            const std::string& path = it->second.native();
            const bool below = path.size() > prefix.size() && path[prefix.size()] == '/' &&
                               path.compare(0, prefix.size(), prefix) == 0;
            if (path == prefix || below) {
                ::inotify_rm_watch(m_inotify.get(), it->first);
                it = m_folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    detail::Descriptor m_inotify;
    std::unordered_map<int, std::filesystem::path> m_folders;
};

int RemainingMilliseconds(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    // Rounded up, so that the wait never ends before the deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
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
    TreeWatch watch;
    const bool watching = watch.AddTree(*root);
    SetState(watching ? State::Watching : State::NotWatching);

    // Without a watch only the stop event is waited for (poll skips -1).
    std::array<pollfd, 2> waits{
        {{watching ? watch.fd() : -1, POLLIN, 0}, {m_hStopEvent, POLLIN, 0}}};
    bool settling = false;
    Clock::time_point deadline; // while settling: when the burst will be reported
    for (;;) {
        const int timeout = settling ? RemainingMilliseconds(deadline) : -1;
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
            if (watch.ReadChanges(*root)) {
                settling = true;
                deadline = Clock::now() + kSettle;
            }
        } else if (waits[0].revents != 0) {
            waits[0].fd = -1; // the inotify descriptor failed: wait for the stop only
        } else if (settling && Clock::now() >= deadline) {
            settling = false;
            onSettled();
        }
    }
}

} // namespace Dendrix
