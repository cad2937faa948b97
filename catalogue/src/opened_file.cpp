// Opened DOT files: their reading, and the GraphFile that stands for one.
#include "opened_file.h"

#include "catalogue/file_bytes.h"
#include "catalogue/graph_file.h"
#include "plist/text.h"
#include "posix_io.h"
#include "regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace Dendrix
{
namespace detail
{
namespace
{

// Why a file of this type is not read, as the end of "cannot open PATH: ".
const char* NotRegular(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "it is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    return "it is not a regular file";
}

std::string TooLarge(std::size_t limit)
{
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    return "it is larger than " + (limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB"
                                                     : std::to_string(limit) + " bytes");
}

} // namespace

std::string ReadOpenedFile(const std::string& path, std::size_t limit)
{
    using Kind = FileException::Kind;
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        throw FileException(Kind::Open, path, std::strerror(errno));
    // Unlike a backup record, an opened file is asked for its type first: a
    // user who opened a folder or a FIFO is told which.
    struct stat info
    {};
    if (::fstat(fd.get(), &info) != 0)
        throw FileException(Kind::Open, path, std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        throw FileException(Kind::Read, path, "it is a folder");
    if (!S_ISREG(info.st_mode))
        throw FileException(Kind::Open, path, NotRegular(info.st_mode));
    if (static_cast<std::uintmax_t>(info.st_size) > limit)
        throw FileException(Kind::Read, path, TooLarge(limit));
    std::vector<std::uint8_t> bytes;
    if (const auto failure = ReadRegularFile(fd.get(), bytes, limit)) {
        // A file that grew past the limit while it was read.
        if (bytes.size() > limit)
            throw FileException(Kind::Read, path, TooLarge(limit));
        throw FileException(*failure, path);
    }
    return std::string(bytes.begin(), bytes.end());
}

} // namespace detail

namespace
{

// The file's name as the tree shows it: one line, whatever its bytes.
std::u16string ShownName(const std::filesystem::path& file)
{
    std::u16string name = PList::FromUtf8(file.filename().native());
    for (char16_t& c : name)
        if (c < 0x20 || c == 0x7F)
            c = u'\uFFFD';
    return name;
}

} // namespace

GraphFile::GraphFile(std::filesystem::path file, Opened)
    : basePath(std::move(file).native()), opened(true)
{
    name = ShownName(basePath);
}

std::unique_ptr<GraphFile> GraphFile::OpenedFile(std::filesystem::path file)
{
    return std::unique_ptr<GraphFile>(new GraphFile(std::move(file), Opened{}));
}

} // namespace Dendrix
