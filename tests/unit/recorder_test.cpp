// coremap-dump's own code on simulated machines, in process: what it records
// of a processor that its thread could not reach, a thread that cannot
// start, a system that cannot tell where a thread runs, the cache leaf, and
// which leaves of the table it records where.
#include <sstream>

#include "sim_support.h"

// The recorder's entry routine, under another name in the test programs.
int RecordMachine(int argc, char** argv);

struct Recording {
    std::string out, err;
    int status;
    std::vector<SimEvent> events;
};

struct RecordConditions {
    std::vector<unsigned> failingStarts;
    bool processorNumberUnknown = false;
    unsigned moveFrom = 0, moveAfter = 0, moveTo = 0;  // moveAfter 0: no move
};

static Recording Record(const std::string& machine, const RecordConditions& conditions = {})
{
    LoadMachine(machine);
    SimFailThreadStarts(conditions.failingStarts);
    if (conditions.processorNumberUnknown) SimProcessorNumberUnknown();
    if (conditions.moveAfter > 0) SimMoveAfterCpuid(conditions.moveFrom, conditions.moveAfter, conditions.moveTo);
    char name[] = "coremap-dump";
    char* arguments[] = {name, nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = RecordMachine(1, arguments);
    std::fflush(stdout);
    Recording recording;
    recording.err = testing::internal::GetCapturedStderr();
    recording.out = testing::internal::GetCapturedStdout();
    recording.status = status;
    recording.events = SimEvents();
    return recording;
}

// A processor with every leaf the recorder reads: two caches in leaf 4.
static std::string Processor(unsigned index)
{
    return "cpu " + std::to_string(index) + "\n" + VendorLeaf("GenuineIntel", 4) +
           Leaf(1, 0, 0x000306a9, uint32_t(index) << 24 | 0x00040800, 0, HttFlag | 0x078bfbff) +
           Leaf(4, 0, 0x04000121, 0x01c0003f, 0x3f, 0) + Leaf(4, 1, 0x04000143, 0x03c0003f, 0xfff, 0) +
           Leaf(0x80000000, 0, 0x80000008, 0, 0, 0) + Leaf(0x80000001, 0, 0, 0, 1, 0x28100800) +
           Leaf(0x80000008, 0, 0x3030, 0, 0, 0);
}

static std::string FourProcessors(const std::string& afterProcessor1 = "")
{
    return "system processors=4 mask=0xf\n" + Processor(0) + Processor(1) + afterProcessor1 + Processor(2) +
           Processor(3);
}

// The recording with the section of processor 1 as given.
static std::string WithSection1(const std::string& recording, const std::string& section)
{
    const size_t from = recording.find("cpu 1\n"), to = recording.find("cpu 2\n");
    return recording.substr(0, from) + section + recording.substr(to);
}

TEST(Recorder, AProcessorNotReachedIsRecordedAsUnreachableWithItsReason)
{
    const Recording clean = Record(FourProcessors());
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(clean.err, "");
    const std::string expected = WithSection1(clean.out, "cpu 1\nunreachable\n");
    const char refused[] = "the system did not let a thread run on it";
    const char moved[] = "its worker thread ran on another processor";

    struct Case {
        std::string name, machine;
        RecordConditions conditions;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"the pin refused", FourProcessors("unreachable\n"), {}, refused},
        {"moved at the pin", FourProcessors("moved-to 0\n"), {}, moved},
    };
    // Moved after each of its thread's CPUID executions, the last included;
    // its thread is the second one started.
    unsigned executions = 0;
    for (const SimEvent& event : clean.events) executions += event.kind == SimCpuidExecuted && event.thread == 2;
    ASSERT_GE(executions, 8u);
    for (unsigned after = 1; after <= executions; ++after) {
        RecordConditions conditions;
        conditions.moveFrom = 1, conditions.moveAfter = after, conditions.moveTo = 3;
        cases.push_back({"moved after execution " + std::to_string(after), FourProcessors(), conditions, moved});
    }
    for (const Case& c : cases) {
        const Recording recording = Record(c.machine, c.conditions);
        EXPECT_EQ(recording.status, 0) << c.name;
        // Only processor 1 is unreachable: those after it are recorded whole.
        EXPECT_EQ(recording.out, expected) << c.name;
        EXPECT_EQ(recording.err, std::string("coremap-dump: processor 1 recorded as unreachable: ") + c.reason + "\n")
            << c.name;
    }
}

TEST(Recorder, WhereTheSystemCannotTellTheProcessorEveryProcessorIsRecorded)
{
    const Recording clean = Record(FourProcessors());
    RecordConditions unknown;
    unknown.processorNumberUnknown = true;
    const Recording recording = Record(FourProcessors(), unknown);
    EXPECT_EQ(recording.status, 0);
    EXPECT_EQ(recording.out, clean.out);
    EXPECT_EQ(recording.err, "");
}

TEST(Recorder, AThreadThatCannotStartEndsTheRecordingNamed)
{
    RecordConditions failing;
    failing.failingStarts = {1};
    const Recording recording = Record(FourProcessors(), failing);
    EXPECT_EQ(recording.status, 1);
    EXPECT_EQ(recording.out, "") << "no recording without its processors";
    EXPECT_EQ(recording.err, "coremap-dump: cannot run a thread on processor 1\n");
}

TEST(Recorder, CacheSubleavesUpToTheFirstWithoutACacheWhereLeaf4IsThere)
{
    // Leaf 4's subleaves answer cache types as given (0 ends the list), on
    // a processor whose leaf 0 reports maxLeaf.
    struct Case {
        const char* name;
        uint32_t maxLeaf;
        std::vector<uint32_t> types;
        unsigned recorded;  // subleaves of leaf 4 in the recording
    };
    const Case cases[] = {
        {"no leaf 4: none of it, whatever it answers", 2, {1, 2, 3, 1}, 0},
        {"maximum leaf 3", 3, {1, 1, 1, 1}, 0},
        {"two caches and the end", 4, {1, 2, 0, 1}, 3},
        {"no cache", 4, {0, 1}, 1},
        {"four caches, then a subleaf the machine answers with zeros", 0xd, {1, 2, 3, 3}, 5},
    };
    for (const Case& c : cases) {
        std::string machine = "system processors=1 mask=0x1\ncpu 0\n" + VendorLeaf("GenuineIntel", c.maxLeaf) +
                              Leaf(1, 0, 0x000306a9, 0x00010800, 0, 0x078bfbff);
        for (uint32_t subleaf = 0; subleaf < c.types.size(); ++subleaf)
            machine += Leaf(4, subleaf, c.types[subleaf] | 0x100, 0x01c0003f, 0x3f, 0);
        const Recording recording = Record(machine);
        ASSERT_EQ(recording.status, 0) << c.name << ": " << recording.err;
        std::istringstream lines(recording.out);
        std::string line, subleaves;
        while (std::getline(lines, line))
            if (line.rfind("4 ", 0) == 0) subleaves += line.substr(2, line.find(' ', 2) - 2) + " ";
        std::string expected;
        for (unsigned s = 0; s < c.recorded; ++s) expected += std::to_string(s) + " ";
        EXPECT_EQ(subleaves, expected) << c.name;
    }
}

// The leaf and subleaf of every register line of a recording, "leaf:subleaf"
// separated by blanks.
static std::string RecordedLeaves(const std::string& recording)
{
    std::istringstream lines(recording);
    std::string line, leaves;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string leaf, subleaf, arrow;
        if (words >> leaf >> subleaf >> arrow && arrow == "=>") leaves += (leaves.empty() ? "" : " ") + leaf + ":" + subleaf;
    }
    return leaves;
}

TEST(Recorder, EachLeafOfTheTableWhereTheProcessorReachesItAndEveryTopologyLevelToTheFirstThatIsNone)
{
    // A processor that answers every leaf, each topology leaf with more
    // subleaves than its levels: 0xB two levels, then one with no processors
    // and no type; 0x1F four, then one with processors but no type;
    // Fn8000_0026 two, then one of a type but no processors.
    struct Case {
        const char* name;
        uint32_t maxBasic, maxExtended;
        bool hypervisor;
        const char* leaves;
    };
    const Case cases[] = {
        {"the highest basic leaf 6", 6, 0x80000008, false,
         "0:0 1:0 2:0 4:0 4:1 80000000:0 80000001:0 80000005:0 80000006:0 80000008:0"},
        {"the highest basic leaf exactly 7", 7, 0x80000008, false,
         "0:0 1:0 2:0 4:0 4:1 7:0 80000000:0 80000001:0 80000005:0 80000006:0 80000008:0"},
        {"the highest basic leaf 0x1e: no 0x1f", 0x1e, 0x80000008, false,
         "0:0 1:0 2:0 4:0 4:1 7:0 b:0 b:1 b:2 1a:0 80000000:0 80000001:0 80000005:0 80000006:0 80000008:0"},
        {"the highest basic leaf exactly 0x1f", 0x1f, 0x80000008, false,
         "0:0 1:0 2:0 4:0 4:1 7:0 b:0 b:1 b:2 1a:0 1f:0 1f:1 1f:2 1f:3 1f:4 80000000:0 80000001:0 80000005:0 "
         "80000006:0 80000008:0"},
        {"under a hypervisor", 7, 0x80000008, true,
         "0:0 1:0 2:0 4:0 4:1 7:0 40000000:0 80000000:0 80000001:0 80000005:0 80000006:0 80000008:0"},
        {"the highest extended leaf 0x80000007", 7, 0x80000007, false,
         "0:0 1:0 2:0 4:0 4:1 7:0 80000000:0 80000001:0 80000005:0 80000006:0"},
        {"the highest extended leaf exactly 0x8000001e", 7, 0x8000001e, false,
         "0:0 1:0 2:0 4:0 4:1 7:0 80000000:0 80000001:0 80000005:0 80000006:0 80000008:0 8000001d:0 8000001d:1 "
         "8000001d:2 8000001e:0"},
        {"the highest extended leaf exactly 0x80000026", 7, 0x80000026, false,
         "0:0 1:0 2:0 4:0 4:1 7:0 80000000:0 80000001:0 80000005:0 80000006:0 80000008:0 8000001d:0 8000001d:1 "
         "8000001d:2 8000001e:0 80000026:0 80000026:1 80000026:2"},
        {"no extended leaves", 0xd, 0x00000002, false, "0:0 1:0 2:0 4:0 4:1 7:0 b:0 b:1 b:2 80000000:0"},
    };
    for (const Case& c : cases) {
        std::string machine = "system processors=1 mask=0x1\ncpu 0\n" + VendorLeaf("GenuineIntel", c.maxBasic) +
                              Leaf(1, 0, 0x000906a3, 0x00010800, c.hypervisor ? 0x80000000 : 0, HttFlag) +
                              Leaf(4, 0, 0x121, 0x01c0003f, 0x3f, 0) + Leaf(4, 1, 0, 0, 0, 0) +
                              Leaf(4, 2, 0x143, 0x03c0003f, 0xfff, 0) + Leaf(7, 0, 0, 0, 0, HybridFlag) +
                              Leaf(0x1a, 0, 0x40000001, 0, 0, 0) + Leaf(0x40000000, 0, 0x40000001, 1, 2, 3) +
                              Leaf(0x80000000, 0, c.maxExtended, 0, 0, 0) + Leaf(0x80000001, 0, 0, 0, 0, 0) +
                              Leaf(0x80000008, 0, 0x3030, 0, 0, 0) + Leaf(0x8000001d, 0, 0x121, 0x01c0003f, 0x3f, 0) +
                              Leaf(0x8000001d, 1, 0x143, 0x03c0003f, 0xfff, 0) + Leaf(0x8000001e, 0, 0, 0x100, 0, 0);
        for (uint32_t s = 0; s < 6; ++s) {
            machine += Leaf(0xb, s, 1, s < 2 ? 2 : 0, s < 2 ? (s + 1) << 8 | s : s, 0);
            machine += Leaf(0x1f, s, 1, 2, s < 4 ? (s + 1) << 8 | s : s, 0);
            machine += Leaf(0x80000026, s, 1, s < 2 ? 2 : 0, (s + 1) << 8 | s, 0);
        }
        const Recording recording = Record(machine);
        ASSERT_EQ(recording.status, 0) << c.name << ": " << recording.err;
        EXPECT_EQ(RecordedLeaves(recording.out), c.leaves) << c.name;
    }
}

TEST(Recorder, TheHypervisorLeafOnlyOnTheProcessorsWhoseLeaf1SetsTheFlag)
{
    // Processors 0 and 2 set every bit of leaf 1's ECX and EDX but the
    // hypervisor flag (ECX bit 31), processor 1 sets the flag alone; each
    // answers leaf 0x40000000.
    std::string machine = "system processors=3 mask=0x7\n";
    for (uint32_t cpu = 0; cpu < 3; ++cpu)
        machine += "cpu " + std::to_string(cpu) + "\n" + VendorLeaf("GenuineIntel", 1) +
                   Leaf(1, 0, 0x000906a3, cpu << 24, cpu == 1 ? 0x80000000 : 0x7fffffff, cpu == 1 ? 0 : 0xffffffff) +
                   Leaf(0x40000000, 0, 0x40000001, 1, 2, 3);
    const Recording recording = Record(machine);
    ASSERT_EQ(recording.status, 0) << recording.err;
    std::vector<std::string> sections;
    std::istringstream lines(recording.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("cpu ", 0) == 0) sections.emplace_back();
        else if (!sections.empty()) sections.back() += line + "\n";
    }
    ASSERT_EQ(sections.size(), 3u) << recording.out;
    const char* expected[] = {"0:0 1:0 80000000:0", "0:0 1:0 40000000:0 80000000:0", "0:0 1:0 80000000:0"};
    for (uint32_t cpu = 0; cpu < 3; ++cpu) EXPECT_EQ(RecordedLeaves(sections[cpu]), expected[cpu]) << "cpu " << cpu;
}
