// The topology counts on tables of register values, with the CPUID
// executions each query makes.
#include "cpuid/cpuid.h"
#include "sim_support.h"

// Loads a one-processor table of register values into the simulator, then runs the topology
// queries on it. The table test checks both the count a query returns and the CPUID executions it
// needed, which Measure gets from the growth of the event log around the call. The other tests
// look at the global register block, which holds the last leaf read, and at a processor whose
// CPUID faults. A machine has to be loaded before a query runs.
struct CountsMachine {
    uint32_t maxBasicLeaf;
    uint32_t leaf1Ebx;
    uint32_t leaf1Edx;
    uint32_t leaf4Eax;
    uint32_t maxExtendedLeaf;
    uint32_t leaf80000008Ecx;
};

static void LoadCountsMachine(const CountsMachine& m)
{
    // Leaf 0 gives the highest basic leaf in eax and spells GenuineIntel in ebx, edx and ecx; the
    // AMD query is run on the same table.
    LoadMachine("cpu 0\n" + Leaf(0, 0, m.maxBasicLeaf, 0x756e6547, 0x6c65746e, 0x49656e69) +
                Leaf(1, 0, 0x000306a9, m.leaf1Ebx, 0, m.leaf1Edx) + Leaf(4, 0, m.leaf4Eax, 0, 0, 0) +
                Leaf(0x80000000, 0, m.maxExtendedLeaf, 0, 0, 0) + Leaf(0x80000008, 0, 0x3030, 0, m.leaf80000008Ecx, 0));
}

static unsigned CpuidCount() { return CountEvents(SimEvents(), SimCpuidExecuted); }

// Runs one query and returns its result with the CPUID executions it made.
template <typename Query>
static unsigned Measure(Query query, unsigned& executions)
{
    const unsigned before = CpuidCount();
    const unsigned result = unsigned(query());
    executions = CpuidCount() - before;
    return result;
}

TEST(TopologyCounts, TableOfRegisterValues)
{
    struct Case {
        const char* name;
        CountsMachine machine;
        unsigned ht, logical, intelCores, amdCores;
        unsigned logicalExecutions, intelExecutions, amdExecutions;
    };
    // The Intel count is bits 26 to 31 of leaf 4 eax plus one: 0x04000121 holds 1 and gives 2,
    // 0xfc000000 holds 63 and gives 64. The logical count is bits 16 to 23 of leaf 1 ebx, so
    // 0x00ff0000 gives 255. The AMD count is 2 for the nonzero ecx values here, and 1 for zero or
    // when the highest extended leaf is 0x80000007.
    const Case cases[] = {
        {"HTT clear: leaves 1 and 4 play no part", {0xb, 0x00100800, 0, 0xfc000000, 0x80000008, 7}, 0, 1, 1, 2, 1, 1, 2},
        {"HTT set, two logical", {0xb, 0x00020000, HttFlag, 0, 0x80000008, 0}, HttFlag, 2, 1, 1, 2, 3, 2},
        {"HTT set, logical count 0", {0xb, 0x00000000, HttFlag, 0, 0x80000008, 1}, HttFlag, 0, 1, 2, 2, 3, 2},
        {"max basic leaf 3", {3, 0x00080000, HttFlag, 0xfc000000, 0x80000007, 1}, HttFlag, 8, 1, 1, 2, 2, 1},
        {"leaf 4 cores field 1", {4, 0x00100000, HttFlag, 0x04000121, 0x80000008, 3}, HttFlag, 16, 2, 2, 2, 3, 2},
        {"leaf 4 cores field 63", {0xd, 0x00ff0000, HttFlag, 0xfc000000, 0x80000008, 0x1000}, HttFlag, 255, 64, 2, 2, 3, 2},
        {"other edx bits are not the flag", {0xd, 0x00040000, ~HttFlag, 0xfc000000, 0x80000008, 0}, 0, 1, 1, 1, 1, 1, 2},
    };
    for (const Case& c : cases) {
        LoadCountsMachine(c.machine);
        unsigned executions;
        EXPECT_EQ(Measure(HtSupported, executions), c.ht) << c.name;
        EXPECT_EQ(executions, 1u) << c.name;
        EXPECT_EQ(Measure(LogicalPerPackage, executions), c.logical) << c.name;
        EXPECT_EQ(executions, c.logicalExecutions) << c.name;
        EXPECT_EQ(Measure(IntelCoresPerPackage, executions), c.intelCores) << c.name;
        EXPECT_EQ(executions, c.intelExecutions) << c.name;
        EXPECT_EQ(Measure(AmdCoresPerPackage, executions), c.amdCores) << c.name;
        EXPECT_EQ(executions, c.amdExecutions) << c.name;
    }
}

TEST(TopologyCounts, BlockAfterEachQuery)
{
    LoadCountsMachine({0xb, 0x01100800, HttFlag, 0x1c004121, 0x80000008, 0x3007});
    IntelCoresPerPackage();
    EXPECT_EQ(CpuidRegisters.eax, 0x1c004121u);  // leaf 4, subleaf 0
    AmdCoresPerPackage();
    EXPECT_EQ(CpuidRegisters.ecx, 0x3007u);  // leaf 0x80000008
    LogicalPerPackage();
    EXPECT_EQ(CpuidRegisters.ebx, 0x01100800u);  // leaf 1
    const std::vector<SimEvent> events = SimEvents();
    // The event value packs the leaf in its high half and the subleaf in its low half.
    for (const SimEvent& event : events)
        if (event.kind == SimCpuidExecuted && event.value >> 32 == 4) {
            EXPECT_EQ(uint32_t(event.value), 0u);
        }
}

TEST(TopologyCounts, FaultInHtSupportedFallsBackToOne)
{
    LoadMachine("cpu 0\nfault\n");
    // Marker values show that a faulting CPUID leaves the block alone: eax is still 9 and edx
    // still 6 after three queries.
    CpuidRegisters = CpuidRegistersBlock{9, 8, 7, 6};
    unsigned executions;
    EXPECT_EQ(Measure(HtSupported, executions), 0u);
    EXPECT_EQ(Measure(LogicalPerPackage, executions), 1u);
    EXPECT_EQ(executions, 1u);  // the faulting attempt only
    EXPECT_EQ(Measure(IntelCoresPerPackage, executions), 1u);
    EXPECT_EQ(executions, 1u);
    EXPECT_EQ(CpuidRegisters.eax, 9u);
    EXPECT_EQ(CpuidRegisters.edx, 6u);
}
