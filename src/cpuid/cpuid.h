// The processor query layer: the one CPUID execution, the register block it
// fills, the vendor identification and the topology counts.
//
// Every query executes CPUID afresh on the processor the calling thread runs
// on at that moment, and reads CpuidRegisters directly after its own
// execution: nothing is cached.
#pragma once

#include <cstdint>

struct CpuidRegistersBlock {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};

// The outputs of the most recent CPUID execution, whatever its leaf.
extern CpuidRegistersBlock CpuidRegisters;

// Executes CPUID once with leaf in EAX and subleaf in ECX, and stores all four
// outputs in CpuidRegisters. Leaves that take no subleaf ignore ECX.
void ExecuteCpuid(uint32_t leaf, uint32_t subleaf = 0);

// Leaves the program reads.
constexpr uint32_t LeafVendor = 0x00000000;           // max basic leaf, vendor text
constexpr uint32_t LeafFeatures = 0x00000001;         // signature, APIC ID, feature flags
constexpr uint32_t LeafCacheParameters = 0x00000004;  // deterministic cache parameters
constexpr uint32_t LeafStructuredFeatures = 0x00000007;  // structured extended feature flags
constexpr uint32_t LeafTopology = 0x0000000B;         // extended topology, x2APIC ID
constexpr uint32_t LeafV2Topology = 0x0000001F;       // V2 extended topology, x2APIC ID
constexpr uint32_t LeafMaxExtended = 0x80000000;      // max extended leaf
constexpr uint32_t LeafExtendedFeatures = 0x80000001; // extended feature flags
constexpr uint32_t LeafAddressSizes = 0x80000008;     // address sizes, AMD core count
constexpr uint32_t LeafExtendedApicId = 0x8000001E;   // AMD extended APIC ID

// HTT: CPUID.1:EDX[28], the processor reports a logical-processor count.
constexpr uint32_t HttFlag = 0x10000000u;

// Initial APIC ID: CPUID.1:EBX[31:24].
inline uint8_t InitialApicIdOf(uint32_t ebx) { return uint8_t(ebx >> 24); }

// Logical processors per package: CPUID.1:EBX[23:16].
inline uint8_t LogicalCountOf(uint32_t ebx) { return uint8_t(ebx >> 16); }

// Cores per package less one: CPUID.(4,0):EAX[31:26].
inline uint32_t CoresLessOneOf(uint32_t eax) { return eax >> 26; }

// Hybrid: CPUID.(7,0):EDX[15], the package has cores of more than one kind.
constexpr uint32_t HybridFlag = 0x00008000u;

// AMD cores (on later models, logical processors) per package:
// CPUID.0x80000008:ECX[7:0] + 1.
inline uint32_t AmdPackageCountOf(uint32_t ecx) { return (ecx & 0xFF) + 1; }

// Logical processors at the first topology level: CPUID.(0xB or 0x1F,0):EBX[15:0];
// 0 where the leaf does not describe the topology, and its EDX then holds no ID.
inline uint16_t LevelProcessorsOf(uint32_t ebx) { return uint16_t(ebx); }

// TOPOEXT: CPUID.0x80000001:ECX[22], leaf 0x8000001E is there.
constexpr uint32_t TopologyExtensionsFlag = 0x00400000u;

// The whole APIC ID, where it can be wider than the initial APIC ID's 8 bits:
// the x2APIC ID, CPUID.(0x1F or 0xB,0):EDX[31:0], and AMD's extended APIC
// ID, CPUID.0x8000001E:EAX[31:0].
inline uint32_t X2ApicIdOf(uint32_t edx) { return edx; }
inline uint32_t ExtendedApicIdOf(uint32_t eax) { return eax; }

// Identification.
extern char VendorString[16];         // 12 vendor characters, NUL-terminated
extern uint32_t ProcessorSignature;   // CPUID.1:EAX, as the processor returns it
extern const char NoCpuidText[];      // failure result of QueryVendor, told by identity

struct VendorKind {
    bool isIntel;
    bool isAmd;
};

// Reads the vendor text (leaf 0, fault-protected) and the signature (leaf 1).
// Returns VendorString, or NoCpuidText when the leaf-0 execution faulted.
const char* QueryVendor();

// Classifies the current VendorString; the comparisons are exact.
VendorKind ClassifyVendor();

// The whole APIC ID of the processor the caller runs on: from leaf 0x1F
// where the maximum basic leaf reaches it and it describes the topology,
// else from leaf 0xB likewise; 0 where neither does. The AMD variant then
// takes leaf 0x8000001E where TOPOEXT is set.
uint32_t IntelWholeApicId();
uint32_t AmdWholeApicId();

// Topology counts, for the processor the caller runs on.
uint32_t HtSupported();              // 0, or HttFlag when set; 0 when CPUID faults
uint8_t LogicalPerPackage();         // 1 when HTT is clear
uint8_t IntelCoresPerPackage();      // 1..64
uint8_t AmdCoresPerPackage();        // 1 or 2

// Whether the processor's own counts show that the core and SMT IDs the
// counts above give are not its own: an AMD package of more than two (the
// AMD cores query stops at two), or a hybrid Intel package (its leaf 4 and
// its APIC IDs describe room for cores, not the cores). For the two
// vendors the walk runs for; read on the processor the caller runs on.
bool CountsBeyondTheMethod(VendorKind vendor);
