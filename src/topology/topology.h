// Splitting an initial APIC ID into package, core and SMT IDs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cpuid/cpuid.h"
#include "platform/processor_groups.h"

struct ProcessorRecord {
    KAFFINITY affinityMask;  // the one bit of this processor in its group's mask; written by the walk
    uint32_t cpuNumber;      // the processor's number across groups (ProcessorNumberOf)
    uint32_t apicId;         // initial APIC ID, or the whole APIC ID where that is wider
    uint8_t logicalPerCore;  // logical processors per package / cores per package
    uint8_t smtId;
    uint8_t coreId;
    uint8_t packageMask;     // the initial APIC ID bits that hold the package ID
    uint32_t packageId;
    // Set by a worker that found itself on another processor than its own:
    // only the worker can see where its CPUID ran, and the walk must not
    // print what another processor answered as this one's line.
    uint8_t ranElsewhere;
};

// The walk's table, indexed by processor number; each worker fills its own record.
extern ProcessorRecord* ProcessorTable;

// Bits needed to number n items. Deliberate: only the low 16 bits of n - 1
// are scanned, so MaskWidth(0) is 16, not 32.
unsigned MaskWidth(uint32_t n);

// Shifts keep 8 bits: anything moved past bit 7 or below bit 0 is lost, so a
// shift by 8 or more gives 0.
inline uint8_t Shl8(uint8_t value, unsigned count) { return count >= 8 ? uint8_t(0) : uint8_t(value << count); }
inline uint8_t Shr8(uint8_t value, unsigned count) { return count >= 8 ? uint8_t(0) : uint8_t(value >> count); }

// Thread procedures: the argument points at the walk's processor index.
// Each fills ProcessorTable[index] on the processor it runs on and ends its
// own thread with exit code 0. A worker that runs on another processor than
// processor index, before its first CPUID or after its last, sets
// ranElsewhere instead; the other fields are then not to be read.
unsigned WINAPI IntelTopologyWorker(void* argument);
unsigned WINAPI AmdTopologyWorker(void* argument);

// The levels that a processor's topology leaves may enumerate, from the
// thread up to the package's own parts.
enum TopologyLevel : uint8_t { LevelSmt, LevelCore, LevelModule, LevelTile, LevelDie, LevelDieGroup, levelCount };

// Which leaf gave a processor's shifts; it names the levels between the
// package and the core.
enum ShiftSource : uint8_t {
    ShiftsFromV2Topology,   // leaf 0x1F
    ShiftsFromAmdTopology,  // leaf 0x80000026
    ShiftsFromTopology,     // leaf 0xB
    ShiftsFromIntelCounts,  // no topology leaf: leaves 1 and 4
    ShiftsFromAmdCounts,    // no topology leaf: leaves 0x80000008 and 0x8000001E
};

enum CoreType : uint8_t { CoreTypeNone, CoreTypePerformance, CoreTypeEfficient, CoreTypeLowPower };

// One processor split by its own topology leaves. Every ID is a bit field
// of the whole APIC ID: level n's ID lies between the shifts of levels n - 1
// and n, the SMT ID below the SMT shift, the package ID above the highest
// shift. A level that no leaf enumerates has the shift of the level below.
struct LeavesRecord {
    uint32_t cpuNumber;
    uint32_t apicId;             // the whole APIC ID
    uint8_t shift[levelCount];   // nondecreasing from LevelSmt up
    uint8_t enumerated;          // bit n: a leaf enumerated level n
    uint8_t source;              // a ShiftSource
    uint8_t coreType;            // a CoreType
    uint8_t ranElsewhere;        // as in ProcessorRecord
};

// The leaves walk's table, indexed by processor number.
extern LeavesRecord* LeavesTable;

// The ID of a level (LevelSmt: the SMT ID), and the package ID.
uint32_t LevelIdOf(const LeavesRecord& record, unsigned level);
uint32_t PackageIdOf(const LeavesRecord& record);

// Where a processor's core lies: its package ID, then the IDs of every
// level from the core up ([LevelCore] the core ID), and last which levels
// its line names and by whose names. Two processors share a core exactly
// when their places are equal, so that the totals group the processors as
// their lines read, even where processors enumerate different levels.
using CorePlace = std::array<uint32_t, levelCount + 1>;
CorePlace CorePlaceOf(const LeavesRecord& record);

// Reads the topology leaves of the processor the caller runs on into
// record (all but cpuNumber and ranElsewhere), for a vendor that is
// intelLike or amdLike.
void ReadTopologyLeaves(VendorKind vendor, LeavesRecord& record);

// The leaves walk's thread procedure, as the two above: fills
// LeavesTable[index] on its processor, ranElsewhere where it moved.
unsigned WINAPI LeavesTopologyWorker(void* argument);

// What the processors seen make, counted from them alone, not from any
// count a leaf declares. Threads per core are the least and the most of
// any core; cores of a type count the cores whose first processor, in
// the order given, reports it.
struct LeavesTotals {
    uint32_t packages, cores, logical;
    uint32_t fewestThreads, mostThreads;
    uint32_t coresOfType[4];  // by CoreType; [CoreTypeNone] the untyped
};
LeavesTotals CountLeaves(const LeavesRecord* const* records, size_t count);
