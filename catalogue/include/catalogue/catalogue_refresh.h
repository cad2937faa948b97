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
// backup unless `keyring` holds the keys of its current keybag. A root that holds "Info.plist"
// itself is read as one device. A graph that was selected is selected again when the same device
// folder lists a graph of that name. Unreadable or malformed files leave their item out; nothing is
// reported.
//
// The devices are read one after the other, each graph given to the tree as
// it is read, or side by side: one thread per core, each device into a
// model of its own, moved into the tree in folder order once all are read
// (the same tree and selection, sooner where cores are free, but every
// graph held until the end).
enum class DeviceReading { InTurn, SideBySide };
void RefreshCatalogue(CatalogueTree& tree, const BackupKeyring* keyring = nullptr,
                      DeviceReading reading = DeviceReading::InTurn);

// The same with the device folders of `root` (made absolute, not created).
void RefreshCatalogue(CatalogueTree& tree, const std::filesystem::path& root,
                      const BackupKeyring* keyring = nullptr,
                      DeviceReading reading = DeviceReading::InTurn);

} // namespace Dendrix
