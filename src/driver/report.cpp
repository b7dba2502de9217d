// Program flow and the hardware report.
#include <cinttypes>
#include <cstdio>

#include "cpuid/cpuid.h"
#include "driver/driver.h"

int RunReport()
{
    SYSTEM_INFO systemInfo;
    GetSystemInfo(&systemInfo);

    std::printf("Hardware information: \n");
    std::printf("  OEM ID: %u\n", systemInfo.dwOemId);
    std::printf("  Number of processors: %u\n", systemInfo.dwNumberOfProcessors);
    std::printf("  Page size: %u\n", systemInfo.dwPageSize);
    std::printf("  Processor type: %u\n", systemInfo.dwProcessorType);
    std::printf("  Active processor mask: 0x%" PRIxPTR "\n", systemInfo.dwActiveProcessorMask);

    if (QueryVendor() == NoCpuidText) {
        std::printf("No CPUID, program aborted");  // no line end; the exit flushes it
        return 0;
    }
    std::printf("  CPUID  %s  ID= 0x%x\n", VendorString, ProcessorSignature);

    const VendorKind vendor = ClassifyVendor();
    if (!vendor.isIntel && !vendor.isAmd) return 0;

    EnumerateProcessors(systemInfo.dwActiveProcessorMask, vendor);
    _getch();
    return 0;
}
