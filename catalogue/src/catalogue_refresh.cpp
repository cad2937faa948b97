// RefreshCatalogue: the device folders, their manifests and graph records,
// turned into the catalogue tree.
#include "catalogue/catalogue_refresh.h"

#include "catalogue/file_bytes.h"
#include "plist/plist.h"
#include "plist/text.h"
#include "posix_io.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace Dendrix
{

const char CompanionBundleId[] = DENDRIX_COMPANION_BUNDLE_ID;

namespace
{
using Node = CatalogueTree::Node;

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

// The manifest's consumer: one call per entry of the companion app's files.
class AddGraphNode
{
public:
    AddGraphNode(CatalogueTree& tree, const std::filesystem::path& folder, Node device,
                 const std::u16string& reselect)
        : m_tree(tree), m_folder(folder), m_device(device), m_reselect(reselect)
    {}

    void operator()(std::u16string entry) const
    {
        // A property-list error must not escape either: a ListException
        // thrown into the manifest's binary read would make it start over in
        // the XML form.
        try {
            Add(entry);
        } catch (const GraphFileException&) {
        } catch (const FileException&) {
        } catch (const PList::XmlError&) {
        } catch (const PList::Exception&) {
        } catch (const PList::ListException&) {
        }
    }

private:
    void Add(std::u16string_view entry) const
    {
        // An entry names one file in the device folder. One holding "/"
        // (or NUL, which would cut the path short) would make the record
        // paths lead elsewhere, outside the backup included.
        if (entry.find_first_of(std::u16string_view(u"/\0", 2)) != std::u16string_view::npos) {
            return;
        }
        std::filesystem::path base = m_folder;
        base += "/";
        base += PList::ToUtf8(entry);
        auto graph = std::make_unique<GraphFile>(std::move(base));
        const std::u16string_view name = graph->GetDisplayName();
        const Node node = m_tree.AppendGraph(m_device, std::move(graph));
        if (!m_reselect.empty() && name == m_reselect) {
            m_tree.Select(node);
        }
    }

    CatalogueTree& m_tree;
    const std::filesystem::path& m_folder;
    Node m_device;
    const std::u16string& m_reselect;
};

void ReadManifest(CatalogueTree& tree, const std::filesystem::path& folder, Node device,
                  const std::u16string& reselect)
{
    const FileBytes manifest(folder / "Manifest.plist");
    PList::Key dataKey{"Data"}, applications{"Applications"}, bundle{CompanionBundleId},
        files{"Files"};
    PList::TextSink sink{AddGraphNode(tree, folder, device, reselect)};
    PList::Each each{&sink};
    PList::Field filesField{&files, &each};
    PList::Field bundleField{&bundle, &filesField};
    PList::Field applicationsField{&applications, &bundleField};
    PList::Embedded embedded{&applicationsField};
    PList::Field top{&dataKey, &embedded};
    PList::read(manifest.data(), manifest.size(), top);
}

// One device folder: its node, then its graphs. A folder whose Info.plist
// cannot be read or is malformed gets no node; once the node exists, a
// failure with the manifest keeps it with the graphs added so far.
void AddDevice(CatalogueTree& tree, const std::filesystem::path& folder,
               const Remembered& remembered)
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
    const Node device = tree.AppendDevice(std::move(directory));
    static const std::u16string none;
    const std::u16string& reselect =
        folder.native() == remembered.deviceFolder.native() ? remembered.graphKey : none;
    try {
        ReadManifest(tree, folder, device, reselect);
    } catch (const FileException&) {
    } catch (const PList::XmlError&) {
    } catch (const PList::Exception&) {
    } catch (const PList::ListException&) {
    }
}

// The seven steps, with the root's resolution (step 4) supplied.
template <class ResolveRoot>
void Refresh(CatalogueTree& tree, ResolveRoot resolveRoot)
{
    // The selection is taken before anything else, so that it is forgotten
    // even when the refresh ends with an empty tree.
    const Remembered remembered = RememberSelection(tree);
    tree.RemoveAll();
    const std::optional<std::filesystem::path> root = resolveRoot();
    if (!root) {
        return;
    }
    for (const std::string& name : DeviceFolderNames(*root)) {
        AddDevice(tree, *root / name, remembered);
    }
}
} // namespace

void RefreshCatalogue(CatalogueTree& tree)
{
    Refresh(tree, [] { return BackupRoot(); });
}

void RefreshCatalogue(CatalogueTree& tree, const std::filesystem::path& root)
{
    Refresh(tree, [&root]() -> std::optional<std::filesystem::path> {
        // The full path of the search folder, worked out lexically.
        std::error_code error;
        std::filesystem::path full = std::filesystem::absolute(root, error);
        if (error) {
            return std::nullopt;
        }
        return full.lexically_normal();
    });
}

} // namespace Dendrix
