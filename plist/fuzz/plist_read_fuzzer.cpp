// Feeds arbitrary bytes through the reading chains the catalogue uses.
#include "plist/plist.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
template <class Top>
void TryRead(const std::uint8_t* data, std::size_t size, Top& top)
{
    try {
        PList::read(data, size, top);
    } catch (const PList::Exception&) {
    } catch (const PList::ListException&) {
    } catch (const PList::XmlError&) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The manifest chain: nested list, three dictionary steps, an array.
    PList::Key dataKey{"Data"}, applications{"Applications"}, bundle{"org.example.arborist"},
        files{"Files"};
    std::size_t total = 0;
    PList::TextSink sink{[&total](const std::u16string& s) { total += s.size(); }};
    PList::Each each{&sink};
    PList::Field filesField{&files, &each};
    PList::Field bundleField{&bundle, &filesField};
    PList::Field appsField{&applications, &bundleField};
    PList::Embedded embedded{&appsField};
    PList::Field manifest{&dataKey, &embedded};
    TryRead(data, size, manifest);

    // The .mdinfo chain, then a plain string and the blob of a .mdbackup.
    PList::Key metadata{"Metadata"}, path{"Path"};
    PList::Text text;
    PList::Field pathField{&path, &text};
    PList::Embedded nested{&pathField};
    PList::Field info{&metadata, &nested};
    TryRead(data, size, info);
    TryRead(data, size, pathField);

    PList::Key blobKey{"Data"};
    PList::Blob blob{[&total](std::span<const std::uint8_t> b) { total += b.size(); }};
    PList::Field blobField{&blobKey, &blob};
    TryRead(data, size, blobField);
    return 0;
}
