// BackupWatcher: one report per settled burst, what counts as a change, and
// stopping. Every wait is on the report itself, with room for a slow machine.
#include "backup_fixture.h"
#include "catalogue/backup_watcher.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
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

TEST(WatcherStart, MissingRootWatchesNothingAndStillStops)
{
    const TempDir temp;
    Reports reports;
    BackupWatcher watcher;
    ASSERT_TRUE(watcher.Start(temp / "missing", reports.Callback()));
    EXPECT_FALSE(watcher.WaitUntilWatching(kPatience));
    fs::create_directory(temp / "missing");
    EXPECT_FALSE(reports.WaitFor(1, 1500ms));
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
