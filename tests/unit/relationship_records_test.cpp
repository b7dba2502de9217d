// The system's relationship records: buffers of records as the systems lay
// them out, read back by the one reader, and the writer's contract with a
// buffer too small.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/relationship_records.h"

// Everything the reader kept, in one line.
static std::string Describe(const RelationshipRecords& records)
{
    std::ostringstream text;
    // Numbers go out in hex, so the expected texts are hex too: a line of 64 reads 40, 12 ways
    // read c, a size of 1048576 reads 100000. Groups come first, then nodes, then caches, whatever
    // order the buffer had them in.
    text << std::hex;
    for (const KAFFINITY group : records.groups) text << "group " << uint64_t(group) << "; ";
    for (const NodeRecord& node : records.nodes) {
        text << "node " << node.node << ":";
        // A word's place in the list is its group, so a leading 0 means no processors in group 0;
        // a node without words ends at its colon.
        for (const uint64_t word : node.processors) text << " " << word;
        text << "; ";
    }
    for (const CacheRecord& cache : records.caches) {
        // The casts make level and ways print as numbers; a byte-wide field would otherwise go out
        // as a character.
        text << "L" << unsigned(cache.level) << " type " << int(cache.type) << " ways " << unsigned(cache.ways)
             << " line " << cache.line << " size " << cache.size << ":";
        for (const uint64_t word : cache.processors) text << " " << word;
        text << "; ";
    }
    return text.str();
}

// A record of a kind the reader does not know (the platform's processor
// module records, say), of 24 bytes.
static void AppendUnknownRecord(RecordsBuffer& out)
{
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* record =
        AppendRecord(out, LOGICAL_PROCESSOR_RELATIONSHIP(7), offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Group) + 16);
    // A non-zero payload, so that a reader taking these bytes for a known kind would show it in
    // the text kept. There is no record to fill during the sizing pass.
    if (record) std::memset(reinterpret_cast<BYTE*>(record) + 8, 0xA5, 16);
}

// A node record as systems before the group count lay it out: the count 0,
// one mask.
static void AppendOlderNodeRecord(RecordsBuffer& out, uint32_t number, WORD group, KAFFINITY mask)
{
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* record = AppendRecord(
        out, RelationNumaNode, offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, NumaNode.GroupMasks) + sizeof(GROUP_AFFINITY));
    // Without room there is nothing to fill in, but the record's length has still been counted in
    // out.needed, which is what the sizing pass is for.
    if (!record) return;
    // GroupCount is not set here: the count of 0 rests on what AppendRecord leaves in a new
    // record.
    record->NumaNode.NodeNumber = number;
    record->NumaNode.GroupMasks[0].Group = group;
    record->NumaNode.GroupMasks[0].Mask = mask;
}

using Writing = std::function<void(RecordsBuffer&)>;

// The records written into an aligned buffer, as the system fills one;
// the bytes written.
static std::vector<KAFFINITY> Written(const Writing& write, size_t& length)
{
    // The first pass has no buffer and just adds up the length; the second fills a buffer of that
    // size. As write runs twice, it must append the same records both times.
    RecordsBuffer sizing{nullptr, 0, 0};
    write(sizing);
    // Elements of KAFFINITY give the records the alignment their masks need. The extra element
    // makes up for the division rounding down, and keeps data() usable when no record is written.
    std::vector<KAFFINITY> buffer(sizing.needed / sizeof(KAFFINITY) + 1);
    RecordsBuffer out{reinterpret_cast<BYTE*>(buffer.data()), buffer.size() * sizeof(KAFFINITY), 0};
    write(out);
    // The length is that of the records, not of the buffer, whose spare bytes at the end would
    // otherwise be read as another record.
    length = out.needed;
    return buffer;
}

// Where a 32-bit build has no second mask word, a node of two groups still
// has two masks; the words are those a 32-bit mask holds.
constexpr uint64_t wide = sizeof(KAFFINITY) == 8 ? 0xFFFF0000FFFF0000 : 0xFFFF0000;

TEST(RelationshipRecords, TheReaderWalksEveryKindBySize)
{
    struct Case {
        const char* name;
        Writing write;
        bool read;
        std::string kept;
    };
    const CacheRecord l2{2, 8, 64, 1048576, CacheUnified, {0x3}};
    const CacheRecord l1d{1, 12, 64, 49152, CacheData, {0x1}};
    const Case cases[] = {
        {"a group record of two groups",
         [](RecordsBuffer& out) { AppendGroupRecord(out, {0xFF, 0xF}); },
         true, "group ff; group f; "},
        {"a node split across two groups",
         [](RecordsBuffer& out) { AppendNodeRecord(out, NodeRecord{1, {0, wide, 0x3}}); },
         true, "node 1: 0 " + [] { std::ostringstream t; t << std::hex << wide; return t.str(); }() + " 3; "},
        {"a node split across two groups, one record each (older systems), among other nodes",
         [](RecordsBuffer& out) {
             // Node 2 comes in two records, group 1 before group 0, with node 0 in between. The
             // reader must join them by node number, put each mask at its group's index and sort
             // the nodes: node 0 with f, then node 2 with f0 f0.
             AppendOlderNodeRecord(out, 2, 1, 0xF0);
             AppendOlderNodeRecord(out, 0, 0, 0x0F);
             AppendOlderNodeRecord(out, 2, 0, 0xF0);
         },
         true, "node 0: f; node 2: f0 f0; "},
        {"a node without processors", [](RecordsBuffer& out) { AppendNodeRecord(out, NodeRecord{3, {}}); }, true,
         "node 3:; "},
        {"a cache", [l2](RecordsBuffer& out) { AppendCacheRecord(out, l2); }, true,
         "L2 type 0 ways 8 line 40 size 100000: 3; "},
        {"a cache shared across two groups, fully associative",
         [](RecordsBuffer& out) { AppendCacheRecord(out, CacheRecord{3, CACHE_FULLY_ASSOCIATIVE, 64, 1 << 25, CacheUnified, {1, 1}}); },
         true, "L3 type 0 ways ff line 40 size 2000000: 1 1; "},
        {"a record of unknown kind skipped, between a cache and a group",
         [l1d](RecordsBuffer& out) {
             // The group after the unknown record is found only if the reader steps over that
             // record by its Size.
             AppendCacheRecord(out, l1d);
             AppendUnknownRecord(out);
             AppendGroupRecord(out, {0x1});
         },
         true, "group 1; L1 type 2 ways c line 40 size c000: 1; "},
        {"no records", [](RecordsBuffer&) {}, true, ""},
    };
    for (const Case& c : cases) {
        size_t length = 0;
        const std::vector<KAFFINITY> buffer = Written(c.write, length);
        RelationshipRecords records;
        EXPECT_EQ(ReadRelationshipRecords(reinterpret_cast<const BYTE*>(buffer.data()), length, records), c.read)
            << c.name;
        EXPECT_EQ(Describe(records), c.kept) << c.name;
    }
}

TEST(RelationshipRecords, TheReaderRefusesARecordThatDoesNotFit)
{
    size_t length = 0;
    const std::vector<KAFFINITY> buffer = Written(
        [](RecordsBuffer& out) {
            AppendGroupRecord(out, {0x1});
            AppendNodeRecord(out, NodeRecord{0, {1, 1}});
        },
        length);
    const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
    // The first record's Size is also the offset of the second, the one the cases damage.
    const size_t first = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(bytes)->Size;

    struct Case {
        const char* name;
        size_t length;        // of the buffer handed over
        // 0 leaves the Size as written, for the cases that shorten the buffer instead.
        DWORD secondSize;     // the second record's Size, as changed
        std::string kept;     // before the reader stopped
    };
    // The first record stays intact throughout, so its group is kept even though the read fails:
    // the reader does not take back what it had read. With length - first as the second record's
    // true Size, taking off one GROUP_AFFINITY leaves a record that still counts two masks but has
    // room for one.
    const Case cases[] = {
        {"cut within the second record's header", first + 4, 0, "group 1; "},
        {"cut within the second record's masks", length - 1, 0, "group 1; "},
        {"a Size smaller than its header", length, 4, "group 1; "},
        {"a Size that holds one of its two masks", length, DWORD(length - first - sizeof(GROUP_AFFINITY)), "group 1; "},
        {"a Size past the buffer", length, DWORD(length - first + 8), "group 1; "},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one changed Size does not carry over into the next.
        std::vector<KAFFINITY> changed = buffer;
        auto* second = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(
            reinterpret_cast<BYTE*>(changed.data()) + first);
        if (c.secondSize) second->Size = c.secondSize;
        RelationshipRecords records;
        EXPECT_FALSE(ReadRelationshipRecords(reinterpret_cast<const BYTE*>(changed.data()), c.length, records)) << c.name;
        EXPECT_EQ(Describe(records), c.kept) << c.name;
    }
}

TEST(RelationshipRecords, TheWriterFailsABufferTooSmallWithTheLengthItNeeds)
{
    const CacheRecord l3{3, 16, 64, 1 << 25, CacheUnified, {0xFF}};
    // Two records of equal length, so that half the needed room takes the first and not the
    // second. The length reported must still cover both, which means counting goes on after a
    // record did not fit.
    auto write = [&](RecordsBuffer& out) {
        AppendCacheRecord(out, l3);
        AppendCacheRecord(out, l3);
    };
    RecordsBuffer sizing{nullptr, 0, 0};
    write(sizing);
    const size_t needed = sizing.needed;
    ASSERT_GT(needed, 0u);

    std::vector<KAFFINITY> buffer(needed / sizeof(KAFFINITY) + 1, KAFFINITY(0x5A5A5A5A));
    auto* information = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    for (const DWORD room : {DWORD(0), DWORD(needed / 2), DWORD(needed - 1), DWORD(needed), DWORD(needed + 8)}) {
        // Length goes in as the room and comes back as the length needed, on success as well as on
        // failure.
        DWORD length = room;
        RecordsBuffer out = RecordsBufferOf(information, &length);
        write(out);
        EXPECT_EQ(FinishRecords(out, &length), room >= needed) << "room " << room;
        EXPECT_EQ(length, needed) << "room " << room;
    }
    // No buffer at all: the length alone.
    DWORD length = 12345;
    RecordsBuffer none = RecordsBufferOf(nullptr, &length);
    write(none);
    EXPECT_FALSE(FinishRecords(none, &length));
    EXPECT_EQ(length, needed);
    // A system with no records of the kind: a failure of length 0.
    RecordsBuffer empty = RecordsBufferOf(information, &length);
    // Nothing was appended, so needed is still 0. The call fails although length came in with
    // ample room, and the 0 tells a caller this is not a buffer too small, which would report a
    // length to retry with.
    EXPECT_FALSE(FinishRecords(empty, &length));
    EXPECT_EQ(length, 0u);
}
