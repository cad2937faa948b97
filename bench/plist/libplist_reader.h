// The manifest file list read through libplist, the peer of our reader. Kept
// in its own library because libplist's header shares the name "plist/plist.h"
// with ours.
#pragma once

#include <cstdint>
#include <vector>

namespace Bench
{

// Receives each name; `name` is valid for the call only.
using NameConsumer = void (*)(void* context, const char* name);

// Parses the whole manifest with plist_from_memory, takes "Data", parses the
// nested list, looks up "Applications", the companion's bundle id and
// "Files", and hands every string of the array to `consumer`. False when a
// step is missing or an element is not a string.
bool ReadLibplist(const std::vector<std::uint8_t>& bytes, NameConsumer consumer, void* context);

} // namespace Bench
