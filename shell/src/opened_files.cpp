// Opened files: folders opened as their DOT files, the remembered list, and
// the watch on the files and their folders.
#include "shell/opened_files.h"

#include "shell/backup_folder.h"

#include <QFile>
#include <QSettings>
#include <algorithm>
#include <system_error>

namespace Dendrix
{

namespace
{

const QString kFilesKey = QStringLiteral("openFiles");

QString Native(const std::filesystem::path& path)
{
    return QFile::decodeName(path.native().c_str());
}

bool IsDotFile(const std::filesystem::path& file)
{
    // extension() keeps the dot, and the comparison is case-sensitive, so "graph.DOT" is not
    // taken.
    const std::string extension = file.extension().native();
    return extension == ".gv" || extension == ".dot";
}

// The DOT files directly in `folder`, sorted by name.
std::vector<std::filesystem::path> DotFilesIn(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // An error ends the listing and keeps the files found so far; a folder that cannot be opened
    // yields none.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code typeError;
        // is_regular_file reports false when the entry's type cannot be read, so such an entry is
        // left out.
        if (IsDotFile(it->path()) && it->is_regular_file(typeError))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// Each given path goes through FullFolderPath. Anything that is not a directory (a file, a missing
// path, or one whose type cannot be read) is passed on unchanged; a folder adds its DOT files
// instead. Past kMostFilesOfFolder, the files last by name are dropped and counted: a folder
// holding five more than the limit adds 5 to skipped.
FilesToOpen ExpandOpenedPaths(const std::vector<std::filesystem::path>& paths)
{
    FilesToOpen result;
    for (const std::filesystem::path& given : paths) {
        const std::filesystem::path path = FullFolderPath(given);
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            result.files.push_back(path);
            continue;
        }
        std::vector<std::filesystem::path> files = DotFilesIn(path);
        // An empty folder is recorded and adds no files.
        if (files.empty())
            result.emptyFolders.push_back(path);
        if (files.size() > std::size_t{kMostFilesOfFolder}) {
            result.skipped += static_cast<int>(files.size()) - kMostFilesOfFolder;
            files.resize(kMostFilesOfFolder);
        }
        result.files.insert(result.files.end(), files.begin(), files.end());
    }
    return result;
}

std::vector<std::filesystem::path> RememberedOpenFiles()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QStringLiteral("Dendrix"), QStringLiteral("Dendrix"));
    std::vector<std::filesystem::path> files;
    for (const QVariant& value : settings.value(kFilesKey).toList()) {
        const QByteArray bytes = value.toByteArray();
        // Only absolute paths are read back; any other stored entry is dropped.
        if (bytes.startsWith('/'))
            files.emplace_back(bytes.toStdString());
    }
    return files;
}

void RememberOpenFiles(const std::vector<std::filesystem::path>& files)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dendrix"),
                       QStringLiteral("Dendrix"));
    QVariantList list;
    for (const std::filesystem::path& file : files)
        list.append(QByteArray::fromStdString(file.native()));
    // An empty list removes the key, so nothing is stored for it.
    if (list.isEmpty())
        settings.remove(kFilesKey);
    else
        settings.setValue(kFilesKey, list);
    settings.sync();
}

OpenedFileWatch::OpenedFileWatch(QObject* parent) : QObject(parent)
{
    // Each change restarts this single-shot timer, so a burst of changes gives one Settled,
    // kSettle after the last of them.
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettle);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &OpenedFileWatch::Changed);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &OpenedFileWatch::Changed);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        // QFileSystemWatcher stops watching a file that is removed, so a file replaced by a new
        // one is added again before Settled is emitted.
        Rewatch();
        emit Settled();
    });
}

void OpenedFileWatch::Watch(const std::vector<std::filesystem::path>& files)
{
    m_files.clear();
    for (const std::filesystem::path& file : files)
        m_files.append(Native(file));
    Rewatch();
}

void OpenedFileWatch::Changed(const QString&)
{
    m_settle.start();
}

void OpenedFileWatch::Rewatch()
{
    // All watches are dropped first, so the set always matches m_files and no longer holds paths
    // that went away.
    if (const QStringList watched = m_watcher.files() + m_watcher.directories(); !watched.isEmpty())
        m_watcher.removePaths(watched);
    QStringList paths;
    for (const QString& file : m_files) {
        // A folder's listing changes whenever a file in it is made, removed
        // or renamed; the file's own watch sees writes in place.
        const QString folder = QFile::decodeName(
            std::filesystem::path(QFile::encodeName(file).toStdString()).parent_path().c_str());
        for (const QString& path : {file, folder})
            if (!paths.contains(path) && QFile::exists(path))
                paths.append(path);
    }
    if (!paths.isEmpty())
        m_watcher.addPaths(paths);
}

} // namespace Dendrix
