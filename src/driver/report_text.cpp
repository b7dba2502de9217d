// The report as text: each line printed as the run calls for it.
#include <cinttypes>
#include <cstdio>

#include "driver/report.h"

// Turns a run's results into plain text, with one function for each kind of report item, and
// gathers the functions in the textSink table that ends the code. Each function formats the values
// it is handed and passes the line to PrintReport. The note takes another path: Note stores it in
// keptNote, the only state the functions share, and Delivered later writes it to standard error,
// so Note has to run before Delivered. The table is filled by position, so its entries must stay
// in the order of ReportSink's members.
static void Hardware(const SYSTEM_INFO& systemInfo, uint32_t, uint32_t, const char*)
{
    PrintReport("Hardware information: \n");
    PrintReport("  OEM ID: %u\n", systemInfo.dwOemId);
    PrintReport("  Number of processors: %u\n", systemInfo.dwNumberOfProcessors);
    PrintReport("  Page size: %u\n", systemInfo.dwPageSize);
    PrintReport("  Processor type: %u\n", systemInfo.dwProcessorType);
    // The mask is as wide as a pointer, so PRIxPTR supplies the length that fits the build.
    PrintReport("  Active processor mask: 0x%" PRIxPTR "\n", systemInfo.dwActiveProcessorMask);
}

static void MaskBlock(uint32_t first, uint32_t last, KAFFINITY mask)
{
    PrintReport("  Active processor mask %u-%u: 0x%" PRIxPTR "\n", first, last, mask);
}

static void NoCpuid() { PrintReport("No CPUID, program aborted"); }  // no line end; the flush delivers it

static void Identification(const char* vendor, uint32_t signature)
{
    PrintReport("  CPUID  %s  ID= 0x%x\n", vendor, signature);
}

// Any byte outside printable ASCII, and the quote and the backslash, are
// written as escapes.
static void Hypervisor(const std::string& signature)
{
    std::string shown;
    for (const char c : signature) {
        // Plain char may be signed; without the cast a byte from 0x80 up would be negative, and
        // the shift below would give an index outside digits.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            shown += '\\';
            shown += char(byte);
        } else if (byte < 0x20 || byte > 0x7E) {
            static const char digits[] = "0123456789abcdef";
            // Two digits are written even for small values: byte 0x1B has high half 1 and low half
            // 11, giving \x1b.
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xF];
        } else {
            shown += char(byte);
        }
    }
    PrintReport("  Hypervisor: \"%s\"\n", shown.c_str());
}

// Fills the sink entries for which the text report has nothing to print.
static void Nothing() {}

static void NotExamined(uint32_t processor, const char* reason)
{
    PrintReport("  cpu %u, not examined: %s\n", processor, reason);
}

static void LegacyProcessor(const ProcessorRecord& record)
{
    const LegacyPart& ids = record.legacy;
    // With one logical processor per core the line says "no HTT/SMT" where the SMT-ID would stand;
    // any other count prints smtId.
    if (ids.logicalPerCore == 1)
        PrintReport("  cpu %u, Initial APIC-ID %u, Package-ID %u, Core-ID %u, no HTT/SMT \n", record.cpuNumber,
                    ids.apicId, ids.packageId, unsigned(ids.coreId));
    else
        PrintReport("  cpu %u, Initial APIC-ID %u, Package-ID %u, Core-ID %u, SMT-ID %u\n", record.cpuNumber,
                    ids.apicId, ids.packageId, unsigned(ids.coreId), unsigned(ids.smtId));
}

static void LeavesProcessor(const LeavesIds& line)
{
    std::string levels;
    // Each extra level brings its own leading comma, so the text fits between Package-ID and
    // Core-ID, and without levels nothing is added. A level named Die with id 1 gives ", Die-ID
    // 1".
    for (const auto& [name, id] : line.levels) levels += ", " + name + "-ID " + std::to_string(id);
    // A null coreType means no type to show; it must be tested first, because a std::string cannot
    // be built from a null pointer.
    const std::string type = line.coreType ? std::string(", ") + line.coreType : std::string();
    PrintReport("  cpu %u, APIC-ID %u, Package-ID %u%s, Core-ID %u, SMT-ID %u%s\n", line.cpu, line.apicId,
                line.packageId, levels.c_str(), line.coreId, line.smtId, type.c_str());
}

// "1 core", "2 cores".
static std::string Counted(uint32_t n, const std::string& one)
{
    // Only exactly 1 is singular, so zero reads "0 cores".
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// "2 threads", "1-2 threads", "1 thread".
static std::string Threads(uint32_t fewest, uint32_t most)
{
    const std::string range = fewest == most ? std::to_string(most) : std::to_string(fewest) + "-" + std::to_string(most);
    return range + (most == 1 ? " thread" : " threads");
}

static void Totals(const LeavesCounts& counts)
{
    // With nothing examined, one line replaces the totals, and no thread range is printed.
    if (counts.logical == 0) {
        PrintReport("  Totals: no processor examined\n");
        return;
    }
    // The first type opens the parenthesis and later ones add a comma, so without types no
    // parentheses appear. Counted adds the plural "s" to the type's name, which therefore has to
    // be a singular noun.
    std::string types;
    for (const CoresOfType& of : counts.coresOfType)
        types += (types.empty() ? " (" : ", ") + Counted(of.cores, of.type) + " of " +
                 Threads(of.fewestThreads, of.mostThreads);
    if (!types.empty()) types += ")";
    // The strings behind these c_str() calls are temporaries that last until the end of the full
    // statement, so the pointers hold for the whole PrintReport call.
    PrintReport("  Totals: %s, %s%s, %s, %s per core\n", Counted(counts.packages, "package").c_str(),
                Counted(counts.cores, "core").c_str(), types.c_str(),
                Counted(counts.logical, "logical processor").c_str(),
                Threads(counts.fewestThreads, counts.mostThreads).c_str());
}

// A node's memory in the largest of KiB, MiB, GiB and TiB it is at least
// one of, rounded down.
static std::string NodeMemory(uint64_t bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    // The limit of 4 keeps the index inside units and the shift at 40 bits or less. For 1610612736
    // bytes (1.5 GiB) the loop stops at unit 3, and the shift by 30 leaves 1, printed as "1 GiB".
    unsigned unit = 0;
    while (unit < 4 && bytes >= uint64_t(1) << (10 * (unit + 1))) ++unit;
    return std::to_string(bytes >> (10 * unit)) + " " + units[unit];
}

// Looks only at the first letter, in lower case; a type that begins with neither d nor i gets no
// suffix.
static const char* CacheSuffix(const char* type) { return type[0] == 'd' ? "d" : type[0] == 'i' ? "i" : ""; }

static void Caches(const CachesReport& report)
{
    for (const CacheLine& cache : report.caches) {
        // Two values of ways are marks rather than counts, so they are tested before the number is
        // printed.
        const std::string ways = cache.ways == waysFullyAssociative ? std::string("fully associative")
                                 : cache.ways == waysUnknown        ? std::string("ways not known")
                                                                    : std::to_string(cache.ways) + "-way";
        const std::string sets = cache.sets == 0   ? std::string("sets not known")
                                 : cache.sets == 1 ? std::string("1 set")
                                                   : std::to_string(cache.sets) + " sets";
        // Inclusion is mentioned only for InclusionYes; for any other value the line says nothing
        // about it.
        PrintReport("  L%u%s cache %u: %s, %s, %u-byte lines, %s%s, processors %s\n", unsigned(cache.level),
                    CacheSuffix(cache.type), cache.number, CacheSizeText(cache.size).c_str(), ways.c_str(), cache.line,
                    sets.c_str(), cache.inclusive == InclusionYes ? ", inclusive" : "",
                    RangesText(cache.processors).c_str());
    }
    if (!report.nodesAbsent.empty()) PrintReport("  NUMA nodes: %s\n", report.nodesAbsent.c_str());
    for (const NodeLine& node : report.nodes) {
        // A node without processors still gets its line, so that its memory is reported.
        const std::string processors =
            node.processors.empty() ? std::string("no processors") : "processors " + RangesText(node.processors);
        PrintReport("  NUMA node %u: %s, %s\n", node.node, processors.c_str(),
                    node.memoryKnown ? NodeMemory(node.memory).c_str() : "memory not known");
    }
    // This return comes after the node lines, so missing cache data does not hide the NUMA nodes;
    // it only replaces the summary.
    if (!report.cachesAbsent.empty()) {
        PrintReport("  Caches: %s\n", report.cachesAbsent.c_str());
        return;
    }
    std::string summary;
    for (const CacheSummary& line : report.summary) {
        summary += std::string(summary.empty() ? "" : ", ") + "L" + std::to_string(line.level) + CacheSuffix(line.type);
        // The first part follows the cache's name after a space, later ones after a comma, as in
        // "L1d A x 8, B x 4" for sizes A and B.
        const char* between = " ";
        for (const CacheSummaryItem& part : line.parts) {
            summary += between + CacheSizeText(part.size) + " x " + std::to_string(part.instances);
            if (part.coreType) summary += std::string(" (") + part.coreType + ")";
            between = ", ";
        }
    }
    PrintReport("  Caches: %s\n", summary.c_str());
}

// The note goes to standard error alone, after the report.
static std::string keptNote;
// Keeps a copy for Delivered; a second note would replace the first.
static void Note(const std::string& note) { keptNote = note; }
// One write of the whole line: standard error has no buffer, and printf's
// formatting would take a page of stack of its own for it.
static void Delivered()
{
    // An empty note counts as none, and standard error then stays untouched.
    if (keptNote.empty()) return;
    const std::string line = "coremap: note: " + keptNote + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The legacy report has no hypervisor line.
const ReportSink textSink = {Hardware,    MaskBlock,       NoCpuid, Identification, Hypervisor, nullptr, Nothing,
                             NotExamined, LegacyProcessor, LeavesProcessor, Totals, Caches, Note, Nothing, Delivered};
