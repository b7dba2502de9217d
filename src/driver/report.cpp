// Program flow and the hardware report.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cpuid/cpuid.h"
#include "driver/driver.h"

// The program's flow; 0 on each of its three ends.
static int WriteReport()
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
        std::printf("No CPUID, program aborted");  // no line end; the flush below delivers it
        return 0;
    }
    std::printf("  CPUID  %s  ID= 0x%x\n", VendorString, ProcessorSignature);

    const VendorKind vendor = ClassifyVendor();
    if (!vendor.isIntel && !vendor.isAmd) return 0;

    EnumerateProcessors(systemInfo.dwActiveProcessorMask, vendor);
    _getch();
    return 0;
}

// Standard output is flushed here, at the end of every run, rather than by
// the process exit, whose failure nobody sees: a report that did not reach
// its file or pipe whole is an error, named on standard error.
int RunReport()
{
    const int status = WriteReport();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return status;
    // An earlier failed write left its reason in errno only until the next
    // call; when the flush itself found nothing left to write, that reason
    // is gone and the generic I/O error stands for it.
    const int reason = !flushed && errno != 0 ? errno : EIO;
    std::fprintf(stderr, "coremap: cannot write the report: %s\n", std::strerror(reason));
    return 1;
}
