// The processors of the process as the walks visit them: by processor
// group, each a mask of up to 64 processors.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

// A processor's number across groups: bit n of group g is processor
// 64 g + n, so that group g numbers 64 g to 64 g + 63 and the numbers ascend
// as the walk goes group by group. Every place that numbers processors past
// one group goes through these three.
constexpr uint32_t ProcessorNumberOf(uint32_t group, uint32_t bit) { return group * processorsPerGroup + bit; }
constexpr uint32_t GroupOfProcessor(uint32_t processor) { return processor / processorsPerGroup; }
constexpr uint32_t BitOfProcessor(uint32_t processor) { return processor % processorsPerGroup; }

struct ProcessorGroups {
    // Whether the system shows more than one group. When it does not (and
    // always in a 32-bit build), masks holds the one mask GetSystemInfo
    // gave, processors are numbered by their bit in it, and threads are
    // pinned with SetThreadAffinityMask.
    bool several;
    WORD current;                  // the group whose mask GetSystemInfo gave
    std::vector<KAFFINITY> masks;  // by group
};

// Reads the groups once, the current one's mask being systemMask, the
// mask GetSystemInfo gave.
ProcessorGroups ReadProcessorGroups(KAFFINITY systemMask);

// The processor number one past the highest of the groups: the size of a
// table indexed by processor number.
uint32_t ProcessorNumberLimit(const ProcessorGroups& groups);

// Pins the thread to processor alone; false when the system refuses.
bool PinThreadToProcessor(HANDLE thread, const ProcessorGroups& groups, uint32_t processor);

// Whether the calling thread runs on processor (its number across groups
// where groups are visible, the number in the one group otherwise): also
// where the system cannot tell, since then nothing shows otherwise.
inline bool RunsOnProcessor(uint32_t processor)
{
    if constexpr (groupsVisible) {
        PROCESSOR_NUMBER current;
        GetCurrentProcessorNumberEx(&current);
        return current.Group == unknownProcessorGroup || ProcessorNumberOf(current.Group, current.Number) == processor;
    }
    const DWORD current = GetCurrentProcessorNumber();
    return current == unknownProcessorNumber || current == processor;
}
