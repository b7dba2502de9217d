// The checks on a report: against a kernel's view of the machine it ran on
// (the APIC IDs, the hardware lines), against the topology an emulated
// machine was given, and a Windows program's report against the Linux
// program's on the same machine. Each check adds what it finds wrong to a
// list of problems; none found, it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report_reader.h"

using Problems = std::vector<std::string>;

struct KernelProcessor {
    uint32_t cpu, apic, package, core;
    std::vector<uint32_t> coreCpus;  // the processors of its core, ascending; empty where the view has none
};

// A cache of a processor as the kernel's cacheinfo gives it: its index
// directory's level, type ("Data", "Instruction", "Unified"), size in
// bytes, ways (0 fully associative), line, sets and the processors that
// share it; 0 where the view has "?".
struct KernelCache {
    uint32_t cpu, index, level;
    std::string type;
    uint64_t size;
    uint32_t ways, line, sets;
    std::vector<uint32_t> shared;
};

// A NUMA node of the kernel: its processors (none for a node of memory
// alone) and its MemTotal in kB, where the view has it.
struct KernelNode {
    uint32_t node;
    std::vector<uint32_t> cpus;
    bool memoryKnown;
    uint64_t memoryKb;
};

// What a kernel says of its processors (the .kernel format): the QEMU
// arguments, topology and mode an emulated machine was given (none for a
// real one), the online, possible and allowed processors, and each
// processor's IDs.
struct KernelView {
    std::string qemu, mode;
    uint32_t sockets = 0, dies = 1, cores = 0, threads = 0;  // cores of a die
    uint32_t numa = 0;  // the NUMA nodes an emulated machine was given, its processors split evenly in order
    std::vector<uint32_t> online, possible, allowed;  // ascending
    std::vector<KernelProcessor> processors;
    // The caches and the NUMA nodes, where the view recorded them (its
    // "nodes" line; a view of before has none): the nodes, or no node
    // directory at all (nodes none).
    bool cachesRecorded = false, nodesNone = false;
    std::vector<KernelCache> caches;
    std::vector<KernelNode> nodes;
};

// Reads a view; an empty string when it is well formed, else what is wrong.
std::string ReadKernelView(const std::string& text, KernelView& view);

// Every line ends in LF, or in CR LF for a Windows program; the abort's
// line, the last, has no end.
void CheckLineEnds(const Report& report, LineEnd wanted, Problems& problems);

// One processor line for each processor of the report's mask, ascending.
void CheckWalk(const Report& report, Problems& problems);

// What a processor line may say instead of its IDs.
enum NotExamined : uint8_t {
    NoneNotExamined,    // every processor examined
    AnyNotExamined,     // processors going offline during the run
    EveryNotExamined,   // every one, for the reason given
};

// Every examined processor line carries the kernel's initial APIC ID of its
// processor; lines not examined as allowed.
void CheckApicIds(const Report& report, const KernelView& kernel, NotExamined notExamined, const std::string& reason,
                  Problems& problems);

// The processor count is the kernel's online processors, the mask those of
// them the process may run on; an emulated machine is what its topology and
// mode make it.
void CheckHardware(const Report& report, const KernelView& kernel, Problems& problems);

// The build's own constants in the hardware lines: the OEM ID and processor
// type of a program of that width (9 and 8664 for 64 bits, 0 and 586 for 32).
void CheckWidthConstants(const Report& report, uint32_t bits, Problems& problems);

// The package, core and SMT IDs against the topology, where the method
// reads it exactly; true when they differ where it does not (the method's
// reading), with a note saying how.
bool CheckTopology(const Report& report, const KernelView& kernel, Problems& problems, std::string& note);

// A processor of one logical processor per package prints the lines
// without an SMT ID.
void CheckNoHtt(const Report& report, const KernelView& kernel, Problems& problems);

// A Windows program of width bits against the Linux program on the same
// machine: the hardware lines as the platform reports them to a program of
// its width, the identification line, and the processor line of every
// processor of its mask, byte for byte the Linux program's where that one
// ran on it and the processor is among allowed (all when empty); a
// processor outside allowed is not examined.
void CheckWindows(const Report& windows, const Report& linux, uint32_t bits, const std::vector<uint32_t>& allowed,
                  Problems& problems);

// The true package and core of a processor: numbers that only group (two
// processors with the same core number share a core).
struct TrueProcessor {
    uint32_t cpu, package, core;
};

// Reads a .truth file ("cpu N package P core C" lines, # comments); an
// empty string when it is well formed, else what is wrong.
std::string ReadTruth(const std::string& text, std::vector<TrueProcessor>& truth);

// The report's examined processors grouped into packages and cores as truth
// groups them: every processor of the report's mask that truth knows has an
// examined line, every examined line's processor is in truth, and the
// processors sharing a package (a core) in the report share one in truth,
// and the other way round. A core is shared where the lines' every ID but
// the APIC and SMT IDs agrees.
void CheckGrouping(const Report& report, const std::vector<TrueProcessor>& truth, Problems& problems);

// The true grouping that a kernel view gives: of an emulated machine its
// topology (processor n in package n / (dies x cores x threads), core
// n / threads), of another the kernel's own packages and cores (the
// processors of a core_cpus list share a core); an empty string, else what
// the view lacks.
std::string TruthOfKernel(const KernelView& kernel, std::vector<TrueProcessor>& truth);

// The leaves run against the kernel view: one line per processor of the
// mask with the kernel's APIC ID, as the legacy method has them; the processors grouped into packages and cores as the view's
// truth; on an emulated machine of several dies a socket, every die's
// processors (those with the same package and level IDs) its topology's;
// and an emulated machine named by its hypervisor line.
void CheckLeaves(const Report& leaves, const KernelView& kernel, Problems& problems);

// A --caches report against the kernel view: every cache the kernel gives
// the examined processors is one of the report's with the same processors,
// size, ways, line and sets, and the report has no other; the NUMA nodes
// are the kernel's, with their processors and their memory as MemTotal
// rounds by the report's rule; a kernel of no NUMA nodes, one node 0 of
// every processor. An emulated machine given NUMA nodes has them: node n
// the nth of as many runs of processors.
void CheckCaches(const Report& report, const KernelView& kernel, Problems& problems);

// The caches of a recording as an independent tool gives them (a .caches
// file), in one of two forms: every instance with its processors, or the
// figures of each cache, per core type on hybrid parts.
struct TrueCache {
    std::string name;  // "L1d", "L2"
    uint64_t size;
    int32_t ways;  // -1 fully associative
    uint32_t line;
    std::vector<uint32_t> cpus;
    bool inclusive;
};
struct TrueFigures {
    std::string name;
    // Per core type ("P", "E", "LP"; "" where not by type), each as written:
    // a number, "?" not known, "-" none, line -1 not given.
    std::vector<std::string> types;
    std::vector<std::string> size, ways, line, instances;
};
struct CacheTruth {
    std::vector<TrueCache> instances;
    std::vector<TrueFigures> figures;
};

// Reads a .caches file; an empty string when it is well formed, else what
// is wrong.
std::string ReadCacheTruth(const std::string& text, CacheTruth& truth);

// A --caches --leaves report of a recording against its .caches truth:
// every instance with its processors, or each cache's figures over the
// instances that hold processors of each core type; the recording's named
// exception where it has one (a cache the report leaves out and names in
// its note). Returns the exception's why where it applied.
const char* CheckCacheTruth(const Report& report, const CacheTruth& truth, const std::string& machine,
                            Problems& problems);

// Whether two reports of one machine list the same caches and nodes.
void CheckSameCaches(const Report& a, const Report& b, Problems& problems);

// The recordings whose grouping no CPUID method can find, by name,
// with why: a check of their grouping must fail, and says why it may.
const char* GroupingBeyondCpuid(const std::string& machine);

// The processors of a kernel list such as 0-5,8; false when it is not one.
bool ReadCpuList(const std::string& list, std::vector<uint32_t>& cpus);

// The verdicts on one emulated machine, as the machines stage prints them:
// "ok", "FAIL", "-" (does not apply) or, for the topology, "reads" (the
// method's reading differs from the topology, as it should).
struct Verdicts {
    std::string apic = "-", hardware = "-", topology = "-", vendor = "-", windows = "-", leaves = "-", caches = "-";
    Problems problems;
    std::vector<std::string> notes;
    size_t lines = 0;  // coremap's processor lines
};

// Every check of an emulated machine NAME from its files in folder:
// coremap's output (NAME.out), its kernel's view (NAME.kernel), the output
// of coremap --leaves (NAME.leaves.out), the Windows programs' outputs
// where they ran (NAME.win32.out, NAME.win64.out), and those of --caches,
// --caches --leaves and --caches --json where recorded
// (NAME.caches.out, NAME.caches.leaves.out, NAME.caches.json).
Verdicts CheckMachine(const std::string& folder, const std::string& name);

// The outputs of the --caches runs, where they ran (an output may be
// empty: a program that failed).
struct CachesRuns {
    bool ran = false;
    std::string text, leaves, json;
};

// The same of texts in memory; a Windows output empty where none ran.
Verdicts CheckMachineTexts(const std::string& name, const std::string& out, const std::string& kernel,
                           const std::string& leaves, const std::string& win32, const std::string& win64,
                           const CachesRuns& caches = {});

// A whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& text);
