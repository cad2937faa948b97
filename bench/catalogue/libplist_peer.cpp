// LibplistPeer: the same walk through libplist, values taken in place.
#include "libplist_peer.h"

#include "bench_files.h"

#include <memory>
#include <plist/plist.h>
#include <string_view>

namespace LibplistPeer
{
namespace
{
using BenchFiles::ReadAll;
using BenchFiles::SortedFolders;
namespace fs = std::filesystem;

// Lets std::unique_ptr release a parsed tree with plist_free.
struct PlistOwner
{
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistOwner>;

Plist Parse(const char* bytes, std::size_t size)
{
    plist_t p = nullptr;
    // If parsing fails, p stays null and the returned owner tests false; the callers use this as
    // their "no list" check.
    plist_from_memory(bytes, static_cast<uint32_t>(size), &p);
    return Plist(p);
}

// The view points into the node's own storage, so it is valid only while the owning Plist lives.
// An empty view means a null dict, a missing key or a non-string value.
std::string_view StringAt(plist_t dict, const char* key)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING) {
        return {};
    }
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return {text, static_cast<std::size_t>(length)};
}

std::string_view DataAt(plist_t dict, const char* key)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_DATA) {
        return {};
    }
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    return {bytes, static_cast<std::size_t>(length)};
}

bool GraphName(std::string_view path, std::string& name)
{
    // rfind takes the last of each character, so "Documents/Graphs/a.b.gv" gives "a.b".
    // "Documents/Graphs/sub/x.gv" fails because everything before the last slash must equal the
    // folder exactly.
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (slash == path.npos || dot == path.npos || slash > dot ||
        path.substr(0, slash) != "Documents/Graphs" || path.substr(dot) != ".gv") {
        return false;
    }
    // For "Documents/Graphs/G7.gv", slash is 16 and dot is 19, so the name is the 2 characters
    // "G7".
    name.assign(path.substr(slash + 1, dot - slash - 1));
    return true;
}

} // namespace

std::size_t Refresh(const fs::path& root)
{
    std::size_t nodes = 0;
    for (const std::string& folder : SortedFolders(root)) {
        const std::string device = (root / folder).string();
        const auto info = ReadAll((device + "/Info.plist").c_str());
        const Plist infoList = Parse(info.data(), info.size());
        // An unreadable or unparseable Info.plist drops the whole device, so it adds no node.
        if (!infoList) {
            continue;
        }
        const std::string displayName(StringAt(infoList.get(), "Display Name"));
        // The device counts once its Info.plist parses, even if its manifest then yields no
        // graphs.
        ++nodes;
        const auto manifestBytes = ReadAll((device + "/Manifest.plist").c_str());
        const Plist manifest = Parse(manifestBytes.data(), manifestBytes.size());
        // The manifest's "Data" holds a second plist as raw bytes. Its view points into
        // `manifest`, which stays alive while those bytes are parsed.
        const std::string_view nested = DataAt(manifest.get(), "Data");
        const Plist data = Parse(nested.data(), nested.size());
        plist_t apps = data ? plist_dict_get_item(data.get(), "Applications") : nullptr;
        plist_t app = apps ? plist_dict_get_item(apps, DENDRIX_COMPANION_BUNDLE_ID) : nullptr;
        plist_t files = app ? plist_dict_get_item(app, "Files") : nullptr;
        if (!files || plist_get_node_type(files) != PLIST_ARRAY) {
            continue;
        }
        const uint32_t count = plist_array_get_size(files);
        for (uint32_t i = 0; i < count; ++i) {
            plist_t entry = plist_array_get_item(files, i);
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(entry, &length);
            const std::string base = device + "/" + std::string(text, length);
            std::string path;
            auto record = ReadAll((base + ".mdinfo").c_str());
            // An empty read, whether the .mdinfo is missing or empty, falls back to the .mdbackup
            // record.
            if (!record.empty()) {
                const Plist list = Parse(record.data(), record.size());
                const std::string_view metadata = DataAt(list.get(), "Metadata");
                const Plist inner = Parse(metadata.data(), metadata.size());
                // The path inside the nested Metadata plist wins, and the record's top-level
                // "Path" is used only when that one is empty. Assigning copies the text out before
                // `inner` and `list` are freed.
                path = StringAt(inner.get(), "Path");
                if (path.empty()) {
                    path = StringAt(list.get(), "Path");
                }
            } else {
                record = ReadAll((base + ".mdbackup").c_str());
                const Plist list = Parse(record.data(), record.size());
                path = StringAt(list.get(), "Path");
            }
            std::string name;
            // Entries whose path is not a graph add nothing.
            nodes += GraphName(path, name) ? 1 : 0;
        }
    }
    return nodes;
}

// The files a refresh reads, in its order: found once with the peer's walk.
std::vector<std::string> FilesRead(const fs::path& root)
{
    std::vector<std::string> paths;
    for (const std::string& folder : SortedFolders(root)) {
        const std::string device = (root / folder).string();
        paths.push_back(device + "/Info.plist");
        paths.push_back(device + "/Manifest.plist");
        // Only the manifest is read here; Info.plist is listed without being opened.
        const auto bytes = ReadAll(paths.back().c_str());
        const Plist manifest = Parse(bytes.data(), bytes.size());
        const std::string_view nested = DataAt(manifest.get(), "Data");
        const Plist data = Parse(nested.data(), nested.size());
        plist_t apps = data ? plist_dict_get_item(data.get(), "Applications") : nullptr;
        plist_t app = apps ? plist_dict_get_item(apps, DENDRIX_COMPANION_BUNDLE_ID) : nullptr;
        plist_t files = app ? plist_dict_get_item(app, "Files") : nullptr;
        for (uint32_t i = 0; files && i < plist_array_get_size(files); ++i) {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(plist_array_get_item(files, i), &length);
            const std::string base = device + "/" + std::string(text, length);
            // The .mdinfo is chosen whenever it exists, since the refresh tries it first.
            paths.push_back(fs::exists(base + ".mdinfo") ? base + ".mdinfo" : base + ".mdbackup");
        }
    }
    return paths;
}

} // namespace LibplistPeer
