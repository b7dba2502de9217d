// System information on Linux: the page size and the processors from the
// kernel, the architecture fields as the platform reports them for this
// build's architecture.
#include <unistd.h>

#include <bit>
#include <cstddef>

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

// One record of the group relationship: a group for each block of the
// process's affinity, its active processors those the process may run on.
extern "C" BOOL WINAPI GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                                        SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* buffer,
                                                        DWORD* returnedLength)
{
    if (relationship != RelationGroup || !returnedLength) return 0;
    const std::vector<uint64_t> blocks = ReadAffinity();
    if (blocks.empty()) return 0;
    const size_t needed = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Group.GroupInfo) +
                          blocks.size() * sizeof(PROCESSOR_GROUP_INFO);
    const DWORD room = *returnedLength;
    *returnedLength = DWORD(needed);
    if (!buffer || room < needed) return 0;
    buffer->Relationship = RelationGroup;
    buffer->Size = DWORD(needed);
    buffer->Group.MaximumGroupCount = WORD(blocks.size());
    buffer->Group.ActiveGroupCount = WORD(blocks.size());
    for (size_t g = 0; g < blocks.size(); ++g) {
        PROCESSOR_GROUP_INFO& group = buffer->Group.GroupInfo[g];
        group = PROCESSOR_GROUP_INFO{};
        group.MaximumProcessorCount = BYTE(processorsPerGroup);
        group.ActiveProcessorCount = BYTE(std::popcount(blocks[g]));
        group.ActiveProcessorMask = KAFFINITY(blocks[g]);
    }
    return 1;
}
