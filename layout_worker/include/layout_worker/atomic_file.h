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
// file with a short temporary name in that file's folder, which is renamed
// over it when everything, flushing included, succeeded; otherwise it is
// removed and an existing file stays as it was. A replaced file keeps its
// mode, and its owner and group where the system allows; a new file gets
// the mode the umask leaves. When the folder takes no new file but the file
// itself may be written, it is written in place instead, which is not
// atomic: the error then says that the file is incomplete. A device, FIFO
// or socket (/dev/null, /dev/stdout) is written into, never replaced.
WriteResult WriteFileAtomically(const std::filesystem::path& path,
                                const std::function<bool(std::FILE*, std::string&)>& write);
WriteResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

namespace detail
{
// How the temporary file is opened (open(2)'s arguments); tests put in one
// that fails, to see what a folder that refuses new files does. Returns the
// previous one; null puts back the system's.
using OpenTemporaryFunction = int (*)(const char* path, int flags, mode_t mode);
OpenTemporaryFunction SetOpenTemporary(OpenTemporaryFunction open);
} // namespace detail

} // namespace Dendrix
