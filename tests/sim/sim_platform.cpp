// The operating system of the simulated machine. Threads are real threads;
// a thread's pinning decides which recorded processor answers its CPUID.
// Started suspended, a thread waits before its start routine until resumed.
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/processor_groups.h"
#include "platform/relationship_records.h"
#include "sim/machine.h"
#if defined(_WIN32)
#include "platform/windows/system_symbol.h"
#include "platform/windows/write_error.h"
#endif

static SimMachine loadedMachine;
static std::mutex eventLock;
static std::vector<SimEvent> events;
static std::vector<unsigned> failingStarts;
static unsigned threadStarts;

// A move after some CPUID executions (SimMoveAfterCpuid).
struct SimLateMove {
    bool set;
    unsigned from, executions, to;
};
static SimLateMove lateMove;
static bool processorNumberUnknown;
// The simulated console: both standard streams are the terminal unless a
// test says otherwise (SimStandardStreamsOnTerminal).
static bool standardInputOnTerminal = true, standardOutputOnTerminal = true;

struct SimThread {
    unsigned number;
    ThreadStartRoutine startAddress;
    void* argument;
    std::mutex lock;
    std::condition_variable changed;
    DWORD suspendCount;
    bool ended;
    bool joined;
    unsigned processor;
    unsigned pinnedTo;     // the processor it was pinned to
    unsigned executions;   // its CPUID executions so far
    std::thread thread;
    SimThread* next;
};

// Threads are never freed, like the handles that name them.
static SimThread* threadList;
static thread_local SimThread* currentThread;

// Thrown by _endthreadex to leave the start routine, caught where the
// thread began.
struct SimThreadExit {
    unsigned exitCode;
};

static unsigned LowestSetBit(uint64_t mask)
{
    for (unsigned i = 0; i < 64; ++i)
        if (mask >> i & 1) return i;
    return 0;
}

// The processors in groups of 64, as many as the mask fills.
static unsigned GroupCount() { return loadedMachine.activeMask.size() > 1 ? unsigned(loadedMachine.activeMask.size()) : 1; }

// The group whose mask GetSystemInfo shows. On Windows the process starts in
// one group, here the one of its lowest processor; Linux shows the block of
// processors 0 to 63 there.
static unsigned CurrentGroup()
{
#if defined(_WIN32)
    for (unsigned g = 0; g < loadedMachine.activeMask.size(); ++g)
        if (loadedMachine.activeMask[g]) return g;
#endif
    return 0;
}

// A group's mask as the program sees it: as wide as a pointer of this build.
static DWORD_PTR VisibleMask(unsigned group) { return DWORD_PTR(SimGroupMask(loadedMachine, group)); }

// The processors a thread of this build can be on: every group's where
// groups are visible, the current group's low bits otherwise.
static bool Visible(unsigned processor)
{
    const unsigned group = GroupOfProcessor(processor), bit = BitOfProcessor(processor);
    if (!groupsVisible && group != CurrentGroup()) return false;
    return bit < sizeof(DWORD_PTR) * 8 && (VisibleMask(group) >> bit & 1);
}

// The main thread runs where the system lets it: on the lowest processor of
// the mask that a thread can run on.
static unsigned MainProcessor()
{
    unsigned lowest = simMaxProcessors;
    const unsigned limit = ProcessorNumberOf(unsigned(loadedMachine.activeMask.size()), 0);
    for (unsigned i = 0; i < limit; ++i) {
        if (!Visible(i)) continue;
        if (!SimProcessorAt(loadedMachine, i).unreachable) return i;
        if (lowest == simMaxProcessors) lowest = i;
    }
    return lowest == simMaxProcessors ? 0 : lowest;
}

unsigned SimCurrentProcessor() { return currentThread ? currentThread->processor : MainProcessor(); }

const SimMachine& SimLoadedMachine() { return loadedMachine; }

// The bytes standard output's file holds, flushed first; -1 where it is no
// file (a pipe), which is then left to the program's own writes, so that a
// reader that has gone fails them with the system's reason, as it fails
// the program's.
static long OutputBytes()
{
    if (lseek(1, 0, SEEK_CUR) < 0) return -1;
    std::fflush(stdout);
    const off_t at = lseek(1, 0, SEEK_CUR);
    return at < 0 ? -1 : long(at);
}

void SimRecord(SimEventKind kind, uint64_t value)
{
    std::lock_guard<std::mutex> hold(eventLock);
    events.push_back(SimEvent{kind, currentThread ? currentThread->number : 0, SimCurrentProcessor(), value,
                              OutputBytes()});
}

static void RecordFor(SimThread* thread, SimEventKind kind, uint64_t value)
{
    std::lock_guard<std::mutex> hold(eventLock);
    events.push_back(SimEvent{kind, thread->number, thread->processor, value, OutputBytes()});
}

// Frees the threads that have ended, joining those that nobody awaited.
// Threads still running or suspended stay on the list.
static void ReleaseEndedThreads()
{
    SimThread** link = &threadList;
    while (SimThread* thread = *link) {
        bool ended;
        {
            std::lock_guard<std::mutex> hold(thread->lock);
            ended = thread->ended;
        }
        if (!ended) {
            link = &thread->next;
            continue;
        }
        if (thread->thread.joinable()) thread->thread.join();
        *link = thread->next;
        delete thread;
    }
}

void LoadSimulatedMachine(const SimMachine& machine)
{
    // A new machine starts a new run of the program in this process. The
    // threads of the previous run and their handles go now, so that a test
    // program that runs the program many times holds no more threads than
    // one run does.
    ReleaseEndedThreads();

    loadedMachine = machine;
    std::lock_guard<std::mutex> hold(eventLock);
    events.clear();
    failingStarts.clear();
    threadStarts = 0;
    lateMove = SimLateMove{};
    processorNumberUnknown = false;
    standardInputOnTerminal = standardOutputOnTerminal = true;
}

void SimProcessorNumberUnknown()
{
    std::lock_guard<std::mutex> hold(eventLock);
    processorNumberUnknown = true;
}

void SimMoveAfterCpuid(unsigned from, unsigned executions, unsigned to)
{
    std::lock_guard<std::mutex> hold(eventLock);
    lateMove = SimLateMove{true, from, executions, to};
}

// Only the thread itself changes its processor here; the main thread reads
// it after the wait.
void SimCpuidExecutedOnThread()
{
    SimThread* thread = currentThread;
    if (!thread || !lateMove.set || thread->pinnedTo != lateMove.from) return;
    if (++thread->executions == lateMove.executions) thread->processor = lateMove.to;
}

std::vector<SimEvent> SimEvents()
{
    std::lock_guard<std::mutex> hold(eventLock);
    return events;
}

void SimFailThreadStarts(const std::vector<unsigned>& ordinals)
{
    std::lock_guard<std::mutex> hold(eventLock);
    failingStarts = ordinals;
}

void WINAPI GetSystemInfo(SYSTEM_INFO* systemInfo)
{
    *systemInfo = SYSTEM_INFO{};
    systemInfo->dwOemId = loadedMachine.oemId;
    systemInfo->dwPageSize = loadedMachine.pageSize;
    systemInfo->dwActiveProcessorMask = VisibleMask(CurrentGroup());
    systemInfo->dwNumberOfProcessors = loadedMachine.numberOfProcessors;
    systemInfo->dwProcessorType = loadedMachine.processorType;
    systemInfo->dwAllocationGranularity = 65536;
}

static void RunThread(SimThread* thread)
{
    currentThread = thread;
    {
        std::unique_lock<std::mutex> hold(thread->lock);
        thread->changed.wait(hold, [thread] { return thread->suspendCount == 0; });
    }
    unsigned exitCode;
    SimRecord(SimThreadRunning, 0);
    try {
        exitCode = thread->startAddress(thread->argument);
    } catch (const SimThreadExit& exit) {
        exitCode = exit.exitCode;
    }
    SimRecord(SimThreadEnded, exitCode);
    std::lock_guard<std::mutex> hold(thread->lock);
    thread->ended = true;
    thread->changed.notify_all();
}

uintptr_t _beginthreadex(void*, unsigned, ThreadStartRoutine startAddress, void* argument,
                                    unsigned initFlag, unsigned* threadId)
{
    bool fails = false;
    {
        std::lock_guard<std::mutex> hold(eventLock);
        for (const unsigned ordinal : failingStarts)
            if (ordinal == threadStarts) fails = true;
        ++threadStarts;
    }
    if (fails) {
        SimRecord(SimThreadStartFailed, 0);
        return 0;
    }

    SimThread* thread = new SimThread;
    thread->startAddress = startAddress;
    thread->argument = argument;
    thread->suspendCount = (initFlag & CREATE_SUSPENDED) ? 1 : 0;
    thread->ended = false;
    thread->joined = false;
    thread->processor = MainProcessor();  // until pinned, it may run anywhere
    thread->pinnedTo = simMaxProcessors;  // none yet
    thread->executions = 0;
    {
        std::lock_guard<std::mutex> hold(eventLock);
        thread->number = threadStarts;
        thread->next = threadList;
        threadList = thread;
    }
    RecordFor(thread, SimThreadStarted, initFlag);
    thread->thread = std::thread(RunThread, thread);
    if (threadId) *threadId = thread->number;
    return reinterpret_cast<uintptr_t>(thread);
}

void _endthreadex(unsigned exitCode) { throw SimThreadExit{exitCode}; }

// Pins the thread to the lowest processor of mask in group; false where the
// system would refuse. The event tells which call pinned it.
static bool Pin(HANDLE handle, unsigned group, DWORD_PTR mask, bool byGroup)
{
    if (!handle || !mask || group >= GroupCount() || (mask & ~VisibleMask(group))) return false;
    const unsigned processor = ProcessorNumberOf(group, LowestSetBit(mask));
    const SimProcessor& target = SimProcessorAt(loadedMachine, processor);
    if (target.unreachable) return false;
    SimThread* thread = static_cast<SimThread*>(handle);
    std::lock_guard<std::mutex> hold(thread->lock);
    // A processor that leaves after the pin: the system moves the thread on.
    thread->pinnedTo = processor;
    thread->processor = target.moves ? target.movedTo : processor;
    RecordFor(thread, byGroup ? SimThreadGroupPinned : SimThreadPinned, byGroup ? processor : mask);
    return true;
}

// The previous mask, which the system returns, is read by no caller.
DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE handle, DWORD_PTR affinityMask)
{
    return Pin(handle, CurrentGroup(), affinityMask, false) ? affinityMask : 0;
}

BOOL WINAPI SetThreadGroupAffinity(HANDLE handle, const GROUP_AFFINITY* groupAffinity, GROUP_AFFINITY*)
{
    if (!groupsVisible || !groupAffinity) return 0;
    for (const WORD reserved : groupAffinity->Reserved)
        if (reserved != 0) return 0;  // the system's ERROR_INVALID_PARAMETER
    return Pin(handle, groupAffinity->Group, groupAffinity->Mask, true);
}

WORD WINAPI GetActiveProcessorGroupCount(void) { return groupsVisible ? WORD(GroupCount()) : 1; }

// The groups of the mask, and the nodes and caches the recording gives, each
// kind through the one writer; a recording without nodes or caches answers
// as a system that gives none.
BOOL WINAPI GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                             SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* buffer, DWORD* returnedLength)
{
    if (!returnedLength) return 0;
    RecordsBuffer out = RecordsBufferOf(buffer, returnedLength);
    if (relationship == RelationGroup) {
        std::vector<uint64_t> groups(GroupCount());
        for (unsigned g = 0; g < groups.size(); ++g) groups[g] = SimGroupMask(loadedMachine, g);
        AppendGroupRecord(out, groups);
    }
    if (relationship == RelationNumaNode)
        for (const SimNode& node : loadedMachine.nodes) AppendNodeRecord(out, NodeRecord{node.node, node.processors});
    if (relationship == RelationCache)
        for (const SimCache& cache : loadedMachine.osCaches)
            AppendCacheRecord(out, CacheRecord{cache.level, cache.ways, cache.line, cache.size,
                                               PROCESSOR_CACHE_TYPE(cache.type), cache.processors});
    return FinishRecords(out, returnedLength);
}

static const SimNode* RecordedNode(USHORT number)
{
    for (const SimNode& node : loadedMachine.nodes)
        if (node.node == number) return &node;
    return nullptr;
}

BOOL WINAPI GetNumaHighestNodeNumber(ULONG* highestNodeNumber)
{
    if (!highestNodeNumber || loadedMachine.nodes.empty()) return 0;
    *highestNodeNumber = loadedMachine.nodes.back().node;
    return 1;
}

BOOL WINAPI GetNumaNodeProcessorMaskEx(USHORT number, GROUP_AFFINITY* processorMask)
{
    const SimNode* node = RecordedNode(number);
    if (!node || !processorMask) return 0;
    *processorMask = LowestGroupMask(node->processors);
    return 1;
}

BOOL WINAPI GetNumaAvailableMemoryNodeEx(USHORT number, ULONGLONG* availableBytes)
{
    const SimNode* node = RecordedNode(number);
    if (!node || !availableBytes || !node->memoryKnown) return 0;
    *availableBytes = node->memory;
    return 1;
}

BOOL NumaNodeDistances(USHORT number, DWORD* distances, DWORD* count)
{
    const SimNode* node = RecordedNode(number);
    if (!count) return 0;
    if (!node) return *count = 0, 0;
    return AnswerDistances(node->distances, distances, count);
}

// A recording is read whole before the run, so nothing fails later.
const char* NodesAndCachesProblem(void) { return nullptr; }

// A recording without node statements: the machine had nodes or not, unknown.
const char* NoNodesReason(void) { return "not recorded"; }

static HANDLE const currentThreadPseudoHandle = reinterpret_cast<HANDLE>(-2);

HANDLE WINAPI GetCurrentThread(void) { return currentThreadPseudoHandle; }

// Asked for the main thread: the current group.
BOOL WINAPI GetThreadGroupAffinity(HANDLE thread, GROUP_AFFINITY* groupAffinity)
{
    if (thread != currentThreadPseudoHandle || !groupAffinity) return 0;
    *groupAffinity = GROUP_AFFINITY{};
    groupAffinity->Group = WORD(CurrentGroup());
    groupAffinity->Mask = VisibleMask(CurrentGroup());
    return 1;
}

void WINAPI GetCurrentProcessorNumberEx(PROCESSOR_NUMBER* processorNumber)
{
    const unsigned processor = SimCurrentProcessor();
    *processorNumber = PROCESSOR_NUMBER{};
    if (processorNumberUnknown) {
        processorNumber->Group = unknownProcessorGroup;
        return;
    }
    processorNumber->Group = WORD(GroupOfProcessor(processor));
    processorNumber->Number = BYTE(BitOfProcessor(processor));
}

DWORD WINAPI ResumeThread(HANDLE handle)
{
    if (!handle) return DWORD(-1);
    SimThread* thread = static_cast<SimThread*>(handle);
    std::lock_guard<std::mutex> hold(thread->lock);
    const DWORD previous = thread->suspendCount;
    RecordFor(thread, SimThreadResumed, previous);
    if (previous > 0 && --thread->suspendCount == 0) thread->changed.notify_all();
    return previous;
}

// Waits without a time-out: every call passes INFINITE.
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD)
{
    if (!handle) return WAIT_FAILED;
    SimThread* thread = static_cast<SimThread*>(handle);
    SimRecord(SimWaitBegan, reinterpret_cast<uintptr_t>(handle));
    {
        std::unique_lock<std::mutex> hold(thread->lock);
        thread->changed.wait(hold, [thread] { return thread->ended; });
        if (!thread->joined) {
            thread->joined = true;
            hold.unlock();
            thread->thread.join();
        }
    }
    SimRecord(SimWaitEnded, reinterpret_cast<uintptr_t>(handle));
    return WAIT_OBJECT_0;
}

DWORD WINAPI GetCurrentProcessorNumber(void)
{
    return processorNumberUnknown ? unknownProcessorNumber : SimCurrentProcessor();
}

// The file stays open: in a test program standard output is the test's.
int CloseStandardOutput(void)
{
    SimRecord(SimOutputClosed, 0);
    return 0;
}

// Standard output is the test program's own: a failed write's reason is
// the system's, read as the platform's backend reads it.
#if defined(_WIN32)
DWORD WINAPI SimGetLastError(void) __asm__(KERNEL_SYMBOL(GetLastError, 0));
int WriteErrorNumber(int runtimeErrno) { return WindowsWriteErrorNumber(runtimeErrno, SimGetLastError()); }
#else
int WriteErrorNumber(int runtimeErrno) { return runtimeErrno; }
#endif

int IsTerminal(int fd) { return fd == 0 ? standardInputOnTerminal : fd == 1 ? standardOutputOnTerminal : 0; }

void SimStandardStreamsOnTerminal(bool input, bool output)
{
    standardInputOnTerminal = input;
    standardOutputOnTerminal = output;
}

int _getch(void)
{
    SimRecord(SimKeyRead, 0);
    return 0;  // the simulated console has a key ready at once
}
