// The Windows backend against the system itself (under wine): the record
// that GetSystemInfo fills has the layout the program declares, and a
// worker runs only once resumed and ends before the wait returns.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

// The record with room after it, all bytes set to a mark that no field of a
// working system holds.
struct MarkedSystemInfo {
    SYSTEM_INFO info;
    unsigned char after[64];
};

TEST(PlatformWindows, GetSystemInfoFillsTheRecordAsDeclaredAndNothingPastIt)
{
    MarkedSystemInfo marked;
    std::memset(&marked, 0xA5, sizeof marked);
    GetSystemInfo(&marked.info);
    const SYSTEM_INFO& info = marked.info;

    for (const unsigned char byte : marked.after) ASSERT_EQ(byte, 0xA5) << "the system wrote past the record";
    // Each field holds what the system gives every program, so that one at
    // the wrong place, or one that the system never reached, shows.
    const bool x64 = sizeof(void*) == 8;
    EXPECT_EQ(info.dwOemId, x64 ? 9u : 0u);  // the processor architecture: AMD64 or x86
    EXPECT_EQ(info.dwPageSize, 4096u);
    EXPECT_EQ(info.lpMinimumApplicationAddress, reinterpret_cast<void*>(0x10000));
    EXPECT_GT(info.lpMaximumApplicationAddress, info.lpMinimumApplicationAddress);
    EXPECT_NE(info.dwActiveProcessorMask, DWORD_PTR(0));
    EXPECT_EQ(DWORD(__builtin_popcountll(info.dwActiveProcessorMask)), info.dwNumberOfProcessors)
        << "mask and count of a machine with at most " << 8 * sizeof(DWORD_PTR) << " processors";
    EXPECT_EQ(info.dwProcessorType, x64 ? 8664u : 586u);
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);
    EXPECT_NE(info.wProcessorLevel, 0xA5A5) << "the processor family: the record's last fields";
    EXPECT_NE(info.wProcessorRevision, 0xA5A5);
}

static volatile bool workerRan;

static unsigned WINAPI MarksThatItRan(void*)
{
    workerRan = true;
    _endthreadex(0);
}

TEST(PlatformWindows, AWorkerRunsOnlyOnceResumedAndHasEndedWhenTheWaitReturns)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const DWORD_PTR lowestProcessor = info.dwActiveProcessorMask & (~info.dwActiveProcessorMask + 1);

    workerRan = false;
    unsigned threadId = 0;
    const HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, MarksThatItRan, nullptr, CREATE_SUSPENDED, &threadId));
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(threadId, 0u);
    EXPECT_NE(SetThreadAffinityMask(thread, lowestProcessor), DWORD_PTR(0)) << "the previous mask";
    EXPECT_FALSE(workerRan) << "a thread started suspended ran";
    EXPECT_EQ(ResumeThread(thread), 1u) << "the previous suspend count";
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(workerRan);
}
