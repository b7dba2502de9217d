// What --caches reports, handed to the report's sink once: the cache
// instances that the examined processors read of themselves, the NUMA nodes
// of the operating system, the caches' summary, and the notes: a trace
// cache, processors whose caches are unknown, a sharing field too wide, and
// where the operating system describes the caches otherwise.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/report.h"
#include "driver/walk.h"
#include "platform/relationship_records.h"
#include "topology/caches.h"

// Turns the cache instances that GroupCaches finds for the examined processors into numbered rows,
// per-level summary lines and NUMA node lines, all collected in one CachesReport. ReportCaches
// drives the work and gives the finished report to the sink; the notes it gathers on the way go
// back to its caller as one string. SystemCachesNote runs after the rows are built, because it
// pairs instances with rows by position. The small text helpers above them shape sizes, processor
// lists and cache names alike for rows and notes, and the name tables here are indexed by cache
// kind or core type.
static const char* const kindType[] = {"", "data", "instruction", "unified"};
// A unified cache has no suffix, so names come out as "L1d cache 0", "L1i cache 0" and "L2 cache
// 0".
static const char* const kindSuffix[] = {"", "d", "i", ""};
// Same order as the CoreType enum; CoreTypeNone has no name, so its entry is null.
static const char* const coreTypeName[] = {nullptr, "P-core", "E-core", "LP-core"};

// Collapses each run of consecutive numbers into "first-last": 0, 1, 2, 5 gives "0-2,5". Only
// neighbours in the vector are compared, so the numbers must be ascending for runs to be found. An
// empty vector gives empty text.
std::string RangesText(const std::vector<uint32_t>& numbers)
{
    std::string text;
    for (size_t i = 0; i < numbers.size();) {
        size_t end = i;
        while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) ++end;
        if (!text.empty()) text += ',';
        text += std::to_string(numbers[i]);
        if (end > i) {
            text += '-';
            text += std::to_string(numbers[end]);
        }
        i = end + 1;
    }
    return text;
}

// Picks the largest unit that the size reaches, with G as the ceiling. Exact multiples print
// without a decimal: 49152 gives "48K".
std::string CacheSizeText(uint64_t size)
{
    static const char units[] = "KMG";
    // Counts powers of 1024: 0 is plain bytes, 1 is K, which is why the letter is units[unit - 1]
    // and 0 must return before it is used.
    unsigned unit = 0;
    while (unit < 3 && size >= uint64_t(1) << (10 * (unit + 1))) ++unit;
    if (unit == 0) return std::to_string(size) + "B";
    const uint64_t scale = uint64_t(1) << (10 * unit);
    if (size % scale == 0) return std::to_string(size / scale) + units[unit - 1];
    // Adding half the scale rounds to the nearest tenth in integers: 1310720 bytes is 1.25M, gives
    // 13 tenths and prints "1.3M".
    const uint64_t tenths = (size * 10 + scale / 2) / scale;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + units[unit - 1];
}

static std::string NameOf(uint8_t level, uint8_t kind, uint32_t number)
{
    char name[32];
    std::snprintf(name, sizeof name, "L%u%s cache %u", unsigned(level), kindSuffix[kind], number);
    return name;
}

// The words of the processors of a set of group words.
static std::vector<uint32_t> ProcessorsOf(const std::vector<uint64_t>& words)
{
    std::vector<uint32_t> processors;
    // Groups and bits are taken from the lowest up, so two sets with the same members give equal
    // vectors, which SystemCachesNote relies on when it compares them.
    for (size_t g = 0; g < words.size(); ++g)
        for (uint32_t bit = 0; bit < 64; ++bit)
            if (words[g] >> bit & 1) processors.push_back(ProcessorNumberOf(uint32_t(g), bit));
    return processors;
}

// Why a processor's caches are unknown: "cpu 3's cache leaf lists no end
// within 64 subleaves".
static std::string UnknownReason(uint32_t processor, const ProcessorCaches& caches)
{
    const std::string cpu = "cpu " + std::to_string(processor) + "'s ";
    // The caller passes only processors whose error is not CacheErrorNone, so the default stands
    // for the remaining failure, not for success.
    switch (caches.error) {
    case CacheErrorEndless:
        return cpu + "cache leaf lists no end within " + std::to_string(maxListedSubleaves) + " subleaves";
    case CacheErrorTooMany: return cpu + "cache leaf lists more than " + std::to_string(maxProcessorCaches) + " caches";
    default: return cpu + "leaf 2 refers to leaf 4, which lists no cache";
    }
}

// The OS's caches of the examined processors, against CPUID's instances:
// the first that differs, and how many more do; empty where they agree or
// the OS describes none.
static std::string SystemCachesNote(const std::vector<CacheInstance>& instances, const std::vector<CacheLine>& lines,
                                    const std::vector<uint32_t>& examined)
{
    RelationshipRecords records;
    if (!QueryRelationshipRecords(RelationCache, records) || records.caches.empty()) return std::string();
    // The platform's types by the leaves' kinds.
    static const PROCESSOR_CACHE_TYPE systemType[] = {CacheUnified, CacheData, CacheInstruction, CacheUnified};
    struct SystemCache {
        uint8_t level;
        PROCESSOR_CACHE_TYPE type;
        uint64_t size;
        std::vector<uint32_t> processors;
    };
    std::vector<SystemCache> system;
    for (const CacheRecord& record : records.caches) {
        SystemCache cache{record.level, record.type, record.size, {}};
        // Processors outside the examined set are dropped, since CPUID's instances cover only
        // examined ones and a full list would differ for that alone. The binary search needs
        // examined in ascending order.
        for (const uint32_t processor : ProcessorsOf(record.processors))
            if (std::binary_search(examined.begin(), examined.end(), processor)) cache.processors.push_back(processor);
        if (!cache.processors.empty()) system.push_back(std::move(cache));
    }
    std::string first;
    unsigned differing = 0;
    // Index of the row that belongs to the current instance. It moves only past instances that are
    // not trace caches, exactly those for which ReportCaches adds a row; the two skips must stay
    // alike.
    size_t line = 0;
    for (const CacheInstance& instance : instances) {
        if (instance.cache.kind == CacheKindTrace) continue;
        const CacheLine& mine = lines[line++];
        // The counterpart has the same level and type and holds the row's first processor. It
        // stays null where the system lists none, and that counts as a difference too.
        const SystemCache* theirs = nullptr;
        for (const SystemCache& cache : system)
            if (cache.level == mine.level && cache.type == systemType[instance.cache.kind] &&
                std::find(cache.processors.begin(), cache.processors.end(), mine.processors.front()) !=
                    cache.processors.end())
                theirs = &cache;
        if (theirs && theirs->size == mine.size && theirs->processors == mine.processors) continue;
        // Every difference is counted, but only the first is put into words.
        if (differing++ > 0) continue;
        const std::string name = NameOf(mine.level, instance.cache.kind, mine.number);
        const std::string cpuid =
            CacheSizeText(mine.size) + " shared by processors " + RangesText(mine.processors);
        first = theirs ? "the system reports " + name + " as " + CacheSizeText(theirs->size) + " shared by processors " +
                             RangesText(theirs->processors) + ", where CPUID says " + cpuid
                       : "the system reports no " + name + ", where CPUID says " + cpuid;
    }
    // With three differing caches the text ends ", and 2 more caches differ".
    if (differing > 1) first += ", and " + std::to_string(differing - 1) + " more caches differ";
    return first;
}

// The nodes as the system gives them, or why none are listed.
static void ReadNodes(CachesReport& report)
{
    ULONG highest = 0;
    RelationshipRecords records;
    if (!GetNumaHighestNodeNumber(&highest) || !QueryRelationshipRecords(RelationNumaNode, records) ||
        records.nodes.empty()) {
        const char* problem = NodesAndCachesProblem();
        report.nodesAbsent = problem ? std::string("not known: ") + problem : std::string(NoNodesReason());
        return;
    }
    for (const NodeRecord& record : records.nodes) {
        NodeLine node{record.node, ProcessorsOf(record.processors), false, 0, {}};
        ULONGLONG memory = 0;
        // A failed query leaves memory at 0, so memoryKnown is what tells an unknown amount from a
        // node with none available.
        node.memoryKnown = GetNumaAvailableMemoryNodeEx(USHORT(record.node), &memory) != 0;
        node.memory = memory;
        DWORD count = 0;
        // The first call, without a buffer, only obtains the count; the second fills the
        // distances. If either yields nothing, the node is still listed, with no distances.
        NumaNodeDistances(USHORT(record.node), nullptr, &count);
        std::vector<DWORD> distances(count);
        if (count > 0 && NumaNodeDistances(USHORT(record.node), distances.data(), &count)) {
            // The second call may change the count, so the vector is cut to what it reported.
            distances.resize(count);
            node.distances.assign(distances.begin(), distances.end());
        }
        report.nodes.push_back(std::move(node));
    }
}

static void Join(std::string& notes, const std::string& note)
{
    // Empty notes are skipped, so callers can pass every candidate unconditionally and no stray ";
    // " appears.
    if (note.empty()) return;
    notes += (notes.empty() ? "" : "; ") + note;
}

std::string ReportCaches(const std::vector<uint32_t>& examined)
{
    CachesReport report;
    std::string notes;
    MarkLowPowerCores(examined);
    const std::vector<CacheInstance> instances = GroupCaches(examined);

    // Processors whose caches are unknown: the first named with its reason.
    std::string unknown;
    unsigned unknownCount = 0;
    for (const uint32_t processor : examined) {
        const ProcessorCaches& caches = ProcessorTable[processor].caches;
        if (caches.error == CacheErrorNone) continue;
        if (unknownCount++ == 0) unknown = UnknownReason(processor, caches);
    }
    if (unknownCount > 1) unknown += ", and " + std::to_string(unknownCount - 1) + " more processors' caches are not known";

    // Each level and kind counts from 0 on its own, so the first L1d, the first L1i and the first
    // L2 are all number 0.
    uint32_t numbers[8][4] = {};  // by level (3 bits) and kind
    std::string wide, trace;
    unsigned wideCount = 0;
    for (const CacheInstance& instance : instances) {
        const LeafCache& cache = instance.cache;
        // A trace cache becomes a note instead of a row: its size counts micro-ops, not bytes. It
        // takes no number, and only the first one is worded.
        if (cache.kind == CacheKindTrace) {
            if (trace.empty())
                trace = "the processor also has a " + CacheSizeText(cache.size) + "-micro-op trace cache, "
                        "which is not an L1i cache";
            continue;
        }
        // The 0 holds the place of the number, which is set just below.
        CacheLine line{cache.level, kindType[cache.kind], 0, cache.size, cache.ways, cache.line, cache.sets,
                       cache.inclusive, instance.processors};
        line.number = numbers[cache.level & 7][cache.kind]++;
        if (instance.wideSharing && wideCount++ == 0)
            wide = "the sharing field of " + NameOf(cache.level, cache.kind, line.number) +
                   " reaches past its package's APIC IDs (a virtual machine may pass the host's), so the "
                   "package's processors are taken as sharing it";
        report.caches.push_back(std::move(line));
    }
    if (wideCount > 1) wide += ", and so for " + std::to_string(wideCount - 1) + " more caches";

    // Tells an empty examined set apart from processors whose caches could not be read, where the
    // first reason found is given.
    if (examined.empty()) report.cachesAbsent = "no processor examined";
    else if (report.caches.empty())
        report.cachesAbsent = "not known: " + (unknownCount > 0 ? unknown : std::string("no processor describes its caches"));

    for (const CacheSummaryLine& summary : SummarizeCaches(instances)) {
        CacheSummary line{summary.level, kindType[summary.kind], {}};
        // Core types are named only on a line whose parts differ in type; where all parts share
        // one type, each gets null.
        bool typesDiffer = false;
        for (const CacheSummaryPart& part : summary.parts) typesDiffer |= part.coreType != summary.parts[0].coreType;
        for (const CacheSummaryPart& part : summary.parts) {
            // The bound keeps a core type outside the four-entry table from indexing past it.
            const char* type = typesDiffer && part.coreType < 4 ? coreTypeName[part.coreType] : nullptr;
            line.parts.push_back({part.size, part.instances, type});
        }
        report.summary.push_back(std::move(line));
    }
    ReadNodes(report);

    Join(notes, trace);
    // Where no cache is listed, the summary line names it.
    if (!report.caches.empty() && unknownCount > 0) Join(notes, "caches not known: " + unknown);
    Join(notes, wide);
    Join(notes, SystemCachesNote(instances, report.caches, examined));
    sink->caches(report);
    return notes;
}
