// The CPUID leaves the program reads, as one table: what coremap-dump
// records of every processor, and so all that a replay of its recording
// can answer as the processor did.
#pragma once

#include <cstdint>

#include "cpuid/cpuid.h"

// Where a leaf is read.
enum LeafReach : uint8_t {
    ReachAlways,      // on every processor
    ReachBasic,       // where the maximum basic leaf, CPUID.0:EAX, reaches it
    ReachExtended,    // where the maximum extended leaf, CPUID.0x80000000:EAX, reaches it
    ReachHypervisor,  // under a hypervisor, CPUID.1:ECX[31]
};

// Which subleaves of a leaf are read.
enum SubleafList : uint8_t {
    SubleafZero,     // subleaf 0 alone: the leaf takes none
    CacheSubleaves,  // 0, 1, ... to the first with no cache, that one included
    LevelSubleaves,  // 0, 1, ... to the first that is no topology level, that one included
};

struct TableLeaf {
    uint32_t leaf;
    LeafReach reach;
    SubleafList subleaves;
};

// In ascending order of leaf: a reach is decided by leaves before it.
extern const TableLeaf LeafTable[];
extern const unsigned LeafTableSize;

// What the walk of the table reads of a leaf and subleaf: an execution on
// the processor, or the answer a recording holds.
typedef CpuidRegistersBlock (*LeafSource)(uint32_t leaf, uint32_t subleaf, void* context);

// Reads, from source, every leaf and subleaf that the table holds for one
// processor, in the table's order, each answer deciding what follows.
void WalkLeafTable(LeafSource source, void* context);

// Whether the table holds a leaf and subleaf for the processor whose
// answers source gives.
bool LeafTableHolds(uint32_t leaf, uint32_t subleaf, LeafSource source, void* context);
