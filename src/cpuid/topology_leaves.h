// What a processor's own topology leaves say of its whole APIC ID: the
// width of each level's field, which leaf gave them, and its core type.
#pragma once

#include <cstdint>

#include "cpuid/cpuid.h"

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

// One processor as its own topology leaves split it. Every ID is a bit
// field of the whole APIC ID: level n's ID lies between the shifts of
// levels n - 1 and n, the SMT ID below the SMT shift, the package ID above
// the highest shift. A level that no leaf enumerates has the shift of the
// level below.
struct LeavesPart {
    uint32_t apicId;            // the whole APIC ID
    uint8_t shift[levelCount];  // nondecreasing from LevelSmt up
    uint8_t enumerated;         // bit n: a leaf enumerated level n
    uint8_t source;             // a ShiftSource
    uint8_t coreType;           // a CoreType
};

// Reads the topology leaves of the processor the caller runs on, for a
// vendor that is intelLike or amdLike.
void ReadTopologyLeaves(VendorKind vendor, LeavesPart& leaves);
