// The Windows backend against the system itself (under wine): the record
// that GetSystemInfo fills has the layout the program declares, and a
// worker runs only once resumed, on the processor it was pinned to where the
// system lets it, and ends before the wait returns; the group, node and
// cache records read as the program declares them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/relationship_records.h"
#include "platform/windows/kernel_routines.h"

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
static volatile DWORD workerProcessor;

static unsigned WINAPI MarksThatItRan(void*)
{
    workerProcessor = GetCurrentProcessorNumber();
    workerRan = true;
    _endthreadex(0);
}

TEST(PlatformWindows, AWorkerRunsOnlyOnceResumedOnItsProcessorAndHasEndedWhenTheWaitReturns)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);

    // Every processor of the system's mask. The system refuses a pin to a
    // processor outside the process's affinity (under taskset, for wine),
    // and a worker it refused still runs once resumed, and ends.
    unsigned pinned = 0;
    for (unsigned processor = 0; processor < 8 * sizeof(DWORD_PTR); ++processor) {
        const DWORD_PTR bit = DWORD_PTR(1) << processor;
        if (!(info.dwActiveProcessorMask & bit)) continue;
        workerRan = false;
        workerProcessor = unknownProcessorNumber;
        unsigned threadId = 0;
        const HANDLE thread = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, MarksThatItRan, nullptr, CREATE_SUSPENDED, &threadId));
        ASSERT_NE(thread, nullptr);
        EXPECT_NE(threadId, 0u);
        const bool pinnedHere = SetThreadAffinityMask(thread, bit) != 0;
        EXPECT_FALSE(workerRan) << "a thread started suspended ran";
        EXPECT_EQ(ResumeThread(thread), 1u) << "the previous suspend count";
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(workerRan) << "processor " << processor;
        if (pinnedHere) {
            ++pinned;
            EXPECT_EQ(workerProcessor, DWORD(processor)) << "pinned, the worker ran elsewhere";
        } else {
            EXPECT_NE(workerProcessor, DWORD(processor)) << "refused, the worker ran there all the same";
        }
    }
    EXPECT_GT(pinned, 0u) << "no processor of the mask took a worker";
}

static volatile WORD workerGroup;

static unsigned WINAPI MarksItsGroupAndNumber(void*)
{
    PROCESSOR_NUMBER number;
    GetCurrentProcessorNumberEx(&number);
    workerGroup = number.Group;
    workerProcessor = number.Number;
    _endthreadex(0);
}

// The group calls as the system answers them (wine has one group): the
// records GetLogicalProcessorInformationEx fills have the layout the
// program declares, the current group is GetSystemInfo's, and a pin by
// group puts the worker on the processor it names.
TEST(PlatformWindows, TheGroupCallsAnswerWithTheLayoutDeclared)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const WORD groups = GetActiveProcessorGroupCount();
    ASSERT_GE(groups, 1u);

    DWORD length = 0;
    EXPECT_FALSE(GetLogicalProcessorInformationEx(RelationGroup, nullptr, &length));
    ASSERT_GE(length, sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX)) << "the length it needs";
    std::vector<KAFFINITY> buffer(length / sizeof(KAFFINITY) + 1);
    auto* information = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    ASSERT_TRUE(GetLogicalProcessorInformationEx(RelationGroup, information, &length));
    EXPECT_EQ(information->Relationship, RelationGroup);
    EXPECT_EQ(information->Size, length);
    EXPECT_EQ(information->Group.ActiveGroupCount, groups);
    EXPECT_EQ(length, offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Group.GroupInfo) +
                          groups * sizeof(PROCESSOR_GROUP_INFO));

    GROUP_AFFINITY own = {};
    ASSERT_TRUE(GetThreadGroupAffinity(GetCurrentThread(), &own));
    ASSERT_LT(own.Group, groups);
    // The group's active processors are the system's, as GetSystemInfo's
    // mask is; the thread's affinity may be fewer of them (under taskset,
    // for wine).
    const PROCESSOR_GROUP_INFO& current = information->Group.GroupInfo[own.Group];
    EXPECT_EQ(current.ActiveProcessorMask, info.dwActiveProcessorMask);
    EXPECT_NE(own.Mask, KAFFINITY(0));
    EXPECT_EQ(own.Mask & ~current.ActiveProcessorMask, KAFFINITY(0)) << "the thread's affinity within its group";
    EXPECT_EQ(DWORD(current.ActiveProcessorCount), DWORD(__builtin_popcountll(current.ActiveProcessorMask)));

    // The highest processor of the process's own mask, pinned by group.
    unsigned bit = 0;
    for (unsigned b = 0; b < 8 * sizeof(KAFFINITY); ++b)
        if (own.Mask >> b & 1) bit = b;
    unsigned threadId = 0;
    const HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, MarksItsGroupAndNumber, nullptr, CREATE_SUSPENDED, &threadId));
    ASSERT_NE(thread, nullptr);
    GROUP_AFFINITY one = {};
    one.Group = own.Group;
    one.Mask = KAFFINITY(1) << bit;
    EXPECT_TRUE(SetThreadGroupAffinity(thread, &one, nullptr));
    ResumeThread(thread);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(workerGroup, own.Group);
    EXPECT_EQ(workerProcessor, DWORD(bit));
}

// A Windows without GetCurrentProcessorNumberEx (wine has it): the older
// call's number, in the one group, and the unknown group where that call
// could not tell, so that a worker is not taken as having run elsewhere.
TEST(PlatformWindows, WithoutTheGroupCallTheProcessorNumberIsInTheOneGroup)
{
    struct Case {
        DWORD number;
        WORD group;
        BYTE bit;
    };
    const Case cases[] = {
        {0, 0, 0},
        {5, 0, 5},
        {31, 0, 31},
        {63, 0, 63},
        {unknownProcessorNumber, unknownProcessorGroup, 0xFF},
    };
    for (const Case& c : cases) {
        const PROCESSOR_NUMBER answer = ProcessorNumberInOneGroup(c.number);
        EXPECT_EQ(answer.Group, c.group) << "number " << c.number;
        EXPECT_EQ(answer.Number, c.bit) << "number " << c.number;
        EXPECT_EQ(answer.Reserved, 0) << "number " << c.number;
    }
}

// The node and cache calls as the system answers them: the records read
// whole by the one reader, within the processors the system has, and the
// node calls agreeing with the node records.
TEST(PlatformWindows, TheNodeAndCacheRecordsReadWholeAndAgreeWithTheNodeCalls)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    RelationshipRecords groups;
    ASSERT_TRUE(QueryRelationshipRecords(RelationGroup, groups));
    // Whether every processor of words is one of the system's groups'.
    auto within = [&](const std::vector<uint64_t>& words) {
        for (size_t g = 0; g < words.size(); ++g)
            if (words[g] & ~uint64_t(g < groups.groups.size() ? groups.groups[g] : 0)) return false;
        return true;
    };

    RelationshipRecords nodes;
    ASSERT_TRUE(QueryRelationshipRecords(RelationNumaNode, nodes));
    ASSERT_FALSE(nodes.nodes.empty());
    ULONG highest = 0xFFFF;
    ASSERT_TRUE(GetNumaHighestNodeNumber(&highest));
    EXPECT_EQ(nodes.nodes.back().node, highest);
    for (const NodeRecord& node : nodes.nodes) {
        EXPECT_TRUE(within(node.processors)) << "node " << node.node;
        GROUP_AFFINITY mask = {};
        if (GetNumaNodeProcessorMaskEx(USHORT(node.node), &mask)) {
            ASSERT_LT(mask.Group, node.processors.size()) << "node " << node.node;
            EXPECT_EQ(uint64_t(mask.Mask), node.processors[mask.Group]) << "node " << node.node;
        }
    }
    DWORD count = 5;
    EXPECT_FALSE(NumaNodeDistances(0, nullptr, &count)) << "the system keeps no distances";
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(NodesAndCachesProblem(), nullptr);

    RelationshipRecords caches;
    ASSERT_TRUE(QueryRelationshipRecords(RelationCache, caches));
    ASSERT_FALSE(caches.caches.empty());
    for (const CacheRecord& cache : caches.caches) {
        EXPECT_GE(cache.level, 1u);
        EXPECT_LE(cache.level, 4u);
        EXPECT_LE(int(cache.type), int(CacheTrace));
        EXPECT_GT(cache.size, 0u);
        EXPECT_FALSE(cache.processors.empty()) << "L" << unsigned(cache.level);
        EXPECT_TRUE(within(cache.processors)) << "L" << unsigned(cache.level);
    }
}
