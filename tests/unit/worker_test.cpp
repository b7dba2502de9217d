// The topology workers on tables of register values: each runs on a real
// thread, started suspended, pinned to its simulated processor and awaited.
#include <cstring>

#include "cpuid/cpuid.h"
#include "sim_support.h"
#include "topology/topology.h"
#include "driver/driver.h"

TEST(MaskWidth, SixteenBitScan)
{
    struct Case {
        uint32_t n;
        unsigned width;
    };
    const Case cases[] = {{0, 16},  {1, 0},   {2, 1},   {3, 2},   {4, 2},   {5, 3},   {8, 3},   {9, 4},
                          {16, 4},  {17, 5},  {32, 5},  {33, 6},  {64, 6},  {65, 7},  {128, 7}, {129, 8},
                          {255, 8}, {256, 8}, {257, 9}, {0x10000, 16}, {0x10001, 0}};
    for (const Case& c : cases) EXPECT_EQ(MaskWidth(c.n), c.width) << "n = " << c.n;
}

struct WorkerInput {
    uint8_t apicId;
    uint8_t logicalField;  // CPUID.1:EBX[23:16]
    bool htt;
    uint8_t cores;  // what the cores query answers
};

// A processor at index answering the given values to both cores queries
// where it can: the AMD query only knows 1 and 2.
static std::string WorkerMachine(unsigned index, const WorkerInput& in)
{
    return "cpu " + std::to_string(index) + "\n" + Leaf(0, 0, 0xb, 0x756e6547, 0x6c65746e, 0x49656e69) +
           Leaf(1, 0, 0x000306a9, uint32_t(in.apicId) << 24 | uint32_t(in.logicalField) << 16 | 0x0800, 0,
                in.htt ? HttFlag | 0x178bfbff : 0x078bfbff) +
           Leaf(4, 0, uint32_t(in.cores - 1) << 26 | 0x121, 0x01c0003f, 0x3f, 0) +
           Leaf(0x80000000, 0, 0x80000008, 0, 0, 0) + Leaf(0x80000008, 0, 0x3030, 0, in.cores >= 2 ? 1u : 0u, 0);
}

// Runs one worker for the processor at index, as the walk would.
static ProcessorRecord RunWorker(ThreadStartRoutine worker, unsigned index, const WorkerInput& in)
{
    LoadMachine(WorkerMachine(index, in));
    ProcessorTable = new ProcessorRecord[index + 1]();
    processorIndex = uint8_t(index);
    unsigned threadId;
    const HANDLE thread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, worker, &processorIndex, CREATE_SUSPENDED, &threadId));
    SetThreadAffinityMask(thread, DWORD_PTR(1) << index);
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    return ProcessorTable[index];
}

TEST(TopologyWorker, RecordsForRegisterValues)
{
    struct Case {
        const char* name;
        WorkerInput in;
        uint8_t logicalPerCore, smtId, coreId, packageMask, packageId;
    };
    const Case cases[] = {
        {"one core, no SMT", {0, 1, false, 1}, 1, 0, 0, 0xFF, 0},
        {"HTT clear: logical field plays no part", {0, 2, false, 1}, 1, 0, 0, 0xFF, 0},
        {"one core, two threads, second thread", {1, 2, true, 1}, 2, 1, 0, 0xFE, 0},
        {"two cores, no SMT, second core", {1, 2, true, 2}, 1, 0, 1, 0xFE, 0},
        {"two cores of two threads", {3, 4, true, 2}, 2, 1, 1, 0xFC, 0},
        {"four cores, third core", {2, 4, true, 4}, 1, 0, 2, 0xFC, 0},
        {"four cores, second package", {6, 4, true, 4}, 1, 0, 2, 0xFC, 1},
        {"more cores than logical: quotient 0", {1, 1, true, 2}, 0, 1, 0, 0xFF, 1},
        {"two logical, four cores", {5, 2, true, 4}, 0, 5, 0, 0xFE, 2},
        {"APIC ID 23", {23, 8, true, 4}, 2, 1, 3, 0xF8, 2},
        {"APIC ID 23, wider fields", {23, 16, true, 8}, 2, 1, 3, 0xF0, 1},
        {"HTT set, logical field 0: width 16", {23, 0, true, 1}, 0, 23, 0, 0x00, 0},
        {"200 logical, one core: shifts of 8", {151, 200, true, 1}, 200, 151, 0, 0x00, 0},
        {"255 logical, 64 cores: core mask to bit 7", {197, 255, true, 64}, 3, 1, 49, 0x00, 0},
        {"three logical, one core", {6, 3, true, 1}, 3, 2, 0, 0xFC, 1},
        {"six logical, three cores", {13, 6, true, 3}, 2, 1, 2, 0xF8, 1},
    };
    const unsigned index = 5;
    for (const Case& c : cases) {
        const ProcessorRecord record = RunWorker(IntelTopologyWorker, index, c.in);
        EXPECT_EQ(record.cpuNumber, index) << c.name;
        EXPECT_EQ(record.apicId, c.in.apicId) << c.name;
        EXPECT_EQ(record.logicalPerCore, c.logicalPerCore) << c.name;
        EXPECT_EQ(record.smtId, c.smtId) << c.name;
        EXPECT_EQ(record.coreId, c.coreId) << c.name;
        EXPECT_EQ(record.packageMask, c.packageMask) << c.name;
        EXPECT_EQ(record.packageId, c.packageId) << c.name;
        EXPECT_EQ(record.affinityMask, 0u) << "the worker leaves affinityMask alone: " << c.name;

        // The AMD worker differs only in its cores query, which answers 1 or 2.
        if (c.in.cores <= 2 && (c.in.htt || c.in.cores == 1)) {
            const ProcessorRecord amd = RunWorker(AmdTopologyWorker, index, c.in);
            EXPECT_EQ(0, std::memcmp(&amd, &record, sizeof record)) << "AMD: " << c.name;
        }
    }
}

TEST(TopologyWorker, AmdCoresIgnoreTheHttFlag)
{
    // HTT clear, two cores by leaf 0x80000008: logical 1 / cores 2 gives 0.
    const ProcessorRecord record = RunWorker(AmdTopologyWorker, 1, {1, 0, false, 2});
    EXPECT_EQ(record.logicalPerCore, 0);
    EXPECT_EQ(record.smtId, 1);
    EXPECT_EQ(record.coreId, 0);
    EXPECT_EQ(record.packageMask, 0xFF);
    EXPECT_EQ(record.packageId, 1);
}

TEST(TopologyWorker, FreshQueriesOnItsOwnProcessor)
{
    struct Case {
        ThreadStartRoutine worker;
        bool htt;
        unsigned leaf1, leaf4, leaf80000000;
    };
    // Leaf 1: once for the APIC ID and twice for each of three logical
    // counts (once when HTT is clear); the Intel cores query adds its own
    // HTT check each of its two times.
    const Case cases[] = {
        {AmdTopologyWorker, true, 7, 0, 2},
        {AmdTopologyWorker, false, 4, 0, 2},
        {IntelTopologyWorker, true, 9, 2, 0},
        {IntelTopologyWorker, false, 6, 0, 0},
    };
    for (const Case& c : cases) {
        RunWorker(c.worker, 3, {3, 4, c.htt, 2});
        const std::vector<SimEvent> events = SimEvents();
        EXPECT_EQ(CountLeaf(events, 1), c.leaf1);
        EXPECT_EQ(CountLeaf(events, 4), c.leaf4);
        EXPECT_EQ(CountLeaf(events, 0x80000000), c.leaf80000000);
        for (const SimEvent& event : events)
            if (event.kind == SimCpuidExecuted) {
                EXPECT_EQ(event.processor, 3u) << "every execution on its processor";
            }
    }
}
