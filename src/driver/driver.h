// The program's flow: the hardware report, the identification line and the
// per-processor walk.
#pragma once

#include <cstdint>
#include <vector>

#include "cpuid/cpuid.h"
#include "platform/platform.h"
#include "platform/processor_groups.h"

// The whole run as the entry routine makes it; returns the exit status: 0,
// or 1 when the report could not be written whole.
int RunReport();

// Prints to standard output as printf does, one call per line of the
// report (or per answer to --help or --version), and keeps the reason of
// the first print that fails for the end of the run.
void PrintReport(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output; true when all that was printed to it reached its
// file or pipe. Otherwise names the loss on standard error ("coremap:
// cannot write the WHAT: reason") and returns false.
bool OutputDelivered(const char* what);

// The walk's index into ProcessorTable: the number of the processor being
// visited.
extern uint32_t processorIndex;

// Set by --leaves: the walk splits each processor's whole APIC ID by its
// own topology leaves, and prints the leaves' lines and totals.
extern bool leavesRun;

// The processors the walk examined, ascending: those whose worker ran on
// them and filled their record.
extern std::vector<uint32_t> examinedProcessors;

// Visits every processor of the groups in ascending order: one pinned
// worker per processor, awaited, then that processor's line.
void EnumerateProcessors(const ProcessorGroups& groups, VendorKind vendor);

// The leaves run's lines (print_leaves.cpp): the hypervisor where leaf 1
// says there is one, a processor's line, and the totals after the walk.
void PrintHypervisorLine();
struct LeavesRecord;
void PrintLeavesLine(const LeavesRecord& record, uint32_t processor, const char* notExamined);
void PrintLeavesTotals();

// The default run's note on standard error (note.cpp), after the report:
// where the processor's own topology leaves group the examined processors
// otherwise than the report, or report a core type, and for a vendor that
// only the leaves split.
void PrintLeavesNote(VendorKind vendor);
