// Export: the graph's DOT text or a rendered file, written beside the target
// under a temporary name and renamed over it only when complete.
#include "engine/graph_engine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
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

// Runs `write` on a new file next to `path` and renames it over `path` when
// everything, flushing included, succeeded; otherwise removes it.
ExportResult WriteAtomically(const std::filesystem::path& path,
                             const std::function<bool(std::FILE*, std::string&)>& write)
{
    ExportResult result;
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

// Graphviz's render data, freed with the owner.
struct RenderData
{
    char* bytes = nullptr;
    unsigned int length = 0;
    ~RenderData()
    {
        if (bytes != nullptr)
            gvFreeRenderData(bytes);
    }
};

} // namespace

ExportResult ExportGraph(Agraph_t* graph, const std::filesystem::path& path,
                         std::string_view format)
{
    if (graph == nullptr)
        return ExportResult{false, "there is no graph to export"};

    if (format == "gv") {
        return WriteAtomically(path, [graph](std::FILE* stream, std::string& error) {
            GraphvizDiagnostics diagnostics;
            if (agwrite(graph, stream) != 0) {
                error = diagnostics.Text().empty() ? "the graph could not be written as DOT"
                                                   : diagnostics.Text();
                return false;
            }
            return true;
        });
    }

    // Rendered in memory: Graphviz never opens the file itself, so a path it
    // cannot write ends in an error for the caller instead of the process.
    RenderData data;
    std::string why;
    {
        GraphvizDiagnostics diagnostics;
        const std::string name(format);
        const int rc = gvRenderData(GraphEngine(), graph, name.c_str(), &data.bytes, &data.length);
        if (rc != 0 || diagnostics.HadErrors() || data.bytes == nullptr || data.length == 0)
            why = diagnostics.Text().empty() ? "no " + name + " output was produced"
                                             : diagnostics.Text();
    }
    if (!why.empty())
        return ExportResult{false, why};
    return WriteAtomically(path, [&data](std::FILE* stream, std::string& error) {
        if (std::fwrite(data.bytes, 1, data.length, stream) != data.length) {
            error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        return true;
    });
}

} // namespace Dendrix
