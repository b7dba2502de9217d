// What the leaves method reports, handed to the report's sink once: each
// processor's IDs with its levels and core type by name, and the totals of
// the processors examined.
#include <string>
#include <vector>

#include "driver/report.h"
#include "driver/walk.h"

// The names of the levels between the package and the core, by the leaf
// that enumerated them. Leaf 0x80000026's die and complex take the tile
// and die levels (its shifts number its own level's units), so there the
// tile's ID is the core complex within its die, and the die's the die
// within its socket.
static const char* const intelLevelNames[levelCount] = {"SMT", "Core", "Module", "Tile", "Die", "DieGroup"};
static const char* const amdLevelNames[levelCount] = {"SMT", "Core", "Module", "CCX", "CCD", "DieGroup"};

static const char* const coreTypeName[] = {nullptr, "P-core", "E-core", "LP-core"};

void ReportLeavesLine(const ProcessorRecord& record)
{
    const LeavesPart& leaves = record.leaves;
    const char* const* names = leaves.source == ShiftsFromAmdTopology ? amdLevelNames : intelLevelNames;
    LeavesIds line{record.cpuNumber, leaves.apicId, PackageIdOf(leaves), {}, CoreIdOf(leaves),
                    LevelIdOf(leaves, LevelSmt), coreTypeName[leaves.coreType < 4 ? leaves.coreType : 0]};
    for (unsigned level = levelCount; level-- > LevelModule;)
        if (leaves.enumerated >> level & 1) line.levels.emplace_back(names[level], LevelIdOf(leaves, level));
    sink->leavesProcessor(line);
}

void ReportLeavesTotals(const std::vector<uint32_t>& examined)
{
    const LeavesTotals totals = CountLeaves(examined);
    LeavesCounts counts{totals.packages, totals.cores, totals.logical, totals.fewestThreads, totals.mostThreads, {}};
    for (unsigned type = CoreTypePerformance; type <= CoreTypeLowPower; ++type)
        if (totals.coresOfType[type] != 0)
            counts.coresOfType.push_back({coreTypeName[type], totals.coresOfType[type],
                                          totals.fewestThreadsOfType[type], totals.mostThreadsOfType[type]});
    sink->leavesTotals(counts);
}
