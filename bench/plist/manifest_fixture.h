// In-memory Manifest.plist documents for the reader benchmark, written by
// libplist so that the bytes come from an independent writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Bench
{

// The bundle id whose file list the benchmark reads.
inline constexpr const char* kCompanionBundleId = "org.example.arborist";

// How many applications the nested list names and how many files each has.
struct ManifestShape
{
    std::size_t bundles;
    std::size_t namesPerBundle;
};

enum class Form { Binary, Xml };

// The same manifest in one form: outer list and nested list both in `form`.
struct Manifest
{
    std::vector<std::uint8_t> bytes;
    // The companion's file names in document order, as written.
    std::vector<std::string> companionNames;
};

// Builds the manifest with libplist. The companion application sits in the
// middle of the applications so that lookups pass over the others.
Manifest MakeManifest(const ManifestShape& shape, Form form);

} // namespace Bench
