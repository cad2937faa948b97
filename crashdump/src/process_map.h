// The process's memory map as /proc/self/maps gives it, and the ELF modules
// found in it, parsed without allocating so that a signal handler can use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Dendrix::crashdump {

enum Permission : uint8_t { kRead = 1, kWrite = 2, kExecute = 4, kPrivate = 8 };

struct Mapping
{
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    uint32_t pathOffset; // into the maps text
    uint32_t pathLength; // 0 for an anonymous mapping
    uint8_t permissions;
};

struct Module
{
    uint64_t base;
    uint64_t end;
    uint32_t pathOffset;
    uint32_t pathLength;
    uint32_t buildIdSize;
    uint8_t buildId[64];
};

struct ProcessMap
{
    static constexpr size_t kMaxMappings = 8192;
    static constexpr size_t kMaxModules = 1024;

    const char *text; // the maps text the offsets refer to
    size_t textSize;
    Mapping mappings[kMaxMappings];
    size_t mappingCount;
    Module modules[kMaxModules];
    size_t moduleCount;

    // Parses text (which must stay alive) into mappings and finds the modules:
    // one per ELF file mapped from offset 0, with its GNU build id read from
    // our own memory. The module whose path is mainPath goes first.
    void Parse(const char *mapsText, size_t size, const char *mainPath);

    // The mapping holding address, or null.
    const Mapping *Find(uint64_t address) const;
    bool IsReadable(uint64_t address, uint64_t size) const;
    bool SamePath(const Mapping &mapping, const Module &module) const;

private:
    void FindModules();
    bool ReadBuildId(Module &module, const Mapping &first) const;
};

} // namespace Dendrix::crashdump
