// System information on Linux: the page size and the processors from the
// kernel, the architecture fields as the platform reports them for this
// build's architecture.
#include <sched.h>
#include <unistd.h>

#include <climits>

#include "platform/platform.h"

#if defined(__x86_64__)
constexpr DWORD oemIdOfBuild = 9;  // PROCESSOR_ARCHITECTURE_AMD64
constexpr DWORD processorTypeOfBuild = 8664;
#else
constexpr DWORD oemIdOfBuild = 0;  // PROCESSOR_ARCHITECTURE_INTEL
constexpr DWORD processorTypeOfBuild = 586;
#endif

// The processors this process may run on, as wide as a pointer: processor n
// is bit n, so pinning a worker to any set bit succeeds.
static DWORD_PTR ProcessAffinityMask()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    DWORD_PTR mask = 0;
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * CHAR_BIT; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) mask |= DWORD_PTR(1) << cpu;
    return mask;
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
    systemInfo->dwActiveProcessorMask = ProcessAffinityMask();
    systemInfo->dwNumberOfProcessors = online > 0 ? DWORD(online) : 1;
    systemInfo->dwProcessorType = processorTypeOfBuild;
    systemInfo->dwAllocationGranularity = systemInfo->dwPageSize;
}
