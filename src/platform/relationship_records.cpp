// Reading GetLogicalProcessorInformationEx's records: one walk by Size over
// every kind.
#include "platform/relationship_records.h"

#include <algorithm>

#include "platform/processor_groups.h"

// The processors of count masks (one where a system older than the count
// wrote 0), added to processors as words by group.
static void AddGroupMasks(const GROUP_AFFINITY* masks, WORD count, std::vector<uint64_t>& processors)
{
    for (WORD m = 0; m < (count > 0 ? count : 1); ++m) {
        const GROUP_AFFINITY& mask = masks[m];
        if (!mask.Mask) continue;
        if (processors.size() <= mask.Group) processors.resize(size_t(mask.Group) + 1);
        processors[mask.Group] |= uint64_t(mask.Mask);
    }
}

// The bytes a record of this kind needs for its masks: where its count
// says more than one, the record must hold them all.
static size_t MasksEnd(size_t masksOffset, WORD count)
{
    return masksOffset + (count > 0 ? count : 1) * sizeof(GROUP_AFFINITY);
}

bool ReadRelationshipRecords(const BYTE* buffer, size_t length, RelationshipRecords& records)
{
    constexpr size_t header = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Group);
    size_t at = 0;
    while (at < length) {
        if (length - at < header) return false;
        // Copied out: a record's Size need not keep the next one aligned.
        SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX head;
        std::memcpy(&head, buffer + at, header);
        if (head.Size < header || head.Size > length - at) return false;
        std::vector<BYTE> record(std::max<size_t>(head.Size, sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX)) +
                                 sizeof(KAFFINITY));
        std::memcpy(record.data(), buffer + at, head.Size);
        const auto* information = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(record.data());
        switch (head.Relationship) {
        case RelationGroup: {
            const GROUP_RELATIONSHIP& group = information->Group;
            constexpr size_t infoOffset = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Group.GroupInfo);
            if (head.Size < infoOffset ||
                head.Size < infoOffset + size_t(group.ActiveGroupCount) * sizeof(PROCESSOR_GROUP_INFO))
                return false;
            for (WORD g = 0; g < group.ActiveGroupCount; ++g)
                records.groups.push_back(group.GroupInfo[g].ActiveProcessorMask);
            break;
        }
        case RelationNumaNode: {
            const NUMA_NODE_RELATIONSHIP& node = information->NumaNode;
            if (head.Size < MasksEnd(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, NumaNode.GroupMasks),
                                     node.GroupCount))
                return false;
            auto found = std::lower_bound(records.nodes.begin(), records.nodes.end(), node.NodeNumber,
                                          [](const NodeRecord& n, uint32_t number) { return n.node < number; });
            if (found == records.nodes.end() || found->node != node.NodeNumber)
                found = records.nodes.insert(found, NodeRecord{node.NodeNumber, {}});
            AddGroupMasks(node.GroupMasks, node.GroupCount, found->processors);
            break;
        }
        case RelationCache: {
            const CACHE_RELATIONSHIP& cache = information->Cache;
            if (head.Size < MasksEnd(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Cache.GroupMasks),
                                     cache.GroupCount))
                return false;
            CacheRecord read{cache.Level, cache.Associativity, cache.LineSize, cache.CacheSize, cache.Type, {}};
            AddGroupMasks(cache.GroupMasks, cache.GroupCount, read.processors);
            records.caches.push_back(read);
            break;
        }
        default:  // a kind this program does not read
            break;
        }
        at += head.Size;
    }
    return true;
}

bool QueryRelationshipRecords(LOGICAL_PROCESSOR_RELATIONSHIP kind, RelationshipRecords& records)
{
    DWORD length = 0;
    GetLogicalProcessorInformationEx(kind, nullptr, &length);
    if (length == 0) return false;
    // Aligned for the records, which hold pointer-wide masks.
    std::vector<KAFFINITY> buffer((length + sizeof(KAFFINITY) - 1) / sizeof(KAFFINITY));
    auto* information = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    if (!GetLogicalProcessorInformationEx(kind, information, &length)) return false;
    return ReadRelationshipRecords(reinterpret_cast<const BYTE*>(buffer.data()), length, records);
}
