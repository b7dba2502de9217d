// The per-processor record that the walk's workers fill, the two splits of
// an APIC ID into package, core and SMT IDs (the legacy method's and the
// processor's own topology leaves'), and the grouping of the processors
// examined by any key.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "cpuid/caches.h"
#include "cpuid/cpuid.h"
#include "cpuid/topology_leaves.h"
#include "platform/processor_groups.h"

// The legacy method's split of the initial APIC ID.
struct LegacyPart {
    uint32_t apicId;         // initial APIC ID, or the whole APIC ID where that is wider
    uint8_t logicalPerCore;  // logical processors per package / cores per package
    uint8_t smtId;
    uint8_t coreId;
    uint8_t packageMask;     // the initial APIC ID bits that hold the package ID
    uint32_t packageId;
};

// One processor as its worker read it, on that processor: the part of the
// method the run takes is filled, the other stays zero.
struct ProcessorRecord {
    uint32_t cpuNumber;  // the processor's number across groups (ProcessorNumberOf)
    LegacyPart legacy;
    LeavesPart leaves;
    ProcessorCaches caches;  // read where workersReadCaches, or on a hybrid part by the leaves worker
};

// The walk's table, indexed by processor number; each worker fills its own
// record.
extern ProcessorRecord* ProcessorTable;

// Bits needed to number n items. Deliberate: only the low 16 bits of n - 1
// are scanned, so MaskWidth(0) is 16, not 32.
unsigned MaskWidth(uint32_t n);

// Shifts keep 8 bits: anything moved past bit 7 or below bit 0 is lost, so a
// shift by 8 or more gives 0.
inline uint8_t Shl8(uint8_t value, unsigned count) { return count >= 8 ? uint8_t(0) : uint8_t(value << count); }
inline uint8_t Shr8(uint8_t value, unsigned count) { return count >= 8 ? uint8_t(0) : uint8_t(value >> count); }

// The workers (PinnedWork): each runs on the thread pinned to processor
// and fills ProcessorTable[processor], its cpuNumber and its part: the
// legacy split by Intel's or AMD's cores query, or the leaves' split.
// Where the run sets workersReadCaches before the walk, every worker also
// reads the leaves part (the caches' sharing needs the whole APIC ID and
// the package) and the caches; the leaves worker reads the caches on a
// hybrid part anyway, for its low-power cores.
extern bool workersReadCaches;
void IntelTopologyWorker(uint32_t processor);
void AmdTopologyWorker(uint32_t processor);
void LeavesTopologyWorker(uint32_t processor);

// The ID of a level (LevelSmt: the SMT ID), and the package ID.
uint32_t LevelIdOf(const LeavesPart& leaves, unsigned level);
uint32_t PackageIdOf(const LeavesPart& leaves);
// The core's ID within its package: every bit between the SMT shift and
// the package's, so that it does not restart in each module, tile or die.
uint32_t CoreIdOf(const LeavesPart& leaves);

// Where a processor's core lies: its package ID, then the IDs of every
// level from the core up ([LevelCore] the core ID), and last which levels
// its line names and by whose names. Two processors share a core exactly
// when their places are equal, so that the totals group the processors as
// their lines read, even where processors enumerate different levels.
using CorePlace = std::array<uint32_t, levelCount + 1>;
CorePlace CorePlaceOf(const LeavesPart& leaves);

// Processors grouped by a key: one part per key, the parts in ascending
// order of key, each part's processors in the order given.
using Parts = std::vector<std::vector<uint32_t>>;
template <typename KeyOf>
Parts Partition(const std::vector<uint32_t>& processors, KeyOf keyOf)
{
    std::vector<std::pair<decltype(keyOf(uint32_t())), uint32_t>> keyed;
    keyed.reserve(processors.size());
    for (const uint32_t processor : processors) keyed.emplace_back(keyOf(processor), processor);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Parts parts;
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i == 0 || keyed[i].first != keyed[i - 1].first) parts.emplace_back();
        parts.back().push_back(keyed[i].second);
    }
    return parts;
}

// Whether two keys group the processors alike.
template <typename KeyOfA, typename KeyOfB>
bool SamePartition(const std::vector<uint32_t>& processors, KeyOfA a, KeyOfB b)
{
    // Each part's processors are in the order given, so sorted parts
    // compare whatever order the keys put them in.
    Parts byA = Partition(processors, a), byB = Partition(processors, b);
    std::sort(byA.begin(), byA.end());
    std::sort(byB.begin(), byB.end());
    return byA == byB;
}

// How processors group into packages and their cores: the fewest and most
// cores of a package and threads of a core.
struct Grouping {
    uint32_t fewestCores, mostCores, fewestThreads, mostThreads;
};
template <typename PackageOf, typename CoreOf>
Grouping GroupingOf(const std::vector<uint32_t>& processors, PackageOf packageOf, CoreOf coreOf)
{
    Grouping g{UINT32_MAX, 0, UINT32_MAX, 0};
    for (const std::vector<uint32_t>& package : Partition(processors, packageOf)) {
        const Parts cores = Partition(package, coreOf);
        g.fewestCores = std::min(g.fewestCores, uint32_t(cores.size()));
        g.mostCores = std::max(g.mostCores, uint32_t(cores.size()));
        for (const std::vector<uint32_t>& core : cores) {
            g.fewestThreads = std::min(g.fewestThreads, uint32_t(core.size()));
            g.mostThreads = std::max(g.mostThreads, uint32_t(core.size()));
        }
    }
    return g;
}

// What the processors examined make by their leaves, counted from them
// alone, not from any count a leaf declares. Threads per core are the
// least and the most of any core, of all and of each type; cores of a type
// count the cores whose first processor, in the walk's order, reports it.
struct LeavesTotals {
    uint32_t packages, cores, logical;
    uint32_t fewestThreads, mostThreads;
    // By CoreType, [CoreTypeNone] the untyped; the threads of a type that
    // has no core are UINT32_MAX and 0.
    uint32_t coresOfType[4], fewestThreadsOfType[4], mostThreadsOfType[4];
};
LeavesTotals CountLeaves(const std::vector<uint32_t>& examined);
