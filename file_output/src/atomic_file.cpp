// Output files written into an unnamed file (O_TMPFILE) in the folder of
// the file they replace, flushed, synced and given their name only when
// complete; under a short temporary name where the file system refuses
// unnamed files; written in place when that folder takes no new file.
#include "file_output/atomic_file.h"

#include "file_output/output_guard.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

std::string TemporaryLeaf()
{
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string leaf = ".dendrix-";
    for (int i = 0; i < 6; ++i)
        leaf += kLetters[pick(random)];
    return leaf;
}

int OpenWith(const char* path, int flags, mode_t mode)
{
    const detail::OpenTemporaryFunction open = g_openTemporary.load();
    return open != nullptr ? open(path, flags, mode) : ::open(path, flags, mode);
}

// A new file ".dendrix-XXXXXX" in `folder`, opened for writing. The name is
// short whatever the target's, so that a name near the file system's limit
// still has room. Unlike mkstemp's private 0600 file, it is made with 0666
// for the umask (and a default ACL) to trim, as any new file; a replaced
// file's mode is put on it afterwards. -1 with errno set when none can be
// made.
int OpenTemporary(const std::filesystem::path& folder, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = (folder / TemporaryLeaf()).string();
        const int fd = OpenWith(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// An unnamed file in `folder` (O_TMPFILE), with the mode a new file would
// get. It is named later through /proc/self/fd, which any user may link
// from; without /proc (or with a file system or kernel that refuses
// O_TMPFILE) -1, and the caller makes a named temporary file instead.
int OpenUnnamed(const std::filesystem::path& folder)
{
    static const bool procFd = ::access("/proc/self/fd", X_OK) == 0;
    if (!procFd) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return OpenWith(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// What naming an unnamed file over an existing one needs. linkat(2) never
// replaces a name, so the file is linked under a temporary name first and
// renamed over the target; between the two it is visible under that name.
// Both calls are made by a separate process that shares our memory
// (CLONE_VM | CLONE_VFORK, as posix_spawn does) with every signal blocked:
// a SIGKILL of this process, or any other signal to it or to its process
// group, cannot stop it between them. Only a SIGKILL sent to that process
// too, within those two system calls, or a crash of the machine, can leave
// the complete new file under its temporary name.
struct NameRequest
{
    const char* source = nullptr; // /proc/self/fd/N; the same descriptor there
    const char* target = nullptr;
    std::array<const char*, 8> temporaries{}; // tried in turn while a name is taken
    int error = 0;                            // 0 when the file has its name
};

// Runs in the separate process, on its own stack, in our memory while we
// wait: system calls only, no allocation, no library state, nothing a
// sanitizer intercepts.
__attribute__((no_sanitize("address", "undefined"))) int LinkAndRename(void* argument)
{
    auto* request = static_cast<NameRequest*>(argument);
    request->error = EEXIST;
    for (const char* temporary : request->temporaries) {
        if (::syscall(SYS_linkat, AT_FDCWD, request->source, AT_FDCWD, temporary,
                      AT_SYMLINK_FOLLOW) != 0) {
            request->error = errno;
            if (request->error == EEXIST)
                continue;
            return 0;
        }
        if (::syscall(SYS_renameat2, AT_FDCWD, temporary, AT_FDCWD, request->target, 0) != 0) {
            request->error = errno;
            ::syscall(SYS_unlinkat, AT_FDCWD, temporary, 0);
            return 0;
        }
        request->error = 0;
        return 0;
    }
    return 0;
}

// The unnamed file `fd` renamed over `target`; 0 or the errno.
int NameOver(int fd, const std::filesystem::path& target)
{
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::array<std::string, std::tuple_size_v<decltype(NameRequest::temporaries)>> temporaries;
    NameRequest request;
    request.source = source.c_str();
    request.target = target.c_str();
    for (std::size_t i = 0; i < temporaries.size(); ++i) {
        temporaries[i] = (folder / TemporaryLeaf()).string();
        request.temporaries[i] = temporaries[i].c_str();
    }

    constexpr std::size_t kStack = 64 * 1024;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = stack == MAP_FAILED
                          ? -1
                          : ::clone(LinkAndRename, static_cast<char*>(stack) + kStack,
                                    CLONE_VM | CLONE_VFORK | SIGCHLD, &request);
    if (pid > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        // No process to spare: the same calls here, with the signals a user
        // sends held back.
        LinkAndRename(&request);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (stack != MAP_FAILED)
        ::munmap(stack, kStack);
    return request.error;
}

// Gives the unnamed file `fd` the name `target`: a new name is linked at
// once, which either happens or not; an existing entry is replaced by
// NameOver, and `replacing` then says so. 0 or the errno.
int NameUnnamed(int fd, const std::filesystem::path& target, bool& replacing)
{
    if (!replacing) {
        const std::string source = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
        // Made by someone else meanwhile, or not a file: replaced like any
        // other (rename(2) refuses a folder).
        replacing = true;
    }
    return NameOver(fd, target);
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
    if (ok &&
        (std::fflush(stream) != 0 || std::ferror(stream) != 0 || (sync && ::fsync(fd) != 0))) {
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
    std::string temporary; // stays empty for an unnamed file
    int fd = OpenUnnamed(folder);
    if (fd < 0)
        fd = OpenTemporary(folder, temporary);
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
            if (!temporary.empty())
                ::unlink(temporary.c_str());
            return result;
        }
        ::fchmod(fd, existing.st_mode & 07777);
    }

    if (temporary.empty()) {
        // Written through a second descriptor, which the stream closes; the
        // first one names the file afterwards. A kill before that leaves
        // nothing: the system removes an unnamed file with its last
        // descriptor.
        bool ok = WriteAndClose(::fcntl(fd, F_DUPFD_CLOEXEC, 0), path, write, true, result.error);
        if (ok) {
            bool replaced = replacing;
            if (const int error = NameUnnamed(fd, target, replaced); error != 0) {
                result.error =
                    SystemError(replaced ? "cannot replace" : "cannot create", path, error);
                ok = false;
            }
        }
        ::close(fd);
        result.written = ok;
        return result;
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
