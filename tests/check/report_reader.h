// A report of coremap read back into its parts, for every check on a report:
// the hardware fields, the identification line, and the processor lines
// with their not-examined reasons, each line with its end. The reader knows
// the report's lines and labels; it refuses anything else, so that a check
// never passes over a line it does not understand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum LineEnd : uint8_t { EndNone, EndLf, EndCrLf };

// One further line of the mask, "  Active processor mask 64-127: 0x3":
// the processors first to first + 63.
struct MaskBlock {
    uint32_t first;
    uint64_t bits;
};

// A level between the package and the core in a line of the leaves run,
// "Die-ID 1": its name ("Die") and ID.
struct LevelId {
    std::string name;
    uint32_t id;
    bool operator==(const LevelId&) const = default;
    auto operator<=>(const LevelId&) const = default;
};

struct ProcessorLine {
    uint32_t cpu;
    bool examined;
    std::string reason;  // why not, when not examined
    uint32_t apicId, packageId, coreId, smtId;
    bool noHtt;  // the form without an SMT ID
    // The leaves run's form, "  cpu N, APIC-ID A, Package-ID P[, NAME-ID V]...,
    // Core-ID C, SMT-ID S[, P-core | , E-core | , LP-core]".
    bool leavesForm;
    std::vector<LevelId> levels;  // from the package down
    std::string coreType;         // "P-core", "E-core", "LP-core" or empty
};

// The leaves run's last line, "  Totals: 2 packages, 48 cores (24 P-cores
// of 2 threads, 24 E-cores of 1 thread), 96 logical processors, 1-2 threads
// per core", or "  Totals: no processor examined" (none).
struct Totals {
    bool none;
    uint32_t packages, cores, logical, fewestThreads, mostThreads;
    uint32_t pCores, eCores, lpCores;
    // The fewest and most threads of a core of each type, P, E and LP; 0
    // for a type with no core.
    uint32_t fewestOfType[3], mostOfType[3];
    bool operator==(const Totals&) const = default;
};

// A cache line of --caches, "  L2 cache 3: 1M, 16-way, 64-byte lines, 1024
// sets, inclusive, processors 6-7": its level, its type ('d' data, 'i'
// instruction, 'u' unified), its number, its size as printed ("1.3M") and
// in bytes where the text is exact (0 where it is rounded; the JSON
// document's always), its ways (0 fully associative), line, sets, whether
// it says inclusive, and its processors, ascending.
struct ReportedCache {
    uint32_t level;
    char type;
    uint32_t number;
    std::string size;
    uint64_t bytes;
    uint32_t ways, line, sets;
    bool inclusive;
    std::vector<uint32_t> processors;
};

// One part of the caches' summary, "2M x 6 (P-core)": of the cache NAME
// ("L2"), its size as printed, its instances and its core type (empty
// where none is printed).
struct CachePart {
    std::string name, size;
    uint32_t instances;
    std::string coreType;
    bool operator==(const CachePart&) const = default;
};

// What the summary line says: the parts; no caches known, with why; no
// processor examined.
enum CachesState : uint8_t { CachesListed, CachesNotKnown, CachesNoneExamined };

// A NUMA node line, "  NUMA node 0: processors 0-14, 23 GiB": its memory
// as printed ("23 GiB", empty for "memory not known"), and in bytes from a
// JSON document (0 where not known).
struct NumaNode {
    uint32_t node;
    std::vector<uint32_t> processors;
    std::string memory;
    uint64_t bytes;
};

// The NUMA lines: nodes, or one line that none was reported or recorded.
enum NumaState : uint8_t { NumaListed, NumaNoneReported, NumaNotRecorded };

enum ReportEnd : uint8_t {
    EndedNoCpuid,           // "No CPUID, program aborted"
    EndedAtIdentification,  // another vendor: nothing after the identification
    EndedWithProcessors,    // the walk: one line per processor of the mask
};

struct Report {
    uint32_t oemId, processors, pageSize, processorType;
    uint64_t mask;                 // processors 0 to 63
    std::vector<MaskBlock> blocks;  // further blocks of 64, ascending
    ReportEnd end;
    std::string vendor;
    uint32_t signature;
    std::vector<ProcessorLine> lines;
    // The leaves run: its hypervisor line, "  Hypervisor: "SIGNATURE"" (the
    // signature as printed, escapes and all), and its totals, which the
    // reader requires to be those of its examined lines.
    bool leaves;
    bool hasHypervisor;
    std::string hypervisor;
    Totals totals;
    // --caches: the cache lines, the NUMA lines and the summary; the reader
    // holds the summary to the cache lines.
    bool caches;
    std::vector<ReportedCache> cacheLines;
    NumaState numa;
    std::vector<NumaNode> nodes;
    CachesState cachesState;
    std::string cachesReason;  // why not known
    std::vector<CachePart> summary;
    std::vector<std::string> texts;  // every line as printed, without its end
    std::vector<LineEnd> ends;       // and its end
    std::string note;                // the note on standard error, without "coremap: note: "
};

// The reasons the program gives for a processor not examined: no worker
// thread started, the thread not let run on it, the thread found on another.
extern const char reasonUnstarted[], reasonUnpinned[], reasonMoved[];

// The reason of a name the scripts use (unstarted, unpinned, moved); null
// for another name.
const char* ReasonNamed(const std::string& name);

// Reads a whole report; false with "line N: what" when text is not one.
bool ReadReport(const std::string& text, Report& report, std::string& error);

// Reads the JSON document of coremap --json into the same parts (no texts
// and line ends; the note where it has one); false with what is wrong when
// it is not the document of one run.
bool ReadJsonReport(const std::string& text, Report& report, std::string& error);

// The parts in which two reports differ, named; none when they hold the
// same facts.
std::vector<std::string> ReportDifferences(const Report& a, const Report& b);

// Whether the report's mask holds processor cpu.
bool MaskHas(const Report& report, uint32_t cpu);

// The processors of the report's mask, ascending.
std::vector<uint32_t> MaskProcessors(const Report& report);

// A processor line as the program prints it, without its line end.
std::string ProcessorText(const ProcessorLine& line);

// Where a line of the leaves run places its processor's core: the package,
// the levels and the core ID. Two processors share a core exactly when
// their places are equal.
struct LinePlace {
    uint32_t packageId;
    std::vector<LevelId> levels;
    uint32_t coreId;
    auto operator<=>(const LinePlace&) const = default;
};
LinePlace PlaceOf(const ProcessorLine& line);

// The totals of the examined lines of a leaves run, counted from them.
Totals TotalsOf(const std::vector<ProcessorLine>& lines);

// The totals line as the program prints it, without its line end.
std::string TotalsText(const Totals& totals);

// The report as a program whose mask holds only processors 0 to bits - 1
// prints it (a 32-bit program on a machine of more processors): the mask
// and the processor lines cut there, LF line ends.
std::string ReportForWidth(const Report& report, uint32_t bits);

// A cache's name as printed: "L1d", "L1i", "L2".
std::string CacheName(uint32_t level, char type);

// A cache size as the report prints it: "48K", "1.3M", "512B".
std::string SizeAsReported(uint64_t bytes);

// A node's memory as the report prints it, rounded down: "23 GiB".
std::string MemoryAsReported(uint64_t bytes);

// A cache line as the program prints it, without its line end.
std::string CacheText(const ReportedCache& cache);

// Processors in the report's ranges: "0-3,8,10-11".
std::string CpuRanges(const std::vector<uint32_t>& cpus);

// The hardware line "  Active processor mask: 0x..." for a mask.
std::string MaskText(uint64_t mask);
