// The operating system's nodes and caches on the simulated machine: the
// platform's node calls and records answer what the recording holds, a
// recording without them answers as a system that gives none, and the
// recorder writes them back as they were read.
#include <string>
#include <vector>

#include "platform/relationship_records.h"
#include "sim_support.h"

// The recorder's entry routine, under another name in the test programs.
int RecordMachine(int argc, char** argv);

// Processors alone, with no register lines. Each test puts its own system line in front, and the
// nodes and caches, where it has some, behind.
static const std::string cpus4 = "cpu 0\ncpu 1\ncpu 2\ncpu 3\n";

TEST(SimNodesAndCaches, TheNodeCallsAnswerTheRecordedNodesOneSplitAcrossTwoGroups)
{
    // The mask sets bits 0-3 and 64-65. With 64 processors to a group, 64 and 65 are the first two
    // of group 1, so node 0 spans both groups. Node 1 gives neither memory nor distances, which
    // serves the failure checks below.
    LoadMachine("system mask=0x3000000000000000f\n" + cpus4 +
                "node 0 cpus 2-3,64-65 memory 25165824000 distances 10,21\nnode 1 cpus 0-1\n");
    // Starts at a value no node here has, so the check shows that the call wrote its answer.
    ULONG highest = 9;
    ASSERT_TRUE(GetNumaHighestNodeNumber(&highest));
    EXPECT_EQ(highest, 1u);

    // Processors 2-3 are bits 2 and 3, hence 0xc. This call can return one group only, so the
    // node's part in group 1 shows up in the records further down.
    GROUP_AFFINITY mask = {};
    ASSERT_TRUE(GetNumaNodeProcessorMaskEx(0, &mask));
    EXPECT_EQ(mask.Group, 0u) << "the node's lowest group";
    EXPECT_EQ(uint64_t(mask.Mask), 0xcu);
    ASSERT_TRUE(GetNumaNodeProcessorMaskEx(1, &mask));
    EXPECT_EQ(uint64_t(mask.Mask), 0x3u);
    EXPECT_FALSE(GetNumaNodeProcessorMaskEx(2, &mask)) << "no such node";

    ULONGLONG memory = 0;
    ASSERT_TRUE(GetNumaAvailableMemoryNodeEx(0, &memory));
    EXPECT_EQ(memory, 25165824000u);
    EXPECT_FALSE(GetNumaAvailableMemoryNodeEx(1, &memory)) << "not recorded";

    // On entry count is the room in the buffer, on return the number of distances. One is too few
    // for two nodes: the call fails but leaves 2, which the next call then uses as its capacity.
    DWORD count = 1;
    DWORD distances[2] = {};
    EXPECT_FALSE(NumaNodeDistances(0, distances, &count)) << "a buffer too small";
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(NumaNodeDistances(0, distances, &count));
    EXPECT_EQ(distances[0], 10u);
    EXPECT_EQ(distances[1], 21u);
    // Set again so that the 0 expected below must come from the call.
    count = 2;
    EXPECT_FALSE(NumaNodeDistances(1, distances, &count)) << "not recorded";
    EXPECT_EQ(count, 0u);

    // The records hold every group of the split node.
    RelationshipRecords records;
    // The masks are indexed by group: node 0 has 0xc for group 0 and 0x3 for group 1, while node 1
    // ends after group 0 with no empty mask behind it.
    ASSERT_TRUE(QueryRelationshipRecords(RelationNumaNode, records));
    ASSERT_EQ(records.nodes.size(), 2u);
    EXPECT_EQ(records.nodes[0].processors, (std::vector<uint64_t>{0xc, 0x3}));
    EXPECT_EQ(records.nodes[1].processors, (std::vector<uint64_t>{0x3}));
    EXPECT_EQ(NodesAndCachesProblem(), nullptr);
}

TEST(SimNodesAndCaches, ARecordingWithoutNodesOrCachesAnswersAsASystemThatGivesNone)
{
    LoadMachine("system mask=0xf\n" + cpus4);
    ULONG highest = 9;
    EXPECT_FALSE(GetNumaHighestNodeNumber(&highest));
    GROUP_AFFINITY mask = {};
    EXPECT_FALSE(GetNumaNodeProcessorMaskEx(0, &mask));
    for (const LOGICAL_PROCESSOR_RELATIONSHIP kind : {RelationNumaNode, RelationCache}) {
        // A length other than 0, so that the call must write the 0 itself. A system with records
        // would put the needed size here.
        DWORD length = 99;
        EXPECT_FALSE(GetLogicalProcessorInformationEx(kind, nullptr, &length)) << kind;
        EXPECT_EQ(length, 0u) << "no records: " << kind;
        RelationshipRecords records;
        EXPECT_FALSE(QueryRelationshipRecords(kind, records)) << kind;
    }
    // The groups are there as ever.
    RelationshipRecords groups;
    // Groups come from the system line's mask, so they don't depend on node or cache lines.
    ASSERT_TRUE(QueryRelationshipRecords(RelationGroup, groups));
    EXPECT_EQ(groups.groups, (std::vector<KAFFINITY>{0xf}));
}

TEST(SimNodesAndCaches, TheRecorderWritesTheNodesAndCachesAsRead)
{
    // The edge values are a node without processors, nodes lacking memory or distances, 255 ways
    // and a line size of 0. Only the last list is written with a comma.
    const std::string statements = "node 0 cpus 0-1 memory 1048576 distances 10,21\n"
                                   "node 1 cpus 2-3 distances 21,10\n"
                                   "node 2 cpus none memory 4096\n"
                                   "oscache L1 data size 49152 ways 12 line 64 cpus 0\n"
                                   "oscache L1 instruction size 32768 ways 8 line 64 cpus 0\n"
                                   "oscache L2 unified size 2097152 ways 16 line 64 cpus 0-1\n"
                                   "oscache L3 unified size 33554432 ways 255 line 64 cpus 0-3\n"
                                   "oscache L1 trace size 12288 ways 8 line 0 cpus 2,3\n";
    LoadMachine("system processors=4 mask=0xf\n" + cpus4 + statements);
    // A writable array, since the entry routine takes char** as main does, with the closing null
    // that argv has.
    char name[] = "coremap-dump";
    char* arguments[] = {name, nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = RecordMachine(1, arguments);
    std::fflush(stdout);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << err;
    // The leading newline ties the match to the start of a line, and first + 1 below skips it.
    const size_t first = out.find("\nnode ");
    ASSERT_NE(first, std::string::npos) << out;
    // After the sections and before the end, in the system's order, the
    // lists in the kernel's notation.
    std::string expected = statements;
    // The comma makes this find the trace cache's list and not node 1's "cpus 2-3".
    expected.replace(expected.find("cpus 2,3"), 8, "cpus 2-3");
    EXPECT_EQ(out.substr(first + 1), expected + "end\n");
    // The output must also be a valid dump in its own right, so that a recording can be loaded
    // again.
    SimMachine again;
    std::string error;
    EXPECT_TRUE(ParseDump(out, "recorded", again, error)) << error;
}
