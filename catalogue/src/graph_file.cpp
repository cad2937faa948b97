// GraphFile: which record document names the backed-up file, and whether
// that file is one of the companion app's graphs.
#include "catalogue/graph_file.h"

#include "catalogue/file_bytes.h"
#include "device_keys.h"
#include "graph_record.h"
#include "opened_file.h"
#include "plist/plist.h"
#include "record_folder.h"
#include "regular_file.h"

#include <fcntl.h>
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

// The backed-up path that an entry's records name: "<base>.mdinfo" when it
// can be read (then `hasMetadata`), else "<base>.mdbackup", whose failure
// throws. `read(suffix, bytes)` reads one record whole, as FileBytes does.
template <class Read>
std::u16string RecordPath(std::string_view base, bool& hasMetadata, Read read,
                          const std::string* folder = nullptr)
{
    // One buffer for every record of the thread, kept unless a large
    // ".mdbackup" made it grow.
    constexpr std::size_t kKept = std::size_t{1} << 20;
    thread_local std::vector<std::uint8_t> bytes;
    if (bytes.capacity() > kKept) {
        std::vector<std::uint8_t>().swap(bytes);
    }
    bytes.clear();
    // Most entries of some backups have no .mdinfo; asking without an
    // exception keeps the fallback cheap.
    if (!read(".mdinfo", bytes)) {
        hasMetadata = true;
        return detail::ReadInfoRecordPath(bytes);
    }
    bytes.clear();
    if (const auto failure = read(".mdbackup", bytes)) {
        const std::string path = (folder ? *folder + "/" : std::string()).append(base);
        throw FileException(*failure, WithSuffix(path, ".mdbackup"));
    }
    hasMetadata = false;
    return detail::ReadBackupRecordPath(bytes);
}

std::u16string NameOfGraph(std::u16string_view backedUpPath)
{
    std::optional<std::u16string> graphName = detail::GraphName(backedUpPath);
    if (!graphName) {
        throw GraphFileException();
    }
    return std::move(*graphName);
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
    std::string path;
    name = NameOfGraph(RecordPath(basePath, hasMetadata, [&](const char* suffix, auto& bytes) {
        path.assign(basePath).append(suffix);
        return detail::ReadFileAt(AT_FDCWD, path.c_str(), bytes);
    }));
}

GraphFile::GraphFile(detail::RecordFolder& records, std::string_view entry)
{
    std::string record;
    name = NameOfGraph(RecordPath(
        entry, hasMetadata,
        [&](const char* suffix, auto& bytes) {
            record.assign(entry).append(suffix);
            return records.Read(record, bytes);
        },
        &records.Folder()));
    // Only a graph keeps its path.
    folder = records.SharedFolder();
    basePath = entry;
}

GraphFile::GraphFile(std::string file, std::u16string_view backedUpPath)
    : basePath(std::move(file)), name(NameOfGraph(backedUpPath)), contentFile(true)
{}

GraphFile::GraphFile(std::string file, std::u16string_view backedUpPath,
                     std::shared_ptr<const detail::EncryptedContent> content)
    : basePath(std::move(file)), name(NameOfGraph(backedUpPath)), contentFile(true),
      encrypted(std::move(content))
{}

std::optional<std::string> GraphFile::ReadGraphText() const
{
    const std::string base = FullPath();
    if (encrypted) {
        // An empty file has no key and may have no content file at all.
        std::optional<FileBytes> bytes;
        if (encrypted->file.hasKey || encrypted->file.size != 0) {
            bytes.emplace(std::filesystem::path(base));
        }
        std::string text, why;
        const std::span<const std::uint8_t> cipher =
            bytes ? Bytes(*bytes) : std::span<const std::uint8_t>();
        if (!detail::DecryptContent(*encrypted, cipher, text, why)) {
            throw FileException(FileException::Kind::Decrypt, base, why);
        }
        return text;
    }
    if (opened) {
        return detail::ReadOpenedFile(base, kOpenedFileLimit);
    }
    if (contentFile || hasMetadata) {
        const FileBytes bytes(contentFile ? std::filesystem::path(base)
                                          : WithSuffix(base, ".mddata"));
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const FileBytes bytes(WithSuffix(base, ".mdbackup"));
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
