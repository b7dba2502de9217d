// Program flow and the hardware report.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cpuid/cpuid.h"
#include "driver/driver.h"

// The errno of the first print of the report that failed; 0 while none has.
// Read at the end of the run, since later calls overwrite errno.
static int firstPrintFailure;

void PrintReport(const char* format, ...)
{
    const bool failedBefore = std::ferror(stdout) != 0;
    va_list arguments;
    va_start(arguments, format);
    errno = 0;
    const int printed = std::vprintf(format, arguments);
    va_end(arguments);
    // Some C runtimes return the count even when the write failed; the
    // stream's error flag tells in every one.
    const bool failedHere = printed < 0 || (!failedBefore && std::ferror(stdout));
    if (failedHere && firstPrintFailure == 0 && errno != 0) firstPrintFailure = errno;
}

// The program's flow, up to the key wait; true when the report is complete,
// the one end that waits for a key.
static bool WriteReport()
{
    SYSTEM_INFO systemInfo;
    GetSystemInfo(&systemInfo);

    PrintReport("Hardware information: \n");
    PrintReport("  OEM ID: %u\n", systemInfo.dwOemId);
    PrintReport("  Number of processors: %u\n", systemInfo.dwNumberOfProcessors);
    PrintReport("  Page size: %u\n", systemInfo.dwPageSize);
    PrintReport("  Processor type: %u\n", systemInfo.dwProcessorType);
    PrintReport("  Active processor mask: 0x%" PRIxPTR "\n", systemInfo.dwActiveProcessorMask);

    if (QueryVendor() == NoCpuidText) {
        PrintReport("No CPUID, program aborted");  // no line end; the flush after delivers it
        return false;
    }
    PrintReport("  CPUID  %s  ID= 0x%x\n", VendorString, ProcessorSignature);

    const VendorKind vendor = ClassifyVendor();
    if (!vendor.isIntel && !vendor.isAmd) return false;

    EnumerateProcessors(systemInfo.dwActiveProcessorMask, vendor);
    return true;
}

// Standard output is flushed here, when the report is done, rather than by
// the process exit: a report that did not reach its file or pipe whole is an
// error, named on standard error, and one held in the buffer during the key
// wait is neither seen nor kept should the process be killed there. With
// the loss named the run ends at once: the report is gone, and a wait would
// only hold the user.
int RunReport()
{
    const bool complete = WriteReport();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed || std::ferror(stdout)) {
        // A print that failed names the reason; else the flush, or else a
        // write that neither saw (the stream's error flag alone tells of it).
        const int reason = firstPrintFailure != 0 ? firstPrintFailure : !flushed && errno != 0 ? errno : EIO;
        std::fprintf(stderr, "coremap: cannot write the report: %s\n", std::strerror(reason));
        return 1;
    }
    if (complete) _getch();
    return 0;
}
