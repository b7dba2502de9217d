// The legacy workers: each runs pinned to one logical processor and splits
// that processor's initial APIC ID into SMT, core and package IDs.
#include <bit>

#include "cpuid/cpuid.h"
#include "topology/topology.h"

unsigned MaskWidth(uint32_t n)
{
    const uint32_t low = (n - 1) & 0xFFFFu;  // 0 - 1 wraps to all ones
    return unsigned(std::bit_width(low));
}

// The steps both workers share; they differ only in the cores query. Every
// count is queried anew where it is used, on this processor, and widths are
// recomputed from what the record holds.
static void DecomposeApicId(uint32_t index, uint8_t (*coresPerPackage)(), uint32_t (*wholeApicId)())
{
    ProcessorTable[index].cpuNumber = index;
    LegacyPart& record = ProcessorTable[index].legacy;

    ExecuteCpuid(LeafFeatures);
    const uint8_t initialApicId = InitialApicIdOf(CpuidRegisters.ebx);
    record.apicId = initialApicId;
    // The whole ID counts only where it extends this one: some Opterons
    // report their extended APIC ID relocated by 0x20 from the initial one.
    const uint32_t whole = wholeApicId();
    const bool wholeExtends = whole > 0xFF && uint8_t(whole) == initialApicId;

    const uint8_t logical = LogicalPerPackage();
    const uint8_t cores = coresPerPackage();  // never 0
    const uint8_t quotient = uint8_t(logical / cores);
    record.logicalPerCore = quotient;

    unsigned smtWidth = MaskWidth(quotient);
    record.smtId = uint8_t(initialApicId & ~Shl8(0xFF, smtWidth));

    smtWidth = MaskWidth(record.logicalPerCore);
    const unsigned coreWidth = MaskWidth(coresPerPackage());
    const uint8_t coreMask = Shl8(0xFF, coreWidth + smtWidth) ^ Shl8(0xFF, smtWidth);
    record.coreId = Shr8(uint8_t(initialApicId & coreMask), smtWidth);

    // The package width comes from the logical count alone, not from the SMT
    // and core widths, so the fields may overlap.
    unsigned packageWidth = MaskWidth(LogicalPerPackage());
    record.packageMask = Shl8(0xFF, packageWidth);
    packageWidth = MaskWidth(LogicalPerPackage());
    record.packageId = Shr8(uint8_t(record.packageMask & initialApicId), packageWidth);
    // The package ID alone takes the bits above the initial APIC ID's 8; the
    // SMT and core IDs lie within them.
    if (wholeExtends) {
        record.apicId = whole;
        record.packageId = whole >> packageWidth;
    }
}

void IntelTopologyWorker(uint32_t processor)
{
    DecomposeApicId(processor, IntelCoresPerPackage, IntelWholeApicId);
    if (workersReadCaches) LeavesTopologyWorker(processor);
}

void AmdTopologyWorker(uint32_t processor)
{
    DecomposeApicId(processor, AmdCoresPerPackage, AmdWholeApicId);
    if (workersReadCaches) LeavesTopologyWorker(processor);
}
