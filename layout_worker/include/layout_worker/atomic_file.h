// Writing an output file so that it appears complete or not at all.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace Dendrix
{

struct WriteResult
{
    bool written = false;
    std::string error; // what went wrong, when not written
};

// Runs `write` on a new file next to `path` and renames it over `path` when
// everything, flushing included, succeeded; otherwise removes it, and an
// existing file at `path` stays as it was.
WriteResult WriteFileAtomically(const std::filesystem::path& path,
                                const std::function<bool(std::FILE*, std::string&)>& write);
WriteResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace Dendrix
