// The peer: the catalogue's walk done with libplist, in a translation unit
// of its own because libplist's <plist/plist.h> has the name of ours.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace LibplistPeer
{

// Lists devices and graphs as the refresh does; returns the number of
// device and graph nodes it would make.
std::size_t Refresh(const std::filesystem::path& root);

// The files a refresh reads, in its order.
std::vector<std::string> FilesRead(const std::filesystem::path& root);

} // namespace LibplistPeer
