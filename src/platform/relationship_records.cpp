// Reading GetLogicalProcessorInformationEx's records: one walk by Size over
// every kind.
#include "platform/relationship_records.h"

#include <algorithm>
#include <cstring>

#include "platform/processor_groups.h"

// The value of type T at bytes: records need not keep the next one aligned.
template <typename T>
static T ReadAt(const BYTE* bytes)
{
    // No bounds are checked here: each caller first makes sure that sizeof(T) bytes at this place
    // lie inside the record.
    T value;
    std::memcpy(static_cast<void*>(&value), bytes, sizeof value);
    return value;
}

// The processors of count masks at bytes (one where a system older than the
// count wrote 0), added to processors as words by group.
static void AddGroupMasks(const BYTE* bytes, WORD count, std::vector<uint64_t>& processors)
{
    for (WORD m = 0; m < (count > 0 ? count : 1); ++m) {
        const GROUP_AFFINITY mask = ReadAt<GROUP_AFFINITY>(bytes + m * sizeof(GROUP_AFFINITY));
        // Skipping empty masks keeps the last word nonzero: the list grows only for a mask that
        // then sets a bit in its new last word.
        if (!mask.Mask) continue;
        // A mask of group 2 met with an empty list grows it to three words, words 0 and 1 staying
        // zero until masks of their groups come.
        if (processors.size() <= mask.Group) processors.resize(size_t(mask.Group) + 1);
        processors[mask.Group] |= uint64_t(mask.Mask);
    }
}

// The bytes a record needs for its masks: where its count says more than
// one, the record must hold them all.
static size_t MasksEnd(size_t masksOffset, WORD count)
{
    // On x64 a cache record's masks start at 40, so a count of 2 needs 40 + 2 * 16 = 72 bytes, and
    // a count of 0 or 1 needs 56.
    return masksOffset + (count > 0 ? count : 1) * sizeof(GROUP_AFFINITY);
}

using Record = SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX;

// Each kind is checked in two steps: Size must first reach the array, so that the count before it
// can be read, and then cover as many entries as the count claims. The lists are appended to and
// not cleared, so one RelationshipRecords can gather several calls.
bool ReadRelationshipRecords(const BYTE* buffer, size_t length, RelationshipRecords& records)
{
    constexpr size_t header = offsetof(Record, Group);
    size_t at = 0;
    while (at < length) {
        if (length - at < header) return false;
        const BYTE* record = buffer + at;
        const auto kind = ReadAt<LOGICAL_PROCESSOR_RELATIONSHIP>(record + offsetof(Record, Relationship));
        const DWORD size = ReadAt<DWORD>(record + offsetof(Record, Size));
        // A Size of at least the header makes every round move forward, so a Size of 0 cannot loop
        // forever; one within the rest keeps at from passing length, so length - at cannot wrap.
        if (size < header || size > length - at) return false;
        switch (kind) {
        case RelationGroup: {
            constexpr size_t infoOffset = offsetof(Record, Group.GroupInfo);
            if (size < infoOffset) return false;
            const WORD count = ReadAt<WORD>(record + offsetof(Record, Group.ActiveGroupCount));
            if (size < infoOffset + size_t(count) * sizeof(PROCESSOR_GROUP_INFO)) return false;
            for (WORD g = 0; g < count; ++g)
                records.groups.push_back(
                    ReadAt<PROCESSOR_GROUP_INFO>(record + infoOffset + g * sizeof(PROCESSOR_GROUP_INFO)).ActiveProcessorMask);
            break;
        }
        case RelationNumaNode: {
            constexpr size_t masksOffset = offsetof(Record, NumaNode.GroupMasks);
            if (size < masksOffset) return false;
            const WORD count = ReadAt<WORD>(record + offsetof(Record, NumaNode.GroupCount));
            if (size < MasksEnd(masksOffset, count)) return false;
            const DWORD number = ReadAt<DWORD>(record + offsetof(Record, NumaNode.NodeNumber));
            // The search keeps nodes sorted and unique: with nodes 0 and 2 listed, node 1 goes
            // between them, while a second record of node 2 finds the first and adds its masks
            // there.
            auto found = std::lower_bound(records.nodes.begin(), records.nodes.end(), number,
                                          [](const NodeRecord& n, uint32_t wanted) { return n.node < wanted; });
            if (found == records.nodes.end() || found->node != number)
                found = records.nodes.insert(found, NodeRecord{number, {}});
            AddGroupMasks(record + masksOffset, count, found->processors);
            break;
        }
        case RelationCache: {
            constexpr size_t masksOffset = offsetof(Record, Cache.GroupMasks);
            if (size < masksOffset) return false;
            const WORD count = ReadAt<WORD>(record + offsetof(Record, Cache.GroupCount));
            if (size < MasksEnd(masksOffset, count)) return false;
            // The structure includes one mask, which the check above covers because MasksEnd
            // counts at least one.
            const CACHE_RELATIONSHIP cache = ReadAt<CACHE_RELATIONSHIP>(record + offsetof(Record, Cache));
            CacheRecord read{cache.Level, cache.Associativity, cache.LineSize, cache.CacheSize, cache.Type, {}};
            AddGroupMasks(record + masksOffset, count, read.processors);
            records.caches.push_back(read);
            break;
        }
        default:  // a kind this program does not read
            break;
        }
        at += size;
    }
    return true;
}
bool QueryRelationshipRecords(LOGICAL_PROCESSOR_RELATIONSHIP kind, RelationshipRecords& records)
{
    DWORD length = 0;
    // Without a buffer this call can only report the length, so its result is ignored and length
    // alone is tested.
    GetLogicalProcessorInformationEx(kind, nullptr, &length);
    if (length == 0) return false;
    // Aligned for the records, which hold pointer-wide masks.
    std::vector<KAFFINITY> buffer((length + sizeof(KAFFINITY) - 1) / sizeof(KAFFINITY));
    auto* information = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    // Should the records outgrow the buffer between the two calls, this one fails and the query is
    // not retried.
    if (!GetLogicalProcessorInformationEx(kind, information, &length)) return false;
    return ReadRelationshipRecords(reinterpret_cast<const BYTE*>(buffer.data()), length, records);
}
