// GraphFile: which record document names the backed-up file, and whether
// that file is one of the companion app's graphs.
#include "catalogue/graph_file.h"

#include "catalogue/file_bytes.h"
#include "graph_record.h"
#include "plist/plist.h"

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace Dendrix
{
namespace
{
std::filesystem::path WithSuffix(const std::string& base, const char* suffix)
{
    // Appended to the last component: the entry names the file, the suffix
    // the record, so "name" gives "name.mdinfo" even when the entry has dots.
    return base + suffix;
}

std::span<const std::uint8_t> Bytes(const FileBytes& file)
{
    return {file.data(), file.size()};
}
} // namespace

namespace detail
{
std::u16string ReadBackupRecordPath(std::span<const std::uint8_t> bytes)
{
    PList::Key pathKey{"Path"};
    PList::Text path;
    PList::Field top{&pathKey, &path};
    PList::read(bytes.data(), bytes.size(), top);
    return std::move(path.text);
}

// Older ".mdinfo" records keep "Path" in the document itself, as ".mdbackup"
// does.
std::u16string ReadInfoRecordPath(std::span<const std::uint8_t> bytes)
{
    PList::Key metadataKey{"Metadata"}, pathKey{"Path"};
    PList::Text path;
    PList::Field pathField{&pathKey, &path};
    PList::Embedded nested{&pathField};
    PList::Field top{&metadataKey, &nested};
    PList::read(bytes.data(), bytes.size(), top);
    if (!path.text.empty()) {
        return std::move(path.text);
    }
    return ReadBackupRecordPath(bytes);
}

std::optional<std::string> ReadBackupRecordText(std::span<const std::uint8_t> bytes)
{
    std::optional<std::string> text;
    PList::Key dataKey{"Data"};
    PList::Blob blob{[&](std::span<const std::uint8_t> data) {
        const std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
        text = std::string(all.substr(0, all.find('\0')));
    }};
    PList::Field top{&dataKey, &blob};
    PList::read(bytes.data(), bytes.size(), top);
    return text;
}

std::optional<std::u16string> GraphName(std::u16string_view path)
{
    constexpr std::u16string_view folder = u"Documents/Graphs";
    constexpr std::u16string_view extension = u".gv";
    const auto slash = path.rfind(u'/');
    const auto dot = path.rfind(u'.');
    if (slash == std::u16string_view::npos || dot == std::u16string_view::npos || slash > dot) {
        return std::nullopt;
    }
    if (path.substr(0, slash) != folder || path.substr(dot) != extension) {
        return std::nullopt;
    }
    return std::u16string(path.substr(slash + 1, dot - slash - 1));
}
} // namespace detail

GraphFile::GraphFile(std::filesystem::path base) : basePath(std::move(base).native())
{
    std::u16string backedUpPath;
    // Most entries have no .mdinfo; asking without an exception keeps the
    // fallback cheap.
    if (const std::optional<FileBytes> info = FileBytes::TryRead(WithSuffix(basePath, ".mdinfo"))) {
        hasMetadata = true;
        backedUpPath = detail::ReadInfoRecordPath(Bytes(*info));
    } else {
        const FileBytes backup(WithSuffix(basePath, ".mdbackup"));
        hasMetadata = false;
        backedUpPath = detail::ReadBackupRecordPath(Bytes(backup));
    }
    std::optional<std::u16string> graphName = detail::GraphName(backedUpPath);
    if (!graphName) {
        throw GraphFileException();
    }
    name = std::move(*graphName);
}

GraphFile::GraphFile(std::string file, std::u16string_view backedUpPath)
    : basePath(std::move(file)), contentFile(true)
{
    std::optional<std::u16string> graphName = detail::GraphName(backedUpPath);
    if (!graphName) {
        throw GraphFileException();
    }
    name = std::move(*graphName);
}

std::optional<std::string> GraphFile::ReadGraphText() const
{
    if (contentFile || hasMetadata) {
        const FileBytes bytes(contentFile ? std::filesystem::path(basePath)
                                          : WithSuffix(basePath, ".mddata"));
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const FileBytes bytes(WithSuffix(basePath, ".mdbackup"));
    return detail::ReadBackupRecordText(Bytes(bytes));
}

GraphFile::GraphText GraphFile::TryReadGraphText() const
{
    GraphText result;
    try {
        result.text = ReadGraphText();
        if (!result.text)
            result.why = "the backup record holds no graph text (\"Data\")";
    } catch (const std::exception& error) {
        result.why = error.what();
        result.unreadable = true;
    }
    return result;
}

} // namespace Dendrix
