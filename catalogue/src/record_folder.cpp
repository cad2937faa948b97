// RecordFolder: records opened relative to their folder, and the folder's
// listing when it pays.
#include "record_folder.h"

#include "regular_file.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Dendrix::detail
{
namespace
{
std::atomic<RecordListing> g_listing{RecordListing::Measured};

// What the rule assumes, from measurements on ext4 (hashed record names,
// warm caches): a folder reports about 80 to 110 bytes per entry; listing
// costs 0.3 to 0.5 us per entry, a failed open 4 to 20 us. 64 bytes per
// entry overstates the entries, and 8 listed entries per failed open
// understates what a miss costs, so that a listing is only made where it
// clearly pays.
constexpr std::uint64_t kBytesPerEntry = 64;
constexpr double kEntriesPerMiss = 8;
} // namespace

void SetRecordListing(RecordListing listing)
{
    g_listing = listing;
}

RecordListing GetRecordListing()
{
    return g_listing;
}

bool ListingPays(std::size_t entries, std::size_t probed, std::size_t misses,
                 std::uint64_t folderBytes)
{
    if (probed == 0 || folderBytes == 0) {
        return false;
    }
    const double expectedMisses =
        static_cast<double>(misses) * static_cast<double>(entries) / static_cast<double>(probed);
    return static_cast<double>(folderBytes / kBytesPerEntry) < kEntriesPerMiss * expectedMisses;
}

RecordFolder::RecordFolder(std::string folder)
    : m_folder(std::move(folder)),
      m_fd(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{}

const std::shared_ptr<const std::string>& RecordFolder::SharedFolder()
{
    if (!m_shared) {
        m_shared = std::make_shared<const std::string>(m_folder + "/");
    }
    return m_shared;
}

bool RecordFolder::List()
{
    if (m_listed) {
        return true;
    }
    if (m_fd.get() < 0) {
        return false;
    }
    std::string names;
    std::size_t count = 0;
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(m_fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            break;
        }
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                names.append(name);
                names.push_back('\0');
                ++count;
            }
        }
    }
    m_names = std::move(names);
    m_index.reserve(count);
    for (std::size_t start = 0; start < m_names.size();) {
        const std::size_t end = m_names.find('\0', start);
        m_index.emplace(m_names.data() + start, end - start);
        start = end + 1;
    }
    m_listed = true;
    return true;
}

std::optional<FileException::Kind> RecordFolder::Read(std::string_view name,
                                                      std::vector<std::uint8_t>& bytes)
{
    if (m_listed && !m_index.contains(name)) {
        return FileException::Kind::Open;
    }
    int at = m_fd.get();
    if (at >= 0) {
        m_path.assign(name);
    } else {
        at = AT_FDCWD;
        m_path.assign(m_folder).append("/").append(name);
    }
    errno = 0;
    const auto failure = ReadFileAt(at, m_path.c_str(), bytes);
    if (failure == FileException::Kind::Open && errno == ENOENT) {
        ++m_misses;
    }
    return failure;
}

std::uint64_t RecordFolder::FolderBytes() const
{
    struct stat info
    {};
    if (m_fd.get() < 0 || ::fstat(m_fd.get(), &info) != 0 || info.st_size < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

} // namespace Dendrix::detail
