// The record documents of one device folder of the oldest backup layout,
// read relative to the folder, and, once the folder has been listed, opened
// only when the listing holds them.
#pragma once

#include "catalogue/file_bytes.h"
#include "posix_io.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Dendrix::detail
{

class RecordFolder
{
public:
    // Opens the folder (`folder` without a trailing "/"); when it cannot be
    // opened, records are opened by their full paths and it cannot be listed.
    explicit RecordFolder(std::string folder);
    RecordFolder(const RecordFolder&) = delete;
    RecordFolder& operator=(const RecordFolder&) = delete;

    const std::string& Folder() const noexcept { return m_folder; }
    // The folder followed by "/", one copy for every graph read from it.
    const std::shared_ptr<const std::string>& SharedFolder();

    // Reads the names in the folder (getdents, one pass). From then on a
    // record whose name the listing lacks is missing (Kind::Open) without
    // asking the file system; one it holds is opened and read, whatever
    // type the listing gave it (which may be DT_UNKNOWN), since the open and
    // the read decide that as for any file. A file removed after the
    // listing fails to open; one added after it is not seen. False, with
    // nothing changed, when the folder cannot be listed.
    bool List();
    bool Listed() const noexcept { return m_listed; }

    // Appends the whole of the record `name` (a file name in the folder) to
    // `bytes` with FileBytes' rules; the failure's kind otherwise.
    std::optional<FileException::Kind> Read(std::string_view name,
                                            std::vector<std::uint8_t>& bytes);

    // Opens that failed because nothing has that name, since the folder
    // was made: what listing the folder would have saved.
    std::size_t Misses() const noexcept { return m_misses; }

    // The folder's size as it reports it, 0 when unknown; a listing's cost
    // grows with it.
    std::uint64_t FolderBytes() const;

private:
    std::string m_folder;
    std::shared_ptr<const std::string> m_shared; // m_folder + "/", once asked for
    Descriptor m_fd;
    bool m_listed = false;
    std::size_t m_misses = 0;
    std::string m_names; // every listed name, each followed by a NUL
    std::unordered_set<std::string_view> m_index; // views into m_names
    std::string m_path; // scratch for opening by full path
};

// Whether a device's records are read after listing its folder. Measured:
// the listing decides from the misses among the first records read (a
// listing costs a small part of a failed open per entry of the folder).
// Always and Never are for tests, which compare the paths.
enum class RecordListing { Measured, Always, Never };
void SetRecordListing(RecordListing listing);
RecordListing GetRecordListing();

// The rule of Measured: after `probed` records of `entries`, `misses` of
// them missing, whether listing a folder of `folderBytes` bytes costs less
// than the misses still to come.
bool ListingPays(std::size_t entries, std::size_t probed, std::size_t misses,
                 std::uint64_t folderBytes);

} // namespace Dendrix::detail
