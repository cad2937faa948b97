// Reading shared by the floor and the libplist peer, so that both pay for
// the files exactly alike.
#pragma once

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace BenchFiles
{

// The whole file, in 64 KiB reads; empty when it cannot be opened.
inline std::vector<char> ReadAll(const char* path)
{
    std::vector<char> bytes;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    std::size_t count = 0;
    for (;;) {
        bytes.resize(count + 64 * 1024);
        const ssize_t got = ::read(fd, bytes.data() + count, 64 * 1024);
        if (got <= 0) {
            break;
        }
        count += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(count);
    return bytes;
}

// The floor's read: the whole file into one buffer reused from file to file,
// so that nothing but opening and reading is paid for. Returns the size.
inline std::size_t ReadInto(const char* path, std::vector<char>& buffer)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::size_t count = 0;
    for (;;) {
        if (buffer.size() < count + 64 * 1024) {
            buffer.resize(count + 64 * 1024);
        }
        const ssize_t got = ::read(fd, buffer.data() + count, 64 * 1024);
        if (got <= 0) {
            break;
        }
        count += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return count;
}

// The device folders of a generated root, by name.
inline std::vector<std::string> SortedFolders(const std::filesystem::path& root)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(root.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_type == DT_DIR && e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace BenchFiles
