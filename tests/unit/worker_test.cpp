// The topology workers on tables of register values: each runs on a real
// thread, started suspended, pinned to its simulated processor and awaited.
#include <cstring>

#include "cpuid/cpuid.h"
#include "sim_support.h"
#include "topology/topology.h"
#include "driver/report.h"
#include "driver/walk.h"

TEST(MaskWidth, SixteenBitScan)
{
    // For 1 to 0x10000 the width is the smallest w with 2^w >= n: 5 needs 3 bits, 8 still 3, 9
    // needs 4. The ends follow from looking at the low 16 bits of n - 1: 0 wraps to all ones and
    // gives 16, while 0x10001 leaves 0x10000, whose low 16 bits are clear, and gives 0. The worker
    // cases with a quotient of 0 rest on that 16.
    struct Case {
        uint32_t n;
        unsigned width;
    };
    const Case cases[] = {{0, 16},  {1, 0},   {2, 1},   {3, 2},   {4, 2},   {5, 3},   {8, 3},   {9, 4},
                          {16, 4},  {17, 5},  {32, 5},  {33, 6},  {64, 6},  {65, 7},  {128, 7}, {129, 8},
                          {255, 8}, {256, 8}, {257, 9}, {0x10000, 16}, {0x10001, 0}};
    for (const Case& c : cases) EXPECT_EQ(MaskWidth(c.n), c.width) << "n = " << c.n;
}

// The cores value must lie in 1 to 64, because leaf 4 carries it less one in the six bits
// EAX[31:26].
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
    // Both workers run on this same text, whatever the vendor in leaf 0, since the test picks the
    // worker itself. Leaf 0x80000008 holds the core count less one, so any cores value of 2 or
    // more reads as 2 there. HTT changes just one bit of leaf 1's EDX.
    return "cpu " + std::to_string(index) + "\n" + Leaf(0, 0, 0xb, 0x756e6547, 0x6c65746e, 0x49656e69) +
           Leaf(1, 0, 0x000306a9, uint32_t(in.apicId) << 24 | uint32_t(in.logicalField) << 16 | 0x0800, 0,
                in.htt ? HttFlag | 0x178bfbff : 0x078bfbff) +
           Leaf(4, 0, uint32_t(in.cores - 1) << 26 | 0x121, 0x01c0003f, 0x3f, 0) +
           Leaf(0x80000000, 0, 0x80000008, 0, 0, 0) + Leaf(0x80000008, 0, 0x3030, 0, in.cores >= 2 ? 1u : 0u, 0);
}

// Starts a worker for the processor at index as the walk does (suspended,
// pinned, resumed) and waits for its end.
static void RunPinned(PinnedWork worker, unsigned index)
{
    // One group whose mask has only this processor's bit, so the index must be below the width of
    // KAFFINITY. The three-argument call is the driver's own routine, and its null result means
    // that the worker started and ended without a failure.
    const ProcessorGroups one{false, 0, {KAFFINITY(1) << index}};
    EXPECT_EQ(RunPinned(one, index, worker), nullptr);
}

// Runs one worker for the processor at index, as the walk would.
static ProcessorRecord RunWorker(PinnedWork worker, unsigned index, const WorkerInput& in)
{
    // The machine must be loaded before the table is made, because loading deletes the previous
    // table and clears the pointer. The worker writes at its processor's index, hence index + 1
    // records, zeroed so that fields it leaves alone are equal between runs. The record goes back
    // as a copy, since the next load frees the table.
    LoadMachine(WorkerMachine(index, in));
    ProcessorTable = new ProcessorRecord[index + 1]();
    RunPinned(worker, index);
    return ProcessorTable[index];
}

TEST(TopologyWorker, RecordsForRegisterValues)
{
    struct Case {
        const char* name;
        WorkerInput in;
        uint8_t logicalPerCore, smtId, coreId, packageMask, packageId;
    };
    // With L logical processors and C cores, the SMT width is that of L / C and the package width
    // that of L. APIC ID 23 with 8 and 4: the quotient 2 gives width 1, so the SMT ID is 23 & 1 =
    // 1. The package width 3 gives mask 0xF8, package 23 >> 3 = 2 and core (23 & 7) >> 1 = 3. A
    // quotient of 0 has width 16, so the whole APIC ID becomes the SMT ID and the core ID is 0. At
    // width 8 the mask is shifted out of its byte and the package ID is 0.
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
    // Above 0, so that the worker must write at its own index and not at the start of the table.
    const unsigned index = 5;
    for (const Case& c : cases) {
        const ProcessorRecord record = RunWorker(IntelTopologyWorker, index, c.in);
        EXPECT_EQ(record.cpuNumber, index) << c.name;
        EXPECT_EQ(record.legacy.apicId, c.in.apicId) << c.name;
        EXPECT_EQ(record.legacy.logicalPerCore, c.logicalPerCore) << c.name;
        EXPECT_EQ(record.legacy.smtId, c.smtId) << c.name;
        EXPECT_EQ(record.legacy.coreId, c.coreId) << c.name;
        EXPECT_EQ(record.legacy.packageMask, c.packageMask) << c.name;
        EXPECT_EQ(record.legacy.packageId, c.packageId) << c.name;

        // The AMD worker differs only in its cores query, which answers 1 or 2.
        if (c.in.cores <= 2 && (c.in.htt || c.in.cores == 1)) {
            // The two agree only where both core queries give the same count. With HTT clear
            // Intel's gives 1 without reading leaf 4, while AMD's would still report 2, so that
            // combination is left out here and has its own test below.
            const ProcessorRecord amd = RunWorker(AmdTopologyWorker, index, c.in);
            EXPECT_EQ(0, std::memcmp(&amd, &record, sizeof record)) << "AMD: " << c.name;
        }
    }
}

TEST(TopologyWorker, AmdCoresIgnoreTheHttFlag)
{
    // HTT clear, two cores by leaf 0x80000008: logical 1 / cores 2 gives 0.
    const LegacyPart record = RunWorker(AmdTopologyWorker, 1, {1, 0, false, 2}).legacy;
    // The quotient 1 / 2 is 0, whose width 16 makes the whole APIC ID 1 the SMT ID and leaves
    // nothing for the core. One logical processor has package width 0, hence the full mask 0xFF
    // and package 1 >> 0 = 1.
    EXPECT_EQ(record.logicalPerCore, 0);
    EXPECT_EQ(record.smtId, 1);
    EXPECT_EQ(record.coreId, 0);
    EXPECT_EQ(record.packageMask, 0xFF);
    EXPECT_EQ(record.packageId, 1);
}

TEST(TopologyWorker, FreshQueriesOnItsOwnProcessor)
{
    struct Case {
        PinnedWork worker;
        bool htt;
        unsigned leaf1, leaf4, leaf80000000;
    };
    // Leaf 1: once for the APIC ID and twice for each of three logical
    // counts (once when HTT is clear); the Intel cores query adds its own
    // HTT check each of its two times. Leaf 0x80000000: the AMD cores query
    // twice, and the whole APIC ID's look for leaf 0x8000001E once.
    const Case cases[] = {
        {AmdTopologyWorker, true, 7, 0, 3},
        {AmdTopologyWorker, false, 4, 0, 3},
        {IntelTopologyWorker, true, 9, 2, 0},
        {IntelTopologyWorker, false, 6, 0, 0},
    };
    // With HTT set, the AMD worker reads leaf 1 1 + 3 * 2 = 7 times and the Intel worker two more,
    // 9. With HTT clear these are 1 + 3 = 4 and 6, and leaf 4 is not reached, as the HTT check
    // comes first. The exact counts would show a worker that kept an answer instead of asking
    // again.
    for (const Case& c : cases) {
        RunWorker(c.worker, 3, {3, 4, c.htt, 2});
        const std::vector<SimEvent> events = SimEvents();
        EXPECT_EQ(CountLeaf(events, 1), c.leaf1);
        EXPECT_EQ(CountLeaf(events, 4), c.leaf4);
        EXPECT_EQ(CountLeaf(events, 0x80000000), c.leaf80000000);
        for (const SimEvent& event : events)
            if (event.kind == SimCpuidExecuted) {
                // CPUID answers for the processor it runs on, so an execution elsewhere would put
                // another processor's APIC ID in this record.
                EXPECT_EQ(event.processor, 3u) << "every execution on its processor";
            }
    }
}

// The whole APIC ID on a processor of 32 logical processors per package
// (package width 5), in 16 cores by Intel's query (SMT width 1, core width
// 4) and 2 by AMD's (SMT width 4, core width 1).
struct WholeIdInput {
    // Decides whether leaves 0xB and 0x1F may be used: both are written to every machine, even
    // when they lie above this maximum.
    uint32_t maxBasic;
    uint8_t initialApicId;  // CPUID.1:EBX[31:24]
    // An EBX of 0 marks the leaf as describing nothing, and its EDX must then be ignored.
    uint32_t leaf1FEbx, leaf1FEdx, leafBEbx, leafBEdx;
    bool topologyExtensions;  // CPUID.80000001:ECX[22]
    uint32_t extendedApicId;  // CPUID.8000001E:EAX
};

static std::string WholeIdMachine(unsigned index, const WholeIdInput& in, bool amd)
{
    // The counts stay fixed while the sources of the APIC ID vary, so a case's package ID is the
    // chosen ID shifted right by 5. The highest extended leaf is 0x8000001E for both vendors,
    // which lets a case show that Intel passes over it.
    return "cpu " + std::to_string(index) + "\n" + VendorLeaf(amd ? "AuthenticAMD" : "GenuineIntel", in.maxBasic) +
           Leaf(1, 0, 0x000306e4, uint32_t(in.initialApicId) << 24 | 32u << 16 | 0x0800, 0, HttFlag | 0x078bfbff) +
           Leaf(4, 0, 15u << 26 | 0x121, 0x01c0003f, 0x3f, 0) + Leaf(0xb, 0, 1, in.leafBEbx, 0x100, in.leafBEdx) +
           Leaf(0x1f, 0, 1, in.leaf1FEbx, 0x100, in.leaf1FEdx) + Leaf(0x80000000, 0, 0x8000001e, 0, 0, 0) +
           Leaf(0x80000001, 0, 0, 0, in.topologyExtensions ? TopologyExtensionsFlag : 0, 0) +
           Leaf(0x80000008, 0, 0x3030, 0, 0x1f, 0) + Leaf(0x8000001e, 0, in.extendedApicId, 0x100, 0, 0);
}

TEST(TopologyWorker, WholeApicIdWhereItExtendsTheInitialOne)
{
    struct Case {
        const char* name;
        bool amd;
        WholeIdInput in;
        uint32_t apicId, packageId;
        uint8_t smtId, coreId;  // from the initial APIC ID's 8 bits
    };
    // A longer ID counts only if its low 8 bits equal the initial one: 0x16f goes with 0x6f and
    // gives package 0x16f >> 5 = 11, whereas 0x1a0 against 0x21 is refused and the initial ID
    // stays. The same rule refuses AMD's 0x25 against 0x05. Leaf 0x1F goes before leaf 0xB, and
    // leaf 0xB before leaf 0x8000001E, which needs an AMD processor with the topology extensions.
    const Case cases[] = {
        {"leaf 0x1F, over leaf 0xB", false, {0x1f, 0x6f, 2, 0x16f, 2, 0x26f, false, 0}, 0x16f, 11, 1, 7},
        {"leaf 0x1F not describing: leaf 0xB", false, {0x1f, 0x20, 0, 0x555, 2, 0x120, false, 0}, 0x120, 9, 0, 0},
        {"leaf 0xB above 255", false, {0xb, 0x01, 0, 0, 2, 0x101, false, 0}, 0x101, 8, 1, 0},
        {"leaf 0xB at most 255", false, {0xb, 0x42, 0, 0, 2, 0x42, false, 0}, 0x42, 2, 0, 1},
        {"low bits that disagree", false, {0xb, 0x21, 0, 0, 2, 0x1a0, false, 0}, 0x21, 1, 1, 0},
        {"leaf 0xB with EBX 0", false, {0xb, 0xa0, 0, 0, 0, 0x1a0, false, 0}, 0xa0, 5, 0, 0},
        {"leaf 0xB past the maximum basic leaf", false, {0xa, 0xa0, 0, 0, 2, 0x1a0, false, 0}, 0xa0, 5, 0, 0},
        {"Intel takes no leaf 0x8000001E", false, {0xd, 0x05, 0, 0, 0, 0, true, 0x105}, 0x05, 0, 1, 2},
        {"AMD leaf 0x8000001E above 255", true, {0xd, 0x05, 0, 0, 0, 0, true, 0x105}, 0x105, 8, 5, 0},
        {"AMD leaf 0x8000001E relocated by 0x20", true, {0xd, 0x05, 0, 0, 0, 0, true, 0x25}, 0x05, 0, 5, 0},
        {"AMD without TOPOEXT", true, {0xd, 0x05, 0, 0, 0, 0, false, 0x105}, 0x05, 0, 5, 0},
        {"AMD leaf 0xB first", true, {0xd, 0x05, 0, 0, 2, 0x205, true, 0x105}, 0x205, 16, 5, 0},
    };
    const unsigned index = 2;
    for (const Case& c : cases) {
        LoadMachine(WholeIdMachine(index, c.in, c.amd));
        ProcessorTable = new ProcessorRecord[index + 1]();
        RunPinned(c.amd ? AmdTopologyWorker : IntelTopologyWorker, index);
        // A reference into the table, good until the next case loads its machine and the table is
        // deleted.
        const LegacyPart& record = ProcessorTable[index].legacy;
        EXPECT_EQ(record.apicId, c.apicId) << c.name;
        EXPECT_EQ(record.packageId, c.packageId) << c.name;
        // Taken from the low 8 bits even where the whole ID is longer: 0x6f gives Intel SMT 1 and
        // core (0x6f & 0x1f) >> 1 = 7.
        EXPECT_EQ(record.smtId, c.smtId) << c.name;
        EXPECT_EQ(record.coreId, c.coreId) << c.name;
    }
}

// The leaves worker for the processor at index of a machine, as the walk
// would run it after the identification, and its line as the leaves run
// prints it.
static std::string LeavesLine(const std::string& machine, unsigned index)
{
    LoadMachine(machine);
    // Must follow the load and precede the worker: the cases change vendor, and the split depends
    // on it.
    QueryVendor();
    ProcessorTable = new ProcessorRecord[index + 1]();
    RunPinned(LeavesTopologyWorker, index);
    // Capture begins after the worker has ended, so the text holds the report line alone.
    testing::internal::CaptureStdout();
    // The report writes through this pointer, so it has to be set before the call. The text sink
    // prints to stdout, where the capture picks it up.
    sink = &textSink;
    ReportLeavesLine(ProcessorTable[index]);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A processor at index 1: vendor, leaf 0's maximum, leaf 1 (signature, the
// initial APIC ID, the logical count, HTT and the hypervisor flag), and
// whatever further leaves the case gives.
static std::string LeavesMachine(const char* vendor, uint32_t maxBasic, uint32_t signature, uint32_t apicId,
                                 uint32_t logical, bool hypervisor, const std::string& more)
{
    // The APIC ID and the logical count must each fit in 8 bits, or they would run into their
    // neighbours in EBX. The further leaves are appended last and so belong to cpu 1 as well.
    return "cpu 1\n" + VendorLeaf(vendor, maxBasic) +
           Leaf(1, 0, signature, apicId << 24 | logical << 16 | 0x0800, hypervisor ? HypervisorFlag : 0,
                HttFlag | 0x078bfbff) +
           more;
}

// Leaf 0x80000000 answering a maximum extended leaf.
static std::string MaxExtended(uint32_t leaf) { return Leaf(0x80000000, 0, leaf, 0, 0, 0); }

TEST(LeavesWorker, SplitsByTheProcessorsOwnLeaves)
{
    // In both sets below, ECX[15:12] of leaf 0x80000008 is 5, the width of the ID within a
    // package. ID 0x21 thus gives package 0x21 >> 5 = 1 and leaves 1 within it, which family 0x15
    // counts as a core and family 0x17 as a thread. Hygon's 69 gives package 2 by that width but 1
    // when the package starts at bit 6; the core is 5 either way.
    const uint32_t topoext = TopologyExtensionsFlag;
    // Leaf 0x8000001E with TOPOEXT: extended APIC ID 0x21, EBX[15:8] 1.
    const std::string ext1E = Leaf(0x80000001, 0, 0, 0, topoext, 0) + Leaf(0x80000008, 0, 0x3030, 0, 0x500f, 0) +
                              Leaf(0x8000001e, 0, 0x21, 0x100, 0x100, 0) + MaxExtended(0x8000001e);
    // Hygon, 32 processors per package by leaf 0x80000008, APIC ID 69.
    const std::string hygon = Leaf(0x80000001, 0, 0, 0, topoext, 0) + Leaf(0x80000008, 0, 0x3030, 0, 0x501f, 0) +
                              Leaf(0x8000001e, 0, 69, 0x000, 0, 0) + MaxExtended(0x8000001e);
    struct Case {
        const char* name;
        std::string machine;
        const char* line;  // after "  cpu 1, "
    };
    // A level's shift is where the next level's ID starts. For 0x53 with shifts 1, 4 and 6 the
    // package is 83 >> 6 = 1, leaving 19: die 19 >> 4 = 1 and core 19 >> 1 = 9, a number that runs
    // across the package's dies. The complex in the leaf 0x80000026 case is counted within its die
    // instead: (91 & 63) >> 4 = 1. Without a topology leaf each count is rounded up to a power of
    // two: 10 logical and 4 cores give widths 4 and 2, so SMT takes 2 bits and ID 7 splits into
    // core 1, SMT 3.
    const Case cases[] = {
        {"leaf 0x1F with a die level",
         LeavesMachine("GenuineIntel", 0x1f, 0x000a06a4, 0x53, 16, false,
                       Leaf(0x1f, 0, 1, 2, 0x100, 0x53) + Leaf(0x1f, 1, 4, 16, 0x201, 0x53) +
                           Leaf(0x1f, 2, 6, 64, 0x502, 0x53) + Leaf(0x1f, 3, 0, 0, 3, 0x53) +
                           Leaf(0xb, 0, 1, 2, 0x100, 0x53) + Leaf(0xb, 1, 7, 64, 0x201, 0x53)),
         "APIC-ID 83, Package-ID 1, Die-ID 1, Core-ID 9, SMT-ID 1"},
        {"leaf 0x1F: a type it does not define takes the level above the last",
         LeavesMachine("GenuineIntel", 0x1f, 0x000a06a4, 0x53, 16, false,
                       Leaf(0x1f, 0, 1, 2, 0x100, 0x53) + Leaf(0x1f, 1, 4, 16, 0x201, 0x53) +
                           Leaf(0x1f, 2, 6, 64, 0x902, 0x53)),
         "APIC-ID 83, Package-ID 1, Module-ID 1, Core-ID 9, SMT-ID 1"},
        {"leaf 0x1F enumerating nothing: leaf 0xB",
         LeavesMachine("GenuineIntel", 0x1f, 0x000306f2, 0x2b, 16, false,
                       Leaf(0xb, 0, 1, 2, 0x100, 0x2b) + Leaf(0xb, 1, 5, 24, 0x201, 0x2b) + Leaf(0xb, 2, 0, 0, 2, 0x2b)),
         "APIC-ID 43, Package-ID 1, Core-ID 5, SMT-ID 1"},
        {"leaf 0xB past the maximum basic leaf: the counts",
         LeavesMachine("GenuineIntel", 0xa, 0x000306f2, 0x2b, 16, false,
                       Leaf(4, 0, 7u << 26 | 0x121, 0, 0, 0) + Leaf(0xb, 0, 1, 2, 0x100, 0x2b) +
                           Leaf(0xb, 1, 5, 24, 0x201, 0x2b)),
         "APIC-ID 43, Package-ID 2, Core-ID 5, SMT-ID 1"},
        {"leaf 0xB: an SMT shift of 0 with a count of 2",
         LeavesMachine("GenuineIntel", 0xb, 0x000106a5, 3, 16, false,
                       Leaf(0xb, 0, 0, 2, 0x100, 3) + Leaf(0xb, 1, 3, 8, 0x201, 3)),
         "APIC-ID 3, Package-ID 0, Core-ID 1, SMT-ID 1"},
        {"leaf 0x80000026: complexes and dies, a low-power core",
         LeavesMachine("AuthenticAMD", 0x10, 0x00b40f40, 0x5b, 32, false,
                       MaxExtended(0x80000026) + Leaf(0x80000026, 0, AmdHeterogeneousFlag | 1, 2u << 28 | 2, 0x100, 0x5b) +
                           Leaf(0x80000026, 1, 4, 8, 0x201, 0x5b) + Leaf(0x80000026, 2, 6, 32, 0x302, 0x5b) +
                           Leaf(0x80000026, 3, 7, 64, 0x403, 0x5b) + Leaf(0xb, 0, 1, 2, 0x100, 0x5b) +
                           Leaf(0xb, 1, 7, 64, 0x201, 0x5b)),
         "APIC-ID 91, Package-ID 0, CCD-ID 1, CCX-ID 1, Core-ID 45, SMT-ID 1, LP-core"},
        {"Intel, no topology leaf: the orders, not the quotient",
         LeavesMachine("GenuineIntel", 4, 0x000006f7, 7, 10, false, Leaf(4, 0, 3u << 26 | 0x121, 0, 0, 0)),
         "APIC-ID 7, Package-ID 0, Core-ID 1, SMT-ID 3"},
        {"Intel, no topology leaf, leaf 4 without a cache: one core",
         LeavesMachine("GenuineIntel", 4, 0x00000f29, 7, 2, false, Leaf(4, 0, 3u << 26, 0, 0, 0)),
         "APIC-ID 7, Package-ID 3, Core-ID 0, SMT-ID 1"},
        {"Zhaoxin splits as Intel", LeavesMachine("  Shanghai  ", 4, 0x000006f7, 7, 10, false,
                                                  Leaf(4, 0, 3u << 26 | 0x121, 0, 0, 0)),
         "APIC-ID 7, Package-ID 0, Core-ID 1, SMT-ID 3"},
        {"AMD, no topology leaf: leaf 0x80000008's size",
         LeavesMachine("AuthenticAMD", 6, 0x00100fa0, 13, 6, false,
                       MaxExtended(0x80000008) + Leaf(0x80000008, 0, 0x3030, 0, 0x3005, 0)),
         "APIC-ID 13, Package-ID 1, Core-ID 5, SMT-ID 0"},
        {"AMD, no topology leaf, size 0: the count's order",
         LeavesMachine("AuthenticAMD", 1, 0x00040f12, 3, 2, false,
                       MaxExtended(0x80000018) + Leaf(0x80000008, 0, 0x3028, 0, 0x0001, 0)),
         "APIC-ID 3, Package-ID 1, Core-ID 1, SMT-ID 0"},
        {"AMD without leaf 0x80000008: a package each",
         LeavesMachine("AuthenticAMD", 1, 0x00000f5a, 3, 2, false,
                       MaxExtended(0x80000007) + Leaf(0x80000008, 0, 0x3028, 0, 0x0001, 0)),
         "APIC-ID 3, Package-ID 3, Core-ID 0, SMT-ID 0"},
        {"family 0x15's leaf 0x8000001E: a compute unit's cores are cores",
         LeavesMachine("AuthenticAMD", 0xd, 0x00600f12, 0x01, 16, false, ext1E),
         "APIC-ID 33, Package-ID 1, Core-ID 1, SMT-ID 0"},
        {"family 0x17's leaf 0x8000001E: threads of a core",
         LeavesMachine("AuthenticAMD", 0xd, 0x00800f12, 0x01, 16, false, ext1E),
         "APIC-ID 33, Package-ID 1, Core-ID 0, SMT-ID 1"},
        {"leaf 0x8000001E without TOPOEXT: leaf 1's APIC ID",
         LeavesMachine("AuthenticAMD", 0xd, 0x00800f12, 0x01, 16, false,
                       Leaf(0x80000008, 0, 0x3030, 0, 0x500f, 0) + Leaf(0x8000001e, 0, 0x21, 0x100, 0x100, 0) +
                           MaxExtended(0x8000001e)),
         "APIC-ID 1, Package-ID 0, Core-ID 1, SMT-ID 0"},
        {"Hygon model 0: the package from bit 6",
         LeavesMachine("HygonGenuine", 0xd, 0x00900f00, 69, 32, false, hygon),
         "APIC-ID 69, Package-ID 1, Core-ID 5, SMT-ID 0"},
        {"Hygon model 0 under a hypervisor: the count's size",
         LeavesMachine("HygonGenuine", 0xd, 0x00900f00, 69, 32, true, hygon),
         "APIC-ID 69, Package-ID 2, Core-ID 5, SMT-ID 0"},
        {"Hygon model 4: the count's size", LeavesMachine("HygonGenuine", 0xd, 0x00900f40, 69, 32, false, hygon),
         "APIC-ID 69, Package-ID 2, Core-ID 5, SMT-ID 0"},
        {"Intel hybrid: leaf 0x1A's core type",
         LeavesMachine("GenuineIntel", 0x1a, 0x000b06a2, 8, 2, false,
                       Leaf(7, 0, 0, 0, 0, HybridFlag) + Leaf(0x1a, 0, 0x20000001, 0, 0, 0)),
         "APIC-ID 8, Package-ID 4, Core-ID 0, SMT-ID 0, E-core"},
        {"hybrid flag, highest basic leaf exactly 7: no leaf 0x1A",
         LeavesMachine("GenuineIntel", 7, 0x000b06a2, 8, 2, false,
                       Leaf(7, 0, 0, 0, 0, HybridFlag) + Leaf(0x1a, 0, 0x20000001, 0, 0, 0)),
         "APIC-ID 8, Package-ID 4, Core-ID 0, SMT-ID 0"},
        {"leaf 0x1A without the hybrid flag",
         LeavesMachine("GenuineIntel", 0x1a, 0x000b06a2, 8, 2, false, Leaf(0x1a, 0, 0x40000001, 0, 0, 0)),
         "APIC-ID 8, Package-ID 4, Core-ID 0, SMT-ID 0"},
    };
    // The whole line is compared, so a level or core type that should be absent fails the case
    // just as a wrong number does. Index 1 matches the "cpu 1" that every machine here declares.
    for (const Case& c : cases) EXPECT_EQ(LeavesLine(c.machine, 1), std::string("  cpu 1, ") + c.line + "\n") << c.name;
}
