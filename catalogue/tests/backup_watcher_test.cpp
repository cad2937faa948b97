// BackupWatcher: one report per settled burst, what counts as a change, and
// stopping. Every wait is on the report itself, with room for a slow machine.
#include "backup_fixture.h"
#include "catalogue/backup_watcher.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Dendrix::BackupWatcher;
using Dendrix::Testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous bounds: a loaded two-core machine may be slow to run the thread,
// but a report can never come before the settling second has passed.
constexpr auto kPatience = 10s;
constexpr auto kLate = 3s; // how late after its second a report may come

class Reports
{
public:
    BackupWatcher::Callback Callback()
    {
        return [this] {
            const std::lock_guard lock(m_lock);
            m_times.push_back(Clock::now());
            m_changed.notify_all();
        };
    }
    // True when at least `count` reports have come within the time-out.
    bool WaitFor(std::size_t count, Clock::duration timeout)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_times.size() >= count; });
    }
    std::vector<Clock::time_point> Times()
    {
        const std::lock_guard lock(m_lock);
        return m_times;
    }
    // The number of reports once none more has come for `quiet`.
    std::size_t Settled(Clock::duration quiet)
    {
        std::size_t count = Times().size();
        while (WaitFor(count + 1, quiet)) {
            count = Times().size();
        }
        return count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_times;
};

void Write(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::app);
    out << text;
}

// A backup root with one device folder, a subfolder and a file whose times
// lie in the past, watched from the start.
class Watcher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = root.path() / "device";
        fs::create_directories(device / "sub");
        file = device / "sub" / "a.mdinfo";
        Write(file, "old");
        // Times in the past, so that a mode change later cannot land in the
        // same clock tick as the last write.
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        for (const fs::path& path : {file, device / "sub", device}) {
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
        }
        ASSERT_TRUE(watcher.Start(root.path(), reports.Callback()));
        ASSERT_TRUE(watcher.WaitUntilWatching(kPatience));
    }

    TempDir root;
    fs::path device;
    fs::path file;
    Reports reports;
    BackupWatcher watcher; // declared last: stopped before the reports go
};

TEST_F(Watcher, BurstOfWritesIsReportedOnceASecondAfterTheLastWrite)
{
    // Writes every 300 ms for three seconds: each within a second of the last.
    Clock::time_point lastWrite;
    for (int i = 0; i <= 10; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(300ms);
        }
        Write(device / ("burst" + std::to_string(i % 3)), "x");
        lastWrite = Clock::now();
    }
    ASSERT_TRUE(reports.WaitFor(1, kPatience));
    EXPECT_FALSE(reports.WaitFor(2, 2500ms)) << "one burst reported more than once";
    const auto after = reports.Times().front() - lastWrite;
    EXPECT_GE(after, BackupWatcher::kSettle);
    EXPECT_LE(after, BackupWatcher::kSettle + kLate);
}

TEST_F(Watcher, ChangesTwoSecondsApartAreReportedTwice)
{
    const auto start = Clock::now();
    Write(file, "first");
    std::this_thread::sleep_until(start + 2s);
    const auto second = Clock::now();
    Write(device / "new.mdbackup", "second");
    ASSERT_TRUE(reports.WaitFor(2, kPatience));
    EXPECT_FALSE(reports.WaitFor(3, 2500ms));
    const auto times = reports.Times();
    EXPECT_GE(times[0] - start, BackupWatcher::kSettle);
    EXPECT_LT(times[0], second + kLate); // reported before the second change settled
    EXPECT_GE(times[1] - second, BackupWatcher::kSettle);
}

TEST_F(Watcher, ModeChangeAloneIsNotReportedTouchIs)
{
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chmod((device / "sub").c_str(), 0700), 0);
    EXPECT_FALSE(reports.WaitFor(1, 2500ms)) << "a chmod was reported";

    // touch: the modification time set to now, no open for writing.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0);
    EXPECT_TRUE(reports.WaitFor(1, kPatience));
}

// Only a change of the modification time counts among attribute changes,
// whatever the time is set to; the file was not opened since the watch
// began, so no write gives the change away. Setting both times by path (as
// "touch -d" does) is an attribute event for inotify; setting the
// modification time alone is a modify event, setting the access time alone
// an access event.
TEST_F(Watcher, AmongAttributeChangesOnlyANewModificationTimeIsReported)
{
    const fs::path later = device / "sub" / "later.mddata";
    // A step that sets a file's times by path.
    const auto setTimes = [](const fs::path& path, timespec access, timespec modified) {
        return std::function<void()>([=] {
            const timespec times[2] = {access, modified};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        });
    };
    constexpr timespec kOmit = {0, UTIME_OMIT};
    constexpr timespec kAccess = {1500000000, 0};
    struct Step
    {
        const char* label;
        std::function<void()> change;
        bool reported;
    };
    const Step steps[] = {
        {"mode of a file", [&] { ASSERT_EQ(::chmod(file.c_str(), 0640), 0); }, false},
        {"mode of a folder", [&] { ASSERT_EQ(::chmod((device / "sub").c_str(), 0750), 0); }, false},
        {"owner of a file, the same ids again",
         [&] { ASSERT_EQ(::chown(file.c_str(), ::getuid(), ::getgid()), 0); }, false},
        {"access time alone", setTimes(file, kAccess, kOmit), false},
        {"both times, the modification time as it was",
         setTimes(file, {1600000000, 0}, {1000000000, 0}), false},
        {"both times, the modification time into the past", setTimes(file, kAccess, {900000000, 0}),
         true},
        {"both times, the modification time into the future",
         setTimes(file, kAccess, {4000000000, 0}), true},
        {"both times, the modification time a nanosecond on",
         setTimes(file, kAccess, {4000000000, 1}), true},
        {"the modification time alone, into the past", setTimes(file, kOmit, {800000000, 0}), true},
        {"a new file written", [&] { Write(later, "x"); }, true},
        {"its mode", [&] { ASSERT_EQ(::chmod(later.c_str(), 0600), 0); }, false},
        {"its times, the modification time into the past", setTimes(later, kAccess, {900000000, 0}),
         true},
        {"touch", [&] { ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        const std::size_t before = reports.Times().size();
        step.change();
        if (step.reported) {
            EXPECT_TRUE(reports.WaitFor(before + 1, kPatience));
        } else {
            EXPECT_FALSE(reports.WaitFor(before + 1, 2500ms));
        }
    }
}

// Backup tools replace their database by writing a new one beside it under
// a temporary name and renaming it over the old one: one burst, one report.
TEST_F(Watcher, DatabaseReplacedByRenameIsOneReport)
{
    const fs::path manifest = device / "Manifest.db";
    Write(manifest, "old database");
    ASSERT_TRUE(reports.WaitFor(1, kPatience));
    ASSERT_EQ(reports.Settled(2500ms), 1U);

    const fs::path temporary = device / "Manifest.db-new";
    {
        std::ofstream out(temporary, std::ios::binary);
        for (int page = 0; page < 64; ++page) {
            out << std::string(4096, static_cast<char>('a' + page % 26));
            out.flush();
        }
    }
    fs::rename(temporary, manifest);
    ASSERT_TRUE(reports.WaitFor(2, kPatience));
    EXPECT_EQ(reports.Settled(2500ms), 2U);
    EXPECT_EQ(fs::file_size(manifest), 64U * 4096U);
}

// The backup root deleted or moved away and later made again or put back:
// its going is one change, its return another, and the tree is watched
// again as it was before.
TEST_F(Watcher, RootThatGoesAndComesBackIsWatchedAgain)
{
    const TempDir spare;
    const fs::path aside = spare / "aside";
    struct Way
    {
        const char* label;
        std::function<void()> remove;
        std::function<void()> restore; // leaves a device folder "back" in the root
    };
    const Way ways[] = {
        {"deleted and made again", [&] { fs::remove_all(root.path()); },
         [&] {
             fs::create_directories(root.path() / "back" / "Snapshot");
             Write(root.path() / "back" / "Info.plist", "x");
         }},
        {"moved away and put back", [&] { fs::rename(root.path(), aside); },
         [&] {
             fs::create_directories(aside / "back" / "Snapshot");
             fs::rename(aside, root.path());
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.label);
        const std::size_t before = reports.Settled(1500ms);
        way.remove();
        ASSERT_TRUE(reports.WaitFor(before + 1, kPatience)) << "the root's going was missed";
        EXPECT_EQ(reports.Settled(2500ms), before + 1) << "the root's going was reported twice";

        way.restore();
        ASSERT_TRUE(reports.WaitFor(before + 2, kPatience)) << "the root's return was missed";
        std::size_t count = reports.Settled(2500ms);
        // Writes after its return, deep and shallow, keep being reported.
        for (const fs::path& path : {root.path() / "back" / "Manifest.db",
                                     root.path() / "back" / "Snapshot" / "Status.plist"}) {
            Write(path, "y");
            EXPECT_TRUE(reports.WaitFor(++count, kPatience)) << path;
            count = reports.Settled(1500ms);
        }
        fs::create_directories(root.path() / "back" / "Snapshot" / "new");
        EXPECT_TRUE(reports.WaitFor(++count, kPatience));
        count = reports.Settled(1500ms);
        Write(root.path() / "back" / "Snapshot" / "new" / "file", "z");
        EXPECT_TRUE(reports.WaitFor(++count, kPatience)) << "a folder made after the return";
        fs::remove_all(root.path() / "back");
        ASSERT_TRUE(reports.WaitFor(++count, kPatience));
    }
}

// Links are followed for the device folders only: a link at the root to a
// folder elsewhere is a device folder, watched to its depths; a link below
// a device folder leads out of the backups and is not followed, whether it
// was there from the start or made later.
TEST(WatcherLinks, OnlyDeviceFoldersAreFollowedThroughLinks)
{
    const TempDir base;
    const fs::path root = base / "Backup";
    const fs::path outside = base / "outside";     // where a device folder's link leads
    const fs::path elsewhere = base / "elsewhere"; // a device folder kept out of the root
    const fs::path sibling = base / "sibling";     // reached only by walking the root's parent
    fs::create_directories(root / "device");
    fs::create_directories(outside / "deep" / "deeper");
    fs::create_directories(elsewhere / "sub");
    fs::create_directories(sibling);
    fs::create_directory_symlink(outside, root / "device" / "out");
    fs::create_directory_symlink(elsewhere, root / "linked");
    fs::create_directory_symlink(outside / "deep", elsewhere / "sub" / "out");
    // A link at the root to a folder that holds the root: that folder is
    // watched, but not walked.
    fs::create_directory_symlink(base.path(), root / "up");

    Reports reports;
    BackupWatcher watcher;
    ASSERT_TRUE(watcher.Start(root, reports.Callback()));
    ASSERT_TRUE(watcher.WaitUntilWatching(kPatience));

    const auto quiet = [&](const fs::path& path, std::size_t count) {
        Write(path, "x");
        EXPECT_FALSE(reports.WaitFor(count + 1, 2500ms)) << "reported a write in " << path;
    };
    quiet(outside / "a", 0);
    quiet(outside / "deep" / "deeper" / "b", 0);
    quiet(sibling / "c", 0);

    // The device folder reached through the root's link, and below it.
    Write(elsewhere / "Info.plist", "x");
    ASSERT_TRUE(reports.WaitFor(1, kPatience));
    Write(elsewhere / "sub" / "d", "x");
    ASSERT_TRUE(reports.WaitFor(2, kPatience)) << "a write below a linked device folder";

    // A link made later below a device folder is itself a change; where it
    // leads is not watched.
    const fs::path later = sibling / "later";
    fs::create_directories(later / "inner");
    ASSERT_EQ(reports.Settled(1500ms), 2U);
    fs::create_directory_symlink(later, root / "device" / "later");
    ASSERT_TRUE(reports.WaitFor(3, kPatience));
    ASSERT_EQ(reports.Settled(1500ms), 3U);
    quiet(later / "inner" / "e", 3);

    // A link made later at the root is a new device folder, watched through;
    // once the link is removed, its folder is not watched any more.
    fs::create_directory_symlink(later, root / "new-device");
    ASSERT_TRUE(reports.WaitFor(4, kPatience));
    ASSERT_EQ(reports.Settled(1500ms), 4U);
    Write(later / "inner" / "f", "x");
    ASSERT_TRUE(reports.WaitFor(5, kPatience)) << "a write below a device folder linked later";
    ASSERT_EQ(reports.Settled(1500ms), 5U);
    fs::remove(root / "new-device");
    ASSERT_TRUE(reports.WaitFor(6, kPatience));
    ASSERT_EQ(reports.Settled(1500ms), 6U);
    quiet(later / "inner" / "g", 6);
}

TEST_F(Watcher, FoldersThatAppearAreWatchedToo)
{
    // A new device folder with a folder inside it, as a backup makes them.
    const fs::path deep = root.path() / "new-device" / "a" / "b";
    fs::create_directories(deep);
    ASSERT_TRUE(reports.WaitFor(1, kPatience));

    Write(deep / "Manifest.plist", "x");
    ASSERT_TRUE(reports.WaitFor(2, kPatience)) << "a write in a new folder was missed";

    // A folder renamed, then a folder made in it and a file in that one.
    fs::rename(root.path() / "new-device", root.path() / "renamed");
    ASSERT_TRUE(reports.WaitFor(3, kPatience));
    fs::create_directory(root.path() / "renamed" / "later");
    ASSERT_TRUE(reports.WaitFor(4, kPatience));
    Write(root.path() / "renamed" / "later" / "x.mddata", "x");
    EXPECT_TRUE(reports.WaitFor(5, kPatience)) << "a folder made in a renamed folder was missed";
}

TEST_F(Watcher, RemovalsAndRenamesOfFilesAreChanges)
{
    struct Step
    {
        const char* label;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"rename", [&] { fs::rename(file, device / "b.mdinfo"); }},
        {"remove", [&] { fs::remove(device / "b.mdinfo"); }},
        {"remove folder", [&] { fs::remove(device / "sub"); }},
    };
    std::size_t expected = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.change();
        EXPECT_TRUE(reports.WaitFor(++expected, kPatience));
    }
}

TEST_F(Watcher, StoppingWhileABurstSettlesReportsNothing)
{
    Write(file, "change");
    // Let the thread see the change, well inside the settling second.
    std::this_thread::sleep_for(200ms);
    const auto before = Clock::now();
    watcher.Stop();
    const auto took = Clock::now() - before;
    EXPECT_LT(took, 700ms) << "Stop waited for the burst to settle";
    EXPECT_FALSE(reports.WaitFor(1, 2s));
    watcher.Stop(); // a second stop is harmless
}

// A chosen folder that does not exist yet is neither made nor watched; once
// it appears it is watched like any root, and its coming is a change.
TEST(WatcherStart, MissingRootIsWatchedOnceItAppears)
{
    const TempDir temp;
    Reports reports;
    BackupWatcher watcher;
    ASSERT_TRUE(watcher.Start(temp / "missing", reports.Callback()));
    EXPECT_FALSE(watcher.WaitUntilWatching(kPatience));
    EXPECT_FALSE(fs::exists(temp / "missing"));
    EXPECT_FALSE(reports.WaitFor(1, 1500ms));

    fs::create_directories(temp / "missing" / "device");
    ASSERT_TRUE(reports.WaitFor(1, 5s));
    EXPECT_TRUE(watcher.WaitUntilWatching(0s));
    EXPECT_EQ(reports.Settled(2500ms), 1u);
    std::ofstream(temp / "missing" / "device" / "Info.plist") << "written";
    EXPECT_TRUE(reports.WaitFor(2, 5s));
    watcher.Stop();
    EXPECT_FALSE(fs::exists(temp / "missing" / "Apple Computer"));
}

TEST(WatcherStart, ResolvesAndMakesTheBackupRoot)
{
    const TempDir temp;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    Reports reports;
    {
        BackupWatcher watcher;
        ASSERT_TRUE(watcher.Start(reports.Callback()));
        EXPECT_TRUE(watcher.WaitUntilWatching(kPatience));
        const fs::path root = temp / "Apple Computer" / "MobileSync" / "Backup";
        EXPECT_TRUE(fs::is_directory(root));
        Write(root / "x", "x");
        EXPECT_TRUE(reports.WaitFor(1, kPatience));
        // A restart watches again; the destructor stops it.
        ASSERT_TRUE(watcher.Start(reports.Callback()));
        EXPECT_TRUE(watcher.WaitUntilWatching(kPatience));
        Write(root / "y", "y");
        EXPECT_TRUE(reports.WaitFor(2, kPatience));
    }
    if (old) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

} // namespace
