// The backup folder the window reads: the one the user chose last (kept in
// the user's settings), and how a folder is named to the user.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>

namespace Dendrix
{

// The folder last chosen with File > Open Backup Folder..., read from
// "$XDG_CONFIG_HOME/Dendrix/Dendrix.conf"; none when nothing was chosen. The
// folder may no longer exist.
std::optional<std::filesystem::path> RememberedBackupFolder();
// Keeps `folder` for the next start.
void RememberBackupFolder(const std::filesystem::path& folder);

// The folder the window reads: `root` when given (made full, neither created
// nor remembered), else the remembered one (made full), else BackupRoot(),
// made when missing; none when that cannot be made. A folder given or
// remembered is used even when it is gone.
std::optional<std::filesystem::path> ResolveBackupFolder(std::optional<std::filesystem::path> root);

// `folder` made absolute and lexically normal, without a trailing "/".
std::filesystem::path FullFolderPath(const std::filesystem::path& folder);

// `folder` as the window shows it: the home folder written as "~".
QString DisplayFolder(const std::filesystem::path& folder);

} // namespace Dendrix
