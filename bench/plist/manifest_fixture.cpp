// Writes benchmark manifests with libplist: a top dictionary whose "Data"
// holds a nested list with "Applications", one dictionary per bundle id,
// each with an "AppInfo" to pass over and a "Files" array of 40-hex names.
#include "manifest_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <plist/plist.h>
#include <stdexcept>

namespace Bench
{
namespace
{
// Owns a libplist node for the scope and frees it with plist_free on exit, including when
// Serialise throws.
struct NodeDeleter
{
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// A deterministic 40-hex-digit name, shaped like a backup's SHA-1 file names.
std::string HexName(std::uint64_t seed)
{
    std::string name;
    // Each part adds 16 hex digits, so the loop stops after three parts with 48 digits, cut to 40
    // below.
    for (int part = 0; name.size() < 40; ++part) {
        // splitmix64
        std::uint64_t z = seed * 3 + static_cast<std::uint64_t>(part) + 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        char digits[17];
        // Zero padding keeps every part exactly 16 digits, even when z has leading zero nibbles.
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(z));
        name += digits;
    }
    name.resize(40);
    return name;
}

// The companion slot gets the fixed id; any other index gets a two-digit minimum, e.g. 7 gives
// "com.example.app07", 12 "com.example.app12", 123 "com.example.app123".
std::string BundleId(std::size_t index, std::size_t companionIndex)
{
    if (index == companionIndex) {
        return kCompanionBundleId;
    }
    const std::string number = std::to_string(index);
    return "com.example.app" + std::string(number.size() < 2 ? 1 : 0, '0') + number;
}

// A small dictionary of strings and a bool that sits before "Files", so a reader has to step over
// it.
plist_t AppInfo(const std::string& bundleId)
{
    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "CFBundleIdentifier", plist_new_string(bundleId.c_str()));
    plist_dict_set_item(info, "CFBundleVersion", plist_new_string("1.4.0"));
    plist_dict_set_item(info, "Path",
                        plist_new_string(("/var/mobile/Applications/" + bundleId).c_str()));
    plist_dict_set_item(info, "IsDemotedApp", plist_new_bool(0));
    return info;
}

// Writes the tree in the chosen form and copies it into a vector, freeing libplist's buffer with
// the free function that matches the writer; throws when no buffer comes back.
std::vector<std::uint8_t> Serialise(plist_t root, Form form)
{
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (form == Form::Binary) {
        plist_to_bin(root, &bytes, &length);
    } else {
        plist_to_xml(root, &bytes, &length);
    }
    if (bytes == nullptr) {
        throw std::runtime_error("libplist wrote nothing");
    }
    // The copy is taken before the buffer is freed below.
    std::vector<std::uint8_t> out(bytes, bytes + length);
    if (form == Form::Binary) {
        plist_to_bin_free(bytes);
    } else {
        plist_to_xml_free(bytes);
    }
    return out;
}
} // namespace

Manifest MakeManifest(const ManifestShape& shape, Form form)
{
    Manifest manifest;
    // Integer division puts the companion in the middle: 20 bundles give index 10; with 0 bundles
    // no companion is written and both readers fail to find "Files".
    const std::size_t companionIndex = shape.bundles / 2;

    const Node nested(plist_new_dict());
    plist_dict_set_item(nested.get(), "Version", plist_new_string("6.2"));
    plist_dict_set_item(nested.get(), "Date", plist_new_date(300000000, 0));
    plist_t applications = plist_new_dict();
    for (std::size_t b = 0; b < shape.bundles; ++b) {
        const std::string bundleId = BundleId(b, companionIndex);
        plist_t app = plist_new_dict();
        plist_dict_set_item(app, "AppInfo", AppInfo(bundleId));
        plist_t files = plist_new_array();
        for (std::size_t i = 0; i < shape.namesPerBundle; ++i) {
            // Seeds b * 1000003 + i stay distinct across bundles while namesPerBundle is below
            // 1000003.
            const std::string name = HexName(b * 1000003 + i);
            plist_array_append_item(files, plist_new_string(name.c_str()));
            // Only the companion's names are kept, in append order, as the expected result for
            // both readers.
            if (b == companionIndex) {
                manifest.companionNames.push_back(name);
            }
        }
        plist_dict_set_item(app, "Files", files);
        plist_dict_set_item(app, "Container", plist_new_string("Documents"));
        plist_dict_set_item(applications, bundleId.c_str(), app);
    }
    plist_dict_set_item(nested.get(), "Applications", applications);
    plist_dict_set_item(nested.get(), "SystemDomainsVersion", plist_new_string("20.0"));
    // The nested list is written in the same form as the outer one, so each Form covers both
    // layers.
    const std::vector<std::uint8_t> data = Serialise(nested.get(), form);

    const Node outer(plist_new_dict());
    const char signature[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    plist_dict_set_item(outer.get(), "AuthSignature", plist_new_data(signature, sizeof signature));
    plist_dict_set_item(outer.get(), "AuthVersion", plist_new_string("2.0"));
    // The nested bytes go in as a data node, which readers must parse a second time.
    plist_dict_set_item(outer.get(), "Data",
                        plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
    plist_dict_set_item(outer.get(), "IsEncrypted", plist_new_bool(0));
    manifest.bytes = Serialise(outer.get(), form);
    return manifest;
}

} // namespace Bench
