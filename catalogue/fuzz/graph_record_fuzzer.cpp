// Feeds arbitrary bytes to the decoding of a graph's record document, as the
// catalogue does with the bytes of a ".mdinfo" or ".mdbackup" file. The first
// byte picks the kind (even: ".mdinfo", odd: ".mdbackup"); the rest is the
// document. A graph name must give back the path it came from, and the text
// of a ".mdbackup" must stop before any zero byte and can never be longer
// than the document that holds it.
#include "graph_record.h"
#include "plist/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

namespace
{
void CheckGraphName(const std::u16string& path)
{
    const std::optional<std::u16string> name = Dendrix::detail::GraphName(path);
    if (name && u"Documents/Graphs/" + *name + u".gv" != path) {
        std::abort();
    }
}

void ReadRecord(bool info, std::span<const std::uint8_t> document)
{
    if (info) {
        CheckGraphName(Dendrix::detail::ReadInfoRecordPath(document));
        return;
    }
    CheckGraphName(Dendrix::detail::ReadBackupRecordPath(document));
    const std::optional<std::string> text = Dendrix::detail::ReadBackupRecordText(document);
    if (text && (text->find('\0') != std::string::npos || text->size() > document.size())) {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // What the catalogue catches around a record; anything else escapes and
    // is a finding.
    try {
        ReadRecord(data[0] % 2 == 0, {data + 1, size - 1});
    } catch (const PList::Exception&) {
    } catch (const PList::ListException&) {
    } catch (const PList::XmlError&) {
    }
    return 0;
}
