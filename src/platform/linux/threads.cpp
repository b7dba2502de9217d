// Worker threads on POSIX threads. A handle is a ThreadRecord. A thread
// started suspended waits in ThreadEntry, before its start routine runs,
// until ResumeThread releases it; its affinity can be set while it waits
// there. Records are never freed, as handles are never closed; they stay on
// a list so they remain reachable.
#include <pthread.h>
#include <sched.h>

#include <climits>
#include <condition_variable>
#include <csetjmp>
#include <mutex>

#include "platform/linux/processor_sets.h"
#include "platform/processor_groups.h"

struct ThreadRecord {
    pthread_t thread;
    ThreadStartRoutine startAddress;
    void* argument;
    std::mutex lock;  // guards suspendCount
    std::condition_variable resumed;
    DWORD suspendCount;
    std::mutex joinLock;  // guards joined; never held while the thread needs lock
    bool joined;
    ThreadRecord* next;
};

static std::mutex threadListLock;
static ThreadRecord* threadList;
static unsigned lastThreadId;

// Where _endthreadex leaves a thread: back in ThreadEntry, which returns the
// exit code. The frames in between are left behind without running
// destructors, as the thread end of the platform this layer stands in for
// does; pthread_exit would unwind them instead, which costs a search of the
// unwind tables on every thread end.
static thread_local sigjmp_buf* threadEnd;
static thread_local unsigned threadExitCode;

static void* ThreadEntry(void* handle)
{
    ThreadRecord* record = static_cast<ThreadRecord*>(handle);
    {
        std::unique_lock<std::mutex> hold(record->lock);
        record->resumed.wait(hold, [record] { return record->suspendCount == 0; });
    }
    sigjmp_buf end;
    if (sigsetjmp(end, 0) == 0) {
        threadEnd = &end;
        threadExitCode = record->startAddress(record->argument);
    }
    threadEnd = nullptr;
    return reinterpret_cast<void*>(uintptr_t(threadExitCode));
}

// No security attributes and the default stack size: every call passes none and 0.
extern "C" uintptr_t _beginthreadex(void*, unsigned, ThreadStartRoutine startAddress, void* argument,
                                    unsigned initFlag, unsigned* threadId)
{
    ThreadRecord* record = new ThreadRecord;
    record->startAddress = startAddress;
    record->argument = argument;
    record->suspendCount = (initFlag & CREATE_SUSPENDED) ? 1 : 0;
    record->joined = false;
    if (pthread_create(&record->thread, nullptr, ThreadEntry, record) != 0) {
        delete record;
        return 0;
    }

    std::lock_guard<std::mutex> hold(threadListLock);
    record->next = threadList;
    threadList = record;
    if (threadId) *threadId = ++lastThreadId;
    return reinterpret_cast<uintptr_t>(record);
}

// Only threads that _beginthreadex started call it, from their start routine.
extern "C" void _endthreadex(unsigned exitCode)
{
    threadExitCode = exitCode;
    siglongjmp(*threadEnd, 1);
}

// Success returns the mask now in force, never 0; the previous mask, which
// the platform returns, is read by no caller and would cost a system call.
extern "C" DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE thread, DWORD_PTR affinityMask)
{
    if (!thread || !affinityMask) return 0;
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * CHAR_BIT; ++cpu)
        if (affinityMask & (DWORD_PTR(1) << cpu)) CPU_SET(cpu, &wanted);
    if (pthread_setaffinity_np(record->thread, sizeof wanted, &wanted) != 0) return 0;
    return affinityMask;
}

extern "C" DWORD WINAPI ResumeThread(HANDLE thread)
{
    if (!thread) return DWORD(-1);
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    std::lock_guard<std::mutex> hold(record->lock);
    const DWORD previous = record->suspendCount;
    if (previous > 0 && --record->suspendCount == 0) record->resumed.notify_one();
    return previous;
}

// Waits without a time-out: every call passes INFINITE.
extern "C" DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD)
{
    if (!handle) return WAIT_FAILED;
    ThreadRecord* record = static_cast<ThreadRecord*>(handle);
    std::lock_guard<std::mutex> hold(record->joinLock);
    if (!record->joined) {
        if (pthread_join(record->thread, nullptr) != 0) return WAIT_FAILED;
        record->joined = true;
    }
    return WAIT_OBJECT_0;
}

// Group g is the block of the kernel's processors that numbers it.
extern "C" BOOL WINAPI SetThreadGroupAffinity(HANDLE thread, const GROUP_AFFINITY* groupAffinity, GROUP_AFFINITY*)
{
    if (!thread || !groupAffinity || !groupAffinity->Mask) return 0;
    for (const WORD reserved : groupAffinity->Reserved)
        if (reserved != 0) return 0;
    size_t bytes;
    cpu_set_t* wanted = AllocateSetOf(groupAffinity->Group, uint64_t(groupAffinity->Mask), bytes);
    if (!wanted) return 0;
    const bool pinned = pthread_setaffinity_np(static_cast<ThreadRecord*>(thread)->thread, bytes, wanted) == 0;
    CPU_FREE(wanted);
    return pinned;
}

// The value the platform gives for the calling thread, whoever asks.
static HANDLE const currentThreadPseudoHandle = reinterpret_cast<HANDLE>(-2);

extern "C" HANDLE WINAPI GetCurrentThread(void) { return currentThreadPseudoHandle; }

// Only the calling thread is asked about: its group is block 0, the one
// GetSystemInfo shows, and its affinity there.
extern "C" BOOL WINAPI GetThreadGroupAffinity(HANDLE thread, GROUP_AFFINITY* groupAffinity)
{
    if (thread != currentThreadPseudoHandle || !groupAffinity) return 0;
    const std::vector<uint64_t> blocks = ReadAffinity();
    if (blocks.empty()) return 0;
    *groupAffinity = GROUP_AFFINITY{};
    groupAffinity->Mask = KAFFINITY(blocks[0]);
    return 1;
}

extern "C" void WINAPI GetCurrentProcessorNumberEx(PROCESSOR_NUMBER* processorNumber)
{
    *processorNumber = ProcessorNumberOfKernelCpu(sched_getcpu());
}

// sched_getcpu reads the processor from memory the kernel keeps current for
// the thread (the vDSO or the thread's rseq area), without a system call on
// most kernels; -1 where the kernel cannot tell, which is
// unknownProcessorNumber.
extern "C" DWORD WINAPI GetCurrentProcessorNumber(void) { return DWORD(sched_getcpu()); }
