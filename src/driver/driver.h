// The program's flow: the hardware report, the identification line and the
// per-processor walk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cpuid/cpuid.h"
#include "platform/platform.h"
#include "platform/processor_groups.h"

// What the command line asks of the run, read once before it (ReadOptions)
// and read by the run alone.
enum ReportForm : uint8_t { FormText, FormJson };
struct Options {
    ReportForm form;  // --json: the report as one JSON document
    bool noWait;      // --no-wait: never the key wait
    // --leaves: the walk splits each processor's whole APIC ID by its own
    // topology leaves, and prints the leaves' lines and totals.
    bool leaves;
};
extern Options options;

// What a command line asks for: the run, or one of the two answers, or
// nothing, refused.
enum Request : uint8_t { RequestRun, RequestHelp, RequestVersion, RequestRefused };

// Reads the arguments into options. Every argument is read before anything
// is answered: one that is no option is refused (named on standard error
// under program's name, with the usage line), wherever it stands, except
// that where operands is given the arguments that are no options go there
// (the replay tool's FILE, which operandsUsage names in the usage line).
// Otherwise --help, given anywhere, answers before --version, and an
// option given twice counts once.
Request ReadOptions(int argc, char** argv, const char* program, std::vector<const char*>* operands = nullptr,
                    const char* operandsUsage = "");

// "Usage: PROGRAM [--leaves] [--json] [--no-wait] OPERANDS [--help | --version]\n",
// from the one table of the options.
std::string UsageLine(const char* program, const char* operands);

// The options table as the help text lists it: one line each, aligned.
std::string OptionList();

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

// The report, in the form that options ask for: one call for each kind of
// line of the text report, in its order. The text form prints each line as
// it is called; the JSON form gathers the same facts and prints the one
// document at ReportEnd.
void ReportHardware(const SYSTEM_INFO& systemInfo, uint32_t firstOfMask, uint32_t lastOfMask);
void ReportMaskBlock(uint32_t first, uint32_t last, KAFFINITY mask);
void ReportNoCpuid();
void ReportIdentification(const char* vendor, uint32_t signature);
void ReportWalkBegins();
void ReportNotExamined(uint32_t processor, const char* reason);
struct ProcessorRecord;
void ReportProcessor(const ProcessorRecord& record);
// The note that standard error carries after the report: the JSON form
// holds it too.
void ReportNote(const std::string& note);
void ReportEnd();
// The leaves run's: the hypervisor's signature, its bytes up to the
// padding; a processor's IDs, the levels between package and core by name
// ("Die") from the package down, its core type or null; the totals, the
// cores of each type by name ("P-core").
using LevelIds = std::vector<std::pair<std::string, uint32_t>>;
void ReportHypervisor(const std::string& signature);
void ReportLeavesProcessor(uint32_t cpu, uint32_t apicId, uint32_t packageId, const LevelIds& levels, uint32_t coreId,
                           uint32_t smtId, const char* coreType);
void ReportLeavesTotals(uint32_t packages, uint32_t cores, uint32_t logical, uint32_t fewestThreads,
                        uint32_t mostThreads, const LevelIds& coresOfType);

// The walk's index into ProcessorTable: the number of the processor being
// visited.
extern uint32_t processorIndex;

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

// The default run's note (note.cpp), for standard error after the report,
// without its "coremap: note: ": where the processor's own topology leaves
// group the examined processors otherwise than the report, or report a
// core type, and for a vendor that only the leaves split; empty otherwise.
std::string LeavesNote(VendorKind vendor);
