// The Linux backend against this machine's kernel, with real threads: a
// worker started suspended runs only once resumed, and then on the
// processor it was pinned to; a pin to a processor the kernel cannot run it
// on fails, and the worker still ends; GetCurrentProcessorNumber names the
// processor a thread runs on. The backend's group arithmetic (the kernel's
// list of possible processors, the words of a set, a group's set, the
// processor number of a kernel's processor, a set grown until the kernel
// takes it) on machines larger than this one, through the parts that ask
// the kernel nothing.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/linux/processor_sets.h"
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

// A kernel's list of possible processors: one past its highest number, and
// the processors it names, a word for each block of 64 from processor 0.
struct ListCase {
    const char* text;
    unsigned limit;
    std::vector<uint64_t> words;
};

static std::vector<uint64_t> Ones(size_t count, uint64_t last)
{
    std::vector<uint64_t> words(count, ~uint64_t(0));
    words.push_back(last);
    return words;
}

static std::vector<uint64_t> Bits(std::vector<unsigned> processors)
{
    std::vector<uint64_t> words;
    for (const unsigned cpu : processors) {
        if (words.size() <= cpu / 64) words.resize(cpu / 64 + 1);
        words[cpu / 64] |= uint64_t(1) << (cpu % 64);
    }
    return words;
}

static const ListCase listCases[] = {
    {"0-7,16-23\n", 24, {0x0000000000ff00ff}},
    {"0-1099\n", 1100, Ones(17, 0xfff)},                       // groups 0 to 17, the last of 12
    {"0,64,1090\n", 1091, Bits({0, 64, 1090})},                // groups 0, 1 and 17, one each
    {"63-64\n", 65, Bits({63, 64})},                            // either side of a group's end
    {"0\n", 1, {1}},
    {"", 0, {}},                                                 // broken lists: no number
    {"\n", 0, {}},
    {"-,\n", 0, {}},
    {"none\n", 0, {}},
    {"0-99999999\n", 0, {}},                                    // a number no kernel has
    {"0-4294967296\n", 0, {}},
};

TEST(PlatformLinux, TheGroupArithmeticOfTheKernelsLists)
{
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(std::string("list \"") + c.text + "\"");
        EXPECT_EQ(ListLimit(c.text, std::strlen(c.text)), c.limit);
        if (c.limit == 0) continue;

        // The words of a set of the list's processors.
        cpu_set_t* set = CPU_ALLOC(c.limit);
        ASSERT_NE(set, nullptr);
        const size_t bytes = CPU_ALLOC_SIZE(c.limit);
        CPU_ZERO_S(bytes, set);
        for (unsigned cpu = 0; cpu < c.limit; ++cpu)
            if (c.words[cpu / 64] >> (cpu % 64) & 1) CPU_SET_S(cpu, bytes, set);
        EXPECT_EQ(PackWords(set, bytes, c.limit), c.words);
        CPU_FREE(set);

        // Each group's set holds its processors and no others.
        for (unsigned group = 0; group < c.words.size(); ++group) {
            if (!c.words[group]) continue;
            size_t groupBytes = 0;
            cpu_set_t* groupSet = AllocateSetOf(group, c.words[group], groupBytes);
            ASSERT_NE(groupSet, nullptr);
            ASSERT_GE(groupBytes * CHAR_BIT, 64 * (group + 1)) << "group " << group;
            for (unsigned cpu = 0; cpu < groupBytes * CHAR_BIT; ++cpu) {
                const bool wanted = cpu / 64 == group && (c.words[group] >> (cpu % 64) & 1);
                EXPECT_EQ(bool(CPU_ISSET_S(cpu, groupBytes, groupSet)), wanted) << "group " << group << ", cpu " << cpu;
            }
            CPU_FREE(groupSet);
        }

        // The group and bit GetCurrentProcessorNumberEx gives a thread on
        // each of them.
        for (unsigned cpu = 0; cpu < c.limit; ++cpu) {
            if (!(c.words[cpu / 64] >> (cpu % 64) & 1)) continue;
            const PROCESSOR_NUMBER number = ProcessorNumberOfKernelCpu(int(cpu));
            EXPECT_EQ(number.Group, cpu / 64) << "cpu " << cpu;
            EXPECT_EQ(number.Number, cpu % 64) << "cpu " << cpu;
        }
    }
    const PROCESSOR_NUMBER unknown = ProcessorNumberOfKernelCpu(-1);
    EXPECT_EQ(unknown.Group, unknownProcessorGroup) << "the kernel could not tell";
}

// A kernel that takes a set only as large as its possible processors
// (kernelSize), and answers with those of kernelAllowed; or refuses every
// set with kernelError. Each size asked is noted.
static unsigned kernelSize;
static int kernelError;
static std::vector<unsigned> kernelAllowed;
static std::vector<size_t> sizesAsked;

static int FakeAffinity(size_t bytes, cpu_set_t* set)
{
    sizesAsked.push_back(bytes);
    if (kernelError || bytes * CHAR_BIT < kernelSize) {
        errno = kernelError ? kernelError : EINVAL;
        return -1;
    }
    for (const unsigned cpu : kernelAllowed) CPU_SET_S(cpu, bytes, set);
    return 0;
}

struct GrowthCase {
    const char* what;
    unsigned possible;  // from sysfs, 0 where it does not list them
    unsigned kernelSize;
    int kernelError;
    std::vector<size_t> sizes;  // in bytes, as asked
    bool read;
};

TEST(PlatformLinux, TheAffinitySetGrowsUntilTheKernelTakesIt)
{
    const std::vector<size_t> doubling = {128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};
    const GrowthCase cases[] = {
        {"sysfs hidden, a kernel of 8192", 0, 8192, 0, {128, 256, 512, 1024}, true},
        {"sysfs hidden, a kernel of glibc's size", 0, 1024, 0, {128}, true},
        {"sysfs hidden, a kernel of 1025", 0, 1025, 0, {128, 256}, true},
        {"sysfs listing 8192", 8192, 8192, 0, {1024}, true},
        {"sysfs listing 1100", 1100, 1100, 0, {CPU_ALLOC_SIZE(1100)}, true},
        {"a kernel larger than any tried", 0, 1u << 21, 0, doubling, false},
        {"a kernel that refuses otherwise", 0, 1024, EPERM, {128}, false},
    };
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.what);
        kernelSize = c.kernelSize;
        kernelError = c.kernelError;
        kernelAllowed = {0, 63, 64};
        if (c.kernelSize > 1024) kernelAllowed.push_back(c.kernelSize - 1);
        sizesAsked.clear();
        const std::vector<uint64_t> words = ReadAffinityThrough(c.possible, FakeAffinity);
        EXPECT_EQ(sizesAsked, c.sizes);
        if (!c.read) {
            EXPECT_TRUE(words.empty());
            continue;
        }
        std::vector<uint64_t> expected = Bits(kernelAllowed);
        expected.resize(c.sizes.back() / 8);  // a word for each 64 processors the set taken holds
        EXPECT_EQ(words, expected);
    }
}
