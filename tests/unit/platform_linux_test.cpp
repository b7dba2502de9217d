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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/cache_info.h"
#include "platform/linux/numa_nodes.h"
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
// the processors it names, a word for each block of 64 from processor 0;
// for a broken list, limit 0, no words and what the parser says is wrong.
struct ListCase {
    const char* text;
    unsigned limit;
    std::vector<uint64_t> words;
    std::string problem;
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
    {"0-7,16-23\n", 24, {0x0000000000ff00ff}, ""},
    {"0-1099\n", 1100, Ones(17, 0xfff), ""},                       // groups 0 to 17, the last of 12
    {"0,64,1090\n", 1091, Bits({0, 64, 1090}), ""},                // groups 0, 1 and 17, one each
    {"63-64\n", 65, Bits({63, 64}), ""},                            // either side of a group's end
    {"0\n", 1, {1}, ""},
    {"0-3,8,10-11", 12, {0xd0f}, ""},                               // no line end
    {"4,0-1\n", 5, {0x13}, ""},                                     // out of order
    {"5-5\n", 6, {0x20}, ""},                                       // a range of one
    {"1048575\n", 1048576, Bits({1048575}), ""},                   // the highest number taken
    {"", 0, {}, "the processor list is empty"},                  // broken lists: no number
    {"\n", 0, {}, "the processor list is empty"},
    {"-,\n", 0, {}, "the processor list lacks a number at character 1"},
    {"none\n", 0, {}, "the processor list lacks a number at character 1"},
    {"a", 0, {}, "the processor list lacks a number at character 1"},
    {"1,,2\n", 0, {}, "the processor list lacks a number at character 3"},
    {"1,\n", 0, {}, "the processor list lacks a number at character 3"},
    {"0-\n", 0, {}, "a range in the processor list lacks its end at character 3"},
    {"0--3\n", 0, {}, "a range in the processor list lacks its end at character 3"},
    {"3-1\n", 0, {}, "the range 3-1 of the processor list runs backwards"},
    {"0 1\n", 0, {}, "the processor list holds ' ' at character 2"},
    {"0-3;8\n", 0, {}, "the processor list holds ';' at character 4"},
    {"0-99999999\n", 0, {}, "a processor number in the list is above 1048575"},  // a number no kernel has
    {"0-4294967296\n", 0, {}, "a processor number in the list is above 1048575"},
    {"1048576\n", 0, {}, "a processor number in the list is above 1048575"},
    {"99999999999999999999999\n", 0, {}, "a processor number in the list is above 1048575"},  // past 64 bits
};

TEST(PlatformLinux, TheCpuListParserReadsKernelListsAndRefusesBrokenOnes)
{
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(std::string("list \"") + c.text + "\"");
        std::vector<uint64_t> words = {0xdead};  // nothing of a previous list may remain
        std::string problem;
        EXPECT_EQ(ParseCpuList(c.text, std::strlen(c.text), words, problem), c.problem.empty());
        EXPECT_EQ(problem, c.problem);
        if (c.problem.empty()) {
            EXPECT_EQ(words, c.words);
        }
    }
}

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

// A tree of the kernel's files in a temporary folder: each entry a path
// under the folder and its text, or, where the text is "<folder>", a
// folder in the file's place, which no read can read.
using Tree = std::vector<std::pair<std::string, std::string>>;

static std::string MakeTree(const Tree& tree)
{
    const char* base = std::getenv("TMPDIR");
    std::string root = std::string(base && *base ? base : "/tmp") + "/coremap-sysfs-XXXXXX";
    if (!mkdtemp(root.data())) return "";
    for (const auto& [path, text] : tree) {
        const std::string full = root + "/" + path;
        std::error_code failure;
        std::filesystem::create_directories(text == "<folder>" ? full : full.substr(0, full.rfind('/')), failure);
        if (failure) return "";
        if (text != "<folder>") std::ofstream(full) << text;
    }
    return root;
}

static void RemoveTree(const std::string& root) { EXPECT_GT(std::filesystem::remove_all(root), 0u); }

// A node read as one line: its number, processor words, memory and
// distances.
static std::string DescribeNodes(const std::vector<SysfsNode>& nodes)
{
    std::ostringstream text;
    for (const SysfsNode& node : nodes) {
        text << "node " << node.node << " cpus";
        for (const uint64_t word : node.processors) text << " " << std::hex << word << std::dec;
        text << " memory " << (node.memoryKnown ? std::to_string(node.memory) : "?") << " distances";
        for (const DWORD distance : node.distances) text << " " << distance;
        text << "; ";
    }
    return text.str();
}

static const Tree twoNodes = {
    {"online", "0-1\n"},
    {"node0/cpulist", "0-3\n"},
    {"node0/meminfo", "Node 0 MemTotal:       16318256 kB\nNode 0 MemFree:        23312168 kB\n"},
    {"node0/distance", "10 21\n"},
    {"node1/cpulist", "4-7,64\n"},
    {"node1/meminfo", "Node 1 MemTotal:    1024 kB\n"},
    {"node1/distance", "21 10\n"},
};

static Tree With(Tree tree, const std::string& path, const std::string& text)
{
    for (auto& entry : tree)
        if (entry.first == path) {
            entry.second = text;
            return tree;
        }
    tree.emplace_back(path, text);
    return tree;
}

static Tree Without(Tree tree, const std::string& path)
{
    std::erase_if(tree, [&](const auto& entry) { return entry.first == path; });
    return tree;
}

TEST(PlatformLinux, TheNodesOfSysfsOrWhyTheyCannotBeRead)
{
    struct Case {
        const char* name;
        Tree tree;
        NodesReading reading;
        std::string nodes;    // DescribeNodes
        std::string problem;  // after the root
    };
    const std::string both = "node 0 cpus f memory 16709894144 distances 10 21; "
                             "node 1 cpus f0 1 memory 1048576 distances 21 10; ";
    const Case cases[] = {
        {"two nodes, one with a processor past the first group", twoNodes, NodesRead, both, ""},
        {"a node of memory alone", With(twoNodes, "node1/cpulist", "\n"), NodesRead,
         "node 0 cpus f memory 16709894144 distances 10 21; node 1 cpus memory 1048576 distances 21 10; ", ""},
        {"no meminfo and no distance: not known", Without(Without(twoNodes, "node1/meminfo"), "node1/distance"),
         NodesRead, "node 0 cpus f memory 16709894144 distances 10 21; node 1 cpus f0 1 memory ? distances; ", ""},
        {"an unreadable cpulist", With(twoNodes, "node1/cpulist", "<folder>"), NodesUnreadable, "",
         "/node1/cpulist: cannot be read: Is a directory"},
        {"no cpulist", Without(twoNodes, "node1/cpulist"), NodesUnreadable, "",
         "/node1/cpulist: cannot be read: No such file or directory"},
        {"a broken cpulist", With(twoNodes, "node0/cpulist", "3-1\n"), NodesUnreadable, "",
         "/node0/cpulist: the range 3-1 of the processor list runs backwards"},
        {"an unreadable meminfo", With(twoNodes, "node0/meminfo", "<folder>"), NodesUnreadable, "",
         "/node0/meminfo: cannot be read: Is a directory"},
        {"a meminfo without MemTotal", With(twoNodes, "node0/meminfo", "Node 0 MemFree: 1 kB\n"), NodesUnreadable, "",
         "/node0/meminfo: no 'MemTotal: N kB' line"},
        {"a MemTotal without its unit", With(twoNodes, "node0/meminfo", "Node 0 MemTotal: 1\n"), NodesUnreadable, "",
         "/node0/meminfo: no 'MemTotal: N kB' line"},
        {"an unreadable distance", With(twoNodes, "node1/distance", "<folder>"), NodesUnreadable, "",
         "/node1/distance: cannot be read: Is a directory"},
        {"a broken distance", With(twoNodes, "node1/distance", "21 ten\n"), NodesUnreadable, "",
         "/node1/distance: not a list of distances"},
        {"an online node without a folder", With(twoNodes, "online", "0-2\n"), NodesUnreadable, "",
         "/node2/cpulist: cannot be read: No such file or directory"},
        {"no online list", Without(twoNodes, "online"), NodesUnreadable, "",
         "/online: cannot be read: No such file or directory"},
        {"an empty online list", With(twoNodes, "online", "\n"), NodesUnreadable, "",
         "/online: the processor list is empty"},
    };
    for (const Case& c : cases) {
        const std::string root = MakeTree(c.tree);
        ASSERT_FALSE(root.empty()) << c.name;
        std::vector<SysfsNode> nodes = {SysfsNode{9, {}, false, 0, {}}};  // nothing of before may remain
        std::string problem;
        EXPECT_EQ(ReadNodesFrom(root, nodes, problem), c.reading) << c.name;
        EXPECT_EQ(DescribeNodes(nodes), c.nodes) << c.name;
        EXPECT_EQ(problem, c.problem.empty() ? "" : root + c.problem) << c.name;
        RemoveTree(root);
    }
    std::vector<SysfsNode> nodes;
    std::string problem;
    EXPECT_EQ(ReadNodesFrom("/nonexistent/node", nodes, problem), NodesAbsent) << "a kernel without NUMA";
}

static std::string DescribeCaches(const std::vector<CacheRecord>& caches)
{
    std::ostringstream text;
    for (const CacheRecord& cache : caches) {
        text << "L" << unsigned(cache.level) << " type " << int(cache.type) << " size " << cache.size << " ways "
             << unsigned(cache.ways) << " line " << cache.line << " cpus";
        for (const uint64_t word : cache.processors) text << " " << std::hex << word << std::dec;
        text << "; ";
    }
    return text.str();
}

// One cache index folder's files.
static Tree Index(const std::string& folder, const char* level, const char* type, const char* size, const char* ways,
                  const char* line, const char* shared)
{
    return {{folder + "/level", level},   {folder + "/type", type},
            {folder + "/size", size},     {folder + "/ways_of_associativity", ways},
            {folder + "/coherency_line_size", line}, {folder + "/shared_cpu_list", shared}};
}

static Tree Joined(std::vector<Tree> trees)
{
    Tree joined;
    for (const Tree& tree : trees) joined.insert(joined.end(), tree.begin(), tree.end());
    return joined;
}

TEST(PlatformLinux, TheCachesOfSysfsOrWhyTheyCannotBeRead)
{
    // Two processors, each with its L1d, sharing an L2; a third offline.
    const Tree twoProcessors = Joined({
        {{"online", "0-1\n"}},
        Index("cpu0/cache/index0", "1\n", "Data\n", "48K\n", "12\n", "64\n", "0\n"),
        Index("cpu0/cache/index1", "2\n", "Unified\n", "2048K\n", "16\n", "64\n", "0-1\n"),
        Index("cpu1/cache/index0", "1\n", "Data\n", "48K\n", "12\n", "64\n", "1\n"),
        Index("cpu1/cache/index1", "2\n", "Unified\n", "2048K\n", "16\n", "64\n", "0-1\n"),
        Index("cpu2/cache/index0", "1\n", "Instruction\n", "1M\n", "1\n", "1\n", "2\n"),
    });
    struct Case {
        const char* name;
        Tree tree;
        CachesReading reading;
        std::string caches;
        std::string problem;
    };
    const std::string both = "L1 type 2 size 49152 ways 12 line 64 cpus 1; L2 type 0 size 2097152 ways 16 line 64 cpus 3; "
                             "L1 type 2 size 49152 ways 12 line 64 cpus 2; ";
    const Case cases[] = {
        {"each instance once", twoProcessors, CachesRead, both, ""},
        {"no ways and no line: not known", Without(Without(twoProcessors, "cpu1/cache/index0/ways_of_associativity"),
                                                   "cpu1/cache/index0/coherency_line_size"),
         CachesRead,
         "L1 type 2 size 49152 ways 12 line 64 cpus 1; L2 type 0 size 2097152 ways 16 line 64 cpus 3; "
         "L1 type 2 size 49152 ways 0 line 0 cpus 2; ",
         ""},
        {"a size in megabytes, the same instance", With(twoProcessors, "cpu0/cache/index1/size", "2M\n"), CachesRead,
         both, ""},
        {"an unreadable shared list", With(twoProcessors, "cpu1/cache/index1/shared_cpu_list", "<folder>"),
         CachesUnreadable, "", "/cpu1/cache/index1/shared_cpu_list: cannot be read: Is a directory"},
        {"a broken shared list", With(twoProcessors, "cpu1/cache/index1/shared_cpu_list", "0-\n"), CachesUnreadable, "",
         "/cpu1/cache/index1/shared_cpu_list: a range in the processor list lacks its end at character 3"},
        {"an unknown type", With(twoProcessors, "cpu0/cache/index0/type", "Trace\n"), CachesUnreadable, "",
         "/cpu0/cache/index0/type: not Data, Instruction or Unified"},
        {"no level", Without(twoProcessors, "cpu0/cache/index0/level"), CachesUnreadable, "",
         "/cpu0/cache/index0/level: cannot be read: No such file or directory"},
        {"a size past 32 bits", With(twoProcessors, "cpu0/cache/index0/size", "4194304K\n"), CachesUnreadable, "",
         "/cpu0/cache/index0/size: not a size that fits 32 bits"},
        {"ways the record cannot hold", With(twoProcessors, "cpu0/cache/index0/ways_of_associativity", "255\n"),
         CachesUnreadable, "", "/cpu0/cache/index0/ways_of_associativity: not a number of ways up to 254"},
        {"no cache folders", {{"online", "0-1\n"}, {"cpu0/topology/core_id", "0\n"}}, CachesAbsent, "", ""},
    };
    for (const Case& c : cases) {
        const std::string root = MakeTree(c.tree);
        ASSERT_FALSE(root.empty()) << c.name;
        std::vector<CacheRecord> caches = {CacheRecord{9, 0, 0, 0, CacheTrace, {}}};
        std::string problem;
        EXPECT_EQ(ReadCachesFrom(root, caches, problem), c.reading) << c.name;
        EXPECT_EQ(DescribeCaches(caches), c.caches) << c.name;
        EXPECT_EQ(problem, c.problem.empty() ? "" : root + c.problem) << c.name;
        RemoveTree(root);
    }
}

// This machine's nodes and caches through the platform's calls: the records
// and the node calls agree with each other and with the kernel's files.
TEST(PlatformLinux, TheNodeAndCacheCallsAnswerFromThisMachinesKernel)
{
    std::vector<SysfsNode> kernel;
    std::string problem;
    const NodesReading reading = ReadNodesFrom("/sys/devices/system/node", kernel, problem);
    ASSERT_NE(reading, NodesUnreadable) << problem;

    ULONG highest = 0xFFFF;
    ASSERT_TRUE(GetNumaHighestNodeNumber(&highest)) << NodesAndCachesProblem();
    RelationshipRecords records;
    ASSERT_TRUE(QueryRelationshipRecords(RelationNumaNode, records));
    ASSERT_FALSE(records.nodes.empty());
    EXPECT_EQ(records.nodes.back().node, highest);
    if (reading == NodesRead) {
        ASSERT_EQ(records.nodes.size(), kernel.size());
    }
    std::vector<uint64_t> covered;
    for (size_t n = 0; n < records.nodes.size(); ++n) {
        const NodeRecord& node = records.nodes[n];
        if (reading == NodesRead) {
            EXPECT_EQ(node.node, kernel[n].node);
            EXPECT_EQ(node.processors, kernel[n].processors) << "node " << node.node;
        }
        GROUP_AFFINITY mask{};
        ASSERT_TRUE(GetNumaNodeProcessorMaskEx(USHORT(node.node), &mask));
        size_t lowest = 0;
        while (lowest < node.processors.size() && !node.processors[lowest]) ++lowest;
        if (lowest < node.processors.size()) {
            EXPECT_EQ(mask.Group, lowest) << "node " << node.node;
            EXPECT_EQ(uint64_t(mask.Mask), node.processors[lowest]) << "node " << node.node;
        }
        ULONGLONG memory = 0;
        if (reading == NodesRead && kernel[n].memoryKnown) {
            EXPECT_TRUE(GetNumaAvailableMemoryNodeEx(USHORT(node.node), &memory));
            EXPECT_EQ(memory, kernel[n].memory);
        }
        DWORD count = 0;
        EXPECT_FALSE(NumaNodeDistances(USHORT(node.node), nullptr, &count)) << "no buffer";
        if (count > 0) {
            std::vector<DWORD> distances(count);
            EXPECT_TRUE(NumaNodeDistances(USHORT(node.node), distances.data(), &count));
            if (reading == NodesRead) {
                EXPECT_EQ(distances, kernel[n].distances);
            }
        }
        for (size_t g = 0; g < node.processors.size(); ++g) {
            if (covered.size() <= g) covered.resize(g + 1);
            EXPECT_EQ(covered[g] & node.processors[g], 0u) << "a processor in two nodes";
            covered[g] |= node.processors[g];
        }
    }
    GROUP_AFFINITY mask{};
    EXPECT_FALSE(GetNumaNodeProcessorMaskEx(USHORT(highest + 1), &mask)) << "a node past the highest";

    // Every processor this process may run on is in a node, and has an L1
    // cache among the cache records, where the kernel describes caches.
    for (const unsigned processor : AllowedProcessors())
        EXPECT_TRUE(processor / 64 < covered.size() && (covered[processor / 64] >> (processor % 64) & 1))
            << "processor " << processor << " in no node";
    std::vector<CacheRecord> caches;
    if (ReadCachesFrom("/sys/devices/system/cpu", caches, problem) == CachesRead) {
        RelationshipRecords cacheRecords;
        ASSERT_TRUE(QueryRelationshipRecords(RelationCache, cacheRecords));
        ASSERT_EQ(DescribeCaches(cacheRecords.caches), DescribeCaches(caches));
        for (const unsigned processor : AllowedProcessors()) {
            bool hasL1 = false;
            for (const CacheRecord& cache : caches)
                hasL1 = hasL1 || (cache.level == 1 && processor / 64 < cache.processors.size() &&
                                  (cache.processors[processor / 64] >> (processor % 64) & 1));
            EXPECT_TRUE(hasL1) << "processor " << processor;
        }
    }
    EXPECT_EQ(NodesAndCachesProblem(), nullptr);
}
