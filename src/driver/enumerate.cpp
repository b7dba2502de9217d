// The processor walk: one worker thread per set bit of the active mask,
// created suspended, pinned to that processor, resumed and awaited.
#include <bit>
#include <cstdio>

#include "driver/driver.h"
#include "topology/topology.h"

ProcessorRecord* ProcessorTable;
uint8_t processorIndex;

// Positions the walk visits: 0 up to the highest set bit.
static unsigned WalkPositions(DWORD_PTR mask) { return unsigned(std::bit_width(mask)); }

// A processor whose record no worker filled on that processor gets a line
// that says so and why, never a line read elsewhere.
static void PrintProcessorLine(const ProcessorRecord& record, unsigned position, const char* notExamined)
{
    if (notExamined) {
        PrintReport("  cpu %d, not examined: %s\n", int(position), notExamined);
    } else if (record.logicalPerCore == 1) {
        PrintReport("  cpu %d, Initial APIC-ID %d, Package-ID %d, Core-ID %d, no HTT/SMT \n", record.cpuNumber,
                    record.apicId, record.packageId, record.coreId);
    } else {
        PrintReport("  cpu %d, Initial APIC-ID %d, Package-ID %d, Core-ID %d, SMT-ID %d\n", record.cpuNumber,
                    record.apicId, record.packageId, record.coreId, record.smtId);
    }
}

void EnumerateProcessors(DWORD_PTR activeMask, VendorKind vendor)
{
    // One zeroed slot per visited position, so that a gapped mask or a
    // restricted affinity never indexes past the table and a record that no
    // worker filled holds no stale values. Kept for the life of the process.
    ProcessorTable = new ProcessorRecord[WalkPositions(activeMask)]();

    // Exactly one of the two flags holds here.
    const ThreadStartRoutine worker = vendor.isIntel ? IntelTopologyWorker : AmdTopologyWorker;

    const DWORD_PTR mask = activeMask;
    DWORD_PTR bit = 1;
    processorIndex = 0;
    unsigned threadId;
    while (bit <= mask) {
        if (mask & bit) {
            ProcessorRecord& record = ProcessorTable[processorIndex];
            record.affinityMask = bit;
            // The handle is left open: one per processor until the process ends.
            const HANDLE thread = reinterpret_cast<HANDLE>(
                _beginthreadex(nullptr, 0, worker, &processorIndex, CREATE_SUSPENDED, &threadId));
            const char* notExamined = nullptr;
            if (!thread) {
                notExamined = "no worker thread could be started";
            } else {
                // A worker that could not be pinned still runs, wherever the
                // system puts it, so that it ends as every worker does; what
                // it fills is not printed.
                if (!SetThreadAffinityMask(thread, bit)) notExamined = "the system did not let a thread run on it";
                ResumeThread(thread);
                WaitForSingleObject(thread, INFINITE);
                if (!notExamined && record.ranElsewhere) notExamined = "its worker thread ran on another processor";
            }
            PrintProcessorLine(record, processorIndex, notExamined);
        }
        ++processorIndex;
        bit += bit;
        if (bit == 0) break;  // past the mask's top position
    }
}
