// System information on Linux: the page size and the processors from the
// kernel, the architecture fields as the platform reports them for this
// build's architecture.
#include <unistd.h>

#include "platform/linux/cache_info.h"
#include "platform/linux/numa_nodes.h"
#include "platform/linux/processor_sets.h"
#include "platform/processor_groups.h"

#if defined(__x86_64__)
constexpr DWORD oemIdOfBuild = 9;  // PROCESSOR_ARCHITECTURE_AMD64
constexpr DWORD processorTypeOfBuild = 8664;
#else
constexpr DWORD oemIdOfBuild = 0;  // PROCESSOR_ARCHITECTURE_INTEL
constexpr DWORD processorTypeOfBuild = 586;
#endif

// The processors this process may run on are presented as groups, group g
// the block of the kernel's processors that it numbers, so that pinning a
// worker to any set bit succeeds. GetSystemInfo shows block 0, as wide as a
// pointer of this build.
static DWORD_PTR FirstBlockMask()
{
    const std::vector<uint64_t> blocks = ReadAffinity();
    return blocks.empty() ? 0 : DWORD_PTR(blocks[0]);
}

extern "C" void WINAPI GetSystemInfo(SYSTEM_INFO* systemInfo)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    *systemInfo = SYSTEM_INFO{};
    systemInfo->dwOemId = oemIdOfBuild;
    systemInfo->dwPageSize = pageSize > 0 ? DWORD(pageSize) : 4096;
    systemInfo->lpMinimumApplicationAddress = reinterpret_cast<void*>(uintptr_t(systemInfo->dwPageSize));
    systemInfo->lpMaximumApplicationAddress = reinterpret_cast<void*>(~uintptr_t(0));
    systemInfo->dwActiveProcessorMask = FirstBlockMask();
    systemInfo->dwNumberOfProcessors = online > 0 ? DWORD(online) : 1;
    systemInfo->dwProcessorType = processorTypeOfBuild;
    systemInfo->dwAllocationGranularity = systemInfo->dwPageSize;
}

// As many groups as the kernel's possible processors fill; where sysfs does
// not say, as many as a set the kernel accepts.
extern "C" WORD WINAPI GetActiveProcessorGroupCount(void)
{
    const unsigned possible = KernelProcessorLimit();
    const size_t groups = possible > 0 ? GroupOfProcessor(possible - 1) + 1 : ReadAffinity().size();
    return groups > 1 ? WORD(groups) : 1;
}

// The records of one relationship: for the groups one record, a group for
// each block of the process's affinity, its active processors those the
// process may run on; for the nodes and the caches those of sysfs.
extern "C" BOOL WINAPI GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                                        SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* buffer,
                                                        DWORD* returnedLength)
{
    if (!returnedLength) return 0;
    RecordsBuffer out = RecordsBufferOf(buffer, returnedLength);
    switch (relationship) {
    case RelationGroup: {
        const std::vector<uint64_t> blocks = ReadAffinity();
        if (!blocks.empty()) AppendGroupRecord(out, blocks);
        break;
    }
    case RelationNumaNode:
        AppendKernelNodeRecords(out);
        break;
    case RelationCache:
        AppendKernelCacheRecords(out);
        break;
    default:
        break;
    }
    return FinishRecords(out, returnedLength);
}
