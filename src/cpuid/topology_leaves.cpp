// Reading the widths that a processor itself enumerates for its whole APIC
// ID: leaf 0x1F, else leaf 0x80000026, else leaf 0xB, and where none of
// them does, the widths its counts give; and its core type.
#include "cpuid/topology_leaves.h"

#include <algorithm>
#include <bit>

// Bits that number n items: 0 for none or one.
static uint8_t Order(uint32_t n) { return n < 2 ? 0 : uint8_t(std::bit_width(n - 1)); }

// The level that a level type of the leaf stands for. Leaf 0x80000026's
// shift numbers its own level's unit, where Intel's numbers the unit above,
// so its types take the level below their names: core -> SMT, complex ->
// core, die -> tile, socket -> die. A type the leaf does not define takes
// the level above the last one known.
static unsigned LevelOfType(uint32_t leaf, uint8_t type, int last)
{
    if (leaf == LeafAmdTopology) {
        if (type == AmdLevelCore) return LevelSmt;
        if (type == AmdLevelComplex) return LevelCore;
        if (type == AmdLevelDie) return LevelTile;
        if (type == AmdLevelSocket) return LevelDie;
    } else {
        const uint8_t highest = leaf == LeafV2Topology ? IntelLevelDieGroup : IntelLevelCore;
        if (type >= IntelLevelSmt && type <= highest) return unsigned(type - IntelLevelSmt);
    }
    return unsigned(std::min(last + 1, int(levelCount) - 1));
}

// The levels of one topology leaf, subleaf 0 up to the first invalid one;
// false where subleaf 0 is invalid already (the leaf enumerates nothing).
static bool ReadLevels(uint32_t leaf, LeavesPart& record)
{
    int last = -1;
    for (uint32_t subleaf = 0; subleaf < maxListedSubleaves; ++subleaf) {
        ExecuteCpuid(leaf, subleaf);
        if (!ListsLevel(CpuidRegisters)) return subleaf > 0;
        const uint16_t processors = LevelProcessorsOf(CpuidRegisters.ebx);
        const uint8_t type = LevelTypeOf(CpuidRegisters.ecx);
        uint8_t shift = LevelShiftOf(CpuidRegisters.eax);
        if (subleaf == 0) record.apicId = X2ApicIdOf(CpuidRegisters.edx);
        const unsigned level = LevelOfType(leaf, type, last);
        // Some processors give the SMT level a shift of 0 while counting
        // its threads: the count's width stands.
        if (level == LevelSmt && shift == 0 && processors >= 2) shift = Order(processors);
        record.shift[level] = shift;
        record.enumerated = uint8_t(record.enumerated | 1u << level);
        last = int(level);
    }
    return true;
}

// Intel-like, without a topology leaf: the widths of leaf 4's cores and of
// leaf 1's logical processors, each from its order (10 logical and 4 cores
// give an SMT width of 2, not the quotient's 1).
static void IntelCountShifts(uint32_t maxBasic, LeavesPart& record)
{
    ExecuteCpuid(LeafFeatures);
    record.apicId = InitialApicIdOf(CpuidRegisters.ebx);
    const uint8_t logicalWidth = CpuidRegisters.edx & HttFlag ? Order(LogicalCountOf(CpuidRegisters.ebx)) : 0;
    uint32_t cores = 1;
    if (maxBasic >= LeafCacheParameters) {
        ExecuteCpuid(LeafCacheParameters, 0);
        if (CacheTypeOf(CpuidRegisters.eax) != 0) cores = CoresLessOneOf(CpuidRegisters.eax) + 1;
    }
    const uint8_t coreWidth = Order(cores);
    record.shift[LevelSmt] = logicalWidth > coreWidth ? uint8_t(logicalWidth - coreWidth) : 0;
    record.shift[LevelCore] = uint8_t(record.shift[LevelSmt] + coreWidth);
}

// AMD-like, without a topology leaf: leaf 0x80000008's processors per
// package, one core each, and with TOPOEXT leaf 0x8000001E's APIC ID and,
// from family 0x17 on, its threads per core.
static void AmdCountShifts(VendorKind vendor, uint32_t maxExtended, LeavesPart& record)
{
    ExecuteCpuid(LeafFeatures);
    record.apicId = InitialApicIdOf(CpuidRegisters.ebx);
    const uint32_t signature = CpuidRegisters.eax;
    const bool underHypervisor = (CpuidRegisters.ecx & HypervisorFlag) != 0;
    if (maxExtended < LeafAddressSizes) return;  // one core, one thread per package
    ExecuteCpuid(LeafAddressSizes);
    const uint8_t idSize = AmdCoreIdSizeOf(CpuidRegisters.ecx);
    record.shift[LevelCore] = idSize != 0 ? idSize : Order(AmdPackageCountOf(CpuidRegisters.ecx));
    if (maxExtended < LeafExtendedApicId) return;
    ExecuteCpuid(LeafExtendedFeatures);
    if (!(CpuidRegisters.ecx & TopologyExtensionsFlag)) return;
    ExecuteCpuid(LeafExtendedApicId);
    record.apicId = ExtendedApicIdOf(CpuidRegisters.eax);
    // On family 0x15 the count is of a compute unit's cores, each a core
    // of its own to the system: no SMT there.
    if (FamilyOf(signature) >= 0x17) record.shift[LevelSmt] = Order(AmdUnitCountOf(CpuidRegisters.ebx));
    // Hygon's first models number the package from APIC ID bit 6, whatever
    // the count; a hypervisor numbers its own way.
    if (vendor.isHygon && ModelOf(signature) <= 3 && !underHypervisor) record.shift[LevelCore] = 6;
}

// The core type, where the processor reports one: Intel hybrid parts in
// leaf 0x1A, AMD heterogeneous ones in leaf 0x80000026.
static uint8_t CoreTypeOfProcessor(VendorKind vendor, uint32_t maxBasic, uint32_t maxExtended)
{
    if (vendor.intelLike) {
        if (maxBasic < LeafStructuredFeatures) return CoreTypeNone;
        ExecuteCpuid(LeafStructuredFeatures, 0);
        if (!(CpuidRegisters.edx & HybridFlag) || maxBasic < LeafHybridInformation) return CoreTypeNone;
        ExecuteCpuid(LeafHybridInformation, 0);
        const uint8_t type = IntelCoreTypeOf(CpuidRegisters.eax);
        return type == IntelCoreCore ? CoreTypePerformance : type == IntelCoreAtom ? CoreTypeEfficient : CoreTypeNone;
    }
    if (maxExtended < LeafAmdTopology) return CoreTypeNone;
    ExecuteCpuid(LeafAmdTopology, 0);
    if (!(CpuidRegisters.eax & AmdHeterogeneousFlag)) return CoreTypeNone;
    const uint8_t type = AmdCoreTypeOf(CpuidRegisters.ebx);
    return type == AmdCorePerformance ? CoreTypePerformance
           : type == AmdCoreEfficient ? CoreTypeEfficient
           : type == AmdCoreLowPower  ? CoreTypeLowPower
                                      : CoreTypeNone;
}

void ReadTopologyLeaves(VendorKind vendor, LeavesPart& record)
{
    record.apicId = 0;
    record.enumerated = 0;
    for (uint8_t& shift : record.shift) shift = 0;
    ExecuteCpuid(LeafVendor);
    const uint32_t maxBasic = CpuidRegisters.eax;
    ExecuteCpuid(LeafMaxExtended);
    const uint32_t maxExtended = CpuidRegisters.eax;

    if (maxBasic >= LeafV2Topology && ReadLevels(LeafV2Topology, record)) record.source = ShiftsFromV2Topology;
    else if (maxExtended >= LeafAmdTopology && ReadLevels(LeafAmdTopology, record))
        record.source = ShiftsFromAmdTopology;
    else if (maxBasic >= LeafTopology && ReadLevels(LeafTopology, record)) record.source = ShiftsFromTopology;
    else if (vendor.intelLike) {
        IntelCountShifts(maxBasic, record);
        record.source = ShiftsFromIntelCounts;
    } else {
        AmdCountShifts(vendor, maxExtended, record);
        record.source = ShiftsFromAmdCounts;
    }
    // The counts give the SMT and core levels; a level left out takes the
    // shift of the one below, and none lies below it.
    if (record.source == ShiftsFromIntelCounts || record.source == ShiftsFromAmdCounts)
        record.enumerated = 1u << LevelSmt | 1u << LevelCore;
    for (unsigned level = LevelCore; level < levelCount; ++level)
        if (!(record.enumerated >> level & 1) || record.shift[level] < record.shift[level - 1])
            record.shift[level] = record.shift[level - 1];
    record.coreType = CoreTypeOfProcessor(vendor, maxBasic, maxExtended);
}

