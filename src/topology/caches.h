// Which processors share each cache: the caches that the processors read
// of themselves (cpuid/caches.h), grouped into instances, and the summary
// of the instances per cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpuid/caches.h"
#include "topology/topology.h"

// The core type of an instance whose processors are of more than one type.
constexpr uint8_t coreTypeMixed = 0xFF;

struct CacheInstance {
    LeafCache cache;  // as the instance's first processor read it
    uint8_t coreType;   // the CoreType of all its processors, or coreTypeMixed
    // The sharing field reached past the package's ID bits, bad input: the
    // instance is then the package's processors.
    uint8_t wideSharing;
    std::vector<uint32_t> processors;  // the report's cpu numbers, ascending
};

// The instances of the caches of the processors examined, by their records
// in ProcessorTable (a processor whose caches are unknown adds none), ordered by
// level, then data, instruction, unified, trace, then first processor. Two
// processors share an instance where they are in one package and their
// whole APIC IDs agree above the cache's sharing bits (or, by the cache's
// scope, where they are threads of one core, of one package, of one node).
std::vector<CacheInstance> GroupCaches(const std::vector<uint32_t>& examined);

// One cache's instances of one size and core type.
struct CacheSummaryPart {
    uint64_t size;
    uint32_t instances;
    uint8_t coreType;  // a CoreType, or coreTypeMixed
};

// A cache by its level and kind, with its instances in parts, in the
// order of their first instance: one part where all are alike; more on
// hybrid parts (by core type) and where instances differ in size (X3D).
// Trace caches are left out: they hold micro-ops, not bytes.
struct CacheSummaryLine {
    uint8_t level;
    uint8_t kind;
    std::vector<CacheSummaryPart> parts;
};
std::vector<CacheSummaryLine> SummarizeCaches(const std::vector<CacheInstance>& instances);

// The low-power E-cores of a hybrid part report the E-core type in leaf
// 0x1A; they alone have no share in the L3 of their package. Every
// CoreTypeEfficient processor whose caches are known and hold no cache of
// level 3 or above, in a package where a processor has one, becomes
// CoreTypeLowPower.
void MarkLowPowerCores(const std::vector<uint32_t>& examined);
