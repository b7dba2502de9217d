// Leaf 2's descriptor bytes, as the processor manuals encode them: every
// cache descriptor with its level, kind, size, ways and line; the TLB,
// prefetch and other descriptors are not listed and so are passed over.
#include "cpuid/caches.h"

struct CacheDescriptor {
    uint8_t code;
    uint8_t level;
    uint8_t kind;     // a CacheKind
    uint16_t sizeKb;  // a trace cache's in K micro-ops
    uint8_t ways;
    uint8_t line;     // 0 for a trace cache
};

// 0x40 (no L2, or with an L2 no L3) adds no cache, as the bytes not listed.
constexpr uint8_t descriptorReadLeaf4 = 0xFF;  // the caches are in leaf 4
constexpr uint8_t descriptorL2OrL3 = 0x49;     // L3 on family 0xF model 6, else L2

static const CacheDescriptor Descriptors[] = {
    {0x06, 1, CacheKindInstruction, 8, 4, 32},
    {0x08, 1, CacheKindInstruction, 16, 4, 32},
    {0x09, 1, CacheKindInstruction, 32, 4, 64},
    {0x0A, 1, CacheKindData, 8, 2, 32},
    {0x0C, 1, CacheKindData, 16, 4, 32},
    {0x0D, 1, CacheKindData, 16, 4, 64},
    {0x0E, 1, CacheKindData, 24, 6, 64},
    {0x1D, 2, CacheKindUnified, 128, 2, 64},
    {0x21, 2, CacheKindUnified, 256, 8, 64},
    {0x22, 3, CacheKindUnified, 512, 4, 64},
    {0x23, 3, CacheKindUnified, 1024, 8, 64},
    {0x24, 2, CacheKindUnified, 1024, 16, 64},
    {0x25, 3, CacheKindUnified, 2048, 8, 64},
    {0x29, 3, CacheKindUnified, 4096, 8, 64},
    {0x2C, 1, CacheKindData, 32, 8, 64},
    {0x30, 1, CacheKindInstruction, 32, 8, 64},
    // 0x39 to 0x3E: sectored L2s of earlier manuals.
    {0x39, 2, CacheKindUnified, 128, 4, 64},
    {0x3A, 2, CacheKindUnified, 192, 6, 64},
    {0x3B, 2, CacheKindUnified, 128, 2, 64},
    {0x3C, 2, CacheKindUnified, 256, 4, 64},
    {0x3D, 2, CacheKindUnified, 384, 6, 64},
    {0x3E, 2, CacheKindUnified, 512, 4, 64},
    {0x41, 2, CacheKindUnified, 128, 4, 32},
    {0x42, 2, CacheKindUnified, 256, 4, 32},
    {0x43, 2, CacheKindUnified, 512, 4, 32},
    {0x44, 2, CacheKindUnified, 1024, 4, 32},
    {0x45, 2, CacheKindUnified, 2048, 4, 32},
    {0x46, 3, CacheKindUnified, 4096, 4, 64},
    {0x47, 3, CacheKindUnified, 8192, 8, 64},
    {0x48, 2, CacheKindUnified, 3072, 12, 64},
    {descriptorL2OrL3, 2, CacheKindUnified, 4096, 16, 64},
    {0x4A, 3, CacheKindUnified, 6144, 12, 64},
    {0x4B, 3, CacheKindUnified, 8192, 16, 64},
    {0x4C, 3, CacheKindUnified, 12288, 12, 64},
    {0x4D, 3, CacheKindUnified, 16384, 16, 64},
    {0x4E, 2, CacheKindUnified, 6144, 24, 64},
    {0x60, 1, CacheKindData, 16, 8, 64},
    {0x66, 1, CacheKindData, 8, 4, 64},
    {0x67, 1, CacheKindData, 16, 4, 64},
    {0x68, 1, CacheKindData, 32, 4, 64},
    {0x70, 1, CacheKindTrace, 12, 8, 0},
    {0x71, 1, CacheKindTrace, 16, 8, 0},
    {0x72, 1, CacheKindTrace, 32, 8, 0},
    {0x73, 1, CacheKindTrace, 64, 8, 0},
    {0x78, 2, CacheKindUnified, 1024, 4, 64},
    {0x79, 2, CacheKindUnified, 128, 8, 64},
    {0x7A, 2, CacheKindUnified, 256, 8, 64},
    {0x7B, 2, CacheKindUnified, 512, 8, 64},
    {0x7C, 2, CacheKindUnified, 1024, 8, 64},
    {0x7D, 2, CacheKindUnified, 2048, 8, 64},
    {0x7F, 2, CacheKindUnified, 512, 2, 64},
    {0x80, 2, CacheKindUnified, 512, 8, 64},
    {0x82, 2, CacheKindUnified, 256, 8, 32},
    {0x83, 2, CacheKindUnified, 512, 8, 32},
    {0x84, 2, CacheKindUnified, 1024, 8, 32},
    {0x85, 2, CacheKindUnified, 2048, 8, 32},
    {0x86, 2, CacheKindUnified, 512, 4, 64},
    {0x87, 2, CacheKindUnified, 1024, 8, 64},
    {0xD0, 3, CacheKindUnified, 512, 4, 64},
    {0xD1, 3, CacheKindUnified, 1024, 4, 64},
    {0xD2, 3, CacheKindUnified, 2048, 4, 64},
    {0xD6, 3, CacheKindUnified, 1024, 8, 64},
    {0xD7, 3, CacheKindUnified, 2048, 8, 64},
    {0xD8, 3, CacheKindUnified, 4096, 8, 64},
    {0xDC, 3, CacheKindUnified, 1536, 12, 64},
    {0xDD, 3, CacheKindUnified, 3072, 12, 64},
    {0xDE, 3, CacheKindUnified, 6144, 12, 64},
    {0xE2, 3, CacheKindUnified, 2048, 16, 64},
    {0xE3, 3, CacheKindUnified, 4096, 16, 64},
    {0xE4, 3, CacheKindUnified, 8192, 16, 64},
    {0xEA, 3, CacheKindUnified, 12288, 24, 64},
    {0xEB, 3, CacheKindUnified, 18432, 24, 64},
    {0xEC, 3, CacheKindUnified, 24576, 24, 64},
};

// The cache a descriptor byte stands for; nullptr for any other byte.
static const CacheDescriptor* FindDescriptor(uint8_t code)
{
    for (const CacheDescriptor& descriptor : Descriptors)
        if (descriptor.code == code) return &descriptor;
    return nullptr;
}

static bool AppendDescriptor(uint8_t code, uint32_t signature, ProcessorCaches& caches)
{
    const CacheDescriptor* descriptor = FindDescriptor(code);
    if (descriptor == nullptr) return true;
    // A descriptor that a further execution repeats names the same cache.
    for (unsigned c = 0; c < caches.count; ++c)
        if (caches.cache[c].kind == descriptor->kind && caches.cache[c].size == uint64_t(descriptor->sizeKb) * 1024 &&
            caches.cache[c].ways == descriptor->ways && caches.cache[c].line == descriptor->line)
            return true;
    if (caches.count == maxProcessorCaches) {
        caches.error = CacheErrorTooMany;
        return false;
    }
    LeafCache& cache = caches.cache[caches.count++];
    cache = LeafCache{};
    cache.level = descriptor->level;
    if (code == descriptorL2OrL3 && FamilyOf(signature) == 0xF && ModelOf(signature) == 6) cache.level = 3;
    cache.kind = descriptor->kind;
    cache.inclusive = InclusionUnknown;
    // Leaf 2 says nothing of sharing: the L1 and L2 serve a core, the L3
    // the package.
    cache.scope = cache.level >= 3 ? ScopePackage : ScopeCore;
    cache.size = uint64_t(descriptor->sizeKb) * 1024;
    cache.ways = descriptor->ways;
    cache.line = descriptor->line;
    cache.sets = descriptor->line == 0 ? 0 : cache.size / (uint64_t(descriptor->ways) * descriptor->line);
    cache.partitions = 1;
    return true;
}

void DecodeCacheDescriptors(const CpuidRegistersBlock& answer, uint32_t signature, ProcessorCaches& caches,
                            bool& readLeaf4)
{
    const uint32_t registers[] = {answer.eax, answer.ebx, answer.ecx, answer.edx};
    for (unsigned r = 0; r < 4; ++r) {
        if (registers[r] & DescriptorsInvalidFlag) continue;
        // EAX's low byte is the count of executions, no descriptor.
        for (unsigned byte = r == 0 ? 1 : 0; byte < 4; ++byte) {
            const uint8_t code = uint8_t(registers[r] >> (8 * byte));
            if (code == descriptorReadLeaf4) readLeaf4 = true;
            if (!AppendDescriptor(code, signature, caches)) return;
        }
    }
}
