// coremap-dump: records the machine it runs on as a dump, the format the
// replay tool reads: what the system reports, and the CPUID leaves the
// report reads (0, 1, 4 with its subleaves, 0x80000000, 0x80000001,
// 0x80000008) on every processor of the affinity mask, each read by a
// thread pinned to that processor. A processor that no thread could be
// pinned to, or whose thread ran on another processor, is recorded as
// unreachable, as the replay then shows it.
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "cpuid/cpuid.h"
#include "platform/fault_guard.h"
#include "platform/platform.h"
#include "topology/topology.h"

// The version of the dump format the recordings are written in, named in
// their second comment line; a change that an older replay cannot read
// takes the next.
constexpr unsigned dumpFormatVersion = 2;

constexpr unsigned maxProcessors = sizeof(DWORD_PTR) * 8;
constexpr uint32_t LeafExtendedFeatures = 0x80000001;
constexpr unsigned maxCacheSubleaves = 64;

// Cache type: CPUID.(4,n):EAX[4:0]; 0 ends the list of caches.
inline uint32_t CacheTypeOf(uint32_t eax) { return eax & 0x1F; }

static std::string sections[maxProcessors];
static uint8_t recordIndex;
static bool recordRanElsewhere;  // set by the recording thread

static void Append(std::string& to, uint32_t leaf, uint32_t subleaf)
{
    ExecuteCpuid(leaf, subleaf);
    char line[96];
    std::snprintf(line, sizeof line, "%x %x => %08x %08x %08x %08x\n", leaf, subleaf, CpuidRegisters.eax,
                  CpuidRegisters.ebx, CpuidRegisters.ecx, CpuidRegisters.edx);
    to += line;
}

static void ExecuteVendorLeaf() { ExecuteCpuid(LeafVendor); }

static unsigned WINAPI RecordProcessor(void* argument)
{
    const uint8_t index = *static_cast<const uint8_t*>(argument);
    std::string& section = sections[index];
    section = "cpu " + std::to_string(index) + "\n";
    if (!RunsOnProcessor(index)) {
        recordRanElsewhere = true;
        return 0;
    }
    if (!RunFaultProtected(ExecuteVendorLeaf)) {
        section += "fault\n";
        return 0;
    }
    const uint32_t maxBasic = CpuidRegisters.eax;
    Append(section, LeafVendor, 0);
    Append(section, LeafFeatures, 0);
    for (uint32_t subleaf = 0; subleaf < maxCacheSubleaves; ++subleaf) {
        Append(section, LeafCacheParameters, subleaf);
        if (maxBasic < LeafCacheParameters || CacheTypeOf(CpuidRegisters.eax) == 0) break;
    }
    ExecuteCpuid(LeafMaxExtended);
    const uint32_t maxExtended = CpuidRegisters.eax;
    Append(section, LeafMaxExtended, 0);
    if (maxExtended >= LeafExtendedFeatures) Append(section, LeafExtendedFeatures, 0);
    Append(section, LeafAddressSizes, 0);
    if (!RunsOnProcessor(index)) recordRanElsewhere = true;
    return 0;
}

constexpr char usage[] = "usage: coremap-dump > FILE.dump\n";

static bool IsOption(const char* argument)
{
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "--version") == 0;
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        std::fputs("Records this machine for coremap-replay: what the system reports, and the\n"
                   "CPUID answers of every processor of the affinity mask.\n"
                   "  --help     this text\n"
                   "  --version  the recorder's version\n",
                   stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("coremap-dump " COREMAP_VERSION "\n", stdout);
        return 0;
    }
    if (argc != 1) {
        // The first argument that makes the command line wrong: after an
        // option, the one that follows it.
        const char* unknown = argc > 2 && IsOption(argv[1]) ? argv[2] : argv[1];
        std::fprintf(stderr, "coremap-dump: unknown argument '%s'\n", unknown);
        std::fputs(usage, stderr);
        return 2;
    }
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a reader that has gone fails the write, named below
#endif
    SYSTEM_INFO systemInfo;
    GetSystemInfo(&systemInfo);
    const DWORD_PTR mask = systemInfo.dwActiveProcessorMask;

    for (unsigned index = 0; index < maxProcessors; ++index) {
        const DWORD_PTR bit = DWORD_PTR(1) << index;
        if (!(mask & bit)) continue;
        recordIndex = uint8_t(index);
        unsigned threadId;
        const HANDLE thread = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, RecordProcessor, &recordIndex, CREATE_SUSPENDED, &threadId));
        if (!thread) {
            std::fprintf(stderr, "coremap-dump: cannot run a thread on processor %u\n", index);
            return 1;
        }
        // A thread that could not be pinned still runs, so that it ends as
        // every thread does; what it recorded is dropped.
        const bool pinned = SetThreadAffinityMask(thread, bit) != 0;
        recordRanElsewhere = false;
        ResumeThread(thread);
        WaitForSingleObject(thread, INFINITE);
        if (!pinned || recordRanElsewhere) {
            sections[index] = "cpu " + std::to_string(index) + "\nunreachable\n";
            std::fprintf(stderr, "coremap-dump: processor %u recorded as unreachable: %s\n", index,
                         pinned ? "its thread ran on another processor" : "the system did not let a thread run on it");
        }
    }

    char systemLine[160];
    std::snprintf(systemLine, sizeof systemLine,
                  "system oemid=%u processors=%u pagesize=%u type=%u mask=0x%" PRIxPTR "\n", systemInfo.dwOemId,
                  systemInfo.dwNumberOfProcessors, systemInfo.dwPageSize, systemInfo.dwProcessorType, mask);
    char header[96];
    std::snprintf(header, sizeof header, "# recorded by coremap-dump " COREMAP_VERSION "\n# dump format version %u\n",
                  dumpFormatVersion);
    std::string dump = std::string(header) + systemLine;
    for (const std::string& section : sections) dump += section;

    // Written in one piece and checked at once, so that a failed write's
    // reason is the one reported: a dump cut short is no record.
    errno = 0;
    if (std::fwrite(dump.data(), 1, dump.size(), stdout) != dump.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "coremap-dump: cannot write the dump: %s\n", std::strerror(errno != 0 ? errno : EIO));
        return 1;
    }
    return 0;
}
