// Where the phone synchronisation software keeps device backups.
#pragma once

#include <filesystem>
#include <optional>

namespace Dendrix
{

// "$XDG_DATA_HOME/Apple Computer/MobileSync/Backup" ($XDG_DATA_HOME, when
// unset or not absolute, is "~/.local/share"), every missing folder of it
// created with mode 0700. Nothing when the home folder is unknown or a folder
// cannot be made. Resolved afresh on every call; reads the environment, so
// it must not race with setenv.
std::optional<std::filesystem::path> BackupRoot();

} // namespace Dendrix
