// Vendor identification and classification on simulated processors.
#include <cstring>

#include "cpuid/cpuid.h"
#include "sim_support.h"

// The tests load a simulated processor, let QueryVendor run CPUID on it, and check the globals it
// fills: VendorString, ProcessorSignature and CpuidRegisters. The pointer it returns tells
// success, VendorString itself, from failure, NoCpuidText. ClassifyVendor takes no argument and
// judges whatever VendorString holds, so its test writes that buffer directly and needs no
// machine. Since these globals outlast a test, each test sets up the ones whose old contents could
// mislead it.
TEST(Identification, VendorBytesSignatureAndBlock)
{
    LoadMachine("cpu 0\n" + VendorLeaf("GenuineIntel", 0xb) + Leaf(1, 0, 0x000106a5, 0x00100800, 0x009ce3bd, 0xbfebfbff));
    std::memset(VendorString, 0x55, sizeof VendorString);

    const char* result = QueryVendor();
    EXPECT_EQ(result, VendorString);
    EXPECT_EQ(0, std::memcmp(VendorString, "GenuineIntel\0\0\0\0", 16));
    EXPECT_EQ(ProcessorSignature, 0x000106a5u);
    // The block holds leaf 1, the last execution, not leaf 0.
    EXPECT_EQ(CpuidRegisters.eax, 0x000106a5u);
    EXPECT_EQ(CpuidRegisters.ebx, 0x00100800u);
    EXPECT_EQ(CpuidRegisters.ecx, 0x009ce3bdu);
    EXPECT_EQ(CpuidRegisters.edx, 0xbfebfbffu);
}

TEST(Identification, TerminatorAfterAnyTwelveBytes)
{
    // ebx, edx, ecx in that order; no zero byte among them.
    LoadMachine("cpu 0\n" + Leaf(0, 0, 1, 0xfffefdfc, 0x04030201, 0x80818283));
    QueryVendor();
    // Each register is stored low byte first: ebx 0xfffefdfc gives fc fd fe ff, then edx gives 83
    // 82 81 80, and the last four bytes are the terminator.
    const unsigned char expected[16] = {0xfc, 0xfd, 0xfe, 0xff, 0x83, 0x82, 0x81, 0x80,
                                        0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(VendorString, expected, 16));
    EXPECT_EQ(ProcessorSignature, 0u);  // no leaf 1 recorded: it answers zeros
}

TEST(Identification, VendorReadingNoCpuidIsASuccess)
{
    LoadMachine("cpu 0\n" + VendorLeaf("No CPUID\0\0\0", 1) + Leaf(1, 0, 0x633, 0, 0, 0));
    const char* result = QueryVendor();
    EXPECT_EQ(result, VendorString);
    // Success is told by address, not by text, because a processor may itself report these words
    // as its vendor.
    EXPECT_NE(result, NoCpuidText);
    EXPECT_STREQ(result, "No CPUID");
    EXPECT_EQ(ProcessorSignature, 0x633u);
}

TEST(Identification, FaultLeavesEverythingAsItWasAndRunsNoLeafOne)
{
    LoadMachine("cpu 0\nfault\n");
    // Nonzero marks, different in each global, make even a partial write before the fault show.
    std::memset(VendorString, 0x5a, sizeof VendorString);
    ProcessorSignature = 0x12345678;
    CpuidRegisters = CpuidRegistersBlock{1, 2, 3, 4};

    EXPECT_EQ(QueryVendor(), NoCpuidText);
    for (const char byte : VendorString) EXPECT_EQ(byte, 0x5a);
    EXPECT_EQ(ProcessorSignature, 0x12345678u);
    EXPECT_EQ(CpuidRegisters.eax, 1u);
    EXPECT_EQ(CpuidRegisters.ebx, 2u);
    EXPECT_EQ(CpuidRegisters.ecx, 3u);
    EXPECT_EQ(CpuidRegisters.edx, 4u);
    const std::vector<SimEvent> events = SimEvents();
    // The faulting attempt at leaf 0 is itself counted as an event.
    EXPECT_EQ(CountLeaf(events, 0), 1u);
    EXPECT_EQ(CountLeaf(events, 1), 0u);
}

TEST(Classification, ExactVendorTexts)
{
    struct Case {
        const char* vendor;
        bool isIntel;
        bool isAmd;
    };
    const Case cases[] = {
        {"GenuineIntel", true, false}, {"AuthenticAMD", false, true}, {"genuineintel", false, false},
        {"AuthenticAmd", false, false}, {"HygonGenuine", false, false}, {"CentaurHauls", false, false},
    };
    for (const Case& c : cases) {
        std::memset(VendorString, 0, sizeof VendorString);
        // Copies the twelve letters without a terminator; the zeros set just before supply it.
        std::memcpy(VendorString, c.vendor, 12);
        const VendorKind kind = ClassifyVendor();
        EXPECT_EQ(kind.isIntel, c.isIntel) << c.vendor;
        EXPECT_EQ(kind.isAmd, c.isAmd) << c.vendor;
    }
    // A prefix of a vendor text is not that vendor.
    std::memset(VendorString, 0, sizeof VendorString);
    // The twelfth byte stays zero, so a comparison of only eleven letters would wrongly accept
    // this.
    std::memcpy(VendorString, "GenuineInte", 11);
    EXPECT_FALSE(ClassifyVendor().isIntel);
}
