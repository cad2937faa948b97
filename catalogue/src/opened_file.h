// Reading a DOT file opened on its own, outside any backup: the backup
// reader's way (regular files only, never waiting), with a size limit and
// a reason a user can act on when the file cannot be read.
#pragma once

#include <cstddef>
#include <string>

namespace Dendrix::detail
{

// The whole of the file at `path`. Throws FileException saying why not: the
// system's reason when it cannot be opened, and "it is a folder", "it is a
// FIFO, not a regular file" (a device, a socket), "it is larger than N MiB"
// (more than `limit` bytes, whether its size said so or its reads found it).
std::string ReadOpenedFile(const std::string& path, std::size_t limit);

} // namespace Dendrix::detail
