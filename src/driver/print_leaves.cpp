// The lines of the leaves run: the hypervisor, one line per processor
// split by its own topology leaves, and the totals of the processors seen.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "topology/topology.h"

// The names of the levels between the package and the core, by the leaf
// that enumerated them. Leaf 0x80000026's die and complex take the tile
// and die levels (its shifts number its own level's units), so there the
// tile's ID is the core complex within its die, and the die's the die
// within its socket.
static const char* const intelLevelNames[levelCount] = {"SMT", "Core", "Module", "Tile", "Die", "DieGroup"};
static const char* const amdLevelNames[levelCount] = {"SMT", "Core", "Module", "CCX", "CCD", "DieGroup"};

static const char* const coreTypeSuffix[] = {"", ", P-core", ", E-core", ", LP-core"};
static const char* const coreTypeName[] = {"", "P-core", "E-core", "LP-core"};
static const char* const coreTypeNames[] = {"", "P-cores", "E-cores", "LP-cores"};

// "1 core", "2 cores".
static std::string Counted(uint32_t n, const char* one, const char* many)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u %s", n, n == 1 ? one : many);
    return text;
}

void PrintHypervisorLine()
{
    char signature[12];
    if (!QueryHypervisor(signature)) return;
    // Trailing NULs pad a shorter name; any other byte outside printable
    // ASCII, and the quote and the backslash, are written as escapes.
    size_t length = sizeof signature;
    while (length > 0 && signature[length - 1] == '\0') --length;
    if (options.form == FormJson) {
        // Every byte, a zero byte within too, as the line shows them.
        ReportHypervisor(std::string(signature, length));
        return;
    }
    std::string shown;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(signature[i]);
        if (byte == '"' || byte == '\\') {
            shown += '\\';
            shown += char(byte);
        } else if (byte < 0x20 || byte > 0x7E) {
            static const char digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xF];
        } else {
            shown += char(byte);
        }
    }
    PrintReport("  Hypervisor: \"%s\"\n", shown.c_str());
}

void PrintLeavesLine(const LeavesRecord& record, uint32_t processor, const char* notExamined)
{
    if (notExamined) {
        ReportNotExamined(processor, notExamined);
        return;
    }
    const char* const* names = record.source == ShiftsFromAmdTopology ? amdLevelNames : intelLevelNames;
    const unsigned coreType = record.coreType < 4 ? record.coreType : 0;
    if (options.form == FormJson) {
        LevelIds ids;
        for (unsigned level = levelCount; level-- > LevelModule;)
            if (record.enumerated >> level & 1) ids.emplace_back(names[level], LevelIdOf(record, level));
        ReportLeavesProcessor(record.cpuNumber, record.apicId, PackageIdOf(record), ids, LevelIdOf(record, LevelCore),
                              LevelIdOf(record, LevelSmt), coreType ? coreTypeName[coreType] : nullptr);
        return;
    }
    std::string levels;
    for (unsigned level = levelCount; level-- > LevelModule;) {
        if (!(record.enumerated >> level & 1)) continue;
        char text[48];
        std::snprintf(text, sizeof text, ", %s-ID %u", names[level], LevelIdOf(record, level));
        levels += text;
    }
    PrintReport("  cpu %u, APIC-ID %u, Package-ID %u%s, Core-ID %u, SMT-ID %u%s\n", record.cpuNumber, record.apicId,
                PackageIdOf(record), levels.c_str(), LevelIdOf(record, LevelCore), LevelIdOf(record, LevelSmt),
                coreTypeSuffix[coreType]);
}

void PrintLeavesTotals()
{
    std::vector<const LeavesRecord*> seen;
    for (uint32_t processor : examinedProcessors) seen.push_back(&LeavesTable[processor]);
    if (seen.empty()) {
        if (options.form == FormJson) ReportLeavesTotals(0, 0, 0, 0, 0, {});
        else PrintReport("  Totals: no processor examined\n");
        return;
    }
    const LeavesTotals totals = CountLeaves(seen.data(), seen.size());
    if (options.form == FormJson) {
        LevelIds types;
        for (unsigned type = CoreTypePerformance; type <= CoreTypeLowPower; ++type)
            if (totals.coresOfType[type] != 0) types.emplace_back(coreTypeName[type], totals.coresOfType[type]);
        ReportLeavesTotals(totals.packages, totals.cores, totals.logical, totals.fewestThreads, totals.mostThreads,
                           types);
        return;
    }
    std::string types;
    for (unsigned type = CoreTypePerformance; type <= CoreTypeLowPower; ++type) {
        if (totals.coresOfType[type] == 0) continue;
        types += types.empty() ? " (" : ", ";
        types += Counted(totals.coresOfType[type], coreTypeName[type], coreTypeNames[type]);
    }
    if (!types.empty()) types += ")";
    char threads[64];
    if (totals.mostThreads == totals.fewestThreads)
        std::snprintf(threads, sizeof threads, "%u %s per core", totals.mostThreads,
                      totals.mostThreads == 1 ? "thread" : "threads");
    else
        std::snprintf(threads, sizeof threads, "%u-%u threads per core", totals.fewestThreads, totals.mostThreads);
    PrintReport("  Totals: %s, %s%s, %s, %s\n", Counted(totals.packages, "package", "packages").c_str(),
                Counted(totals.cores, "core", "cores").c_str(), types.c_str(),
                Counted(totals.logical, "logical processor", "logical processors").c_str(), threads);
}
