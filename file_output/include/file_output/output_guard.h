// Where an output may go: the file that a path's symbolic links lead to, and
// the backup folder that no output may land in.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace Dendrix
{

// The file a write to `path` lands in: `path` itself, or, while it is a
// symbolic link, what the link names (relative to the link's folder). A
// dangling link gives the path it names; a loop, or more than 40 links,
// sets `error` (ELOOP) and gives `path`.
std::filesystem::path ResolveOutputLinks(const std::filesystem::path& path, std::error_code& error);

enum class OutputKind { File, Folder };

// Neither program writes into the backups it reads. Says why an output is
// refused: "will not write inside the backup folder ROOT: PATH" when the
// file `output` leads to (its links, other links on the way and ".."
// resolved), or with OutputKind::Folder the folder `output` itself, is
// `backupRoot` or lies below it. Empty when the output may be written.
std::string RefuseInsideBackup(const std::filesystem::path& backupRoot,
                               const std::filesystem::path& output,
                               OutputKind kind = OutputKind::File);

} // namespace Dendrix
