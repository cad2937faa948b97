// libplist side of the benchmark: the manifest chain through libplist's tree.
#include "libplist_reader.h"

#include "manifest_fixture.h"

#include <cstdlib>
#include <memory>
#include <plist/plist.h>

namespace Bench
{
namespace
{
// Lets a unique_ptr release a libplist tree with plist_free, so each early return below still
// frees whatever was parsed.
struct PlistDeleter
{
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistOwner = std::unique_ptr<void, PlistDeleter>;

// Yields the value under `key` only when `dict` is a non-null dictionary and the value has the
// asked type, else null; nested calls therefore carry a missing or mistyped step through as null
// to the last one.
plist_t Lookup(plist_t dict, const char* key, plist_type type)
{
    plist_t value = dict != nullptr && plist_get_node_type(dict) == PLIST_DICT
                        ? plist_dict_get_item(dict, key)
                        : nullptr;
    return value != nullptr && plist_get_node_type(value) == type ? value : nullptr;
}
} // namespace

bool ReadLibplist(const std::vector<std::uint8_t>& bytes, NameConsumer consumer, void* context)
{
    plist_t outerRoot = nullptr;
    // If parsing leaves outerRoot null, Lookup returns null and the read ends as false.
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()), &outerRoot);
    const PlistOwner outer(outerRoot);
    plist_t data = Lookup(outerRoot, "Data", PLIST_DATA);
    if (data == nullptr) {
        return false;
    }
    // The pointer form spares libplist a copy that our reader does not make.
    std::uint64_t length = 0;
    // nestedBytes points into the outer tree's "Data" node, so `outer` must stay alive until the
    // nested parse below has finished.
    const char* nestedBytes = plist_get_data_ptr(data, &length);
    plist_t nestedRoot = nullptr;
    // The 64-bit length is narrowed to the 32 bits plist_from_memory takes.
    plist_from_memory(nestedBytes, static_cast<std::uint32_t>(length), &nestedRoot);
    const PlistOwner nested(nestedRoot);
    plist_t files = Lookup(
        Lookup(Lookup(nestedRoot, "Applications", PLIST_DICT), kCompanionBundleId, PLIST_DICT),
        "Files", PLIST_ARRAY);
    if (files == nullptr) {
        return false;
    }
    const std::uint32_t count = plist_array_get_size(files);
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(files, i);
        // A non-string element fails the whole read, though the consumer has already received the
        // names before it.
        if (plist_get_node_type(item) != PLIST_STRING) {
            return false;
        }
        char* name = nullptr;
        plist_get_string_val(item, &name);
        consumer(context, name);
        // The string is a heap copy, freed once the consumer returns, which is why a name is valid
        // for the call only.
        std::free(name);
    }
    return true;
}

} // namespace Bench
