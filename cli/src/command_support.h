// What the commands of dendrix-cli share: one-line errors, the backup root,
// and finding devices and graphs in the refreshed catalogue.
#pragma once

#include "catalogue/backup_keys.h"
#include "catalogue/backup_root.h"
#include "catalogue/catalogue_tree.h"
#include "catalogue/device_directory.h"
#include "catalogue/graph_file.h"
#include "cli/arguments.h"
#include "cli/commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Dendrix::Cli::detail
{

namespace fs = std::filesystem;
using Node = CatalogueTree::Node;

// Graphviz reports several lines; an error message here is one.
std::string OneLine(std::string text);
// "dendrix-cli: <message>" on standard error.
void Fail(Io io, const std::string& message);
std::string Quote(std::string_view text);
// The backup root of --root, which must be a folder, or BackupRoot().
std::optional<fs::path> ResolveRoot(const Arguments& arguments, Io io);
const DeviceDirectory* DeviceOf(const CatalogueModel& tree, Node node);
GraphFile* GraphOf(const CatalogueModel& tree, Node node);
// KEY is a folder path when it holds a "/", otherwise a folder name.
bool DeviceMatches(const DeviceDirectory& device, const std::string& key);
std::string NameOf(const TreeItemData& item);
// With --password-file, tries each password on each locked device of
// `root` (one line on standard error for each that none opens) and gives
// the keys of those it opened; without it, no keys. Nothing when the
// password file cannot be read (said).
std::optional<BackupKeyring> UnlockWithPasswords(const Arguments& arguments, Io io,
                                                 const fs::path& root);

// Refreshes `tree` over `root` with the keys UnlockWithPasswords gives.
// False when the password file cannot be read (said).
bool RefreshWithPasswords(const Arguments& arguments, Io io, CatalogueModel& tree,
                          const fs::path& root);

} // namespace Dendrix::Cli::detail
