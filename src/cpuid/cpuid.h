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

// Leaves the program reads (leaf_table.h has them as the recorder's table).
constexpr uint32_t LeafVendor = 0x00000000;           // max basic leaf, vendor text
constexpr uint32_t LeafFeatures = 0x00000001;         // signature, APIC ID, feature flags
constexpr uint32_t LeafCacheDescriptors = 0x00000002; // cache and TLB descriptor bytes
constexpr uint32_t LeafCacheParameters = 0x00000004;  // deterministic cache parameters
constexpr uint32_t LeafStructuredFeatures = 0x00000007;  // structured extended feature flags
constexpr uint32_t LeafTopology = 0x0000000B;         // extended topology, x2APIC ID
constexpr uint32_t LeafV2Topology = 0x0000001F;       // V2 extended topology, x2APIC ID
constexpr uint32_t LeafHybridInformation = 0x0000001A; // native model ID: the core type
constexpr uint32_t LeafHypervisor = 0x40000000;       // hypervisor signature, max hypervisor leaf
constexpr uint32_t LeafMaxExtended = 0x80000000;      // max extended leaf
constexpr uint32_t LeafExtendedFeatures = 0x80000001; // extended feature flags
constexpr uint32_t LeafAmdL1Caches = 0x80000005;      // AMD L1 data and instruction caches
constexpr uint32_t LeafAmdL2L3Caches = 0x80000006;    // AMD L2 and L3 caches
constexpr uint32_t LeafAddressSizes = 0x80000008;     // address sizes, AMD core count
constexpr uint32_t LeafAmdCacheProperties = 0x8000001D; // AMD cache properties, leaf 4's layout
constexpr uint32_t LeafExtendedApicId = 0x8000001E;   // AMD extended APIC ID
constexpr uint32_t LeafAmdTopology = 0x80000026;      // AMD extended CPU topology

// HTT: CPUID.1:EDX[28], the processor reports a logical-processor count.
constexpr uint32_t HttFlag = 0x10000000u;

// Initial APIC ID: CPUID.1:EBX[31:24].
inline uint8_t InitialApicIdOf(uint32_t ebx) { return uint8_t(ebx >> 24); }

// Logical processors per package: CPUID.1:EBX[23:16].
inline uint8_t LogicalCountOf(uint32_t ebx) { return uint8_t(ebx >> 16); }

// Cores per package less one: CPUID.(4,0):EAX[31:26].
inline uint32_t CoresLessOneOf(uint32_t eax) { return eax >> 26; }

// Cache type: CPUID.(4,n):EAX[4:0]; 0 where there is no cache n, and so no
// core count in subleaf 0 either.
inline uint32_t CacheTypeOf(uint32_t eax) { return eax & 0x1F; }

// Hypervisor present: CPUID.1:ECX[31]; leaf 0x40000000 then names it.
constexpr uint32_t HypervisorFlag = 0x80000000u;

// Family and model: CPUID.1:EAX. The extended family adds to a base family
// of 0xF; the extended model goes above the base model for families 6 and
// 0xF and up.
inline uint32_t FamilyOf(uint32_t eax)
{
    const uint32_t base = eax >> 8 & 0xF;
    return base == 0xF ? base + (eax >> 20 & 0xFF) : base;
}
inline uint32_t ModelOf(uint32_t eax)
{
    const uint32_t base = eax >> 4 & 0xF;
    const uint32_t family = eax >> 8 & 0xF;
    return family == 0x6 || family == 0xF ? (eax >> 12 & 0xF0) | base : base;
}

// Hybrid: CPUID.(7,0):EDX[15], the package has cores of more than one kind.
constexpr uint32_t HybridFlag = 0x00008000u;

// AMD cores (on later models, logical processors) per package:
// CPUID.0x80000008:ECX[7:0] + 1.
inline uint32_t AmdPackageCountOf(uint32_t ecx) { return (ecx & 0xFF) + 1; }

// Logical processors at the first topology level: CPUID.(0xB or 0x1F,0):EBX[15:0];
// 0 where the leaf does not describe the topology, and its EDX then holds no ID.
// For every subleaf n of 0xB, 0x1F and 0x80000026, the logical processors at
// level n, as shipped: documented for display only, and not lowered when
// hyper-threading is turned off.
inline uint16_t LevelProcessorsOf(uint32_t ebx) { return uint16_t(ebx); }

// The APIC ID bits below level n, CPUID.(0xB, 0x1F or 0x80000026,n):EAX[4:0]:
// shifted right by it, the APIC ID numbers the unit above level n (0xB,
// 0x1F) or the unit of level n itself (0x80000026).
inline uint8_t LevelShiftOf(uint32_t eax) { return uint8_t(eax & 0x1F); }

// The type of level n, CPUID.(0xB, 0x1F or 0x80000026,n):ECX[15:8]; 0 ends
// the list of levels.
inline uint8_t LevelTypeOf(uint32_t ecx) { return uint8_t(ecx >> 8); }

// Whether subleaf n of leaf 0xB, 0x1F or 0x80000026 is a topology level:
// processors at it and a level type. The first subleaf that is not ends the
// list of levels.
inline bool ListsLevel(const CpuidRegistersBlock& answer)
{
    return LevelProcessorsOf(answer.ebx) != 0 && LevelTypeOf(answer.ecx) != 0;
}

// The most subleaves read of a leaf that lists them, so that a processor
// that never ends its list is still read to an end.
constexpr uint32_t maxListedSubleaves = 64;

// Level types of leaves 0xB and 0x1F (0xB defines the first two).
constexpr uint8_t IntelLevelSmt = 1, IntelLevelCore = 2, IntelLevelModule = 3, IntelLevelTile = 4,
                  IntelLevelDie = 5, IntelLevelDieGroup = 6;
// Level types of leaf 0x80000026.
constexpr uint8_t AmdLevelCore = 1, AmdLevelComplex = 2, AmdLevelDie = 3, AmdLevelSocket = 4;

// Heterogeneous cores: CPUID.(0x80000026,0):EAX[30]; the core type is then
// CPUID.(0x80000026,0):EBX[31:28].
constexpr uint32_t AmdHeterogeneousFlag = 0x40000000u;
inline uint8_t AmdCoreTypeOf(uint32_t ebx) { return uint8_t(ebx >> 28); }
constexpr uint8_t AmdCorePerformance = 0, AmdCoreEfficient = 1, AmdCoreLowPower = 2;

// Core type of a hybrid Intel part: CPUID.0x1A:EAX[31:24].
inline uint8_t IntelCoreTypeOf(uint32_t eax) { return uint8_t(eax >> 24); }
constexpr uint8_t IntelCoreAtom = 0x20, IntelCoreCore = 0x40;

// The APIC ID bits that number the processors of one package:
// CPUID.0x80000008:ECX[15:12] (ApicIdCoreIdSize); 0 means "use the count".
inline uint8_t AmdCoreIdSizeOf(uint32_t ecx) { return uint8_t(ecx >> 12 & 0xF); }

// Leaf 0x8000001E, with TOPOEXT: EBX[15:8] + 1 is the threads per core from
// family 0x17 on, and the cores per compute unit on family 0x15.
inline uint32_t AmdUnitCountOf(uint32_t ebx) { return (ebx >> 8 & 0xFF) + 1; }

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
    // The vendors whose topology leaves read as Intel's (Intel, and the
    // Zhaoxin texts "CentaurHauls" and "  Shanghai  ") or as AMD's (AMD and
    // Hygon); Hygon's own package rule needs isHygon besides.
    bool intelLike;
    bool amdLike;
    bool isHygon;
};

// Reads the vendor text (leaf 0, fault-protected) and the signature (leaf 1).
// Returns VendorString, or NoCpuidText when the leaf-0 execution faulted.
const char* QueryVendor();

// Classifies the current VendorString; the comparisons are exact.
VendorKind ClassifyVendor();

// Where leaf 1 says a hypervisor runs the processor: true, with its 12-byte
// signature, leaf 0x40000000's EBX, ECX and EDX as the processor spells
// them (any bytes, not terminated). False without one.
bool QueryHypervisor(char signature[12]);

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
