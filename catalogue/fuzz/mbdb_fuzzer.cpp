// Feeds arbitrary bytes to the "Manifest.mbdb" reader: every record it hands
// over must lie inside the input, and a clean read must have consumed it all.
#include "backup_manifests.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* begin = reinterpret_cast<const char*>(data);
    const auto inside = [&](std::string_view text) {
        return text.empty() || (text.data() >= begin && text.data() + text.size() <= begin + size);
    };
    std::size_t records = 0;
    const bool clean =
        Dendrix::detail::ReadMbdb({data, size}, [&](const Dendrix::detail::MbdbRecord& record) {
            if (!inside(record.domain) || !inside(record.path)) {
                std::abort();
            }
            // What the catalogue does with a graph's record.
            if ((record.mode & Dendrix::detail::kFileTypeMask) == Dendrix::detail::kRegularFile &&
                Dendrix::detail::MbdbFileId(record.domain, record.path).size() != 40) {
                std::abort();
            }
            ++records;
        });
    // After the 6-byte header, the smallest record takes 50 bytes: five
    // empty strings (2 each) and 40 bytes of fixed fields.
    if (clean && 6 + records * 50 > size) {
        std::abort();
    }
    return 0;
}
