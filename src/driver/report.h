// The report's sink: one call for each kind of line of the text report, in
// its order, made by the run whatever the form; and the printing that every
// line of it goes through.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cpuid/caches.h"
#include "platform/platform.h"
#include "topology/topology.h"

// Prints to standard output as printf does, one call per line of the
// report (or per answer to --help or --version), and keeps the reason of
// the first print that fails for the end of the run.
void PrintReport(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output; true when all that was printed to it reached its
// file or pipe. Otherwise names the loss on standard error ("coremap:
// cannot write the WHAT: reason") and returns false.
bool OutputDelivered(const char* what);

// Names with numbers, in order: the levels between package and core by
// name ("Die") from the package down.
using NamedCounts = std::vector<std::pair<std::string, uint32_t>>;

// A processor split by its own leaves, as its line shows it.
struct LeavesIds {
    uint32_t cpu, apicId, packageId;
    NamedCounts levels;  // the IDs of the levels its leaves enumerated
    uint32_t coreId, smtId;
    const char* coreType;  // "P-core", or null
};

// The cores of one type ("P-core"), and the fewest and most threads of
// any of them.
struct CoresOfType {
    const char* type;
    uint32_t cores, fewestThreads, mostThreads;
};

// The leaves' totals as the report shows them; logical 0 where no
// processor was examined.
struct LeavesCounts {
    uint32_t packages, cores, logical, fewestThreads, mostThreads;
    std::vector<CoresOfType> coresOfType;  // the types reported
};

// One cache instance as its line shows it.
struct CacheLine {
    uint8_t level;
    const char* type;  // "data", "instruction" or "unified"
    uint32_t number;   // within its level and type, from 0
    uint64_t size;     // bytes
    uint32_t ways;     // 0 fully associative, waysUnknown where the leaf does not say
    uint32_t line;     // bytes
    uint64_t sets;     // 0 where not known
    uint8_t inclusive;  // a CacheInclusion
    std::vector<uint32_t> processors;  // ascending
};

// One NUMA node of the operating system.
struct NodeLine {
    uint32_t node;
    std::vector<uint32_t> processors;  // ascending
    bool memoryKnown;
    uint64_t memory;  // bytes
    std::vector<uint32_t> distances;  // to each node, lowest first; empty where not known
};

// One part of a cache's summary: its instances of one size (and core type).
struct CacheSummaryItem {
    uint64_t size;
    uint32_t instances;
    const char* coreType;  // "P-core", or null where the part goes unlabelled
};
struct CacheSummary {
    uint8_t level;
    const char* type;
    std::vector<CacheSummaryItem> parts;
};

// What --caches reports after the processor lines.
struct CachesReport {
    // Why no cache is listed ("no processor examined", "not known: REASON"),
    // or empty.
    std::string cachesAbsent;
    std::vector<CacheLine> caches;
    // Why no node is listed ("none reported by the system", "not recorded",
    // "not known: REASON"), or empty.
    std::string nodesAbsent;
    std::vector<NodeLine> nodes;
    std::vector<CacheSummary> summary;
};

// "0-3,8,10-11" of ascending numbers (caches_lines.cpp).
std::string RangesText(const std::vector<uint32_t>& numbers);
// A cache's size in the largest of K, M and G it is at least one of: whole
// where exact, else to the nearest tenth ("1.3M" for 1.25 MiB); "512B".
std::string CacheSizeText(uint64_t size);

// One form of the report. The text form prints each line as it is called;
// the JSON form gathers the same facts and prints the one document at end.
struct ReportSink {
    void (*hardware)(const SYSTEM_INFO& systemInfo, uint32_t firstOfMask, uint32_t lastOfMask, const char* method);
    void (*maskBlock)(uint32_t first, uint32_t last, KAFFINITY mask);
    void (*noCpuid)();
    void (*identification)(const char* vendor, uint32_t signature);
    // The hypervisor's signature, its bytes up to the padding: the leaves
    // method's line, and the legacy method's fact, which only the document
    // holds (null where the form has no room for it, so that it is not
    // read).
    void (*hypervisor)(const std::string& signature);
    void (*legacyHypervisor)(const std::string& signature);
    void (*walkBegins)();
    void (*notExamined)(uint32_t processor, const char* reason);
    void (*legacyProcessor)(const ProcessorRecord& record);
    void (*leavesProcessor)(const LeavesIds& line);
    void (*leavesTotals)(const LeavesCounts& counts);
    // The caches, the NUMA nodes and the caches' summary (--caches).
    void (*caches)(const CachesReport& report);
    // The legacy method's note, empty where there is none: the JSON form
    // holds it in the document, the text form keeps it for standard error.
    void (*note)(const std::string& note);
    void (*end)();
    // After the report has reached its file or pipe whole: the text form's
    // note on standard error.
    void (*delivered)();
};
extern const ReportSink textSink;  // report_text.cpp
extern const ReportSink jsonSink;  // report_json.cpp (doc/coremap.schema.json)

// The form of this run, chosen once by the run from the options.
extern const ReportSink* sink;
