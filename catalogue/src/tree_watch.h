// TreeWatch: the inotify side of the backup watcher. One inotify instance
// with a watch on every folder of the backup tree, and the rules for what
// counts as a change.
#pragma once

#include "posix_io.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

struct inotify_event;

namespace Dendrix::detail
{

// Watches the root, the device folders (its immediate subfolders, a link to
// a folder among them included, as the catalogue refresh counts them) and
// every real folder below those. Links below the device folders are never
// followed: a device folder may hold a link to anywhere.
//
// What counts as a change: a name made, removed or renamed, a file written,
// a file's modification time changed (set to any value, by any call), the
// root going away, and events lost to a full kernel queue. A change of a
// file's mode, owner or access time alone does not count.
class TreeWatch
{
public:
    explicit TreeWatch(std::filesystem::path root);
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    int fd() const { return m_inotify.get(); }

    // Watches the root and everything below it; true when the root itself
    // is watched. Folders that cannot be watched (the kernel's watch limit,
    // say) are passed over.
    bool WatchRoot();

    // False once the root has gone (removed, moved away, or its file system
    // unmounted): every watch is dropped then, and WatchRoot() starts over.
    bool RootWatched() const { return m_rootWd >= 0; }

    // Reads every pending event; true when any of them is a change.
    bool ReadChanges();

private:
    // Where a folder stands: links are followed only from the root's listing.
    enum class Level { Root, Device, Below };
    static Level ChildLevel(Level level)
    {
        return level == Level::Root ? Level::Device : Level::Below;
    }

    struct Folder
    {
        std::filesystem::path path;
        Level level = Level::Below;
        // The modification time of each entry that is not a folder, taken
        // when the folder was listed or when an event named the entry, by a
        // hash of the entry's name (see NameKey). An attribute event is a
        // change only when the time differs from this.
        std::unordered_map<std::uint64_t, timespec> times;
    };

    // Watches `top` and what lies below it; the watch of every folder
    // reached goes to `reached` when given.
    void AddTree(const std::filesystem::path& top, Level level, bool throughLink,
                 std::unordered_set<int>* reached = nullptr);
    void Rescan();
    bool Handle(const inotify_event& event, const char* name, bool& rescan);
    bool FileTimeChanged(Folder& folder, const std::string& name);
    void Remember(Folder& folder, const std::string& name);
    void Forget(const std::filesystem::path& folder);
    void DropAll();
    bool HoldsRoot(const std::filesystem::path& folder) const;

    Descriptor m_inotify;
    std::filesystem::path m_root;
    std::string m_rootReal; // the root's resolved path, while watched
    int m_rootWd = -1;
    std::unordered_map<int, Folder> m_folders;
};

} // namespace Dendrix::detail
