// The table of the leaves the program reads, and its walk on one processor.
#include "cpuid/leaf_table.h"

const TableLeaf LeafTable[] = {
    {LeafVendor, ReachAlways, SubleafZero},
    {LeafFeatures, ReachAlways, SubleafZero},  // read even where leaf 0 reports no leaf 1
    {LeafCacheDescriptors, ReachBasic, SubleafZero},
    {LeafCacheParameters, ReachBasic, CacheSubleaves},
    {LeafStructuredFeatures, ReachBasic, SubleafZero},
    {LeafTopology, ReachBasic, LevelSubleaves},
    {LeafHybridInformation, ReachBasic, SubleafZero},
    {LeafV2Topology, ReachBasic, LevelSubleaves},
    {LeafHypervisor, ReachHypervisor, SubleafZero},
    {LeafMaxExtended, ReachAlways, SubleafZero},
    {LeafExtendedFeatures, ReachExtended, SubleafZero},
    {LeafAmdL1Caches, ReachExtended, SubleafZero},
    {LeafAmdL2L3Caches, ReachExtended, SubleafZero},
    {LeafAddressSizes, ReachExtended, SubleafZero},
    {LeafAmdCacheProperties, ReachExtended, CacheSubleaves},
    {LeafExtendedApicId, ReachExtended, SubleafZero},
    {LeafAmdTopology, ReachExtended, LevelSubleaves},
};
const unsigned LeafTableSize = sizeof LeafTable / sizeof LeafTable[0];

// Whether a subleaf of a listing leaf ends its list: no cache, or no
// topology level (no processors at it, or no level type).
static bool EndsList(SubleafList subleaves, const CpuidRegistersBlock& answer)
{
    if (subleaves == CacheSubleaves) return CacheTypeOf(answer.eax) == 0;
    return !ListsLevel(answer);
}

// Walks the table, calling visit with each leaf and subleaf read and its
// answer; stops where visit returns true.
template <typename Visit>
static void Walk(LeafSource source, void* context, Visit visit)
{
    uint32_t maxBasic = 0, maxExtended = 0;
    bool hypervisor = false;
    for (unsigned i = 0; i < LeafTableSize; ++i) {
        const TableLeaf& entry = LeafTable[i];
        const bool reached = entry.reach == ReachAlways ||
                             (entry.reach == ReachBasic && entry.leaf <= maxBasic) ||
                             (entry.reach == ReachExtended && entry.leaf <= maxExtended) ||
                             (entry.reach == ReachHypervisor && hypervisor);
        if (!reached) continue;
        for (uint32_t subleaf = 0; subleaf < maxListedSubleaves; ++subleaf) {
            const CpuidRegistersBlock answer = source(entry.leaf, subleaf, context);
            if (visit(entry.leaf, subleaf)) return;
            if (entry.leaf == LeafVendor) maxBasic = answer.eax;
            if (entry.leaf == LeafFeatures) hypervisor = (answer.ecx & HypervisorFlag) != 0;
            if (entry.leaf == LeafMaxExtended) maxExtended = answer.eax;
            if (entry.subleaves == SubleafZero || EndsList(entry.subleaves, answer)) break;
        }
    }
}

void WalkLeafTable(LeafSource source, void* context)
{
    Walk(source, context, [](uint32_t, uint32_t) { return false; });
}

bool LeafTableHolds(uint32_t leaf, uint32_t subleaf, LeafSource source, void* context)
{
    bool held = false;
    Walk(source, context, [&](uint32_t l, uint32_t s) { return held = l == leaf && s == subleaf; });
    return held;
}
