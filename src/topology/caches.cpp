// Grouping the caches that each processor read of itself into the
// instances that processors share, and summing them up per cache.
#include <algorithm>
#include <array>

#include "topology/caches.h"

// Turns the caches that each examined processor reported into shared instances, sums those up, and
// refines core types, all from ProcessorTable. KeyOf gives sharers of one cache equal keys;
// GroupCaches sorts by key, cuts each run of equal keys into an instance and orders the instances
// by level, kind and first processor. SummarizeCaches depends on that order. MarkLowPowerCores
// rewrites core types in the table, which GroupCaches copies, so instances show low-power cores
// only if the marking ran before the grouping.
static uint32_t LowBitsOf(uint32_t value, unsigned count)
{
    // Shifting a 32-bit value by 32 or more is undefined, so such a count returns the value whole.
    return count >= 32 ? value : value & ((uint32_t(1) << count) - 1);
}

// What tells one instance of a cache from another: level and kind, the
// package, how the sharers are told apart (the scope and its width) and the
// processor's share of the package by it.
using InstanceKey = std::array<uint64_t, 6>;

// With a package shift of 6, APIC ID 77 has local part 13; a cache shared by 3 bits gets share 13
// >> 3 = 1 and width 3, the same as for IDs 72 to 79.
static InstanceKey KeyOf(const LeavesPart& record, const LeafCache& cache, bool& wide)
{
    const unsigned packageShift = record.shift[levelCount - 1];
    const uint32_t local = LowBitsOf(record.apicId, packageShift);
    uint8_t scope = cache.scope;
    unsigned bits = 0;
    if (scope == ScopeApicBits) bits = cache.sharingBits;
    // Core scope becomes a width in APIC bits, so a cache given by core and one given by the same
    // number of bits get equal keys.
    if (scope == ScopeCore) bits = record.shift[LevelSmt], scope = ScopeApicBits;
    // Sharing wider than the package is cut down to the package, as the key holds the package ID
    // anyway; wide lets the instance report it.
    wide = scope == ScopeApicBits && bits > packageShift;
    if (wide) scope = ScopePackage;
    uint64_t share = 0, width = 0;
    if (scope == ScopeApicBits) share = bits >= 32 ? 0 : local >> bits, width = bits;
    // With 16 IDs to a node, local part 37 falls in share 2. A nodeIds of 0 gives share 0 instead
    // of a division by zero.
    if (scope == ScopeNode) share = cache.nodeIds == 0 ? 0 : local / cache.nodeIds, width = cache.nodeIds;
    // Size is not part of the key, so sharers that report different sizes still form one instance.
    return {cache.level, cache.kind, PackageIdOf(record), scope, width, share};
}

std::vector<CacheInstance> GroupCaches(const std::vector<uint32_t>& examined)
{
    struct Member {
        InstanceKey key;
        uint32_t cpuNumber;
        const LeafCache* cache;
        uint8_t coreType;
        bool wide;
    };
    std::vector<Member> members;
    for (const uint32_t processor : examined) {
        const ProcessorRecord& record = ProcessorTable[processor];
        for (unsigned c = 0; c < record.caches.count; ++c) {
            Member member{};
            member.key = KeyOf(record.leaves, record.caches.cache[c], member.wide);
            member.cpuNumber = record.cpuNumber;
            member.cache = &record.caches.cache[c];
            member.coreType = record.leaves.coreType;
            members.push_back(member);
        }
    }
    // Ordering equal keys by cpuNumber lists each instance's processors in ascending order and
    // makes the lowest one supply its cache description.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return a.key != b.key ? a.key < b.key : a.cpuNumber < b.cpuNumber;
    });
    std::vector<CacheInstance> instances;
    for (size_t first = 0; first < members.size();) {
        CacheInstance instance{};
        instance.cache = *members[first].cache;
        instance.coreType = members[first].coreType;
        size_t end = first;
        // The member at first equals its own key, so each run has at least one processor: the
        // outer loop moves on, and front() in the sort below has an element.
        for (; end < members.size() && members[end].key == members[first].key; ++end) {
            instance.processors.push_back(members[end].cpuNumber);
            // Once mixed, the type stays mixed, since a later member of the first type differs
            // from coreTypeMixed and sets it again.
            if (members[end].coreType != instance.coreType) instance.coreType = coreTypeMixed;
            instance.wideSharing = uint8_t(instance.wideSharing | members[end].wide);
        }
        instances.push_back(std::move(instance));
        first = end;
    }
    std::sort(instances.begin(), instances.end(), [](const CacheInstance& a, const CacheInstance& b) {
        if (a.cache.level != b.cache.level) return a.cache.level < b.cache.level;
        if (a.cache.kind != b.cache.kind) return a.cache.kind < b.cache.kind;
        return a.processors.front() < b.processors.front();
    });
    return instances;
}

std::vector<CacheSummaryLine> SummarizeCaches(const std::vector<CacheInstance>& instances)
{
    std::vector<CacheSummaryLine> lines;
    for (const CacheInstance& instance : instances) {
        if (instance.cache.kind == CacheKindTrace) continue;
        // Only the last line is compared, so instances out of level and kind order would give a
        // cache several lines.
        if (lines.empty() || lines.back().level != instance.cache.level || lines.back().kind != instance.cache.kind)
            lines.push_back({instance.cache.level, instance.cache.kind, {}});
        std::vector<CacheSummaryPart>& parts = lines.back().parts;
        // Four instances of one size and core type and eight of another make two parts, counting 4
        // and 8.
        auto part = std::find_if(parts.begin(), parts.end(), [&](const CacheSummaryPart& p) {
            return p.size == instance.cache.size && p.coreType == instance.coreType;
        });
        if (part == parts.end()) parts.push_back({instance.cache.size, 1, instance.coreType});
        else part->instances++;
    }
    return lines;
}

// Whether a processor's caches are known and hold one of level 3 or above.
static bool HasL3(const ProcessorCaches& caches)
{
    for (unsigned c = 0; c < caches.count; ++c)
        if (caches.cache[c].level >= 3) return true;
    return false;
}

void MarkLowPowerCores(const std::vector<uint32_t>& examined)
{
    std::vector<uint32_t> packagesWithL3;
    // This pass must finish first, as an efficient core may come in examined before the processor
    // that shows its package has an L3.
    for (const uint32_t processor : examined)
        if (HasL3(ProcessorTable[processor].caches)) packagesWithL3.push_back(PackageIdOf(ProcessorTable[processor].leaves));
    for (const uint32_t processor : examined) {
        LeavesPart& leaves = ProcessorTable[processor].leaves;
        const ProcessorCaches& caches = ProcessorTable[processor].caches;
        // A count of 0 means the caches are not known, which must not pass for lacking an L3.
        if (leaves.coreType != CoreTypeEfficient || caches.count == 0 || HasL3(caches)) continue;
        // In a package where no examined processor has an L3, its absence tells nothing, and the
        // cores stay efficient.
        if (std::find(packagesWithL3.begin(), packagesWithL3.end(), PackageIdOf(leaves)) != packagesWithL3.end())
            leaves.coreType = CoreTypeLowPower;
    }
}
