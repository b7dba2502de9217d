// Program flow and the hardware report.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cpuid/cpuid.h"
#include "driver/driver.h"

// The mask lines of the groups that the first one does not show, ascending:
// one for each that holds a processor of the process, labelled with the
// numbers of its first and last bit.
static void PrintFurtherGroupMasks(const ProcessorGroups& groups)
{
    if (!groups.several) return;
    for (size_t g = 0; g < groups.masks.size(); ++g) {
        if (g == groups.current || groups.masks[g] == 0) continue;
        PrintReport("  Active processor mask %u-%u: 0x%" PRIxPTR "\n", unsigned(ProcessorNumberOf(uint32_t(g), 0)),
                    unsigned(ProcessorNumberOf(uint32_t(g), processorsPerGroup - 1)), groups.masks[g]);
    }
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
    const ProcessorGroups groups = ReadProcessorGroups(systemInfo.dwActiveProcessorMask);
    PrintFurtherGroupMasks(groups);

    if (QueryVendor() == NoCpuidText) {
        PrintReport("No CPUID, program aborted");  // no line end; the flush after delivers it
        return false;
    }
    PrintReport("  CPUID  %s  ID= 0x%x\n", VendorString, ProcessorSignature);

    // The leaves split the vendors whose leaves read as Intel's or AMD's;
    // the legacy walk runs for the two of its own alone.
    const VendorKind vendor = ClassifyVendor();
    if (leavesRun ? !vendor.intelLike && !vendor.amdLike : !vendor.isIntel && !vendor.isAmd) return false;

    if (leavesRun) PrintHypervisorLine();
    EnumerateProcessors(groups, vendor);
    return true;
}

// Standard output is flushed here, when the report is done, rather than by
// the process exit: a report that did not reach its file or pipe whole is an
// error, named on standard error, and one held in the buffer during the key
// wait is neither seen nor kept should the process be killed there. With
// the loss named the run ends at once: the report is gone, and a wait would
// only hold the user. Before the wait the report's file is closed, so that
// a program reading it through a pipe sees its end at once; the wait needs
// only the terminal.
int RunReport()
{
    examinedProcessors.clear();
    const bool complete = WriteReport();
    if (!OutputDelivered("report")) return 1;
    // Standard output stays the report: the note is for the person reading it.
    if (!leavesRun) PrintLeavesNote(ClassifyVendor());
    if (!complete) return 0;
    errno = 0;
    if (CloseStandardOutput() != 0) {
        const int reason = errno != 0 ? WriteErrorNumber(errno) : EIO;
        std::fprintf(stderr, "coremap: cannot write the report: %s\n", std::strerror(reason));
        return 1;
    }
    _getch();
    return 0;
}
