// How many logical processors and cores one package holds, as CPUID reports
// them on the calling processor.
#include "cpuid/cpuid.h"
#include "platform/fault_guard.h"

static void ExecuteFeaturesLeaf() { ExecuteCpuid(LeafFeatures); }

uint32_t HtSupported()
{
    if (!RunFaultProtected(ExecuteFeaturesLeaf)) return 0;
    return CpuidRegisters.edx & HttFlag;
}

uint8_t LogicalPerPackage()
{
    if (!HtSupported()) return 1;
    ExecuteCpuid(LeafFeatures);
    return LogicalCountOf(CpuidRegisters.ebx);  // 0 is passed on as it is
}

uint8_t IntelCoresPerPackage()
{
    if (!HtSupported()) return 1;
    ExecuteCpuid(LeafVendor);
    if (CpuidRegisters.eax < LeafCacheParameters) return 1;
    ExecuteCpuid(LeafCacheParameters, 0);
    return uint8_t(CoresLessOneOf(CpuidRegisters.eax) + 1);
}

uint8_t AmdCoresPerPackage()
{
    ExecuteCpuid(LeafMaxExtended);
    if (CpuidRegisters.eax < LeafAddressSizes) return 1;
    ExecuteCpuid(LeafAddressSizes);
    // Deliberate: any nonzero ECX counts as two cores, not ECX[7:0] + 1.
    return CpuidRegisters.ecx != 0 ? 2 : 1;
}
