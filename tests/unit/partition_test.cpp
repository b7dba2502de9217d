// The grouping of the processors examined by a key, as the leaves' totals
// and the legacy method's note use it.
#include <gtest/gtest.h>

#include "topology/topology.h"

TEST(Partition, PartsByKeyInKeyOrderEachInTheOrderGiven)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> processors;
        // Indexed by the processor number itself, not by its place in processors, so the list must
        // reach the highest number given: processors 1 and 3 need four entries, of which 0 and 2
        // go unread.
        std::vector<uint32_t> keys;  // by processor number
        Parts parts;
    };
    const Case cases[] = {
        {"none", {}, {}, {}},
        {"one key", {0, 1, 2}, {7, 7, 7}, {{0, 1, 2}}},
        {"a key each", {0, 1, 2}, {2, 1, 0}, {{2}, {1}, {0}}},
        {"interleaved keys keep the order given", {0, 1, 2, 3}, {1, 0, 1, 0}, {{1, 3}, {0, 2}}},
        {"a gap in the processors", {1, 3}, {0, 5, 0, 5}, {{1, 3}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Partition(c.processors, [&](uint32_t p) { return c.keys[p]; }), c.parts) << c.name;
    }
}

TEST(Partition, SameGroupsAndTheirShape)
{
    struct Case {
        const char* name;
        // All three lists need the same length, since packageA's alone sets how many processors
        // are made and the key lookups check no bounds.
        std::vector<uint32_t> packageA, coreA, packageB;  // by processor 0..n-1
        bool samePackages;
        // Core numbers count only within their package. In the uneven case package 0 has core 0
        // with processors 0 and 1 and core 1 with processor 2, while package 1 has its own core 0
        // with processor 3: one to two cores a package, one to two threads a core.
        Grouping shapeA;  // packages by packageA, cores by coreA
    };
    const Case cases[] = {
        {"renumbered alike", {0, 0, 1, 1}, {0, 1, 0, 1}, {5, 5, 3, 3}, true, {2, 2, 1, 1}},
        {"one package against two", {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1}, false, {2, 2, 2, 2}},
        {"uneven cores and threads", {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}, true, {1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> processors(c.packageA.size());
        for (uint32_t p = 0; p < processors.size(); ++p) processors[p] = p;
        const auto packageA = [&](uint32_t p) { return c.packageA[p]; };
        const auto coreA = [&](uint32_t p) { return c.coreA[p]; };
        const auto packageB = [&](uint32_t p) { return c.packageB[p]; };
        // Only who shares a group counts, not the key values or their order: 0,0,1,1 and 5,5,3,3
        // both pair 0 with 1 and 2 with 3, though Partition would list those pairs in opposite
        // orders.
        EXPECT_EQ(SamePartition(processors, packageA, packageB), c.samePackages) << c.name;
        const Grouping g = GroupingOf(processors, packageA, coreA);
        EXPECT_EQ(g.fewestCores, c.shapeA.fewestCores) << c.name;
        EXPECT_EQ(g.mostCores, c.shapeA.mostCores) << c.name;
        EXPECT_EQ(g.fewestThreads, c.shapeA.fewestThreads) << c.name;
        EXPECT_EQ(g.mostThreads, c.shapeA.mostThreads) << c.name;
    }
}
