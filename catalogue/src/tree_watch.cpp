// TreeWatch: inotify watches on the backup tree, links followed only for
// the device folders, and a remembered modification time per file so that
// attribute events can tell a new time from a new mode or owner.
#include "tree_watch.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Dendrix::detail
{
namespace
{
// Names made, removed or renamed; writes; attribute changes, which are
// filtered (see Handle); the watched folder itself going away.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kChangeMask = kWatchMask & ~(IN_ONLYDIR | IN_ATTRIB);

// The key of a name in a folder's remembered times. A tree of 100,000 files
// keeps one time per file; by a 64-bit hash rather than the name itself
// (forty characters in a backup) that is about a third of the memory. Two
// names of one folder sharing a hash is a chance of about n * n / 2^65.
std::uint64_t NameKey(std::string_view name)
{
    return std::hash<std::string_view>{}(name);
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A folder's modification time moves with every entry made or removed in
// it, each of which is reported on its own, so remembering it would go stale
// at once. An attribute event on a folder counts only when it left the
// modification time equal to the change time, as setting it to now does.
bool FolderTimeWasSet(const std::filesystem::path& path)
{
    struct stat status = {};
    if (::lstat(path.c_str(), &status) != 0) {
        return true; // gone or unreadable: something changed
    }
    return SameTime(status.st_mtim, status.st_ctim);
}

bool IsFolderFollowingLinks(const std::filesystem::path& path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A folder to watch, found on a walk.
struct Pending
{
    std::filesystem::path path;
    bool throughLink;
};

// Lists one folder: its real subfolders (and, for the root, links to folders)
// go to `folders`, the modification time of every other entry to `times`.
// Unless `follow`, the folder is opened without following a link, so that a
// folder replaced by a link since its watch was added is not listed.
void ListFolder(const std::filesystem::path& path, bool isRoot, bool follow,
                std::vector<Pending>& folders, std::unordered_map<std::uint64_t, timespec>& times)
{
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return;
    }
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return;
    }
    // Links to folders at the root are pushed first, so that they are walked
    // last: a folder reached both by its own name and through a link keeps
    // its own name.
    std::vector<Pending> links;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (entry->d_type == DT_DIR) {
            folders.push_back({path / name, false});
            continue;
        }
        // One stat per file: on a two-core test machine with a warm cache,
        // a tree of 100,000 files took 0.45 s to set up with it against
        // 0.1 s without, all of it on the watcher thread.
        struct stat status = {};
        const bool statted =
            ::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (statted && S_ISDIR(status.st_mode)) {
            folders.push_back({path / name, false});
            continue;
        }
        if (statted) {
            times[NameKey(name)] = status.st_mtim;
        }
        if (isRoot && (entry->d_type == DT_LNK || (statted && S_ISLNK(status.st_mode)))) {
            struct stat target = {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &target, 0) == 0 &&
                S_ISDIR(target.st_mode)) {
                links.push_back({path / name, true});
            }
        }
    }
    folders.insert(folders.begin(), links.begin(), links.end());
}

std::string RealPath(const std::filesystem::path& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : std::string();
}
} // namespace

TreeWatch::TreeWatch(std::filesystem::path root)
    : m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_root(std::move(root))
{}

bool TreeWatch::WatchRoot()
{
    if (m_inotify.get() < 0) {
        return false;
    }
    m_rootReal = RealPath(m_root);
    AddTree(m_root, Level::Root, false);
    return RootWatched();
}

// Each folder is watched before it is listed, so that nothing made in it
// after the listing goes unseen. A file whose time is set between the watch
// and the listing is remembered with its new time, and that one event is
// lost: a window of a few microseconds per folder, on start-up and after the
// kernel's queue overflowed (itself reported as a change).
void TreeWatch::AddTree(const std::filesystem::path& top, Level level, bool throughLink,
                        std::unordered_set<int>* reached)
{
    struct Walk
    {
        Pending folder;
        Level level;
    };
    std::unordered_set<int> own;
    std::unordered_set<int>& seen = reached != nullptr ? *reached : own;
    std::vector<Walk> pending{{{top, throughLink}, level}};
    std::vector<Pending> found;
    while (!pending.empty()) {
        Walk walk = std::move(pending.back());
        pending.pop_back();
        const std::filesystem::path& path = walk.folder.path;
        // Below the root only a device folder reached through its link is
        // followed; a folder below the device folders never is.
        const bool follow = walk.level == Level::Root || walk.folder.throughLink;
        const int wd = ::inotify_add_watch(m_inotify.get(), path.c_str(),
                                           kWatchMask | (follow ? 0 : IN_DONT_FOLLOW));
        if (wd < 0 || !seen.insert(wd).second) {
            continue;
        }
        if (walk.level == Level::Root) {
            m_rootWd = wd;
        } else if (wd == m_rootWd) {
            continue; // a link back to the root
        }
        const auto known = m_folders.find(wd);
        if (walk.folder.throughLink && known != m_folders.end() && known->second.path != path) {
            continue; // already watched under its own name
        }
        Folder& folder = m_folders[wd];
        // A folder moved within the tree keeps its watch; its path is
        // brought up to date here.
        folder.path = path;
        folder.level = walk.level;
        folder.times.clear();
        if (walk.folder.throughLink && HoldsRoot(path)) {
            continue; // a link to a folder above the root: that folder alone
        }
        found.clear();
        ListFolder(path, walk.level == Level::Root, follow, found, folder.times);
        for (Pending& child : found) {
            pending.push_back({std::move(child), ChildLevel(walk.level)});
        }
    }
}

bool TreeWatch::ReadChanges()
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
    if (rescan && RootWatched()) {
        Rescan();
    }
    return changed;
}

// After the kernel's queue overflowed, any event may have been lost: a
// folder made (not watched yet), moved (its remembered path stale) or
// removed (its IN_IGNORED gone too). The whole tree is walked once, which
// watches what is new and brings every path up to date, and what the walk
// did not reach is dropped.
void TreeWatch::Rescan()
{
    std::unordered_set<int> reached;
    AddTree(m_root, Level::Root, false, &reached);
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (reached.count(it->first) == 0) {
            ::inotify_rm_watch(m_inotify.get(), it->first);
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

bool TreeWatch::Handle(const inotify_event& event, const char* name, bool& rescan)
{
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        rescan = true;
        return true;
    }
    const bool rootGone = m_rootWd >= 0 && event.wd == m_rootWd &&
                          (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
    if (rootGone) {
        // Removed, moved away or unmounted: whatever is still watched (folders
        // reached through links, a tree moved as a whole) no longer belongs
        // to the root's path.
        DropAll();
        return true;
    }
    if ((event.mask & IN_IGNORED) != 0) {
        m_folders.erase(event.wd);
        return false;
    }
    const auto found = m_folders.find(event.wd);
    if (found == m_folders.end()) {
        return false; // a watch already removed
    }
    Folder& folder = found->second;
    const std::uint32_t mask = event.mask;
    const bool isFolder = (mask & IN_ISDIR) != 0;
    if (*name == '\0') {
        // The watched folder itself: its removal or move is a change (its
        // parent, when watched, names it too); its attributes follow the
        // folder rule.
        if ((mask & IN_ATTRIB) != 0 && (mask & kChangeMask) == 0) {
            return FolderTimeWasSet(folder.path);
        }
        return (mask & kChangeMask) != 0;
    }
    const std::string entry(name);
    const std::filesystem::path path = folder.path / entry;
    const Level childLevel = ChildLevel(folder.level);
    const bool inRoot = folder.level == Level::Root;
    if ((mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        folder.times.erase(NameKey(entry));
        // A folder moved out or renamed (IN_MOVED_TO watches it again), or a
        // link at the root removed: what was watched through it goes.
        if (((mask & IN_MOVED_FROM) != 0 && isFolder) || inRoot) {
            Forget(path);
        }
    }
    if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        if (isFolder) {
            AddTree(path, childLevel, false);
            return true;
        }
        if (inRoot && IsFolderFollowingLinks(path)) {
            AddTree(path, childLevel, true);
            return true;
        }
        Remember(folder, entry);
    }
    if ((mask & IN_MODIFY) != 0) {
        folder.times.erase(NameKey(entry)); // written: its time is taken again once closed
    }
    if ((mask & IN_CLOSE_WRITE) != 0) {
        Remember(folder, entry);
    }
    if ((mask & IN_ATTRIB) != 0 && (mask & kChangeMask) == 0) {
        return isFolder ? FolderTimeWasSet(path) : FileTimeChanged(folder, entry);
    }
    return (mask & kChangeMask) != 0;
}

// An attribute event alone does not say which attribute changed: compare the
// modification time with the one remembered. A file with none remembered
// (written and not yet closed, say) counts as changed, and is remembered.
bool TreeWatch::FileTimeChanged(Folder& folder, const std::string& name)
{
    struct stat status = {};
    if (::lstat((folder.path / name).c_str(), &status) != 0) {
        folder.times.erase(NameKey(name));
        return true; // gone or unreadable: something changed
    }
    const auto [at, inserted] = folder.times.try_emplace(NameKey(name), status.st_mtim);
    if (inserted) {
        return true;
    }
    const bool changed = !SameTime(at->second, status.st_mtim);
    at->second = status.st_mtim;
    return changed;
}

void TreeWatch::Remember(Folder& folder, const std::string& name)
{
    struct stat status = {};
    if (::lstat((folder.path / name).c_str(), &status) == 0) {
        folder.times[NameKey(name)] = status.st_mtim;
    } else {
        folder.times.erase(NameKey(name));
    }
}

// Drops the watches of a folder and of everything below it.
void TreeWatch::Forget(const std::filesystem::path& folder)
{
    const std::string& prefix = folder.native();
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        const std::string& path = it->second.path.native();
        const bool below = path.size() > prefix.size() && path[prefix.size()] == '/' &&
                           path.compare(0, prefix.size(), prefix) == 0;
        if (it->first != m_rootWd && (path == prefix || below)) {
            ::inotify_rm_watch(m_inotify.get(), it->first);
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

void TreeWatch::DropAll()
{
    for (const auto& [wd, folder] : m_folders) {
        ::inotify_rm_watch(m_inotify.get(), wd); // the root's own watch may be gone already
    }
    m_folders.clear();
    m_rootWd = -1;
    m_rootReal.clear();
}

// True when the folder is the root or lies above it: walking it would watch
// the whole tree around the root.
bool TreeWatch::HoldsRoot(const std::filesystem::path& folder) const
{
    const std::string real = RealPath(folder);
    if (real.empty() || m_rootReal.empty()) {
        return false;
    }
    return m_rootReal == real ||
           (m_rootReal.size() > real.size() && m_rootReal.compare(0, real.size(), real) == 0 &&
            (real.back() == '/' || m_rootReal[real.size()] == '/'));
}

} // namespace Dendrix::detail
