// /proc/self/maps parsing and ELF build-id lookup in our own memory. Runs in
// a signal handler: no allocation, no library calls beyond memcmp/memcpy.
#include "process_map.h"

#include <cstring>
#include <elf.h>

namespace Dendrix::crashdump
{
namespace
{

// Accumulates hex digits of either case and leaves p at the first non-digit; for "7f3a-" the value
// is 0x7f3a and p is left at '-'. Returns false when no digit was read.
bool ParseHex(const char*& p, const char* end, uint64_t& value)
{
    value = 0;
    const char* begin = p;
    for (; p < end; ++p) {
        char c = *p;
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            break;
        value = value << 4 | digit;
    }
    return p != begin;
}

// Moves past one space-separated field and the spaces after it.
void SkipField(const char*& p, const char* end)
{
    while (p < end && *p != ' ')
        ++p;
    while (p < end && *p == ' ')
        ++p;
}

// One line: "start-end perms offset dev inode   path".
bool ParseLine(const char* line, const char* end, const char* base, Mapping& m)
{
    const char* p = line;
    // Requires "start-end " followed by at least five characters (four permission letters and a
    // space), and rejects empty or inverted ranges.
    if (!ParseHex(p, end, m.start) || p >= end || *p++ != '-' || !ParseHex(p, end, m.end) ||
        p >= end || *p++ != ' ' || end - p < 5 || m.end <= m.start)
        return false;
    m.permissions = uint8_t((p[0] == 'r' ? kRead : 0) | (p[1] == 'w' ? kWrite : 0) |
                            (p[2] == 'x' ? kExecute : 0) | (p[3] == 'p' ? kPrivate : 0));
    p += 4;
    while (p < end && *p == ' ')
        ++p;
    if (!ParseHex(p, end, m.offset))
        return false;
    while (p < end && *p == ' ')
        ++p;
    SkipField(p, end); // device
    SkipField(p, end); // inode
    // The path is kept as an offset into the whole maps text, not copied; anonymous mappings get
    // length 0.
    m.pathOffset = uint32_t(p - base);
    m.pathLength = uint32_t(end - p);
    return true;
}

} // namespace

void ProcessMap::Parse(const char* mapsText, size_t size, const char* mainPath)
{
    text = mapsText;
    textSize = size;
    mappingCount = 0;
    moduleCount = 0;
    const char* end = mapsText + size;
    // Mappings beyond kMaxMappings are ignored.
    for (const char* line = mapsText; line < end && mappingCount < kMaxMappings;) {
        const char* lineEnd = line;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        if (lineEnd == end)
            break; // a line cut off by a full buffer is not trusted
        Mapping m{};
        if (ParseLine(line, lineEnd, mapsText, m))
            mappings[mappingCount++] = m;
        line = lineEnd + 1;
    }
    FindModules();

    // Moves the main executable's module to index 0 and shifts the earlier ones down in order, so
    // [A, B, main, C] becomes [main, A, B, C]. The search starts at 1 because index 0 needs no
    // move.
    size_t mainLength = mainPath ? strlen(mainPath) : 0;
    for (size_t i = 1; i < moduleCount && mainLength; ++i) {
        const Module& candidate = modules[i];
        if (candidate.pathLength == mainLength &&
            memcmp(text + candidate.pathOffset, mainPath, mainLength) == 0) {
            Module main = candidate;
            memmove(&modules[1], &modules[0], i * sizeof(Module));
            modules[0] = main;
            break;
        }
    }
}

// Compares the path bytes in the maps text; the offsets themselves always differ between lines.
bool ProcessMap::SamePath(const Mapping& mapping, const Module& module) const
{
    return mapping.pathLength == module.pathLength &&
           memcmp(text + mapping.pathOffset, text + module.pathOffset, module.pathLength) == 0;
}

void ProcessMap::FindModules()
{
    for (size_t i = 0; i < mappingCount && moduleCount < kMaxModules; ++i) {
        const Mapping& first = mappings[i];
        // A module starts only at a file-offset-0 mapping of an absolute path.
        if (first.offset != 0 || first.pathLength == 0 || text[first.pathOffset] != '/')
            continue;
        Module module{};
        module.base = first.start;
        module.end = first.end;
        module.pathOffset = first.pathOffset;
        module.pathLength = first.pathLength;
        // Later segments of the same file follow, possibly with anonymous
        // gaps and .bss between them; another file or a new mapping of the
        // same file from offset 0 ends the module.
        for (size_t j = i + 1; j < mappingCount; ++j) {
            const Mapping& next = mappings[j];
            if (next.pathLength == 0)
                continue;
            if (!SamePath(next, module) || next.offset == 0)
                break;
            module.end = next.end;
        }
        // Kept only when the mapping holds a 64-bit ELF image.
        if (ReadBuildId(module, first))
            modules[moduleCount++] = module;
    }
}

// Returns false when the mapping does not hold an ELF image (fonts and other
// mapped files); an ELF image without a build id is still a module.
bool ProcessMap::ReadBuildId(Module& module, const Mapping& first) const
{
    // The ELF header is read straight from the mapped memory, so the mapping must be readable and
    // at least header-sized.
    if (!(first.permissions & kRead) || first.end - first.start < sizeof(Elf64_Ehdr))
        return false;
    Elf64_Ehdr header;
    memcpy(&header, reinterpret_cast<const void*>(first.start), sizeof header);
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return false;
    module.buildIdSize = 0;
    // The program header table must lie entirely inside the first mapping; otherwise the module is
    // kept without a build id.
    uint64_t tableSize = uint64_t(header.e_phnum) * sizeof(Elf64_Phdr);
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phoff > first.end - first.start ||
        tableSize > first.end - first.start - header.e_phoff)
        return true;
    const auto* phdrs = reinterpret_cast<const Elf64_Phdr*>(first.start + header.e_phoff);
    uint64_t bias = 0;
    bool haveBias = false;
    // The bias is the load address minus the p_vaddr of the offset-0 PT_LOAD: 0 when that p_vaddr
    // already equals the mapping start, and the mapping start when p_vaddr is 0.
    for (unsigned i = 0; i < header.e_phnum; ++i)
        if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_offset == 0) {
            bias = first.start - phdrs[i].p_vaddr;
            haveBias = true;
            break;
        }
    if (!haveBias)
        return true;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        if (phdrs[i].p_type != PT_NOTE)
            continue;
        uint64_t address = bias + phdrs[i].p_vaddr;
        uint64_t size = phdrs[i].p_filesz;
        // A note segment may span several mappings; any unreadable part skips the whole segment.
        if (!IsReadable(address, size))
            continue;
        const auto* p = reinterpret_cast<const uint8_t*>(address);
        uint64_t at = 0;
        while (size - at >= sizeof(Elf64_Nhdr)) {
            Elf64_Nhdr note;
            memcpy(&note, p + at, sizeof note);
            // Name and descriptor are padded to 4 bytes: a namesz of 4 stays 4, while 5 becomes 8.
            uint64_t nameSpan = (uint64_t(note.n_namesz) + 3) & ~uint64_t(3);
            uint64_t descSpan = (uint64_t(note.n_descsz) + 3) & ~uint64_t(3);
            uint64_t body = at + sizeof note;
            // The bounds are checked by subtraction so that large sizes cannot wrap around; a
            // malformed note ends the scan of this segment.
            if (nameSpan > size - body || descSpan > size - body - nameSpan)
                break;
            // The 4-byte compare includes the terminator of "GNU". The first matching note wins,
            // and a descriptor larger than buildId is passed over.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                memcmp(p + body, "GNU", 4) == 0 && note.n_descsz <= sizeof module.buildId) {
                memcpy(module.buildId, p + body + nameSpan, note.n_descsz);
                module.buildIdSize = note.n_descsz;
                return true;
            }
            at = body + nameSpan + descSpan;
        }
    }
    return true;
}

// A linear search over half-open [start, end) mappings; returns the first one that contains the
// address.
const Mapping* ProcessMap::Find(uint64_t address) const
{
    for (size_t i = 0; i < mappingCount; ++i)
        if (address >= mappings[i].start && address < mappings[i].end)
            return &mappings[i];
    return nullptr;
}

bool ProcessMap::IsReadable(uint64_t address, uint64_t size) const
{
    // A range may run over adjacent readable mappings.
    uint64_t end = address + size;
    // A range that wraps past the top of the address space is rejected; a zero size is readable.
    if (end < address)
        return false;
    while (address < end) {
        const Mapping* m = Find(address);
        if (!m || !(m->permissions & kRead))
            return false;
        // Jumps to the end of the current mapping, so any gap between mappings fails the next
        // lookup.
        address = m->end;
    }
    return true;
}

} // namespace Dendrix::crashdump
