// The processor walk: one worker thread per processor of the groups,
// created suspended, pinned to that processor, resumed and awaited.
#include <bit>
#include <cstdio>

#include "driver/driver.h"
#include "topology/topology.h"

ProcessorRecord* ProcessorTable;
uint32_t processorIndex;

// One processor: its worker started suspended, pinned, resumed and awaited,
// then its line.
static void VisitProcessor(const ProcessorGroups& groups, uint32_t processor, ThreadStartRoutine worker)
{
    ProcessorRecord& record = ProcessorTable[processor];
    record.affinityMask = KAFFINITY(1) << BitOfProcessor(processor);
    processorIndex = processor;
    unsigned threadId;
    // The handle is left open: one per processor until the process ends.
    const HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, worker, &processorIndex, CREATE_SUSPENDED, &threadId));
    const char* notExamined = nullptr;
    if (!thread) {
        notExamined = "no worker thread could be started";
    } else {
        // A worker that could not be pinned still runs, wherever the system
        // puts it, so that it ends as every worker does; what it fills is
        // not printed.
        if (!PinThreadToProcessor(thread, groups, processor)) notExamined = "the system did not let a thread run on it";
        ResumeThread(thread);
        WaitForSingleObject(thread, INFINITE);
        if (!notExamined && record.ranElsewhere) notExamined = "its worker thread ran on another processor";
    }
    // A processor whose record no worker filled on that processor gets a
    // line that says so and why, never a line read elsewhere.
    if (notExamined)
        ReportNotExamined(processor, notExamined);
    else
        ReportProcessor(record);
}

void EnumerateProcessors(const ProcessorGroups& groups, VendorKind vendor)
{
    // One zeroed slot per processor number up to the highest, so that a
    // gapped mask or a restricted affinity never indexes past the table and
    // a record that no worker filled holds no stale values. Kept for the
    // life of the process.
    ProcessorTable = new ProcessorRecord[ProcessorNumberLimit(groups)]();

    // Exactly one of the two flags holds here.
    const ThreadStartRoutine worker = vendor.isIntel ? IntelTopologyWorker : AmdTopologyWorker;

    // Ascending: group by group, each from its lowest set bit up.
    for (size_t g = 0; g < groups.masks.size(); ++g) {
        const KAFFINITY mask = groups.masks[g];
        for (unsigned bit = 0; bit < unsigned(std::bit_width(mask)); ++bit)
            if (mask >> bit & 1) VisitProcessor(groups, groups.several ? ProcessorNumberOf(uint32_t(g), bit) : bit, worker);
    }
}
