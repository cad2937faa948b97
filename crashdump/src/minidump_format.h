// Records of the minidump container (all little-endian, RVAs are file offsets)
// as LLDB and other minidump readers expect them from a Linux x86-64 process.
#pragma once

#include <cstdint>

namespace Dendrix::minidump {

constexpr uint32_t kSignature = 0x504D444D;    // "MDMP"
constexpr uint32_t kVersion = 0xA793;          // low word fixed by the format
constexpr uint64_t kWithDataSegments = 0x1;    // header flag (MINIDUMP_TYPE)
constexpr uint32_t kCodeViewBuildId = 0x4270454C; // "BpEL": raw GNU build id follows

enum StreamType : uint32_t {
    kThreadList = 3,
    kModuleList = 4,
    kMemoryList = 5,
    kException = 6,
    kSystemInfo = 7,
    kMiscInfo = 15,
    kLinuxProcStatus = 0x47670004,
    kLinuxAuxv = 0x47670008,
    kLinuxMaps = 0x47670009,
    // Our own: the mangled type name of an exception that ended the process.
    kDendrixExceptionType = 0x44520001,
};

constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;

// x86-64 CONTEXT, the same 1232-byte layout as on Windows.
constexpr uint32_t kContextSize = 1232;
constexpr uint32_t kContextFlagsFull = 0x0010000B; // AMD64 | CONTROL | INTEGER | FLOATING_POINT

namespace context {
constexpr uint32_t kFlags = 48, kMxCsr = 52, kSegCs = 56, kSegFs = 62, kSegGs = 64, kSegSs = 66,
                   kEFlags = 68, kRax = 120, kRcx = 128, kRdx = 136, kRbx = 144, kRsp = 152,
                   kRbp = 160, kRsi = 168, kRdi = 176, kR8 = 184, kRip = 248, kFloatSave = 256;
constexpr uint32_t kFloatSaveSize = 512;
} // namespace context

#pragma pack(push, 4)
struct Location
{
    uint32_t dataSize;
    uint32_t rva;
};

struct Header
{
    uint32_t signature;
    uint32_t version;
    uint32_t streamCount;
    uint32_t directoryRva;
    uint32_t checkSum;
    uint32_t timeDateStamp;
    uint64_t flags;
};

struct DirectoryEntry
{
    uint32_t streamType;
    Location location;
};

struct MemoryDescriptor
{
    uint64_t start;
    Location memory;
};

struct SystemInfo
{
    uint16_t processorArchitecture;
    uint16_t processorLevel;
    uint16_t processorRevision;
    uint8_t numberOfProcessors;
    uint8_t productType;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    uint32_t csdVersionRva;
    uint16_t suiteMask;
    uint16_t reserved;
    uint32_t vendorId[3];
    uint32_t versionInformation;
    uint32_t featureInformation;
    uint32_t amdExtendedCpuFeatures;
};

struct MiscInfo
{
    uint32_t sizeOfInfo;
    uint32_t flags1; // 1: processId is valid
    uint32_t processId;
    uint32_t processCreateTime;
    uint32_t processUserTime;
    uint32_t processKernelTime;
};

struct Thread
{
    uint32_t threadId;
    uint32_t suspendCount;
    uint32_t priorityClass;
    uint32_t priority;
    uint64_t teb;
    MemoryDescriptor stack;
    Location context;
};

struct Exception
{
    uint32_t threadId;
    uint32_t alignment;
    uint32_t exceptionCode; // the signal number
    uint32_t exceptionFlags; // si_code
    uint64_t exceptionRecord;
    uint64_t exceptionAddress;
    uint32_t numberParameters;
    uint32_t unusedAlignment;
    uint64_t exceptionInformation[15];
    Location threadContext;
};

struct Module
{
    uint64_t baseOfImage;
    uint32_t sizeOfImage;
    uint32_t checkSum;
    uint32_t timeDateStamp;
    uint32_t moduleNameRva;
    uint32_t versionInfo[13];
    Location cvRecord;
    Location miscRecord;
    uint64_t reserved0;
    uint64_t reserved1;
};
#pragma pack(pop)

static_assert(sizeof(Header) == 32);
static_assert(sizeof(DirectoryEntry) == 12);
static_assert(sizeof(MemoryDescriptor) == 16);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(MiscInfo) == 24);
static_assert(sizeof(Thread) == 48);
static_assert(sizeof(Exception) == 168);
static_assert(sizeof(Module) == 108);

} // namespace Dendrix::minidump
