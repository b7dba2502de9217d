// The simulated CPUID answers only what the table of leaves holds for the
// processor, as its own answers decide, whatever the recording lacks: a
// program that executes anything else ends its replay with status 4.
#include "cpuid/cpuid.h"
#include "sim_support.h"

TEST(SimulatedCpuid, ExecutesOnlyWhatTheTableOfLeavesHoldsForTheProcessor)
{
    // Leaf 1 without the hypervisor flag, then with it; leaf 0xB of one
    // level, recorded without the subleaf that ends it.
    const std::string leaf1 = Leaf(1, 0, 0x000906a3, 0x00010800, 0, HttFlag);
    const std::string leaf1Hypervisor = Leaf(1, 0, 0x000906a3, 0x00010800, 0x80000000, HttFlag);
    const std::string levels = Leaf(0xb, 0, 0, 1, 0x100, 0);
    // Every bit of leaf 1's ECX and EDX but the hypervisor flag (ECX bit 31).
    const std::string leaf1AllButFlag = Leaf(1, 0, 0x000906a3, 0x00010800, 0x7fffffff, 0xffffffff);
    struct Case {
        const char* name;
        std::string processor;
        uint32_t leaf, subleaf;
        bool held;
    };
    const Case cases[] = {
        {"leaf 7 that the recording lacks, below the highest basic leaf", VendorLeaf("GenuineIntel", 0xd) + leaf1, 7,
         0, true},
        {"leaf 0x1f above the highest basic leaf 0x1e", VendorLeaf("GenuineIntel", 0x1e) + leaf1, 0x1f, 0, false},
        {"leaf 4 where the highest basic leaf is 3", VendorLeaf("GenuineIntel", 3) + leaf1, 4, 0, false},
        {"a level's next subleaf, not recorded", VendorLeaf("GenuineIntel", 0xd) + leaf1 + levels, 0xb, 1, true},
        {"past the subleaf that ends the levels", VendorLeaf("GenuineIntel", 0xd) + leaf1 + levels, 0xb, 2, false},
        {"a second subleaf of a leaf that takes none", VendorLeaf("GenuineIntel", 0xd) + leaf1, 7, 1, false},
        {"the hypervisor leaf, no hypervisor", VendorLeaf("GenuineIntel", 0xd) + leaf1, 0x40000000, 0, false},
        {"the hypervisor leaf under one", VendorLeaf("GenuineIntel", 0xd) + leaf1Hypervisor, 0x40000000, 0, true},
        {"the hypervisor leaf, every other bit of leaf 1 set", VendorLeaf("GenuineIntel", 0xd) + leaf1AllButFlag,
         0x40000000, 0, false},
        {"Fn8000_0026 above the highest extended leaf",
         VendorLeaf("AuthenticAMD", 0x10) + leaf1 + Leaf(0x80000000, 0, 0x80000021, 0, 0, 0), 0x80000026, 0, false},
        {"Fn8000_001E below it", VendorLeaf("AuthenticAMD", 0x10) + leaf1 + Leaf(0x80000000, 0, 0x80000021, 0, 0, 0),
         0x8000001e, 0, true},
        {"leaf 2, the cache descriptors", VendorLeaf("GenuineIntel", 0xd) + leaf1, 2, 0, true},
        {"a leaf the program never reads", VendorLeaf("GenuineIntel", 0xd) + leaf1, 3, 0, false},
        {"Fn8000_001D's next subleaf, not recorded",
         VendorLeaf("AuthenticAMD", 0x10) + leaf1 + Leaf(0x80000000, 0, 0x80000021, 0, 0, 0) +
             Leaf(0x8000001d, 0, 0x121, 0x01c0003f, 0x3f, 0),
         0x8000001d, 1, true},
        {"past Fn8000_001D's subleaf of type 0",
         VendorLeaf("AuthenticAMD", 0x10) + leaf1 + Leaf(0x80000000, 0, 0x80000021, 0, 0, 0) +
             Leaf(0x8000001d, 0, 0x121, 0x01c0003f, 0x3f, 0),
         0x8000001d, 2, false},
    };
    for (const Case& c : cases) {
        LoadMachine("cpu 0\n" + c.processor);
        if (c.held) {
            ExecuteCpuid(c.leaf, c.subleaf);
            EXPECT_EQ(CountEvents(SimEvents(), SimCpuidExecuted), 1u) << c.name;
        } else {
            EXPECT_EXIT(ExecuteCpuid(c.leaf, c.subleaf), testing::ExitedWithCode(4), "does not hold there") << c.name;
        }
    }
}
