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

    // Whether the backup is encrypted ("IsEncrypted" in its manifest). Its
    // graphs are listed only once it is unlocked with its password (see
    // BackupKeyring). Set by the refresh before the device is added to the
    // tree.
    bool IsEncrypted() const noexcept { return encrypted; }
    void SetEncrypted(bool value) noexcept { encrypted = value; }
    // An encrypted backup whose keys the refresh had: its graphs are listed.
    bool IsUnlocked() const noexcept { return encrypted && unlocked; }
    bool IsLocked() const noexcept { return encrypted && !unlocked; }
    void SetUnlocked(bool value) noexcept { unlocked = value; }
    // Why an encrypted backup cannot be read even with its password (a
    // damaged keybag, a kind of encryption not read here), or why an
    // unlocked one lists no graphs; empty when there is nothing to say.
    const std::string& Problem() const noexcept { return problem; }
    void SetProblem(std::string text) { problem = std::move(text); }

private:
    std::filesystem::path path;
    std::u16string pathText; // `path` as UTF-16, the item's key
    std::u16string displayName;
    bool encrypted = false;
    bool unlocked = false;
    std::string problem;
};

} // namespace Dendrix
