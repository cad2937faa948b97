// Small POSIX helpers shared by the catalogue's readers and its watcher.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Dendrix::detail
{

// Owns a file descriptor; closes it when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The names of the folders directly in `folder`, in the order the file system
// lists them: "." and ".." left out, hidden folders included, a symbolic link
// to a folder counted as a folder. Nothing when the folder cannot be opened.
std::vector<std::string> SubfolderNames(const std::filesystem::path& folder);

} // namespace Dendrix::detail
