// The payload of a device node: one device backup folder.
#pragma once

#include "catalogue/tree_item_data.h"

#include <filesystem>
#include <string>

namespace Dendrix
{

class DeviceDirectory : public TreeItemData
{
public:
    // Reads the folder's "Info.plist" for its "Display Name" (empty when the
    // key is absent). Throws FileException, PList::Exception,
    // PList::ListException or PList::XmlError; then no object exists.
    explicit DeviceDirectory(std::filesystem::path folder);

    const char16_t* GetKey() const override { return pathText.c_str(); }
    const char16_t* GetDisplayName() const override { return displayName.c_str(); }

    const std::filesystem::path& Path() const noexcept { return path; }

private:
    std::filesystem::path path;
    std::u16string pathText; // `path` as UTF-16, the item's key
    std::u16string displayName;
};

} // namespace Dendrix
