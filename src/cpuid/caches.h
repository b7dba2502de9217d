// The caches of one processor, from its cache leaves: the register fields,
// the decoders (which take the registers they are handed and execute
// nothing) and the reading on the processor the caller runs on.
#pragma once

#include <cstdint>

#include "cpuid/cpuid.h"

// Leaf 4 and Fn8000_001D, one cache a subleaf, in one layout.
// Cache type: EAX[4:0] (CacheTypeOf in cpuid.h); level: EAX[7:5].
inline uint8_t CacheLevelOf(uint32_t eax) { return uint8_t(eax >> 5 & 0x7); }
// Fully associative: EAX[9] (EAX[8], self-initialising, is not read).
constexpr uint32_t CacheFullyAssociativeFlag = 0x00000200u;
// Maximum IDs sharing the cache, less one: EAX[25:14].
inline uint32_t CacheSharingFieldOf(uint32_t eax) { return eax >> 14 & 0xFFF; }
// Line size, partitions and ways, each less one: EBX[11:0], EBX[21:12], EBX[31:22].
inline uint32_t CacheLineOf(uint32_t ebx) { return (ebx & 0xFFF) + 1; }
inline uint32_t CachePartitionsOf(uint32_t ebx) { return (ebx >> 12 & 0x3FF) + 1; }
inline uint32_t CacheWaysOf(uint32_t ebx) { return (ebx >> 22) + 1; }
// Sets less one: ECX[31:0].
inline uint64_t CacheSetsOf(uint32_t ecx) { return uint64_t(ecx) + 1; }
// Inclusive of the lower levels: EDX[1] (leaf 4's "cache inclusiveness",
// Fn8000_001D's CacheInclusive: the same meaning).
constexpr uint32_t CacheInclusiveFlag = 0x00000002u;
// Leaf 4 and Fn8000_001D cache types.
constexpr uint32_t CacheTypeData = 1, CacheTypeInstruction = 2, CacheTypeUnified = 3;

// Fn8000_0005: the L1 data cache in ECX, the L1 instruction cache in EDX:
// size in KB [31:24], ways [23:16] (0xFF fully associative), lines per tag
// [15:8], line size [7:0].
inline uint32_t AmdL1SizeKbOf(uint32_t reg) { return reg >> 24; }
inline uint32_t AmdL1WaysOf(uint32_t reg) { return reg >> 16 & 0xFF; }
constexpr uint32_t AmdL1FullyAssociative = 0xFF;
// Line size of Fn8000_0005 ECX/EDX and Fn8000_0006 ECX/EDX: [7:0].
inline uint32_t AmdCacheLineOf(uint32_t reg) { return reg & 0xFF; }
// Fn8000_0006: the L2 in ECX, size in KB [31:16]; the L3 in EDX, size in
// 512 KB units [31:18]; in both a ways code [15:12] (AmdWaysOfCode).
inline uint32_t AmdL2SizeKbOf(uint32_t ecx) { return ecx >> 16; }
inline uint32_t AmdL3SizeKbOf(uint32_t edx) { return (edx >> 18) * 512; }
inline uint32_t AmdWaysCodeOf(uint32_t reg) { return reg >> 12 & 0xF; }

// Leaf 2: EAX[7:0] is how many times to execute the leaf for every
// descriptor; a register with bit 31 set holds none; every other byte is a
// descriptor (cache_descriptors.cpp).
inline uint32_t DescriptorIterationsOf(uint32_t eax) { return eax & 0xFF; }
constexpr uint32_t DescriptorsInvalidFlag = 0x80000000u;

// The kinds of cache, in the order instances are listed; the first three
// are the leaves' type codes.
enum CacheKind : uint8_t { CacheKindData = 1, CacheKindInstruction = 2, CacheKindUnified = 3, CacheKindTrace = 4 };
static_assert(CacheKindData == CacheTypeData && CacheKindInstruction == CacheTypeInstruction &&
              CacheKindUnified == CacheTypeUnified);
enum CacheInclusion : uint8_t { InclusionUnknown, InclusionNo, InclusionYes };

// Who shares a cache: the processors of the package whose whole APIC IDs
// agree above sharingBits; the threads of one core; the whole package; or,
// for ScopeNode, the package's blocks of nodeIds consecutive package-local
// APIC IDs.
enum CacheScope : uint8_t { ScopeApicBits, ScopeCore, ScopePackage, ScopeNode };

// Ways of a fully associative cache; ways and sets where the leaf does not
// tell them.
constexpr uint32_t waysFullyAssociative = 0;
constexpr uint32_t waysUnknown = UINT32_MAX;

struct LeafCache {
    uint8_t level;
    uint8_t kind;       // a CacheKind
    uint8_t inclusive;  // a CacheInclusion
    uint8_t scope;      // a CacheScope
    uint8_t sharingBits;  // ScopeApicBits: ceil(log2(sharing field + 1))
    uint8_t nodeIds;      // ScopeNode: package-local IDs per node
    uint64_t size;  // bytes; a trace cache's in micro-ops
    uint32_t ways;  // waysFullyAssociative, waysUnknown, or the ways
    uint32_t line;  // bytes; 0 for a trace cache, which gives none
    uint64_t sets;  // 0 where unknown
    uint32_t partitions;
};

// Which leaves gave a processor's caches.
enum CacheSource : uint8_t {
    CachesFromNone,         // no source applies: no caches known
    CachesFromLeaf4,
    CachesFromAmdProperties,  // Fn8000_001D
    CachesFromAmdLegacy,      // Fn8000_0005 and Fn8000_0006
    CachesFromDescriptors,    // leaf 2
};

// Why a processor's caches are unknown (count is then 0).
enum CacheError : uint8_t {
    CacheErrorNone,
    CacheErrorEndless,      // no subleaf of type 0 within maxListedSubleaves
    CacheErrorTooMany,      // more caches than a list holds
    CacheErrorNoLeaf4,      // leaf 2 refers to leaf 4, which lists no cache
};

constexpr unsigned maxProcessorCaches = 8;

struct ProcessorCaches {
    uint8_t source;  // a CacheSource
    uint8_t error;   // a CacheError
    uint8_t count;
    LeafCache cache[maxProcessorCaches];
};

// Sharing bits of a sharing field (maximum IDs sharing, less one): the
// bits that number field + 1 IDs, ceil(log2(field + 1)).
uint8_t SharingBitsOf(uint32_t field);

// Ways of a Fn8000_0006 ways code; waysUnknown for 0 (no cache: the
// decoder lists none), for the reserved 7 and for 9 (the ways are in
// Fn8000_001D).
uint32_t AmdWaysOfCode(uint32_t code);

// Decoders: each appends the caches its registers describe to caches,
// and where the list is full sets caches.error to CacheErrorTooMany.
// One subleaf of leaf 4 or Fn8000_001D; false for type 0 (the end of the
// list) and for a full list, with nothing appended.
bool DecodeCacheSubleaf(const CpuidRegistersBlock& answer, ProcessorCaches& caches);
// Fn8000_0005's L1 caches and Fn8000_0006's L2 and L3. signature is
// leaf 1's EAX; extendedCores is Fn8000_0008 ECX[7:0] + 1 (the package's
// cores), both for the two-node packages of family 0x10 model 9.
void DecodeAmdL1Caches(const CpuidRegistersBlock& answer, ProcessorCaches& caches);
void DecodeAmdL2L3Caches(const CpuidRegistersBlock& answer, uint32_t signature, uint32_t extendedCores,
                         ProcessorCaches& caches);
// One execution's leaf 2 registers, signature leaf 1's EAX (descriptor
// 0x49 depends on it). Sets readLeaf4 where a descriptor is 0xFF.
void DecodeCacheDescriptors(const CpuidRegistersBlock& answer, uint32_t signature, ProcessorCaches& caches,
                            bool& readLeaf4);

// Reads the caches of the processor the caller runs on, from the first
// source that applies: leaf 4 (intelLike), Fn8000_001D with TOPOEXT
// (amdLike), each where its subleaf 0 lists a cache; Fn8000_0005/6
// (amdLike); leaf 2.
void ReadProcessorCaches(VendorKind vendor, ProcessorCaches& caches);
