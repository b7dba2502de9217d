// The processor groups of the process, read through the system's group
// calls where it has several groups.
#include "platform/processor_groups.h"

#include <bit>

#include "platform/relationship_records.h"

// Each group's active processors, from the records of the group
// relationship; empty when the system gives none.
static std::vector<KAFFINITY> GroupMasks()
{
    RelationshipRecords records;
    if (!QueryRelationshipRecords(RelationGroup, records)) return {};
    return records.groups;
}

ProcessorGroups ReadProcessorGroups(KAFFINITY systemMask)
{
    ProcessorGroups groups{false, 0, {systemMask}};
    if (!groupsVisible || GetActiveProcessorGroupCount() <= 1) return groups;
    GROUP_AFFINITY own = {};
    if (!GetThreadGroupAffinity(GetCurrentThread(), &own)) return groups;
    std::vector<KAFFINITY> masks = GroupMasks();
    if (masks.size() <= 1 || own.Group >= masks.size()) return groups;
    // The current group is the one the hardware lines show: its mask as
    // GetSystemInfo gave it, so that the walk visits what they print.
    masks[own.Group] = systemMask;
    return ProcessorGroups{true, own.Group, masks};
}

uint32_t ProcessorNumberLimit(const ProcessorGroups& groups)
{
    if (!groups.several) return uint32_t(std::bit_width(groups.masks[0]));
    uint32_t limit = 0;
    for (size_t g = 0; g < groups.masks.size(); ++g)
        if (groups.masks[g]) limit = ProcessorNumberOf(uint32_t(g), uint32_t(std::bit_width(groups.masks[g])));
    return limit;
}

bool PinThreadToProcessor(HANDLE thread, const ProcessorGroups& groups, uint32_t processor)
{
    if (!groups.several) return SetThreadAffinityMask(thread, KAFFINITY(1) << processor) != 0;
    GROUP_AFFINITY one = {};  // the reserved words zero, or the system refuses
    one.Group = WORD(GroupOfProcessor(processor));
    one.Mask = KAFFINITY(1) << BitOfProcessor(processor);
    return SetThreadGroupAffinity(thread, &one, nullptr) != 0;
}
