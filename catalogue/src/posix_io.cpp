// Small POSIX helpers shared by the catalogue's readers and its watcher.
#include "posix_io.h"

#include <dirent.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Dendrix::detail
{
namespace
{
struct DirCloser
{
    // Lets unique_ptr close the stream on each return path, so both the early return and the
    // loop's end release it.
    void operator()(DIR* dir) const { ::closedir(dir); }
};
} // namespace

Descriptor::~Descriptor()
{
    // A negative descriptor, as from a failed open, owns nothing and is left alone.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::vector<std::string> SubfolderNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        // An unopenable folder gives the same empty result as an empty one.
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems report DT_UNKNOWN; fstatat with flags 0 follows links, so a link to a
        // folder counts and a dangling link, failing the stat, does not.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat status = {};
            isFolder = ::fstatat(::dirfd(dir.get()), entry->d_name, &status, 0) == 0 &&
                       S_ISDIR(status.st_mode);
        }
        if (isFolder) {
            names.emplace_back(name);
        }
    }
    return names;
}

} // namespace Dendrix::detail
