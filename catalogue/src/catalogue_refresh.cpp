// RefreshCatalogue: the device folders, their manifests and graph records,
// turned into the catalogue tree.
#include "catalogue/catalogue_refresh.h"

#include "backup_manifests.h"
#include "catalogue/file_bytes.h"
#include "device_keys.h"
#include "plist/plist.h"
#include "plist/text.h"
#include "posix_io.h"
#include "record_folder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Dendrix
{

const char CompanionBundleId[] = DENDRIX_COMPANION_BUNDLE_ID;

namespace
{
using Node = CatalogueTree::Node;

// The longest "Files" entry whose record names fit in a file name: each
// UTF-16 unit is at least one byte of the UTF-8 name, and ".mdinfo" and
// ".mddata", the shortest suffixes, take seven.
constexpr std::size_t kLongestEntry = NAME_MAX - 7;

// The selected graph, by its device folder and its name. The folder is kept
// as the native path rather than as the device's UTF-16 key, which is lossy
// for names that are not UTF-8 and so could match a different folder.
struct Remembered
{
    std::filesystem::path deviceFolder;
    std::u16string graphKey;
};

Remembered RememberSelection(const CatalogueTree& tree)
{
    const Node selected = tree.SelectedNode();
    const auto* graph = dynamic_cast<const GraphFile*>(tree.Payload(selected));
    const auto* device = dynamic_cast<const DeviceDirectory*>(tree.Payload(tree.Parent(selected)));
    if (graph == nullptr || device == nullptr) {
        return {};
    }
    return {device->Path(), graph->GetKey()};
}

// Every folder directly in `root` (a link to a folder counts), hidden ones
// included, sorted by name so that the tree's order does not depend on the
// file system's.
std::vector<std::string> DeviceFolderNames(const std::filesystem::path& root)
{
    std::vector<std::string> names = detail::SubfolderNames(root);
    std::sort(names.begin(), names.end());
    return names;
}

// One device's node and the graphs added under it, from whichever manifest
// the device's backup has.
class DeviceGraphs
{
public:
    DeviceGraphs(CatalogueTree& tree, const std::filesystem::path& folder,
                 std::unique_ptr<DeviceDirectory> directory, const std::u16string& reselect)
        : m_tree(tree), m_folder(folder), m_directory(std::move(directory)), m_reselect(reselect)
    {}

    const std::filesystem::path& Folder() const { return m_folder; }

    // Adds the device node, once; graphs can be added from then on.
    void AppendDevice(bool encrypted, bool unlocked = false, std::string problem = {})
    {
        if (m_directory) {
            m_directory->SetEncrypted(encrypted);
            m_directory->SetUnlocked(unlocked);
            m_directory->SetProblem(std::move(problem));
            m_device = m_tree.AppendDevice(std::move(m_directory));
        }
    }

    void SetProblem(std::string problem)
    {
        if (auto* device = dynamic_cast<DeviceDirectory*>(m_tree.Payload(m_device))) {
            device->SetProblem(std::move(problem));
        }
    }

    // A "Files" entry of "Manifest.plist": the record files of one
    // backed-up file. Kept until FlushRecords, a batch at a time, so that
    // whether the folder is listed can be decided on the entries in hand.
    void AddRecords(std::u16string_view entry)
    {
        // Its record files are the entry plus ".mdinfo" (".mddata",
        // ".mdbackup"); an entry too long for those to fit in a file name
        // names no record. Turned down before any other work: a manifest
        // can list one long string any number of times.
        if (entry.size() > kLongestEntry) {
            return;
        }
        // An entry names one file in the device folder. One holding "/"
        // (or NUL, which would cut the path short) would make the record
        // paths lead elsewhere, outside the backup included.
        if (entry.find_first_of(std::u16string_view(u"/\0", 2)) != std::u16string_view::npos) {
            return;
        }
        m_entries.push_back(PList::ToUtf8(entry));
        if (m_entries.size() == kBatch) {
            FlushRecords();
        }
    }

    // Reads the records of the entries kept so far, in manifest order. The
    // first few are opened one by one; whether listing the folder would have
    // spared more failed opens than the listing costs decides whether the
    // rest are read after listing it (detail::ListingPays).
    void FlushRecords()
    {
        if (m_entries.empty()) {
            return;
        }
        if (!m_records) {
            m_records = std::make_unique<detail::RecordFolder>(m_folder.native());
            if (detail::GetRecordListing() == detail::RecordListing::Always) {
                m_records->List();
            }
        }
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const bool checkpoint = m_probed == kProbed || (i == 0 && m_probed > kProbed);
            if (checkpoint && !m_records->Listed() &&
                detail::GetRecordListing() == detail::RecordListing::Measured &&
                detail::ListingPays(m_entries.size() - i, m_probed, m_records->Misses(),
                                    m_records->FolderBytes())) {
                m_records->List();
            }
            Guarded([&] { return std::make_unique<GraphFile>(*m_records, m_entries[i]); });
            m_probed += m_records->Listed() ? 0 : 1;
        }
        m_entries.clear();
    }

    // A file of a newer manifest, by its backed-up path and content file.
    void AddContentFile(std::string_view backedUpPath, std::string contentFile)
    {
        Guarded([&] {
            return std::make_unique<GraphFile>(std::move(contentFile),
                                               PList::FromUtf8(backedUpPath));
        });
    }

    // A file of an unlocked encrypted backup.
    void AddEncryptedFile(std::string_view backedUpPath, std::string contentFile,
                          std::shared_ptr<const detail::EncryptedContent> content)
    {
        Guarded([&] {
            return std::make_unique<GraphFile>(std::move(contentFile),
                                               PList::FromUtf8(backedUpPath), std::move(content));
        });
    }

private:
    // The node of the file that `make` reads, when it is a graph. No error
    // escapes: a ListException thrown into the manifest's binary read would
    // make it start over in the XML form.
    template <class Make>
    void Guarded(Make make)
    {
        try {
            Append(make());
        } catch (const GraphFileException&) {
        } catch (const FileException&) {
        } catch (const PList::XmlError&) {
        } catch (const PList::Exception&) {
        } catch (const PList::ListException&) {
        }
    }

    void Append(std::unique_ptr<GraphFile> graph)
    {
        const std::u16string_view name = graph->GetDisplayName();
        const Node node = m_tree.AppendGraph(m_device, std::move(graph));
        if (!m_reselect.empty() && name == m_reselect) {
            m_tree.Select(node);
        }
    }

    // Entries kept before their records are read, at most this many; the
    // records opened one by one before listing is considered.
    static constexpr std::size_t kBatch = 4096;
    static constexpr std::size_t kProbed = 32;

    CatalogueTree& m_tree;
    const std::filesystem::path& m_folder;
    std::vector<std::string> m_entries;
    std::unique_ptr<detail::RecordFolder> m_records;
    std::size_t m_probed = 0;
    std::unique_ptr<DeviceDirectory> m_directory; // until the node takes it
    Node m_device = Node::None;
    const std::u16string& m_reselect;
};

// The top of "Manifest.plist": whether the backup is encrypted, then, when
// it is not, the device node and the companion app's files in "Data".
template <class DataChild>
struct ManifestTop
{
    DeviceGraphs& device;
    DataChild* data;
    PList::Key encryptedKey{"IsEncrypted"}, dataKey{"Data"};

    template <PList::DictValue D>
    void Take(D& dict)
    {
        PList::Flag encrypted;
        dict.VisitValue(encryptedKey, encrypted);
        device.AppendDevice(encrypted.value, false,
                            encrypted.value ? "encrypted per-file records cannot be read" : "");
        if (!encrypted.value) {
            dict.VisitValue(dataKey, *data);
        }
    }
};

// The oldest layout: "Manifest.plist" names each file's record documents.
void ReadRecordManifest(DeviceGraphs& device)
{
    const FileBytes manifest(device.Folder() / "Manifest.plist");
    PList::Key applications{"Applications"}, bundle{CompanionBundleId}, files{"Files"};
    PList::TextSink sink{[&device](const std::u16string& entry) { device.AddRecords(entry); }};
    PList::Each each{&sink};
    PList::Field filesField{&files, &each};
    PList::Field bundleField{&bundle, &filesField};
    PList::Field applicationsField{&applications, &bundleField};
    PList::Embedded embedded{&applicationsField};
    ManifestTop<decltype(embedded)> top{device, &embedded};
    // The entries listed before a defect still get their graphs.
    try {
        PList::read(manifest.data(), manifest.size(), top);
    } catch (...) {
        device.FlushRecords();
        throw;
    }
    device.FlushRecords();
}

std::string CompanionDomain()
{
    return std::string("AppDomain-") + CompanionBundleId;
}

bool Exists(const std::filesystem::path& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// A graph of "Manifest.db" or "Manifest.mbdb" is a regular file of the
// companion app's domain; the path rule is GraphFile's.
void ReadDatabaseManifest(DeviceGraphs& device)
{
    detail::ReadManifestDb(device.Folder(), CompanionDomain(),
                           [&device](std::string_view path, std::string content) {
                               device.AddContentFile(path, std::move(content));
                           });
}

void ReadMbdbManifest(DeviceGraphs& device)
{
    const FileBytes manifest(device.Folder() / "Manifest.mbdb");
    const std::string domain = CompanionDomain();
    detail::ReadMbdb({manifest.data(), manifest.size()}, [&](const detail::MbdbRecord& record) {
        if (record.domain != domain || (record.mode & detail::kFileTypeMask) != detail::kRegularFile) {
            return;
        }
        device.AddContentFile(record.path, device.Folder().native() + "/" +
                                               detail::MbdbFileId(record.domain, record.path));
    });
}

// An encrypted backup of a newer layout: its graphs when the keyring holds
// the keys of its current keybag, else a locked node saying what, besides
// the password, stands in the way.
void AddEncryptedDevice(DeviceGraphs& device, const detail::EncryptionInfo& info, bool database,
                        const BackupKeyring* keyring)
{
    const std::string problem = detail::EncryptionProblem(info, database);
    std::shared_ptr<const detail::DeviceKeys> keys;
    if (problem.empty() && keyring != nullptr) {
        keys = keyring->Find(device.Folder(), info.keybag);
    }
    device.AppendDevice(true, keys != nullptr, problem);
    if (!keys) {
        return;
    }
    const auto add = [&device](std::string_view path, std::string content,
                               std::shared_ptr<const detail::EncryptedContent> encrypted) {
        device.AddEncryptedFile(path, std::move(content), std::move(encrypted));
    };
    std::string failure =
        database ? detail::ListEncryptedDb(device.Folder(), info, keys, CompanionDomain(), add)
                 : detail::ListEncryptedMbdb(device.Folder(), keys, CompanionDomain(), add);
    if (!failure.empty()) {
        device.SetProblem(std::move(failure));
    }
}

// One device folder: its node, then its graphs, from the newest manifest it
// has: "Manifest.db", else "Manifest.mbdb", else "Manifest.plist" with its
// record files. A folder whose Info.plist cannot be read or is malformed
// gets no node; once the node exists, a failure with the manifest keeps it
// with the graphs added so far. An encrypted backup gets its node and no
// graphs.
void AddDevice(CatalogueTree& tree, const std::filesystem::path& folder,
               const Remembered& remembered, const BackupKeyring* keyring)
{
    std::unique_ptr<DeviceDirectory> directory;
    try {
        directory = std::make_unique<DeviceDirectory>(folder);
    } catch (const FileException&) {
        return;
    } catch (const PList::XmlError&) {
        return;
    } catch (const PList::Exception&) {
        return;
    } catch (const PList::ListException&) {
        return;
    }
    static const std::u16string none;
    const std::u16string& reselect =
        folder.native() == remembered.deviceFolder.native() ? remembered.graphKey : none;
    DeviceGraphs device(tree, folder, std::move(directory), reselect);

    const bool database = Exists(folder / "Manifest.db");
    if (database || Exists(folder / "Manifest.mbdb")) {
        // A missing or malformed Manifest.plist says nothing: the newer
        // manifests stand without it.
        const std::optional<detail::EncryptionInfo> info = detail::ReadEncryptionInfo(folder);
        if (info && info->encrypted) {
            AddEncryptedDevice(device, *info, database, keyring);
            return;
        }
        device.AppendDevice(false);
        try {
            if (database) {
                ReadDatabaseManifest(device);
            } else {
                ReadMbdbManifest(device);
            }
        } catch (const FileException&) {
        }
        return;
    }
    try {
        ReadRecordManifest(device);
    } catch (const FileException&) {
    } catch (const PList::XmlError&) {
    } catch (const PList::Exception&) {
    } catch (const PList::ListException&) {
    }
    // Whatever stopped the manifest before its top, the device is listed.
    device.AppendDevice(false);
}

// How much lower than the refreshing thread the threads that help it run
// (a nice value added to their own).
constexpr int kHelperNiceness = 5;

// A helper takes processor time that would otherwise go unused, and yields
// it to the program's own threads: the first refresh runs while the window
// starts, and the toolkit's start and the first paint come first. A failure
// leaves the helper at its priority.
void LowerOwnPriority()
{
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0) {
        ::setpriority(PRIO_PROCESS, self, std::min(nice + kHelperNiceness, 19));
    }
}

// One device read on its own, into a model of its own, with every graph it
// selected (each just after adding it: a name listed twice is selected
// twice).
struct DevicePart
{
    DevicePart()
    {
        model.SetSelectionHandler([this](Node node) { selected.push_back(node); });
    }
    CatalogueModel model;
    std::vector<Node> selected;
    std::exception_ptr failure;
};

// Moves what a part read into the tree, selecting what it selected, as
// reading the device into the tree would have.
void MergeDevice(CatalogueTree& tree, DevicePart& part)
{
    CatalogueModel& model = part.model;
    for (Node d = model.FirstRoot(); d != Node::None; d = model.NextSibling(d)) {
        std::unique_ptr<TreeItemData> payload = model.TakePayload(d);
        const Node device = tree.AppendDevice(
            std::unique_ptr<DeviceDirectory>(static_cast<DeviceDirectory*>(payload.release())));
        for (Node g = model.FirstChild(d); g != Node::None; g = model.NextSibling(g)) {
            std::unique_ptr<TreeItemData> graph = model.TakePayload(g);
            const Node node = tree.AppendGraph(
                device, std::unique_ptr<GraphFile>(static_cast<GraphFile*>(graph.release())));
            if (std::find(part.selected.begin(), part.selected.end(), g) != part.selected.end()) {
                tree.Select(node);
            }
        }
    }
}

// The device folders, in order, one after the other when asked to be read
// in turn. Otherwise: a backup's devices are independent and
// reading one is mostly system calls and parsing, so several are read at
// once, one thread per core (the calling thread among them; the others at a
// lowered priority, see LowerOwnPriority), each into a
// part of its own; the parts then go into the tree in folder order, so the
// tree is the one that reading them in turn would give. An error that
// escapes a device ends the refresh after that device, as it would have.
void ReadDevices(CatalogueTree& tree, const std::filesystem::path& root,
                 const std::vector<std::string>& names, const Remembered& remembered,
                 const BackupKeyring* keyring, DeviceReading reading)
{
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    if (reading == DeviceReading::InTurn || names.size() < 2 || cores < 2) {
        for (const std::string& name : names) {
            AddDevice(tree, root / name, remembered, keyring);
        }
        return;
    }
    std::vector<std::unique_ptr<DevicePart>> parts;
    for (std::size_t i = 0; i < names.size(); ++i) {
        parts.push_back(std::make_unique<DevicePart>());
    }
    {
        std::atomic<std::size_t> next{0};
        auto read = [&] {
            for (std::size_t i = next++; i < names.size(); i = next++) {
                try {
                    AddDevice(parts[i]->model, root / names[i], remembered, keyring);
                } catch (...) {
                    parts[i]->failure = std::current_exception();
                }
            }
        };
        std::vector<std::thread> helpers;
        try {
            while (helpers.size() + 1 < std::min(cores, names.size())) {
                helpers.emplace_back([&read] {
                    LowerOwnPriority();
                    read();
                });
            }
        } catch (const std::system_error&) {
            // fewer helpers: the calling thread reads what is left
        }
        read();
        for (std::thread& helper : helpers) {
            helper.join();
        }
    }
    for (const std::unique_ptr<DevicePart>& part : parts) {
        MergeDevice(tree, *part);
        if (part->failure) {
            std::rethrow_exception(part->failure);
        }
    }
}

// The seven steps, with the root's resolution (step 4) supplied.
template <class ResolveRoot>
void Refresh(CatalogueTree& tree, ResolveRoot resolveRoot, const BackupKeyring* keyring,
             DeviceReading reading)
{
    // The selection is taken before anything else, so that it is forgotten
    // even when the refresh ends with an empty tree.
    const Remembered remembered = RememberSelection(tree);
    tree.RemoveAll();
    const std::optional<std::filesystem::path> root = resolveRoot();
    if (!root) {
        return;
    }
    // A root that is itself one device's backup (as when a user opens the
    // folder of one device) is read as a root holding just that device.
    if (Exists(*root / "Info.plist")) {
        AddDevice(tree, *root, remembered, keyring);
        return;
    }
    ReadDevices(tree, *root, DeviceFolderNames(*root), remembered, keyring, reading);
}
} // namespace

void RefreshCatalogue(CatalogueTree& tree, const BackupKeyring* keyring, DeviceReading reading)
{
    Refresh(
        tree, [] { return BackupRoot(); }, keyring, reading);
}

void RefreshCatalogue(CatalogueTree& tree, const std::filesystem::path& root,
                      const BackupKeyring* keyring, DeviceReading reading)
{
    Refresh(
        tree,
        [&root]() -> std::optional<std::filesystem::path> {
            // The full path of the search folder, worked out lexically.
            std::error_code error;
            std::filesystem::path full = std::filesystem::absolute(root, error);
            if (error) {
                return std::nullopt;
            }
            return full.lexically_normal();
        },
        keyring, reading);
}

} // namespace Dendrix
