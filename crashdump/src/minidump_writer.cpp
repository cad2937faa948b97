// Minidump writer for a crashing process. The dump is laid out twice with the
// same code: once to measure the metadata (header, directory, streams, names,
// build ids, memory table), once to fill it; the raw blobs (/proc texts and
// memory copied straight from our address space) follow the metadata.
#include "minidump_writer.h"

#include "minidump_format.h"
#include "process_map.h"

#include <cerrno>
#include <cpuid.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace Dendrix::crashdump
{
namespace
{

namespace md = minidump;

// Large enough for the whole /proc/self/maps text; Parse drops a final line that the buffer cut
// off, so mappings past this size are lost.
constexpr size_t kMapsCapacity = 2 << 20;
constexpr size_t kStatusCapacity = 16 << 10;
constexpr size_t kAuxvCapacity = 8 << 10;
constexpr size_t kMetaCapacity = 4 << 20;
// kMaxBlobs leaves room for the three /proc texts that Build adds after one blob per memory range.
constexpr size_t kMaxRanges = 2048;
constexpr size_t kMaxBlobs = kMaxRanges + 8;
constexpr uint64_t kStackCap = 512 << 10;       // bytes kept above a thread's stack pointer
constexpr uint64_t kRedZone = 128;              // below the stack pointer, still live on x86-64
constexpr uint64_t kSegmentCap = 8 << 20;       // per writable data segment
constexpr uint64_t kMemoryTotalCap = 512 << 20; // keeps every RVA well inside 32 bits
constexpr size_t kNoteCapacity = 512;

// A region of our own address space chosen for the memory list, as a start address and a byte
// count.
struct Range
{
    uint64_t start;
    uint64_t size;
};

// A run of bytes that WriteFile writes at file offset rva, taken straight from data; only the
// filling pass of Layout records these.
struct Blob
{
    const void* data;
    uint64_t size;
    uint32_t rva;
    bool isMemory; // a fault while copying leaves a hole instead of failing
};

// Filled once by PrepareMinidumpWriter and only read afterwards. vendor holds the CPUID 0 words in
// the order ebx, edx, ecx; uname is already UTF-16 so the handler only copies it.
struct Facts
{
    uint32_t vendor[3];
    uint32_t version;
    uint32_t features;
    uint32_t amdFeatures;
    uint16_t level;
    uint16_t revision;
    uint8_t processors;
    uint32_t kernel[3];
    char16_t uname[1024];
    uint32_t unameLength;
    char exePath[4096];
};

// Lives in memory mapped at install time, so that it is neither allocated in
// the handler nor dumped as part of our own data segment.
struct Arena
{
    char maps[kMapsCapacity];
    size_t mapsSize;
    char status[kStatusCapacity];
    size_t statusSize;
    uint8_t auxv[kAuxvCapacity];
    size_t auxvSize;
    ProcessMap map;
    Range ranges[kMaxRanges];
    size_t rangeCount;
    Blob blobs[kMaxBlobs];
    size_t blobCount;
    // The metadata image, built on the second pass and written at file offset 0.
    alignas(8) uint8_t meta[kMetaCapacity];
    Facts facts;
    char note[kNoteCapacity];
    char tempName[64];
    // Set while a temporary file exists that has neither been renamed nor removed; AbandonMinidump
    // relies on it.
    bool tempCreated;
    // Scratch space for one module name at a time; each name is copied into meta before the next
    // one overwrites it.
    char16_t nameBuffer[4096];
};

// Null until PrepareMinidumpWriter succeeds; every public entry point checks it first.
Arena* g_arena = nullptr;

// Rounds up to the next multiple of 8 (13 becomes 16, 16 stays 16) and returns the result as 32
// bits.
uint32_t Align8(uint64_t value)
{
    return uint32_t((value + 7) & ~uint64_t(7));
}

// Reads until end of file, a read error or a full buffer, retrying reads cut short by a signal.
// Returns the number of bytes read, or 0 if the file cannot be opened; anything past capacity is
// dropped.
size_t ReadWhole(const char* path, void* buffer, size_t capacity)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t size = 0;
    while (size < capacity) {
        ssize_t n = read(fd, static_cast<char*>(buffer) + size, capacity - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += size_t(n);
    }
    close(fd);
    return size;
}

// UTF-8 to UTF-16; malformed bytes become U+FFFD. Returns code units written.
uint32_t Utf8ToUtf16(const char* s, size_t length, char16_t* out, size_t capacity)
{
    size_t n = 0;
    // The loop stops while at least two units of room remain, so a surrogate pair always fits;
    // long input is cut short rather than overrunning out.
    for (size_t i = 0; i < length && n + 2 <= capacity;) {
        auto c = uint8_t(s[i]);
        uint32_t cp = 0xFFFD;
        // extra is the number of continuation bytes the lead byte announces. 4 marks a byte that
        // cannot start a sequence: a continuation byte or a byte from 0xF8 up.
        size_t extra = c < 0x80             ? 0
                       : (c & 0xE0) == 0xC0 ? 1
                       : (c & 0xF0) == 0xE0 ? 2
                       : (c & 0xF8) == 0xF0 ? 3
                                            : 4;
        if (extra == 0) {
            cp = c;
            i += 1;
        } else if (extra == 4 || i + extra >= length) {
            i += 1;
        } else {
            // Keeps the payload bits of the lead byte: 0x1F for two-byte sequences, 0x0F for
            // three-byte ones, 0x07 for four-byte ones.
            cp = c & (0x3F >> extra);
            bool ok = true;
            for (size_t k = 1; k <= extra; ++k) {
                auto cc = uint8_t(s[i + k]);
                if ((cc & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = cp << 6 | (cc & 0x3F);
            }
            // A bad continuation byte, a value above U+10FFFF or a surrogate code point is
            // replaced. Only the lead byte is consumed, so the following bytes are examined again
            // as possible lead bytes.
            if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                cp = 0xFFFD;
                i += 1;
            } else {
                i += extra + 1;
            }
        }
        // Example: U+1F600 minus 0x10000 is 0xF600; the high unit is 0xD800 + 0x3D = 0xD83D and
        // the low unit is 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[n++] = char16_t(0xD800 + (cp >> 10));
            out[n++] = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = char16_t(cp);
        }
    }
    return uint32_t(n);
}

// The metadata region: measured on the first pass, filled on the second.
class Layout
{
public:
    // A null buffer makes this the measuring pass. tailStart is the file offset at which the blobs
    // begin, right after the metadata.
    Layout(uint8_t* buffer, size_t capacity, uint32_t tailStart)
        : m_buffer(buffer), m_capacity(capacity), m_tail(tailStart)
    {}

    bool Filling() const { return m_buffer != nullptr; }
    bool Overflowed() const { return m_overflow; }
    uint32_t End() const { return m_end; }
    uint64_t TailEnd() const { return m_tail; }

    // Places size bytes at the next 8-aligned offset; for example, with m_end at 36, a 12-byte
    // reservation gets 40 and m_end becomes 52. On overflow it sets the flag and returns 0, and
    // every later write is skipped.
    uint32_t Reserve(uint64_t size)
    {
        uint32_t rva = Align8(m_end);
        if (rva + size > m_capacity) {
            m_overflow = true;
            return 0;
        }
        m_end = uint32_t(rva + size);
        return rva;
    }

    template <class T>
    void Put(uint32_t rva, const T& value)
    {
        PutBytes(rva, &value, sizeof value);
    }

    // Does nothing while measuring or after an overflow, so Build runs unchanged on both passes.
    void PutBytes(uint32_t rva, const void* data, size_t size)
    {
        if (Filling() && !m_overflow)
            memcpy(m_buffer + rva, data, size);
    }

    // A MINIDUMP_STRING: byte length, UTF-16 text, a 0 terminator.
    uint32_t String(const char16_t* text, uint32_t units)
    {
        // The stored length counts bytes of text only, not the two-byte terminator.
        uint32_t length = units * 2;
        uint32_t rva = Reserve(4 + length + 2);
        Put(rva, length);
        PutBytes(rva + 4, text, length);
        Put(rva + 4 + length, char16_t(0));
        return rva;
    }

    // Bytes that live elsewhere (our memory, /proc texts), placed after the
    // metadata and written straight from where they are.
    md::Location Tail(const void* data, uint64_t size, bool isMemory)
    {
        // Hands out the current tail offset and advances it to the next 8-aligned offset;
        // measuring uses this only to find the end. The blob itself is recorded only while filling
        // and while the table has room.
        uint32_t rva = uint32_t(m_tail);
        m_tail = Align8(m_tail + size);
        if (Filling() && g_arena->blobCount < kMaxBlobs)
            g_arena->blobs[g_arena->blobCount++] = Blob{data, size, rva, isMemory};
        return md::Location{uint32_t(size), rva};
    }

private:
    uint8_t* m_buffer;
    size_t m_capacity;
    uint32_t m_end = 0;
    uint64_t m_tail;
    bool m_overflow = false;
};

// Index 0 of every per-thread array is the crashing thread; index t > 0 is others[t - 1].
struct CrashInput
{
    int signal;
    const siginfo_t* info;
    const ThreadState* crashing;
    const ThreadState* others;
    size_t otherCount;
};

// The record is reserved before its version string, so the string follows it. The record is
// written last, once csdVersionRva is known.
void PutSystemInfo(Layout& out, md::DirectoryEntry& entry)
{
    const Facts& f = g_arena->facts;
    md::SystemInfo info{};
    info.processorArchitecture = md::kArchitectureAmd64;
    info.processorLevel = f.level;
    info.processorRevision = f.revision;
    info.numberOfProcessors = f.processors;
    info.majorVersion = f.kernel[0];
    info.minorVersion = f.kernel[1];
    info.buildNumber = f.kernel[2];
    info.platformId = md::kPlatformLinux;
    memcpy(info.vendorId, f.vendor, sizeof info.vendorId);
    info.versionInformation = f.version;
    info.featureInformation = f.features;
    info.amdExtendedCpuFeatures = f.amdFeatures;
    uint32_t rva = out.Reserve(sizeof info);
    info.csdVersionRva = out.String(f.uname, f.unameLength);
    out.Put(rva, info);
    entry = {md::kSystemInfo, {sizeof info, rva}};
}

// Stack memory of one thread: from just below its stack pointer up to the top
// of its mapping, capped. After a stack overflow the pointer sits in the guard
// page, so the mapping above it is taken.
bool StackRange(uint64_t rsp, Range& range)
{
    const ProcessMap& map = g_arena->map;
    const Mapping* m = map.Find(rsp);
    // When rsp is not inside a readable mapping, the first readable mapping above it is taken.
    // /proc/self/maps lists mappings in ascending address order.
    if (!m || !(m->permissions & kRead)) {
        m = nullptr;
        for (size_t i = 0; i < map.mappingCount; ++i)
            if (map.mappings[i].start > rsp && (map.mappings[i].permissions & kRead)) {
                m = &map.mappings[i];
                break;
            }
        if (!m)
            return false;
    }
    // The red zone below rsp is kept unless that would go below the mapping; in the fallback case
    // rsp is below m->start, so low is m->start.
    uint64_t low = rsp >= m->start + kRedZone ? rsp - kRedZone : m->start;
    // Up to kStackCap bytes from low, or to the end of the mapping if that is nearer.
    uint64_t high = m->end - low > kStackCap ? low + kStackCap : m->end;
    range = {low, high - low};
    return true;
}

bool Overlaps(uint64_t start, uint64_t size)
{
    for (size_t i = 0; i < g_arena->rangeCount; ++i) {
        const Range& r = g_arena->ranges[i];
        // Half-open intervals: [0x1000, 0x2000) and [0x2000, 0x3000) do not overlap.
        if (start < r.start + r.size && r.start < start + size)
            return true;
    }
    return false;
}

void AddRange(uint64_t start, uint64_t size, uint64_t& total)
{
    // Large segments are clipped to their first kSegmentCap bytes. The range is then silently
    // dropped if it is empty, would exceed the total budget, finds the table full, or overlaps a
    // range already taken.
    if (size > kSegmentCap)
        size = kSegmentCap;
    if (size == 0 || total + size > kMemoryTotalCap || g_arena->rangeCount >= kMaxRanges ||
        Overlaps(start, size))
        return;
    g_arena->ranges[g_arena->rangeCount++] = {start, size};
    total += size;
}

// The memory the dump keeps: thread stacks first (their indexes match the
// threads), then each module's writable segments and the .bss right after.
void ChooseRanges(const CrashInput& in, Range* stacks)
{
    g_arena->rangeCount = 0;
    uint64_t total = 0;
    size_t threadCount = 1 + in.otherCount;
    for (size_t t = 0; t < threadCount; ++t) {
        const ThreadState& state = t == 0 ? *in.crashing : in.others[t - 1];
        // A zero size marks a thread with no stack kept. stacks[t] is set even when AddRange then
        // drops the range; Build then finds no matching range, and that thread's stack location
        // stays empty.
        stacks[t] = {0, 0};
        Range r;
        if (StackRange(state.rsp, r) && !Overlaps(r.start, r.size)) {
            stacks[t] = r;
            AddRange(r.start, r.size, total);
        }
    }
    const ProcessMap& map = g_arena->map;
    for (size_t k = 0; k < map.moduleCount; ++k) {
        const Module& module = map.modules[k];
        for (size_t i = 0; i < map.mappingCount; ++i) {
            const Mapping& m = map.mappings[i];
            // Only mappings of the module's own file that lie within its span and are both
            // readable and writable.
            if (m.start < module.base || m.start >= module.end || !map.SamePath(m, module) ||
                (m.permissions & (kRead | kWrite)) != (kRead | kWrite))
                continue;
            AddRange(m.start, m.end - m.start, total);
            // A directly adjacent, anonymous, read-write mapping after a data segment is taken as
            // its .bss.
            if (i + 1 < map.mappingCount) {
                const Mapping& next = map.mappings[i + 1];
                if (next.pathLength == 0 && next.start == m.end &&
                    (next.permissions & (kRead | kWrite)) == (kRead | kWrite))
                    AddRange(next.start, next.end - next.start, total);
            }
        }
    }
}

void PutThreads(Layout& out, const CrashInput& in, const Range* stacks,
                md::DirectoryEntry& threadEntry, md::DirectoryEntry& exceptionEntry,
                const md::Location* stackBytes)
{
    // The list is a 4-byte count followed by 48-byte records; with 3 threads it is 4 + 144 = 148
    // bytes. Each context is reserved after the list.
    uint32_t count = uint32_t(1 + in.otherCount);
    uint32_t listSize = 4 + count * sizeof(md::Thread);
    uint32_t listRva = out.Reserve(listSize);
    out.Put(listRva, count);
    md::Location crashingContext{};
    for (uint32_t t = 0; t < count; ++t) {
        const ThreadState& state = t == 0 ? *in.crashing : in.others[t - 1];
        uint32_t contextRva = out.Reserve(md::kContextSize);
        out.PutBytes(contextRva, state.context, md::kContextSize);
        md::Thread thread{};
        thread.threadId = state.tid;
        // The stack's location is the one handed out for the same range in the memory list, so
        // both streams point at the same bytes.
        thread.stack = {stacks[t].start, stackBytes[t]};
        thread.context = {md::kContextSize, contextRva};
        // The exception stream reuses the crashing thread's context location instead of a second
        // copy.
        if (t == 0)
            crashingContext = thread.context;
        out.Put(listRva + 4 + t * sizeof(md::Thread), thread);
    }
    threadEntry = {md::kThreadList, {listSize, listRva}};

    md::Exception exception{};
    exception.threadId = in.crashing->tid;
    exception.exceptionCode = uint32_t(in.signal);
    // Without siginfo, the flags and the address stay 0.
    if (in.info) {
        exception.exceptionFlags = uint32_t(in.info->si_code);
        exception.exceptionAddress = reinterpret_cast<uint64_t>(in.info->si_addr);
    }
    exception.threadContext = crashingContext;
    uint32_t rva = out.Reserve(sizeof exception);
    out.Put(rva, exception);
    exceptionEntry = {md::kException, {sizeof exception, rva}};
}

void PutModules(Layout& out, md::DirectoryEntry& entry)
{
    const ProcessMap& map = g_arena->map;
    auto count = uint32_t(map.moduleCount);
    uint32_t listSize = 4 + count * sizeof(md::Module);
    uint32_t listRva = out.Reserve(listSize);
    out.Put(listRva, count);
    char16_t* name = g_arena->nameBuffer;
    for (uint32_t i = 0; i < count; ++i) {
        const Module& m = map.modules[i];
        md::Module record{};
        record.baseOfImage = m.base;
        // The image spans the first to the last segment of the file, truncated to 32 bits.
        record.sizeOfImage = uint32_t(m.end - m.base);
        // Names longer than the 4096-unit buffer are cut short by Utf8ToUtf16.
        uint32_t units = Utf8ToUtf16(map.text + m.pathOffset, m.pathLength, name, 4096);
        record.moduleNameRva = out.String(name, units);
        if (m.buildIdSize) {
            // The CodeView record is the 4-byte signature followed directly by the raw build id
            // bytes, so its size is 4 + buildIdSize.
            uint32_t cvRva = out.Reserve(4 + m.buildIdSize);
            out.Put(cvRva, md::kCodeViewBuildId);
            out.PutBytes(cvRva + 4, m.buildId, m.buildIdSize);
            record.cvRecord = {4 + m.buildIdSize, cvRva};
        }
        out.Put(listRva + 4 + i * sizeof(md::Module), record);
    }
    entry = {md::kModuleList, {listSize, listRva}};
}

// Lays out the whole dump; returns the number of directory entries.
uint32_t Build(Layout& out, const CrashInput& in, const Range* stacks)
{
    // Ten streams at most: system info, misc info, thread list, exception, module list, memory
    // list, the three /proc texts and the note.
    constexpr uint32_t kMaxStreams = 10;
    md::DirectoryEntry dir[kMaxStreams]{};
    uint32_t n = 0;
    uint32_t headerRva = out.Reserve(sizeof(md::Header));
    // The directory is reserved at full size even when fewer streams are written; the header's
    // stream count tells readers how many entries are used.
    uint32_t dirRva = out.Reserve(sizeof dir);

    PutSystemInfo(out, dir[n++]);

    // The second field, 1, marks processId as valid; the time fields stay 0.
    md::MiscInfo misc{sizeof(md::MiscInfo), 1, uint32_t(getpid()), 0, 0, 0};
    uint32_t miscRva = out.Reserve(sizeof misc);
    out.Put(miscRva, misc);
    dir[n++] = {md::kMiscInfo, {sizeof misc, miscRva}};

    // The memory table comes first among the tail blobs so that the stacks'
    // bytes are known to the thread list.
    size_t threadCount = 1 + in.otherCount;
    // Sized for the largest thread count; WriteMinidump caps otherCount to kMaxThreads.
    md::Location stackBytes[kMaxThreads + 1]{};
    uint32_t memCount = uint32_t(g_arena->rangeCount);
    uint32_t memSize = 4 + memCount * sizeof(md::MemoryDescriptor);
    uint32_t memRva = out.Reserve(memSize);
    out.Put(memRva, memCount);
    for (uint32_t i = 0; i < memCount; ++i) {
        const Range& r = g_arena->ranges[i];
        // Memory ranges take the first tail offsets, in range order, before the /proc texts.
        md::Location bytes = out.Tail(reinterpret_cast<const void*>(r.start), r.size, true);
        // A stack is matched to its range by start address; a stack whose range was dropped keeps
        // an empty location.
        for (size_t t = 0; t < threadCount; ++t)
            if (stacks[t].size && stacks[t].start == r.start)
                stackBytes[t] = bytes;
        out.Put(memRva + 4 + i * sizeof(md::MemoryDescriptor),
                md::MemoryDescriptor{r.start, bytes});
    }

    // Fills the thread-list and exception entries in place, then counts both.
    PutThreads(out, in, stacks, dir[n], dir[n + 1], stackBytes);
    n += 2;
    PutModules(out, dir[n++]);
    dir[n++] = {md::kMemoryList, {memSize, memRva}};
    dir[n++] = {md::kLinuxMaps, out.Tail(g_arena->maps, g_arena->mapsSize, false)};
    dir[n++] = {md::kLinuxProcStatus, out.Tail(g_arena->status, g_arena->statusSize, false)};
    dir[n++] = {md::kLinuxAuxv, out.Tail(g_arena->auxv, g_arena->auxvSize, false)};
    // The note goes into the metadata without its terminator; an empty note adds no stream.
    if (size_t noteLength = strlen(g_arena->note)) {
        uint32_t noteRva = out.Reserve(noteLength);
        out.PutBytes(noteRva, g_arena->note, noteLength);
        dir[n++] = {md::kDendrixExceptionType, {uint32_t(noteLength), noteRva}};
    }

    // Only the used entries are copied; the rest of the reserved directory stays zero.
    out.PutBytes(dirRva, dir, n * sizeof(md::DirectoryEntry));
    // The checksum is left 0, and the time stamp is the current time in seconds.
    md::Header header{md::kSignature,          md::kVersion,         n, dirRva, 0,
                      uint32_t(time(nullptr)), md::kWithDataSegments};
    out.Put(headerRva, header);
    return n;
}

bool WriteAll(int fd, const void* data, uint64_t size, uint64_t offset, bool isMemory)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Writes at most 1 GiB per call at an explicit offset, so blobs can be written in any
        // order.
        ssize_t n = pwrite(fd, p, size > (1u << 30) ? (1u << 30) : size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // The rest of this blob is skipped, not just the faulting page, and the file stays
        // otherwise intact.
        if (n < 0 && errno == EFAULT && isMemory)
            return true; // memory that vanished: the hole reads as zeros
        // A zero-byte write counts as failure, which keeps the loop from spinning.
        if (n <= 0)
            return false;
        p += n;
        offset += uint64_t(n);
        size -= uint64_t(n);
    }
    return true;
}

void FormatTempName(char* out)
{
    // Builds "<prefix><pid>.tmp". The digits are collected least significant first and then
    // reversed (pid 4711 gives 1,1,7,4, then 4711); the count == 0 test makes pid 0 produce "0".
    // The final memcpy also copies the terminator.
    const char prefix[] = "Dendrix.mdmp.";
    memcpy(out, prefix, sizeof prefix - 1);
    char* p = out + sizeof prefix - 1;
    char digits[16];
    int count = 0;
    for (auto pid = uint32_t(getpid()); pid || count == 0; pid /= 10)
        digits[count++] = char('0' + pid % 10);
    while (count)
        *p++ = digits[--count];
    memcpy(p, ".tmp", 5);
}

bool WriteFile(uint32_t metaSize, uint64_t totalSize)
{
    Arena& a = *g_arena;
    FormatTempName(a.tempName);
    // O_EXCL makes creation fail if a file with this name already exists.
    int fd = open(a.tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // Set before any writing, so that a fault during the writes leaves AbandonMinidump able to
    // remove the file.
    a.tempCreated = true;
    bool ok = WriteAll(fd, a.meta, metaSize, 0, false);
    // Each blob goes to its own offset; gaps and holes are left unwritten.
    for (size_t i = 0; ok && i < a.blobCount; ++i)
        ok = WriteAll(fd, a.blobs[i].data, a.blobs[i].size, a.blobs[i].rva, a.blobs[i].isMemory);
    // Sets the final length, so alignment padding at the end and skipped memory become zero bytes
    // inside the file.
    ok = ok && ftruncate(fd, off_t(totalSize)) == 0;
    // close runs even after a failure, and its result also counts.
    ok = close(fd) == 0 && ok;
    // rename replaces any previous dump in one step; on any failure the temporary file is removed.
    if (ok && rename(a.tempName, "Dendrix.mdmp") == 0) {
        a.tempCreated = false;
        return true;
    }
    unlink(a.tempName);
    a.tempCreated = false;
    return false;
}

} // namespace

bool PrepareMinidumpWriter()
{
    // A second call keeps the existing arena.
    if (g_arena)
        return true;
    void* memory =
        mmap(nullptr, sizeof(Arena), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    auto* arena = static_cast<Arena*>(memory); // zero-filled, all members trivial
    Facts& f = arena->facts;
    unsigned eax, ebx, ecx, edx;
    // CPUID leaf 0 gives the 12-character vendor string in ebx, edx, ecx order.
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        f.vendor[0] = ebx;
        f.vendor[1] = edx;
        f.vendor[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        f.version = eax;
        f.features = edx;
        // Example: eax 0x000906EA gives family 6 and model 0xE plus extended model 9, so model
        // 0x9E; with stepping 0xA the revision is 0x9E0A.
        unsigned family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF;
        if (family == 0xF)
            family += (eax >> 20) & 0xFF;
        if (family >= 6)
            model += ((eax >> 16) & 0xF) << 4;
        f.level = uint16_t(family);
        f.revision = uint16_t(model << 8 | (eax & 0xF));
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx))
        f.amdFeatures = edx;
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // Clamped to 1..255 because the field is one byte.
    f.processors = uint8_t(processors < 1 ? 1 : processors > 255 ? 255 : processors);
    utsname names{};
    if (uname(&names) == 0) {
        const char* p = names.release;
        // Takes up to three dot-separated numbers from the release: "6.1.12-generic" gives 6, 1,
        // 12, stopping at the '-'. A part with no digits stays 0.
        for (int i = 0; i < 3 && *p; ++i) {
            while (*p >= '0' && *p <= '9')
                f.kernel[i] = f.kernel[i] * 10 + uint32_t(*p++ - '0');
            if (*p == '.')
                ++p;
            else
                break;
        }
        // The five fields are joined with single spaces; a field that would not fit ends the text.
        char text[sizeof names * 1 + 8] = {};
        size_t length = 0;
        for (const char* part :
             {names.sysname, names.nodename, names.release, names.version, names.machine}) {
            size_t partLength = strnlen(part, sizeof names.sysname);
            if (length + partLength + 1 >= sizeof text)
                break;
            memcpy(text + length, part, partLength);
            length += partLength;
            text[length++] = ' ';
        }
        // The trailing space is dropped.
        f.unameLength = Utf8ToUtf16(text, length ? length - 1 : 0, f.uname, 1024);
    }
    // readlink does not add a terminator, so one byte is kept for it. On failure the path is empty
    // and Parse moves no module to the front.
    ssize_t exeLength = readlink("/proc/self/exe", f.exePath, sizeof f.exePath - 1);
    f.exePath[exeLength > 0 ? exeLength : 0] = '\0';
    g_arena = arena;
    return true;
}

void AbandonMinidump()
{
    // Removes only a temporary file that WriteFile created and has not yet renamed or removed.
    if (g_arena && g_arena->tempCreated) {
        unlink(g_arena->tempName);
        g_arena->tempCreated = false;
    }
}

void SetExceptionNote(const char* text)
{
    if (!g_arena || !text)
        return;
    // Keeps at most kNoteCapacity - 1 bytes. An empty text clears the note, and Build then adds no
    // note stream.
    size_t length = strnlen(text, kNoteCapacity - 1);
    memcpy(g_arena->note, text, length);
    g_arena->note[length] = '\0';
}

bool WriteMinidump(int signal, const siginfo_t* info, const ThreadState& crashing,
                   const ThreadState* others, size_t otherCount)
{
    if (!g_arena)
        return false;
    Arena& a = *g_arena;
    // Extra threads are dropped so the per-thread arrays in Build and ChooseRanges cannot
    // overflow.
    if (otherCount > kMaxThreads)
        otherCount = kMaxThreads;
    // The maps text stays in the arena because Mapping and Module paths are offsets into it.
    a.mapsSize = ReadWhole("/proc/self/maps", a.maps, sizeof a.maps);
    a.statusSize = ReadWhole("/proc/self/status", a.status, sizeof a.status);
    a.auxvSize = ReadWhole("/proc/self/auxv", a.auxv, sizeof a.auxv);
    a.map.Parse(a.maps, a.mapsSize, a.facts.exePath);

    CrashInput in{signal, info, &crashing, others, otherCount};
    Range stacks[kMaxThreads + 1];
    // Ranges are chosen once, so both passes lay out exactly the same streams.
    ChooseRanges(in, stacks);

    // The measuring pass starts the tail at 0; only the metadata end matters there.
    Layout measure(nullptr, kMetaCapacity, 0);
    Build(measure, in, stacks);
    if (measure.Overflowed())
        return false;
    // The aligned metadata size becomes the file offset of the first blob.
    uint32_t metaSize = Align8(measure.End());
    // Only the filling pass records blobs, so the table starts empty here.
    a.blobCount = 0;
    Layout fill(a.meta, kMetaCapacity, metaSize);
    Build(fill, in, stacks);
    if (fill.Overflowed() || fill.TailEnd() > UINT32_MAX)
        return false;
    return WriteFile(metaSize, fill.TailEnd());
}

} // namespace Dendrix::crashdump
