// Output files written under a temporary name beside the target, flushed,
// synced and renamed over it only when complete.
#include "layout_worker/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dendrix
{

namespace
{

std::string SystemError(const char* what, const std::filesystem::path& path, int error)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

} // namespace

WriteResult WriteFileAtomically(const std::filesystem::path& path,
                                const std::function<bool(std::FILE*, std::string&)>& write)
{
    WriteResult result;
    if (path.empty() || !path.has_filename()) {
        result.error = "no file name given: " + path.string();
        return result;
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        result.error = SystemError("cannot create", path, errno);
        return result;
    }
    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);

    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        result.error = SystemError("cannot write", path, errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return result;
    }
    bool ok = write(stream, result.error);
    if (ok && (std::fflush(stream) != 0 || std::ferror(stream) != 0 || ::fsync(fd) != 0)) {
        result.error = SystemError("cannot write", path, errno);
        ok = false;
    }
    if (std::fclose(stream) != 0 && ok) {
        result.error = SystemError("cannot write", path, errno);
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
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
