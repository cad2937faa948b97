// The file an output path leads to, and the refusal to write into the
// backup folder that the programs read.
#include "file_output/output_guard.h"

#include <cerrno>
#include <sys/stat.h>

namespace Dendrix
{

namespace
{

namespace fs = std::filesystem;

// As many links as the kernel follows in one path before it says ELOOP.
constexpr int kMostLinks = 40;

// `path` made absolute, with every link and ".." of the part that exists
// resolved and the rest normalised; the lexical form when even that fails.
fs::path Canonical(const fs::path& path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error)
        absolute = path;
    fs::path canonical = fs::weakly_canonical(absolute, error);
    if (error)
        canonical = absolute.lexically_normal();
    return canonical;
}

// Whether `inner` is `outer` or lies below it, element by element ("a/bc"
// is not below "a/b"); empty elements from a trailing "/" do not count.
bool IsWithin(const fs::path& inner, const fs::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o) {
        if (o->empty())
            continue;
        while (i != inner.end() && i->empty())
            ++i;
        if (i == inner.end() || *i != *o)
            return false;
        ++i;
    }
    return true;
}

} // namespace

fs::path ResolveOutputLinks(const fs::path& path, std::error_code& error)
{
    error.clear();
    fs::path target = path;
    for (int links = 0;; ++links) {
        struct stat status = {};
        if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return target;
        if (links == kMostLinks) {
            error = std::error_code(ELOOP, std::generic_category());
            return path;
        }
        const fs::path next = fs::read_symlink(target, error);
        if (error)
            return path;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

std::string RefuseInsideBackup(const fs::path& backupRoot, const fs::path& output, OutputKind kind)
{
    // A link loop leaves the path as given, which the write then turns down.
    std::error_code ignored;
    const fs::path lands = kind == OutputKind::File ? ResolveOutputLinks(output, ignored) : output;
    if (!IsWithin(Canonical(lands), Canonical(backupRoot)))
        return {};
    return "will not write inside the backup folder " + backupRoot.string() + ": " +
           output.string();
}

} // namespace Dendrix
