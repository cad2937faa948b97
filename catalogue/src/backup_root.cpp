// BackupRoot: the XDG data folder's backup tree, made when missing.
#include "catalogue/backup_root.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Dendrix
{
namespace
{
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    return found->pw_dir;
}

// Creates each missing folder of an absolute path with mode 0700; existing
// ones are left exactly as they are. True when the whole path is a folder.
bool MakeFolders(const std::filesystem::path& path)
{
    std::filesystem::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            continue;
        }
        // Usually EEXIST; whatever the reason, an existing folder will do.
        struct stat status = {};
        if (::stat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return false;
        }
    }
    return true;
}
} // namespace

std::optional<std::filesystem::path> BackupRoot()
{
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        data = xdg;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) {
            return std::nullopt;
        }
        data = std::filesystem::path(home) / ".local" / "share";
    }
    std::filesystem::path root = data / "Apple Computer" / "MobileSync" / "Backup";
    if (!MakeFolders(root)) {
        return std::nullopt;
    }
    return root;
}

} // namespace Dendrix
