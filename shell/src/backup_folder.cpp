// The remembered backup folder, in QSettings' native form on Linux: an INI
// file below XDG_CONFIG_HOME, the path kept as its bytes so that a folder
// name in any encoding comes back the same.
#include "shell/backup_folder.h"

#include "catalogue/backup_root.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace Dendrix
{

namespace
{

// The settings key under which the folder's path bytes are stored.
const QString kFolderKey = QStringLiteral("backupFolder");

} // namespace

// Reads back what RememberBackupFolder stored. A value that is empty or does not start with '/'
// counts as nothing remembered, so the caller falls back to the next source.
std::optional<std::filesystem::path> RememberedBackupFolder()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QStringLiteral("Dendrix"), QStringLiteral("Dendrix"));
    const QByteArray bytes = settings.value(kFolderKey).toByteArray();
    if (bytes.isEmpty() || !bytes.startsWith('/'))
        return std::nullopt;
    // toStdString keeps the bytes as they are, so the path is rebuilt byte for byte.
    return std::filesystem::path(bytes.toStdString());
}

void RememberBackupFolder(const std::filesystem::path& folder)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dendrix"),
                       QStringLiteral("Dendrix"));
    // The path is stored as raw native bytes rather than as a QString, after being made absolute
    // and normalized, so the '/' check on reading holds. sync writes it at once.
    settings.setValue(kFolderKey, QByteArray::fromStdString(FullFolderPath(folder).native()));
    settings.sync();
}

// The sources are tried in order: the given root, then the remembered folder, then BackupRoot().
// Only the first two pass through FullFolderPath.
std::optional<std::filesystem::path> ResolveBackupFolder(std::optional<std::filesystem::path> root)
{
    if (root)
        return FullFolderPath(*root);
    if (std::optional<std::filesystem::path> remembered = RememberedBackupFolder())
        return FullFolderPath(*remembered);
    return BackupRoot();
}

// Example in /home/u: "a/../b/" becomes "/home/u/a/../b/", then "/home/u/b/" after normalizing,
// whose empty filename makes it "/home/u/b". "/" has no relative path and stays "/". If absolute
// fails, the path as given is normalized instead.
std::filesystem::path FullFolderPath(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(folder, error);
    if (error)
        full = folder;
    full = full.lexically_normal();
    if (!full.has_filename() && full.has_relative_path())
        full = full.parent_path(); // "/a/b/" as "/a/b"
    return full;
}

// A home of "" or "/" is skipped, or every path would turn into "~". With home "/home/u",
// "/home/u/x" shows as "~/x", while "/home/ux" stays as it is because of the '/' test.
QString DisplayFolder(const std::filesystem::path& folder)
{
    const QString text = QFile::decodeName(folder.native().c_str());
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QStringLiteral("/"))
        return text;
    if (text == home)
        return QStringLiteral("~");
    if (text.startsWith(home + u'/'))
        return u'~' + text.mid(home.size());
    return text;
}

} // namespace Dendrix
