// BackupWatcher past a full inotify queue: a burst of more events than the
// kernel holds, made while the watcher's thread is held in its report, is
// one more report, after which every folder of the tree is watched under
// its present path and nothing else is.
#include "catalogue/backup_watcher.h"
#include "dendrix_testing/scratch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
using Dendrix::BackupWatcher;
using Dendrix::Testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kPatience = 20s;

// Reports counted; while closed, the watcher's thread waits in the report,
// so that the kernel queues every event meanwhile.
class HeldReports
{
public:
    BackupWatcher::Callback Callback()
    {
        return [this] {
            std::unique_lock lock(m_lock);
            ++m_count;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        };
    }
    void Hold(bool held)
    {
        const std::lock_guard lock(m_lock);
        m_open = !held;
        m_changed.notify_all();
    }
    bool WaitFor(int count, std::chrono::seconds timeout)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_count >= count; });
    }
    int Count()
    {
        const std::lock_guard lock(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
    bool m_open = true;
};

void Write(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::app) << text;
}

long QueueLimit()
{
    long limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    return limit;
}

// The number of watches of this process's inotify descriptors, from the
// kernel's own account (/proc/self/fdinfo): one line per watch.
int KernelWatches()
{
    int watches = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string() != "anon_inode:inotify")
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);)
            watches += line.rfind("inotify wd:", 0) == 0;
    }
    return watches;
}

int FoldersIn(const fs::path& root)
{
    int folders = 1;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        folders += entry.is_directory(); // no links here
    return folders;
}

TEST(WatcherOverflow, ABurstPastTheQueueIsOneReportAndEveryFolderIsWatchedAgain)
{
    const long limit = QueueLimit();
    ASSERT_GT(limit, 0);
    // Each file made is at least two events (made, closed): this many
    // overflow the queue whatever its limit, 20,000 files at least.
    const long files = std::max(20000L, limit + 1000);
    if (files > 400000)
        GTEST_SKIP() << "the kernel queue holds " << limit << " events";

    TempDir root;
    const fs::path device = root.path() / "device";
    fs::create_directories(device / "sub" / "inner");
    fs::create_directories(device / "gone");
    HeldReports reports;
    BackupWatcher watcher;
    ASSERT_TRUE(watcher.Start(root.path(), reports.Callback()));
    ASSERT_TRUE(watcher.WaitUntilWatching(kPatience));
    ASSERT_EQ(KernelWatches(), 5);

    // The thread is held in a report while the burst overflows its queue.
    reports.Hold(true);
    Write(device / "Manifest.db", "x");
    ASSERT_TRUE(reports.WaitFor(1, kPatience));
    for (long i = 0; i < files; ++i) {
        const std::string name = (device / ("f" + std::to_string(i))).string();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    // After the overflow, so that these events are lost: new folders, one
    // renamed (with a folder inside) and one removed.
    fs::create_directories(device / "late" / "deep");
    fs::create_directories(root.path() / "new-device" / "Snapshot");
    fs::rename(device / "sub", device / "moved");
    fs::remove(device / "gone");
    reports.Hold(false);

    // One report for all of it.
    ASSERT_TRUE(reports.WaitFor(2, kPatience)) << "the overflow was not reported";
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(reports.Count(), 2);
    // Every folder there is watched, and only those: root, device, late,
    // late/deep, moved, moved/inner, new-device, new-device/Snapshot.
    EXPECT_EQ(FoldersIn(root.path()), 8);
    EXPECT_EQ(KernelWatches(), 8);

    // Changes in the folders made or moved during the burst are seen, and
    // so is a folder made in the renamed one (its path is up to date).
    int expected = 2;
    for (const fs::path& folder : {device / "late" / "deep", device / "moved" / "inner",
                                   root.path() / "new-device" / "Snapshot"}) {
        SCOPED_TRACE(folder.string());
        Write(folder / "Manifest.plist", "x");
        EXPECT_TRUE(reports.WaitFor(++expected, kPatience));
    }
    fs::create_directory(device / "moved" / "later");
    ASSERT_TRUE(reports.WaitFor(++expected, kPatience));
    Write(device / "moved" / "later" / "x.mddata", "x");
    EXPECT_TRUE(reports.WaitFor(++expected, kPatience))
        << "a folder made in a folder renamed during the burst was missed";
}

} // namespace
