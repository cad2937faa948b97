// DOT files opened on their own: which paths an open names (a folder stands
// for the DOT files in it), the list remembered for the next start, and the
// watch that tells when an opened file was saved.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <vector>

namespace Dendrix
{

// The most files a folder opens (its DOT files, by name, not those below).
constexpr int kMostFilesOfFolder = 100;

// What opening `paths` opens, each absolute (against the current folder)
// and as given otherwise (links are not resolved). A folder stands for the
// "*.gv" and "*.dot" files directly in it, sorted by name, at most
// kMostFilesOfFolder of them; anything else is opened as it is (a missing
// file or a FIFO then says so when shown). `skipped` gets the number of a
// folder's DOT files left out over the limit.
struct FilesToOpen
{
    std::vector<std::filesystem::path> files;
    int skipped = 0;
    // Folders with no DOT file in them.
    std::vector<std::filesystem::path> emptyFolders;
};
FilesToOpen ExpandOpenedPaths(const std::vector<std::filesystem::path>& paths);

// The opened files remembered by the last run, beside the backup folder in
// QSettings (the paths' bytes, so that any name comes back the same).
std::vector<std::filesystem::path> RememberedOpenFiles();
void RememberOpenFiles(const std::vector<std::filesystem::path>& files);

// Watches the opened files, and the folders they are in so that a file
// replaced by a rename (as editors save) or made again is seen. Emits
// Settled a moment after the last change of a burst; the files' watches
// are set up again then, since a file replaced or removed loses its own.
class OpenedFileWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSettle{500};

    explicit OpenedFileWatch(QObject* parent = nullptr);
    // Watches exactly these files from now on.
    void Watch(const std::vector<std::filesystem::path>& files);

signals:
    void Settled();

private:
    void Changed(const QString& path);
    void Rewatch();

    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QStringList m_files;
};

} // namespace Dendrix
