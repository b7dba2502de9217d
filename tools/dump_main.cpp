// coremap-dump: records the machine it runs on as a dump, the format the
// replay tool reads: what the system reports, and the CPUID leaves the
// report reads (0, 1, 4 with its subleaves, 0x80000000, 0x80000001,
// 0x80000008) on every processor of the affinity mask, each read by a
// thread pinned to that processor.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "cpuid/cpuid.h"
#include "platform/fault_guard.h"
#include "platform/platform.h"

constexpr unsigned maxProcessors = sizeof(DWORD_PTR) * 8;
constexpr uint32_t LeafExtendedFeatures = 0x80000001;
constexpr unsigned maxCacheSubleaves = 64;

// Cache type: CPUID.(4,n):EAX[4:0]; 0 ends the list of caches.
inline uint32_t CacheTypeOf(uint32_t eax) { return eax & 0x1F; }

static std::string sections[maxProcessors];
static uint8_t recordIndex;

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
    return 0;
}

int main(int argc, char**)
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: coremap-dump > FILE.dump\n");
        return 2;
    }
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
        if (!thread || !SetThreadAffinityMask(thread, bit)) {
            std::fprintf(stderr, "coremap-dump: cannot run a thread on processor %u\n", index);
            return 1;
        }
        ResumeThread(thread);
        WaitForSingleObject(thread, INFINITE);
    }

    std::printf("# recorded by coremap-dump\n");
    std::printf("system oemid=%u processors=%u pagesize=%u type=%u mask=0x%" PRIxPTR "\n", systemInfo.dwOemId,
                systemInfo.dwNumberOfProcessors, systemInfo.dwPageSize, systemInfo.dwProcessorType, mask);
    for (const std::string& section : sections) std::fputs(section.c_str(), stdout);
    return 0;
}
