// The system information, from kernel32's GetSystemInfo.
#include <cstddef>

#include "platform/platform.h"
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
