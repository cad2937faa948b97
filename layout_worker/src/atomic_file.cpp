// Output files written under a short temporary name in the folder of the
// file they replace, flushed, synced and renamed over it only when complete;
// written in place when that folder takes no new file.
#include "layout_worker/atomic_file.h"

#include "layout_worker/output_guard.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace Dendrix
{

namespace
{

std::atomic<detail::OpenTemporaryFunction> g_openTemporary{nullptr};

std::string SystemError(const char* what, const std::filesystem::path& path, int error)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// A new file ".dendrix-XXXXXX" in `folder`, opened for writing. The name is
// short whatever the target's, so that a name near the file system's limit
// still has room. Unlike mkstemp's private 0600 file, it is made with 0666
// for the umask (and a default ACL) to trim, as any new file; a replaced
// file's mode is put on it afterwards. -1 with errno set when none can be
// made.
int OpenTemporary(const std::filesystem::path& folder, std::string& name)
{
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    const detail::OpenTemporaryFunction open = g_openTemporary.load();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string leaf = ".dendrix-";
        for (int i = 0; i < 6; ++i)
            leaf += kLetters[pick(random)];
        name = (folder / leaf).string();
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
        const int fd = open != nullptr ? open(name.c_str(), flags, 0666)
                                       : ::open(name.c_str(), flags, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Runs `write` on `fd` and checks every flush, the sync (of a file; a
// device or a pipe has nothing to sync) and the close; `fd` is closed either
// way.
bool WriteAndClose(int fd, const std::filesystem::path& path,
                   const std::function<bool(std::FILE*, std::string&)>& write, bool sync,
                   std::string& error)
{
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        error = SystemError("cannot write", path, errno);
        ::close(fd);
        return false;
    }
    bool ok = write(stream, error);
    if (ok && (std::fflush(stream) != 0 || std::ferror(stream) != 0 || (sync && ::fsync(fd) != 0))) {
        error = SystemError("cannot write", path, errno);
        ok = false;
    }
    if (std::fclose(stream) != 0 && ok) {
        error = SystemError("cannot write", path, errno);
        ok = false;
    }
    return ok;
}

// The fall-back for a writable file in a folder that takes no new file (a
// shared folder the user may not add to, say): the file itself is truncated
// and written. This is not atomic: once truncated, a failure leaves the file
// incomplete, and the error says so.
WriteResult WriteInPlace(const std::filesystem::path& target, const std::filesystem::path& path,
                         const std::function<bool(std::FILE*, std::string&)>& write)
{
    WriteResult result;
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result.error = SystemError("cannot write", path, errno);
        return result;
    }
    result.written = WriteAndClose(fd, path, write, true, result.error);
    if (!result.written)
        result.error += " (its folder takes no new file, so it was written in place and is now "
                        "incomplete)";
    return result;
}

// A device, a FIFO or a socket is written into, as a shell's redirection
// does: renaming a file over it would replace the node itself (/dev/null
// made a plain file, for one).
WriteResult WriteIntoNode(const std::filesystem::path& path,
                          const std::function<bool(std::FILE*, std::string&)>& write)
{
    WriteResult result;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result.error = SystemError("cannot write", path, errno);
        return result;
    }
    result.written = WriteAndClose(fd, path, write, false, result.error);
    return result;
}

} // namespace

namespace detail
{

OpenTemporaryFunction SetOpenTemporary(OpenTemporaryFunction open)
{
    return g_openTemporary.exchange(open);
}

} // namespace detail

WriteResult WriteFileAtomically(const std::filesystem::path& path,
                                const std::function<bool(std::FILE*, std::string&)>& write)
{
    WriteResult result;
    if (path.empty() || !path.has_filename()) {
        result.error = "no file name given: " + path.string();
        return result;
    }
    struct stat node = {};
    if (::stat(path.c_str(), &node) == 0 && !S_ISREG(node.st_mode) && !S_ISDIR(node.st_mode))
        return WriteIntoNode(path, write);
    // Renaming over a link would replace the link: the file it leads to is
    // the one to replace, in its own folder.
    std::error_code linkError;
    const std::filesystem::path target = ResolveOutputLinks(path, linkError);
    if (linkError) {
        result.error = SystemError("cannot write", path, linkError.value());
        return result;
    }
    struct stat existing = {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string temporary;
    const int fd = OpenTemporary(folder, temporary);
    if (fd < 0) {
        const int error = errno;
        if (replacing && (error == EACCES || error == EPERM))
            return WriteInPlace(target, path, write);
        result.error = SystemError("cannot create", path, error);
        return result;
    }
    if (replacing) {
        // The new file takes the old one's owner and group first (which may
        // clear set-id bits), then its mode. Only a privileged user may give
        // a file away; anyone else gets EPERM (EINVAL for an owner unknown
        // in this user namespace) and keeps the file as theirs.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0 && errno != EPERM &&
            errno != EINVAL) {
            result.error = SystemError("cannot write", path, errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return result;
        }
        ::fchmod(fd, existing.st_mode & 07777);
    }

    bool ok = WriteAndClose(fd, path, write, true, result.error);
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        result.error = SystemError("cannot replace", path, errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temporary.c_str());
    result.written = ok;
    return result;
}

WriteResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes)
{
    return WriteFileAtomically(path, [bytes](std::FILE* stream, std::string& error) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
            error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        return true;
    });
}

} // namespace Dendrix
