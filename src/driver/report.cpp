// The run: the form chosen once from the options, the hardware report, the
// identification, the walk of the method the options ask for, the note,
// and the key wait.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cpuid/cpuid.h"
#include "driver/driver.h"
#include "driver/options.h"
#include "driver/report.h"
#include "driver/walk.h"
#include "topology/caches.h"

const ReportSink* sink = &textSink;

static const char waitPrompt[] = "Press any key to close (coremap --no-wait ends at once)\n";

// The mask lines of the groups that the first one does not show, ascending:
// one for each that holds a processor of the process, labelled with the
// numbers of its first and last bit.
static void ReportFurtherGroupMasks(const ProcessorGroups& groups)
{
    if (!groups.several) return;
    for (size_t g = 0; g < groups.masks.size(); ++g) {
        if (g == groups.current || groups.masks[g] == 0) continue;
        sink->maskBlock(ProcessorNumberOf(uint32_t(g), 0), ProcessorNumberOf(uint32_t(g), processorsPerGroup - 1),
                        groups.masks[g]);
    }
}

// The hypervisor where leaf 1 says there is one, handed to the form's entry
// for it.
static void ReportHypervisor(void (*entry)(const std::string& signature))
{
    char signature[12];
    if (!entry || !QueryHypervisor(signature)) return;
    // Trailing NULs pad a shorter name.
    size_t length = sizeof signature;
    while (length > 0 && signature[length - 1] == '\0') --length;
    entry(std::string(signature, length));
}

// The leaves method's lines wait for the walk's end: a low-power core is
// told by the caches of the others.
static void MarkLowPower(const std::vector<uint32_t>& examined) { MarkLowPowerCores(examined); }

// The program's flow, up to the key wait; true when the report is complete,
// the one end that waits for a key. examined: the processors the walk
// examined; cachesNote: the caches' notes.
static bool WriteReport(std::vector<uint32_t>& examined, std::string& cachesNote)
{
    SYSTEM_INFO systemInfo;
    GetSystemInfo(&systemInfo);

    const ProcessorGroups groups = ReadProcessorGroups(systemInfo.dwActiveProcessorMask);
    // The processors that GetSystemInfo's mask stands for: its group's, or
    // with one group those of a mask as wide as this build's.
    const uint32_t first = groups.several ? ProcessorNumberOf(groups.current, 0) : 0;
    const uint32_t width = groups.several ? processorsPerGroup : uint32_t(sizeof(KAFFINITY) * 8);
    sink->hardware(systemInfo, first, first + width - 1, options.leaves ? "leaves" : "legacy");
    ReportFurtherGroupMasks(groups);

    if (QueryVendor() == NoCpuidText) {
        sink->noCpuid();
        return false;
    }
    sink->identification(VendorString, ProcessorSignature);

    // The leaves split the vendors whose leaves read as Intel's or AMD's;
    // the legacy walk runs for the two of its own alone.
    // The hypervisor is told for these vendors in either method.
    const VendorKind vendor = ClassifyVendor();
    if (!vendor.intelLike && !vendor.amdLike) return false;
    ReportHypervisor(options.leaves ? sink->hypervisor : sink->legacyHypervisor);
    if (!options.leaves && !vendor.isIntel && !vendor.isAmd) return false;

    workersReadCaches = options.caches;
    if (options.leaves) {
        sink->walkBegins();
        examined = EnumerateProcessors(groups, LeavesTopologyWorker, ReportLeavesLine, MarkLowPower);
        ReportLeavesTotals(examined);
    } else {
        sink->walkBegins();
        examined = EnumerateProcessors(groups, vendor.isIntel ? IntelTopologyWorker : AmdTopologyWorker,
                                       sink->legacyProcessor);
    }
    if (options.caches) cachesNote = ReportCaches(examined);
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
//
// The wait keeps a console open for the person reading the report there:
// it happens only where standard input and standard output are both the
// terminal, and never for the JSON document or with --no-wait. A report
// sent to a file or a pipe, or read by a program through a pseudo-terminal
// with its input elsewhere, ends the run at once. The wait says on standard
// error what ends it, on a line of its own, so that neither a key's echo
// nor the shell's next prompt joins the prompt's line.
int RunReport()
{
    // The one place that reads the form.
    const bool document = options.form == FormJson;
    sink = document ? &jsonSink : &textSink;
    std::vector<uint32_t> examined;
    std::string cachesNote;
    const bool complete = WriteReport(examined, cachesNote);
    // Standard output stays the report: the note is for the person reading
    // it, and in the JSON document for the program reading that.
    std::string note = options.leaves ? std::string() : LeavesNote(ClassifyVendor(), examined);
    if (!cachesNote.empty()) note += (note.empty() ? "" : "; ") + cachesNote;
    sink->note(note);
    sink->end();
    // Asked only where nothing else rules the wait out; standard output
    // first, since a report sent elsewhere settles it.
    const bool waits = complete && !document && !options.noWait && IsTerminal(1) && IsTerminal(0);
    if (!OutputDelivered("report")) return 1;
    sink->delivered();
    if (!waits) return 0;
    errno = 0;
    if (CloseStandardOutput() != 0) {
        const int reason = errno != 0 ? WriteErrorNumber(errno) : EIO;
        std::fprintf(stderr, "coremap: cannot write the report: %s\n", std::strerror(reason));
        return 1;
    }
    std::fputs(waitPrompt, stderr);
    _getch();
    return 0;
}
