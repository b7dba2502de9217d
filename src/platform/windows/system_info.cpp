// The system information, from kernel32's GetSystemInfo.
#include <cstddef>

#include "platform/platform.h"
#include "platform/windows/system_symbol.h"

void WINAPI KernelGetSystemInfo(SYSTEM_INFO* systemInfo) __asm__(KERNEL_SYMBOL(GetSystemInfo, 4));

// The record is handed to the system as it is, so its layout must be the
// one the system fills: pointer-wide addresses and mask, and the size that
// the system writes (checked under wine by the platform tests).
#if defined(__i386__)
static_assert(sizeof(SYSTEM_INFO) == 36);
static_assert(offsetof(SYSTEM_INFO, lpMinimumApplicationAddress) == 8);
static_assert(offsetof(SYSTEM_INFO, lpMaximumApplicationAddress) == 12);
static_assert(offsetof(SYSTEM_INFO, dwActiveProcessorMask) == 16);
static_assert(offsetof(SYSTEM_INFO, dwNumberOfProcessors) == 20);
static_assert(offsetof(SYSTEM_INFO, dwProcessorType) == 24);
static_assert(offsetof(SYSTEM_INFO, dwAllocationGranularity) == 28);
static_assert(offsetof(SYSTEM_INFO, wProcessorLevel) == 32);
static_assert(offsetof(SYSTEM_INFO, wProcessorRevision) == 34);
#else
static_assert(sizeof(SYSTEM_INFO) == 48);
static_assert(offsetof(SYSTEM_INFO, lpMinimumApplicationAddress) == 8);
static_assert(offsetof(SYSTEM_INFO, lpMaximumApplicationAddress) == 16);
static_assert(offsetof(SYSTEM_INFO, dwActiveProcessorMask) == 24);
static_assert(offsetof(SYSTEM_INFO, dwNumberOfProcessors) == 32);
static_assert(offsetof(SYSTEM_INFO, dwProcessorType) == 36);
static_assert(offsetof(SYSTEM_INFO, dwAllocationGranularity) == 40);
static_assert(offsetof(SYSTEM_INFO, wProcessorLevel) == 44);
static_assert(offsetof(SYSTEM_INFO, wProcessorRevision) == 46);
#endif
static_assert(offsetof(SYSTEM_INFO, dwOemId) == 0);
static_assert(offsetof(SYSTEM_INFO, dwPageSize) == 4);

void WINAPI GetSystemInfo(SYSTEM_INFO* systemInfo) { KernelGetSystemInfo(systemInfo); }
