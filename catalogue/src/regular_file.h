// Reading an open file whole while refusing anything but a regular file,
// with no system call beyond the reads in the common case.
#pragma once

#include "catalogue/file_bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Dendrix::detail
{

// Appends the whole of `fd` to `bytes`, reading until a read returns 0
// bytes, or Kind::Read once more than `limit` bytes were appended. A FIFO,
// socket, terminal or device is refused as Kind::Open, as a file that cannot
// be opened; a folder, or a file whose read fails, gives Kind::Read. Nothing
// on success.
//
// The reads are positioned (pread), which a FIFO, socket or terminal
// refuses outright (ESPIPE). The file's type is asked for (fstat) only when
// a device could still pass for a file: an empty first read (/dev/null), a
// full one (/dev/zero), a second chunk (a device that keeps giving), or an
// error. A small regular file, the usual backup record, costs two reads.
std::optional<FileException::Kind> ReadRegularFile(int fd, std::vector<std::uint8_t>& bytes,
                                                   std::size_t limit = SIZE_MAX);

// Opens `name` relative to the folder `folder` (a descriptor, or AT_FDCWD
// for a path) without waiting for a FIFO's writer, following links, and
// reads it with ReadRegularFile. Kind::Open when it cannot be opened.
std::optional<FileException::Kind> ReadFileAt(int folder, const char* name,
                                              std::vector<std::uint8_t>& bytes);

} // namespace Dendrix::detail
