// Building the catalogue tree from the device backup folders.
#pragma once

#include "catalogue/backup_keys.h"
#include "catalogue/backup_root.h"
#include "catalogue/catalogue_tree.h"

#include <filesystem>

namespace Dendrix
{

// The companion application's bundle identifier, the manifest key under
// "Applications" that lists its files. Set when building.
extern const char CompanionBundleId[];

// Throws the whole tree away and builds it again from the device folders of
// BackupRoot(): one device node per folder whose "Info.plist" can be read,
// and under it one graph node per file of the companion application that
// its newest manifest ("Manifest.db", "Manifest.mbdb", else "Manifest.plist"
// with per-file records) lists and that is a graph; none for an encrypted
// backup unless `keyring` holds the keys of its current keybag. A root that holds "Info.plist" itself is read as one device. A graph that was selected
// is selected again when the same device folder lists a graph of that name.
// Unreadable or malformed files leave their item out; nothing is reported.
void RefreshCatalogue(CatalogueTree& tree, const BackupKeyring* keyring = nullptr);

// The same with the device folders of `root` (made absolute, not created).
void RefreshCatalogue(CatalogueTree& tree, const std::filesystem::path& root,
                      const BackupKeyring* keyring = nullptr);

} // namespace Dendrix
