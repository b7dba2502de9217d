// Vendor identification and classification.
#include <cstring>

#include "cpuid/cpuid.h"
#include "platform/fault_guard.h"

CpuidRegistersBlock CpuidRegisters;
char VendorString[16];
uint32_t ProcessorSignature;
const char NoCpuidText[] = "No CPUID";

static void ExecuteVendorLeaf() { ExecuteCpuid(LeafVendor); }

// Stores a register's four bytes, least significant first, as the processor
// spells its vendor text.
static void StoreBytes(char* to, uint32_t value)
{
    for (int i = 0; i < 4; ++i) to[i] = char(uint8_t(value >> (8 * i)));
}

const char* QueryVendor()
{
    // Only the leaf-0 execution is guarded: a processor without CPUID faults
    // there, and one that has it does not fault on leaf 1 either.
    if (!RunFaultProtected(ExecuteVendorLeaf)) return NoCpuidText;

    std::memset(VendorString, 0, sizeof VendorString);
    StoreBytes(VendorString + 0, CpuidRegisters.ebx);
    StoreBytes(VendorString + 4, CpuidRegisters.edx);
    StoreBytes(VendorString + 8, CpuidRegisters.ecx);

    // Executed even when leaf 0 reports no leaf 1: the signature is then
    // whatever the processor answers.
    ExecuteCpuid(LeafFeatures);
    ProcessorSignature = CpuidRegisters.eax;
    return VendorString;
}

VendorKind ClassifyVendor()
{
    // 13 bytes: the 12 characters and the terminator, so a match is exact.
    VendorKind kind;
    kind.isIntel = std::memcmp(VendorString, "GenuineIntel", 13) == 0;
    kind.isAmd = std::memcmp(VendorString, "AuthenticAMD", 13) == 0;
    kind.isHygon = std::memcmp(VendorString, "HygonGenuine", 13) == 0;
    kind.intelLike = kind.isIntel || std::memcmp(VendorString, "CentaurHauls", 13) == 0 ||
                     std::memcmp(VendorString, "  Shanghai  ", 13) == 0;
    kind.amdLike = kind.isAmd || kind.isHygon;
    return kind;
}

bool QueryHypervisor(char signature[12])
{
    ExecuteCpuid(LeafFeatures);
    if (!(CpuidRegisters.ecx & HypervisorFlag)) return false;
    ExecuteCpuid(LeafHypervisor);
    StoreBytes(signature + 0, CpuidRegisters.ebx);
    StoreBytes(signature + 4, CpuidRegisters.ecx);
    StoreBytes(signature + 8, CpuidRegisters.edx);
    return true;
}
