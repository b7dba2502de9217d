// The Linux backend against this machine's kernel, with real threads: a
// worker started suspended runs only once resumed, and then on the
// processor it was pinned to; a pin to a processor the kernel cannot run it
// on fails, and the worker still ends; GetCurrentProcessorNumber names the
// processor a thread runs on.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "platform/platform.h"

// The processors this process may run on.
static std::vector<unsigned> AllowedProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    EXPECT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<unsigned> processors;
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * CHAR_BIT; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
    return processors;
}

// What the worker saw, written before it ends and read after the wait.
static std::atomic<bool> workerRan;
static int kernelProcessor;         // sched_getcpu
static DWORD reportedProcessor;     // GetCurrentProcessorNumber

static unsigned WINAPI NotesWhereItRuns(void*)
{
    kernelProcessor = sched_getcpu();
    reportedProcessor = GetCurrentProcessorNumber();
    workerRan = true;
    _endthreadex(0);
}

static HANDLE StartSuspended()
{
    workerRan = false;
    kernelProcessor = -1;
    reportedProcessor = unknownProcessorNumber;
    unsigned threadId = 0;
    const HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, NotesWhereItRuns, nullptr, CREATE_SUSPENDED, &threadId));
    EXPECT_NE(threadId, 0u);
    return thread;
}

TEST(PlatformLinux, ASuspendedWorkerRunsOnlyOnceResumedAndThenOnItsProcessor)
{
    // Every processor this process may run on, the one the main thread runs
    // on included and the highest one too.
    for (const unsigned processor : AllowedProcessors()) {
        const HANDLE thread = StartSuspended();
        ASSERT_NE(thread, nullptr);
        EXPECT_NE(SetThreadAffinityMask(thread, DWORD_PTR(1) << processor), DWORD_PTR(0)) << "processor " << processor;
        // Time to run, had the start let it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(workerRan) << "a thread started suspended ran before it was resumed";
        EXPECT_EQ(ResumeThread(thread), 1u) << "the previous suspend count";
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        ASSERT_TRUE(workerRan) << "the wait returned before the worker ended";
        EXPECT_EQ(kernelProcessor, int(processor)) << "the worker did not run where it was pinned";
        EXPECT_EQ(reportedProcessor, DWORD(processor)) << "GetCurrentProcessorNumber disagrees with the kernel";
        EXPECT_EQ(ResumeThread(thread), 0u) << "a resumed thread's suspend count";
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0) << "a second wait on an ended thread";
    }
}

TEST(PlatformLinux, APinTheKernelCannotHonourFailsAndTheWorkerStillEnds)
{
    // No processor at all, and a processor the machine does not have (the
    // highest bit that no processor of the machine, online or not, holds).
    std::vector<DWORD_PTR> masks = {0};
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    if (configured > 0 && size_t(configured) < sizeof(DWORD_PTR) * CHAR_BIT)
        masks.push_back(DWORD_PTR(1) << (sizeof(DWORD_PTR) * CHAR_BIT - 1));
    for (const DWORD_PTR mask : masks) {
        const HANDLE thread = StartSuspended();
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(SetThreadAffinityMask(thread, mask), DWORD_PTR(0)) << "mask 0x" << std::hex << mask;
        EXPECT_EQ(ResumeThread(thread), 1u);
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(workerRan) << "an unpinned worker runs where it may, and ends";
    }
    EXPECT_EQ(SetThreadAffinityMask(nullptr, 1), DWORD_PTR(0)) << "no thread";
}

TEST(PlatformLinux, GetCurrentProcessorNumberFollowsTheMainThread)
{
    // The main thread moved to each allowed processor in turn, and back.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    for (const unsigned processor : AllowedProcessors()) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(GetCurrentProcessorNumber(), DWORD(processor));
        EXPECT_EQ(GetCurrentProcessorNumber(), DWORD(sched_getcpu()));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}
