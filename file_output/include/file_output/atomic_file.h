// Writing an output file so that it appears complete or not at all.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace Dendrix
{

struct WriteResult
{
    bool written = false;
    std::string error; // what went wrong, when not written
};

// Writes the file `path` leads to: at the end of its symbolic links (a chain
// is followed; a dangling link gives the file it names). `write` fills a new
// file in that file's folder, unnamed (O_TMPFILE) where the file system
// allows, else under a short temporary name; when everything, flushing and
// syncing included, succeeded it gets the file's name, otherwise it is
// removed and an existing file stays as it was. A process killed at any
// moment leaves the old file or the new one, and no other name, unless the
// file system refuses unnamed files. A replaced file is a new file: it keeps
// the old one's mode, and its owner and group where the system allows; other
// hard links to the old file keep the old contents. A new file gets the mode
// the umask leaves. When the folder takes no new file but the file itself may
// be written, it is written in place instead, which is not atomic: the error
// then says that the file is incomplete. A device, FIFO or socket
// (/dev/null, /dev/stdout) is written into, never replaced.
WriteResult WriteFileAtomically(const std::filesystem::path& path,
                                const std::function<bool(std::FILE*, std::string&)>& write);
WriteResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

namespace detail
{
// How the new file is opened (open(2)'s arguments: the folder with O_TMPFILE
// for an unnamed file, else the temporary name); tests put in one that
// fails, to see what a folder or file system that refuses them does. Returns the
// previous one; null puts back the system's.
using OpenTemporaryFunction = int (*)(const char* path, int flags, mode_t mode);
OpenTemporaryFunction SetOpenTemporary(OpenTemporaryFunction open);
} // namespace detail

} // namespace Dendrix
