// The walk over the processors of the process and the one bracket around
// every worker: started suspended, pinned, resumed and awaited, its reads
// kept only where it ran on its own processor from first to last.
#include "platform/processor_walk.h"

#include <bit>
#include <cstddef>

const char notExaminedNoThread[] = "no worker thread could be started";
static const char notExaminedNotPinned[] = "the system did not let a thread run on it";
static const char notExaminedRanElsewhere[] = "its worker thread ran on another processor";

// The worker being run: one at a time, so one place serves every thread.
static uint32_t pinnedProcessor;
static PinnedWork pinnedWork;
// Set by the worker's thread when it finds itself on another processor
// than its own: only that thread can see where its CPUID ran.
static bool ranElsewhere;

static unsigned WINAPI PinnedThread(void*)
{
    // The processor may have left between the pin and now, and the system
    // moved the thread: nothing read here would be this processor's.
    if (!RunsOnProcessor(pinnedProcessor)) {
        ranElsewhere = true;
        return 0;
    }
    pinnedWork(pinnedProcessor);
    if (!RunsOnProcessor(pinnedProcessor)) ranElsewhere = true;  // moved while it read
    return 0;
}

const char* RunPinned(const ProcessorGroups& groups, uint32_t processor, PinnedWork work)
{
    pinnedProcessor = processor;
    pinnedWork = work;
    ranElsewhere = false;
    unsigned threadId;
    // The handle is left open: one per processor until the process ends.
    const HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, PinnedThread, nullptr, CREATE_SUSPENDED, &threadId));
    if (!thread) return notExaminedNoThread;
    // A worker that could not be pinned still runs, wherever the system
    // puts it, so that it ends as every worker does; what it read is not
    // kept.
    const bool pinned = PinThreadToProcessor(thread, groups, processor);
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    if (!pinned) return notExaminedNotPinned;
    return ranElsewhere ? notExaminedRanElsewhere : nullptr;
}

std::vector<uint32_t> WalkProcessors(const ProcessorGroups& groups, PinnedWork work, VisitProcessor visit)
{
    std::vector<uint32_t> examined;
    for (size_t g = 0; g < groups.masks.size(); ++g) {
        const KAFFINITY mask = groups.masks[g];
        for (unsigned bit = 0; bit < unsigned(std::bit_width(mask)); ++bit) {
            if (!(mask >> bit & 1)) continue;
            const uint32_t processor = ProcessorNumberOf(uint32_t(g), bit);
            const char* notExamined = RunPinned(groups, processor, work);
            if (!notExamined) examined.push_back(processor);
            if (!visit(processor, notExamined)) return examined;
        }
    }
    return examined;
}
