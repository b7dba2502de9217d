// The processor's whole APIC ID, from the leaves that hold more than the
// initial APIC ID's 8 bits.
#include "cpuid/cpuid.h"

// The x2APIC ID of a topology leaf, where the leaf describes the topology.
// Deliberately EBX alone, not ListsLevel: the leaf's own test that it is
// there, as the legacy method has always read it, so that a subleaf 0 with
// processors but no level type still gives its ID and no line changes.
static bool ReadTopologyLeaf(uint32_t leaf, uint32_t& id)
{
    ExecuteCpuid(leaf, 0);
    if (LevelProcessorsOf(CpuidRegisters.ebx) == 0) return false;
    id = X2ApicIdOf(CpuidRegisters.edx);
    return true;
}

uint32_t IntelWholeApicId()
{
    ExecuteCpuid(LeafVendor);
    const uint32_t maxBasic = CpuidRegisters.eax;
    uint32_t id = 0;
    if (maxBasic >= LeafV2Topology && ReadTopologyLeaf(LeafV2Topology, id)) return id;
    if (maxBasic >= LeafTopology && ReadTopologyLeaf(LeafTopology, id)) return id;
    return 0;
}

uint32_t AmdWholeApicId()
{
    const uint32_t id = IntelWholeApicId();
    if (id != 0) return id;
    ExecuteCpuid(LeafMaxExtended);
    if (CpuidRegisters.eax < LeafExtendedApicId) return 0;
    ExecuteCpuid(LeafExtendedFeatures);
    if (!(CpuidRegisters.ecx & TopologyExtensionsFlag)) return 0;
    ExecuteCpuid(LeafExtendedApicId);
    return ExtendedApicIdOf(CpuidRegisters.eax);
}
