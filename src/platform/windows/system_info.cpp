// The system information, from kernel32's GetSystemInfo.
#include <cstddef>

#include "platform/platform.h"
#include "platform/windows/kernel_routines.h"
#include "platform/windows/system_symbol.h"

void WINAPI KernelGetSystemInfo(SYSTEM_INFO* systemInfo) __asm__(KERNEL_SYMBOL(GetSystemInfo, 4));

// The record is handed to the system as it is, so its layout must be the
// one the system fills, on 32-bit x86 and on x64: pointer-wide addresses and
// mask, and the size that the system writes (checked against the system by
// the platform tests).
constexpr bool x64 = sizeof(void*) == 8;
static_assert(sizeof(SYSTEM_INFO) == (x64 ? 48 : 36));
static_assert(offsetof(SYSTEM_INFO, dwOemId) == 0);
static_assert(offsetof(SYSTEM_INFO, dwPageSize) == 4);
static_assert(offsetof(SYSTEM_INFO, lpMinimumApplicationAddress) == 8);
static_assert(offsetof(SYSTEM_INFO, lpMaximumApplicationAddress) == (x64 ? 16 : 12));
static_assert(offsetof(SYSTEM_INFO, dwActiveProcessorMask) == (x64 ? 24 : 16));
static_assert(offsetof(SYSTEM_INFO, dwNumberOfProcessors) == (x64 ? 32 : 20));
static_assert(offsetof(SYSTEM_INFO, dwProcessorType) == (x64 ? 36 : 24));
static_assert(offsetof(SYSTEM_INFO, dwAllocationGranularity) == (x64 ? 40 : 28));
static_assert(offsetof(SYSTEM_INFO, wProcessorLevel) == (x64 ? 44 : 32));
static_assert(offsetof(SYSTEM_INFO, wProcessorRevision) == (x64 ? 46 : 34));

void WINAPI GetSystemInfo(SYSTEM_INFO* systemInfo) { KernelGetSystemInfo(systemInfo); }

// The group calls, where this Windows has them; without them it shows one
// group. The records of every kind come from the system as it gives them.
using GroupCountRoutine = WORD(WINAPI*)(void);
using ProcessorInformationRoutine = BOOL(WINAPI*)(LOGICAL_PROCESSOR_RELATIONSHIP,
                                                  SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*, DWORD*);
static const GroupCountRoutine kernelGetActiveProcessorGroupCount =
    LookUpKernel<GroupCountRoutine>("GetActiveProcessorGroupCount");
static const ProcessorInformationRoutine kernelGetLogicalProcessorInformationEx =
    LookUpKernel<ProcessorInformationRoutine>("GetLogicalProcessorInformationEx");

// The records are handed to the system too.
static_assert(sizeof(PROCESSOR_GROUP_INFO) == (x64 ? 48 : 44));
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Group) == (x64 ? 8 : 8));
static_assert(offsetof(GROUP_RELATIONSHIP, GroupInfo) == 24);
static_assert(sizeof(GROUP_AFFINITY) == (x64 ? 16 : 12));
// And so are the node and cache records, whose masks follow their counts.
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, NumaNode) == 8);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Cache) == 8);
static_assert(offsetof(NUMA_NODE_RELATIONSHIP, GroupCount) == 22);
static_assert(offsetof(NUMA_NODE_RELATIONSHIP, GroupMasks) == 24);
static_assert(sizeof(NUMA_NODE_RELATIONSHIP) == (x64 ? 40 : 36));
static_assert(offsetof(CACHE_RELATIONSHIP, LineSize) == 2);
static_assert(offsetof(CACHE_RELATIONSHIP, CacheSize) == 4);
static_assert(offsetof(CACHE_RELATIONSHIP, Type) == 8);
static_assert(offsetof(CACHE_RELATIONSHIP, GroupCount) == 30);
static_assert(offsetof(CACHE_RELATIONSHIP, GroupMasks) == 32);
static_assert(sizeof(CACHE_RELATIONSHIP) == (x64 ? 48 : 44));

WORD WINAPI GetActiveProcessorGroupCount(void)
{
    return kernelGetActiveProcessorGroupCount ? kernelGetActiveProcessorGroupCount() : 1;
}

BOOL WINAPI GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                             SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* buffer, DWORD* returnedLength)
{
    return kernelGetLogicalProcessorInformationEx
               ? kernelGetLogicalProcessorInformationEx(relationship, buffer, returnedLength)
               : 0;
}
