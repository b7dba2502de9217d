// The IDs of a processor split by its own topology leaves, the leaves
// worker, and the totals of the processors examined.
#include "cpuid/cpuid.h"
#include "topology/topology.h"

// 32-bit fields of the whole APIC ID; a shift of 32 or more leaves nothing.
static uint32_t BitsAbove(uint32_t value, unsigned shift) { return shift >= 32 ? 0 : value >> shift; }
static uint32_t LowBits(uint32_t value, unsigned count)
{
    return count >= 32 ? value : value & ((uint32_t(1) << count) - 1);
}

uint32_t LevelIdOf(const LeavesPart& record, unsigned level)
{
    const unsigned below = level == LevelSmt ? 0 : record.shift[level - 1];
    return LowBits(BitsAbove(record.apicId, below), record.shift[level] - below);
}

uint32_t PackageIdOf(const LeavesPart& record) { return BitsAbove(record.apicId, record.shift[levelCount - 1]); }

uint32_t CoreIdOf(const LeavesPart& record)
{
    const unsigned smt = record.shift[LevelSmt];
    return LowBits(BitsAbove(record.apicId, smt), record.shift[levelCount - 1] - smt);
}

CorePlace CorePlaceOf(const LeavesPart& record)
{
    CorePlace place{};
    place[0] = PackageIdOf(record);
    for (unsigned level = LevelCore; level < levelCount; ++level) place[level] = LevelIdOf(record, level);
    // The levels between the package and the core that a line names; the
    // tile and the die go by other names where leaf 0x80000026 gave them.
    const uint32_t named = record.enumerated & ~(1u << LevelSmt | 1u << LevelCore);
    const uint32_t otherNames = 1u << LevelTile | 1u << LevelDie;
    const bool amdNames = record.source == ShiftsFromAmdTopology && (named & otherNames) != 0;
    place[levelCount] = named | uint32_t(amdNames) << levelCount;
    return place;
}

bool workersReadCaches;

void LeavesTopologyWorker(uint32_t processor)
{
    ProcessorRecord& record = ProcessorTable[processor];
    record.cpuNumber = processor;
    const VendorKind vendor = ClassifyVendor();
    ReadTopologyLeaves(vendor, record.leaves);
    // Leaf 7's hybrid flag gave the core type.
    if (workersReadCaches || record.leaves.coreType != CoreTypeNone) ReadProcessorCaches(vendor, record.caches);
}

LeavesTotals CountLeaves(const std::vector<uint32_t>& examined)
{
    LeavesTotals totals{};
    totals.logical = uint32_t(examined.size());
    if (examined.empty()) return totals;
    const auto leavesOf = [](uint32_t processor) -> const LeavesPart& { return ProcessorTable[processor].leaves; };
    totals.packages = uint32_t(Partition(examined, [&](uint32_t p) { return PackageIdOf(leavesOf(p)); }).size());
    // Each core's processors in the walk's order: its type is that of the
    // first (its threads report one type on any real part).
    const Parts cores = Partition(examined, [&](uint32_t p) { return CorePlaceOf(leavesOf(p)); });
    totals.cores = uint32_t(cores.size());
    totals.fewestThreads = UINT32_MAX;
    for (uint32_t& fewest : totals.fewestThreadsOfType) fewest = UINT32_MAX;
    for (const std::vector<uint32_t>& core : cores) {
        const uint32_t threads = uint32_t(core.size());
        totals.fewestThreads = std::min(totals.fewestThreads, threads);
        totals.mostThreads = std::max(totals.mostThreads, threads);
        const uint8_t reported = leavesOf(core.front()).coreType;
        const unsigned type = reported < 4 ? reported : 0;
        totals.coresOfType[type]++;
        totals.fewestThreadsOfType[type] = std::min(totals.fewestThreadsOfType[type], threads);
        totals.mostThreadsOfType[type] = std::max(totals.mostThreadsOfType[type], threads);
    }
    return totals;
}
