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

    // Whether the backup is encrypted ("IsEncrypted" in its manifest): its
    // files cannot be read, so no graphs are listed for it. Set by the
    // refresh before the device is added to the tree.
    bool IsEncrypted() const noexcept { return encrypted; }
    void SetEncrypted(bool value) noexcept { encrypted = value; }

private:
    std::filesystem::path path;
    std::u16string pathText; // `path` as UTF-16, the item's key
    std::u16string displayName;
    bool encrypted = false;
};

} // namespace Dendrix
