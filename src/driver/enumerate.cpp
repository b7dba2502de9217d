// The processor walk: one worker thread per processor of the groups,
// created suspended, pinned to that processor, resumed and awaited.
#include <bit>
#include <cstdio>

#include "driver/driver.h"
#include "topology/topology.h"

ProcessorRecord* ProcessorTable;
uint32_t processorIndex;

// One processor: its worker started suspended, pinned, resumed and awaited.
// Returns why the processor was not examined, or null when it was;
// ranElsewhere is the flag its worker sets when it finds itself moved.
static const char* RunWorker(const ProcessorGroups& groups, uint32_t processor, ThreadStartRoutine worker,
                             const uint8_t& ranElsewhere)
{
    processorIndex = processor;
    unsigned threadId;
    // The handle is left open: one per processor until the process ends.
    const HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, worker, &processorIndex, CREATE_SUSPENDED, &threadId));
    if (!thread) return "no worker thread could be started";
    // A worker that could not be pinned still runs, wherever the system
    // puts it, so that it ends as every worker does; what it fills is not
    // printed.
    const char* notExamined = nullptr;
    if (!PinThreadToProcessor(thread, groups, processor)) notExamined = "the system did not let a thread run on it";
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    if (!notExamined && ranElsewhere) notExamined = "its worker thread ran on another processor";
    return notExamined;
}

std::vector<uint32_t> examinedProcessors;

void EnumerateProcessors(const ProcessorGroups& groups, VendorKind vendor)
{
    // One zeroed slot per processor number up to the highest, so that a
    // gapped mask or a restricted affinity never indexes past the table and
    // a record that no worker filled holds no stale values. Kept for the
    // life of the process.
    const uint32_t limit = ProcessorNumberLimit(groups);
    if (options.leaves) LeavesTable = new LeavesRecord[limit]();
    else ProcessorTable = new ProcessorRecord[limit]();

    // Exactly one of the two flags holds here, unless the leaves split
    // another vendor like one of them.
    const ThreadStartRoutine worker = options.leaves      ? LeavesTopologyWorker
                                      : vendor.isIntel ? IntelTopologyWorker
                                                       : AmdTopologyWorker;

    // Ascending: group by group, each from its lowest set bit up; each
    // processor's line printed once its worker has ended.
    for (size_t g = 0; g < groups.masks.size(); ++g) {
        const KAFFINITY mask = groups.masks[g];
        for (unsigned bit = 0; bit < unsigned(std::bit_width(mask)); ++bit) {
            if (!(mask >> bit & 1)) continue;
            const uint32_t processor = groups.several ? ProcessorNumberOf(uint32_t(g), bit) : bit;
            const char* notExamined;
            if (options.leaves) {
                notExamined = RunWorker(groups, processor, worker, LeavesTable[processor].ranElsewhere);
                PrintLeavesLine(LeavesTable[processor], processor, notExamined);
            } else {
                ProcessorRecord& record = ProcessorTable[processor];
                record.affinityMask = KAFFINITY(1) << BitOfProcessor(processor);
                notExamined = RunWorker(groups, processor, worker, record.ranElsewhere);
                // A processor whose record no worker filled on that
                // processor gets a line that says so and why, never a line
                // read elsewhere.
                if (notExamined)
                    ReportNotExamined(processor, notExamined);
                else
                    ReportProcessor(record);
            }
            if (!notExamined) examinedProcessors.push_back(processor);
        }
    }
    if (options.leaves) PrintLeavesTotals();
}
