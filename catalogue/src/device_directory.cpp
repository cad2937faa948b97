// DeviceDirectory: a device backup folder and its display name.
#include "catalogue/device_directory.h"

#include "catalogue/file_bytes.h"
#include "plist/plist.h"
#include "plist/text.h"

#include <utility>

namespace Dendrix
{

DeviceDirectory::DeviceDirectory(std::filesystem::path folder) : path(std::move(folder))
{
    // Lossy for names that are not UTF-8, rather than throwing mid-refresh.
    pathText = PList::FromUtf8(path.native());
    const FileBytes info(path / "Info.plist");
    PList::Key key{"Display Name"};
    PList::Text text;
    PList::Field top{&key, &text};
    PList::read(info.data(), info.size(), top);
    displayName = std::move(text.text);
}

} // namespace Dendrix
