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
constexpr uint32_t LeafMaxExtended = 0x80000000;      // max extended leaf
constexpr uint32_t LeafAddressSizes = 0x80000008;     // address sizes, AMD core count

// HTT: CPUID.1:EDX[28], the processor reports a logical-processor count.
constexpr uint32_t HttFlag = 0x10000000u;

// Initial APIC ID: CPUID.1:EBX[31:24].
inline uint8_t InitialApicIdOf(uint32_t ebx) { return uint8_t(ebx >> 24); }

// Logical processors per package: CPUID.1:EBX[23:16].
inline uint8_t LogicalCountOf(uint32_t ebx) { return uint8_t(ebx >> 16); }

// Cores per package less one: CPUID.(4,0):EAX[31:26].
inline uint32_t CoresLessOneOf(uint32_t eax) { return eax >> 26; }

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

// Topology counts, for the processor the caller runs on.
uint32_t HtSupported();              // 0, or HttFlag when set; 0 when CPUID faults
uint8_t LogicalPerPackage();         // 1 when HTT is clear
uint8_t IntelCoresPerPackage();      // 1..64
uint8_t AmdCoresPerPackage();        // 1 or 2
