// The records of GetLogicalProcessorInformationEx: read into plain lists by
// one reader, and written by one writer for the backends that make them
// from another system's description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.h"

// Processors are words by group throughout: bit n of word g is processor
// ProcessorNumberOf(g, n), with no words past the highest set bit.

struct NodeRecord {
    uint32_t node;
    std::vector<uint64_t> processors;
};

struct CacheRecord {
    uint8_t level;
    uint8_t ways;  // CACHE_FULLY_ASSOCIATIVE for fully associative, 0 not known
    uint16_t line;
    uint32_t size;  // bytes
    PROCESSOR_CACHE_TYPE type;
    std::vector<uint64_t> processors;
};

struct RelationshipRecords {
    std::vector<KAFFINITY> groups;  // each group's active processors, by group
    std::vector<NodeRecord> nodes;  // by ascending node number, each node once
    std::vector<CacheRecord> caches;  // in the system's order
};

// Reads the records of length bytes at buffer into records, whatever kinds
// it holds; a record of a kind not listed above is passed over. A node given
// in several records (one per group, as older systems give it) is one node.
// False, with records as far as they were read, where a record's Size is too
// small for its kind or runs past the buffer.
bool ReadRelationshipRecords(const BYTE* buffer, size_t length, RelationshipRecords& records);

// The system's records of one kind, through GetLogicalProcessorInformationEx;
// false where the system gives none or they cannot be read.
bool QueryRelationshipRecords(LOGICAL_PROCESSOR_RELATIONSHIP kind, RelationshipRecords& records);

// The writer: records appended to a caller's buffer of room bytes, as
// GetLogicalProcessorInformationEx fills it. Every record is counted in
// needed and only those that fit are written: a call with a buffer too
// small (or none) fails and learns the length it needs.
struct RecordsBuffer {
    BYTE* start;
    size_t room;
    size_t needed;
};

inline RecordsBuffer RecordsBufferOf(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* buffer, const DWORD* returnedLength)
{
    return RecordsBuffer{reinterpret_cast<BYTE*>(buffer), buffer && returnedLength ? *returnedLength : 0, 0};
}

// The call's answer once every record is appended: the length written or
// needed in returnedLength, and whether it was all written. A system with no
// records of the kind fails with length 0.
inline BOOL FinishRecords(const RecordsBuffer& out, DWORD* returnedLength)
{
    *returnedLength = DWORD(out.needed);
    return out.needed > 0 && out.start && out.needed <= out.room;
}

// Room for a record whose body ends at bodyEnd (bytes from the record's
// start), its Size rounded up so that the next record's masks stay aligned;
// the record zeroed and its kind and Size set, or nullptr where it does not
// fit.
inline SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* AppendRecord(RecordsBuffer& out, LOGICAL_PROCESSOR_RELATIONSHIP kind,
                                                            size_t bodyEnd)
{
    const size_t size = (bodyEnd + alignof(KAFFINITY) - 1) / alignof(KAFFINITY) * alignof(KAFFINITY);
    const size_t at = out.needed;
    out.needed += size;
    if (!out.start || out.needed > out.room) return nullptr;
    auto* record = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(out.start + at);
    std::memset(static_cast<void*>(record), 0, size);
    record->Relationship = kind;
    record->Size = DWORD(size);
    return record;
}

// The groups processors has processors in, one mask each, as many as fit a
// mask of this build.
inline unsigned CountMaskedGroups(const std::vector<uint64_t>& processors)
{
    unsigned count = 0;
    for (const uint64_t word : processors) count += KAFFINITY(word) != 0;
    return count;
}

inline void WriteGroupMasks(GROUP_AFFINITY* masks, const std::vector<uint64_t>& processors)
{
    unsigned at = 0;
    for (size_t g = 0; g < processors.size(); ++g) {
        if (!KAFFINITY(processors[g])) continue;
        masks[at].Mask = KAFFINITY(processors[g]);
        masks[at].Group = WORD(g);
        ++at;
    }
}

// One group record of every group, each with its active processors.
inline void AppendGroupRecord(RecordsBuffer& out, const std::vector<uint64_t>& groups)
{
    const size_t end = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Group.GroupInfo) +
                       groups.size() * sizeof(PROCESSOR_GROUP_INFO);
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* record = AppendRecord(out, RelationGroup, end);
    if (!record) return;
    record->Group.MaximumGroupCount = WORD(groups.size());
    record->Group.ActiveGroupCount = WORD(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        PROCESSOR_GROUP_INFO& group = record->Group.GroupInfo[g];
        group.MaximumProcessorCount = BYTE(processorsPerGroup);
        group.ActiveProcessorCount = BYTE(__builtin_popcountll(uint64_t(KAFFINITY(groups[g]))));
        group.ActiveProcessorMask = KAFFINITY(groups[g]);
    }
}

// A node record in the newer layout: one mask per group the node's
// processors lie in, and one empty mask of group 0 for a node without
// processors.
inline void AppendNodeRecord(RecordsBuffer& out, const NodeRecord& node)
{
    const unsigned masks = CountMaskedGroups(node.processors);
    const size_t end = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, NumaNode.GroupMasks) +
                       (masks > 0 ? masks : 1) * sizeof(GROUP_AFFINITY);
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* record = AppendRecord(out, RelationNumaNode, end);
    if (!record) return;
    record->NumaNode.NodeNumber = node.node;
    record->NumaNode.GroupCount = WORD(masks > 0 ? masks : 1);
    WriteGroupMasks(record->NumaNode.GroupMasks, node.processors);
}

inline void AppendCacheRecord(RecordsBuffer& out, const CacheRecord& cache)
{
    const unsigned masks = CountMaskedGroups(cache.processors);
    const size_t end = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Cache.GroupMasks) +
                       (masks > 0 ? masks : 1) * sizeof(GROUP_AFFINITY);
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* record = AppendRecord(out, RelationCache, end);
    if (!record) return;
    record->Cache.Level = cache.level;
    record->Cache.Associativity = cache.ways;
    record->Cache.LineSize = cache.line;
    record->Cache.CacheSize = cache.size;
    record->Cache.Type = cache.type;
    record->Cache.GroupCount = WORD(masks > 0 ? masks : 1);
    WriteGroupMasks(record->Cache.GroupMasks, cache.processors);
}

// The answers of the node calls that backends make from a node's processors
// and distances: GetNumaNodeProcessorMaskEx's mask, that of the lowest
// group with processors (group 0 and no processors for a node without
// any), and NumaNodeDistances' contract with the caller's buffer.
inline GROUP_AFFINITY LowestGroupMask(const std::vector<uint64_t>& processors)
{
    GROUP_AFFINITY mask = {};
    for (size_t g = 0; g < processors.size(); ++g) {
        if (!processors[g]) continue;
        mask.Group = WORD(g);
        mask.Mask = KAFFINITY(processors[g]);
        break;
    }
    return mask;
}

inline BOOL AnswerDistances(const std::vector<DWORD>& known, DWORD* distances, DWORD* count)
{
    const DWORD room = *count;
    *count = DWORD(known.size());
    if (known.empty() || !distances || room < known.size()) return 0;
    for (size_t i = 0; i < known.size(); ++i) distances[i] = known[i];
    return 1;
}
