// A processor's caches from its cache leaves: the decoders of leaf 4,
// Fn8000_001D, Fn8000_0005 and Fn8000_0006, and the reading that chooses
// the source and executes CPUID on the processor the caller runs on.
#include <bit>

#include "cpuid/caches.h"
#include "cpuid/leaf_table.h"

uint8_t SharingBitsOf(uint32_t field)
{
    // ceil(log2(field + 1)): 15 reserves 16 IDs, 4 bits; 12 reserves 13, 4 bits.
    return uint8_t(std::bit_width(field));
}

uint32_t AmdWaysOfCode(uint32_t code)
{
    static const uint32_t ways[16] = {
        waysUnknown,  // 0: the cache is disabled
        1, 2, 3, 4, 6, 8,
        waysUnknown,  // 7: reserved
        16,
        waysUnknown,  // 9: the ways are in Fn8000_001D
        32, 48, 64, 96, 128,
        waysFullyAssociative,  // 0xF
    };
    return ways[code & 0xF];
}

// The next free record of caches, cleared; nullptr (and the error set)
// where the list is full.
static LeafCache* NewCache(ProcessorCaches& caches)
{
    if (caches.count == maxProcessorCaches) {
        caches.error = CacheErrorTooMany;
        return nullptr;
    }
    LeafCache* cache = &caches.cache[caches.count++];
    *cache = LeafCache{};
    cache->partitions = 1;
    return cache;
}

bool DecodeCacheSubleaf(const CpuidRegistersBlock& answer, ProcessorCaches& caches)
{
    const uint32_t type = CacheTypeOf(answer.eax);
    if (type == 0) return false;
    // Types 4 and up are reserved: no cache the program knows.
    if (type > CacheTypeUnified) return true;
    LeafCache* cache = NewCache(caches);
    if (cache == nullptr) return false;
    cache->level = CacheLevelOf(answer.eax);
    cache->kind = uint8_t(type);
    cache->inclusive = answer.edx & CacheInclusiveFlag ? InclusionYes : InclusionNo;
    cache->scope = ScopeApicBits;
    cache->sharingBits = SharingBitsOf(CacheSharingFieldOf(answer.eax));
    const uint32_t ways = CacheWaysOf(answer.ebx);
    cache->line = CacheLineOf(answer.ebx);
    cache->partitions = CachePartitionsOf(answer.ebx);
    cache->sets = CacheSetsOf(answer.ecx);
    cache->size = uint64_t(ways) * cache->partitions * cache->line * cache->sets;
    cache->ways = answer.eax & CacheFullyAssociativeFlag ? waysFullyAssociative : ways;
    return true;
}

// A Fn8000_0005/6 cache of a size in KB, ways and line; sets from them.
static void AppendAmdCache(uint8_t level, uint8_t kind, uint32_t sizeKb, uint32_t ways, uint32_t line,
                           ProcessorCaches& caches)
{
    LeafCache* cache = NewCache(caches);
    if (cache == nullptr) return;
    cache->level = level;
    cache->kind = kind;
    cache->inclusive = InclusionUnknown;
    cache->scope = ScopeCore;
    cache->size = uint64_t(sizeKb) * 1024;
    cache->ways = ways;
    cache->line = line;
    if (ways == waysFullyAssociative) cache->sets = 1;
    else if (ways != waysUnknown && line != 0) cache->sets = cache->size / (uint64_t(ways) * line);
}

void DecodeAmdL1Caches(const CpuidRegistersBlock& answer, ProcessorCaches& caches)
{
    const uint32_t registers[2] = {answer.ecx, answer.edx};
    const uint8_t kinds[2] = {CacheKindData, CacheKindInstruction};
    for (unsigned i = 0; i < 2; ++i) {
        const uint32_t reg = registers[i];
        if (AmdL1SizeKbOf(reg) == 0) continue;
        const uint32_t ways = AmdL1WaysOf(reg);
        AppendAmdCache(1, kinds[i], AmdL1SizeKbOf(reg),
                       ways == AmdL1FullyAssociative ? waysFullyAssociative : ways == 0 ? waysUnknown : ways,
                       AmdCacheLineOf(reg), caches);
    }
}

void DecodeAmdL2L3Caches(const CpuidRegistersBlock& answer, uint32_t signature, uint32_t extendedCores,
                         ProcessorCaches& caches)
{
    // Ways code 0: the cache is disabled, or not there.
    if (AmdL2SizeKbOf(answer.ecx) != 0 && AmdWaysCodeOf(answer.ecx) != 0)
        AppendAmdCache(2, CacheKindUnified, AmdL2SizeKbOf(answer.ecx), AmdWaysOfCode(AmdWaysCodeOf(answer.ecx)),
                       AmdCacheLineOf(answer.ecx), caches);
    if (AmdL3SizeKbOf(answer.edx) == 0 || AmdWaysCodeOf(answer.edx) == 0) return;
    uint32_t sizeKb = AmdL3SizeKbOf(answer.edx);
    uint32_t ways = AmdWaysOfCode(AmdWaysCodeOf(answer.edx));
    const uint8_t countBefore = caches.count;
    AppendAmdCache(3, CacheKindUnified, sizeKb, ways, AmdCacheLineOf(answer.edx), caches);
    if (caches.count == countBefore) return;
    LeafCache& l3 = caches.cache[caches.count - 1];
    l3.scope = ScopePackage;
    // Family 0x10 model 9 packs two nodes, each with its own L3; the leaf
    // gives their sum: each node has half the size and half the ways, and
    // the half of the package's cores.
    if (FamilyOf(signature) == 0x10 && ModelOf(signature) == 9 && extendedCores >= 2 && ways != waysUnknown &&
        ways != waysFullyAssociative) {
        sizeKb /= 2;
        ways /= 2;
        l3.size = uint64_t(sizeKb) * 1024;
        l3.ways = ways;
        l3.sets = l3.line == 0 ? 0 : l3.size / (uint64_t(ways) * l3.line);
        l3.scope = ScopeNode;
        l3.nodeIds = uint8_t(extendedCores / 2);
    }
}

// Subleaf by subleaf to the first of type 0. A list that does not end
// within maxListedSubleaves, or that holds more caches than a record, is
// bad input: no cache is known then, and the error says which.
static void ReadCacheList(uint32_t leaf, ProcessorCaches& caches)
{
    for (uint32_t subleaf = 0; subleaf < maxListedSubleaves; ++subleaf) {
        ExecuteCpuid(leaf, subleaf);
        if (CacheTypeOf(CpuidRegisters.eax) == 0) {
            if (caches.error != CacheErrorNone) caches.count = 0;
            return;
        }
        if (caches.error == CacheErrorNone) DecodeCacheSubleaf(CpuidRegisters, caches);
    }
    caches.error = CacheErrorEndless;
    caches.count = 0;
}

// Leaf 4 or Fn8000_001D as the source, where its first subleaf lists a
// cache; false where it lists none, and the next source is to be read.
static bool ReadListingLeaf(uint32_t leaf, CacheSource source, ProcessorCaches& caches)
{
    ExecuteCpuid(leaf, 0);
    if (CacheTypeOf(CpuidRegisters.eax) == 0) return false;
    caches.source = source;
    ReadCacheList(leaf, caches);
    return true;
}

void ReadProcessorCaches(VendorKind vendor, ProcessorCaches& caches)
{
    caches = ProcessorCaches{};
    ExecuteCpuid(LeafVendor);
    const uint32_t maxBasic = CpuidRegisters.eax;
    ExecuteCpuid(LeafFeatures);
    const uint32_t signature = CpuidRegisters.eax;
    ExecuteCpuid(LeafMaxExtended);
    const uint32_t maxExtended = CpuidRegisters.eax;

    if (vendor.intelLike && maxBasic >= LeafCacheParameters &&
        ReadListingLeaf(LeafCacheParameters, CachesFromLeaf4, caches))
        return;
    if (vendor.amdLike && maxExtended >= LeafAmdCacheProperties) {
        ExecuteCpuid(LeafExtendedFeatures);
        if (CpuidRegisters.ecx & TopologyExtensionsFlag &&
            ReadListingLeaf(LeafAmdCacheProperties, CachesFromAmdProperties, caches))
            return;
    }
    if (vendor.amdLike && maxExtended >= LeafAmdL1Caches) {
        caches.source = CachesFromAmdLegacy;
        ExecuteCpuid(LeafAmdL1Caches);
        DecodeAmdL1Caches(CpuidRegisters, caches);
        if (maxExtended < LeafAmdL2L3Caches) return;
        uint32_t cores = 1;
        if (maxExtended >= LeafAddressSizes) {
            ExecuteCpuid(LeafAddressSizes);
            cores = AmdPackageCountOf(CpuidRegisters.ecx);
        }
        ExecuteCpuid(LeafAmdL2L3Caches);
        DecodeAmdL2L3Caches(CpuidRegisters, signature, cores, caches);
        return;
    }
    if (maxBasic < LeafCacheDescriptors) return;
    caches.source = CachesFromDescriptors;
    bool readLeaf4 = false;
    ExecuteCpuid(LeafCacheDescriptors);
    const uint32_t iterations = DescriptorIterationsOf(CpuidRegisters.eax);
    DecodeCacheDescriptors(CpuidRegisters, signature, caches, readLeaf4);
    for (uint32_t i = 1; i < iterations && caches.error == CacheErrorNone; ++i) {
        ExecuteCpuid(LeafCacheDescriptors);
        DecodeCacheDescriptors(CpuidRegisters, signature, caches, readLeaf4);
    }
    if (caches.error != CacheErrorNone) caches.count = 0;
    if (!readLeaf4) return;
    // Descriptor 0xFF: every cache is in leaf 4, and the descriptors are
    // not to be used.
    caches = ProcessorCaches{};
    caches.source = CachesFromLeaf4;
    if (maxBasic >= LeafCacheParameters) ReadCacheList(LeafCacheParameters, caches);
    if (caches.count == 0 && caches.error == CacheErrorNone) caches.error = CacheErrorNoLeaf4;
}
