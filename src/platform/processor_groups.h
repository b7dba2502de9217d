// The processors of the process as the walks visit them: by processor
// group, each a mask of up to 64 processors, processor n of group g being
// processor 64 g + n.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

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
