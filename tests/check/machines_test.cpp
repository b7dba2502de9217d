// The emulated machines of tests/machines/emulated, checked against what
// their guests' kernels said: for each recording NAME, coremap's live output
// in the guest (NAME.out), the kernel's view of its processors and the QEMU
// arguments it booted with (NAME.kernel), and the Windows programs' outputs
// in that guest where they ran (NAME.win32.out, NAME.win64.out), and the
// --caches runs where recorded (NAME.caches.out, NAME.caches.leaves.out,
// NAME.caches.json). One test
// of each check per machine.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "checks.h"

static std::vector<std::string> Machines()
{
    // The recordings this build was configured with, as a list of names
    // separated by blanks.
    std::vector<std::string> machines;
    std::istringstream names(COREMAP_EMULATED_MACHINES);
    for (std::string name; names >> name;) machines.push_back(name);
    return machines;
}

class EmulatedMachine : public testing::TestWithParam<std::string> {
protected:
    // Fails with the problems when the verdict is FAIL; prints the notes.
    static void Expect(const std::string& verdict, const Verdicts& v)
    {
        for (const std::string& note : v.notes) std::printf("note: %s\n", note.c_str());
        if (verdict != "FAIL") return;
        std::string problems;
        for (const std::string& problem : v.problems) problems += "  " + problem + "\n";
        ADD_FAILURE() << GetParam() << ":\n" << problems;
    }
    Verdicts v = CheckMachine(COREMAP_EMULATED_DIR, GetParam());
};

TEST_P(EmulatedMachine, ApicIdsAreTheKernels) { Expect(v.apic, v); }
TEST_P(EmulatedMachine, HardwareLinesAreTheGuests) { Expect(v.hardware, v); }
TEST_P(EmulatedMachine, SplitIsTheTopologyWhereExact) { Expect(v.topology, v); }
TEST_P(EmulatedMachine, OtherVendorsEndAfterIdentification) { Expect(v.vendor, v); }
TEST_P(EmulatedMachine, WindowsProgramsMatchTheLinuxOne) { Expect(v.windows, v); }
TEST_P(EmulatedMachine, LeavesGroupAsTheTopology) { Expect(v.leaves, v); }
TEST_P(EmulatedMachine, CachesAndNodesAreTheKernels) { Expect(v.caches, v); }

// A test name of a machine's: its letters and digits, the rest as '_'.
static std::string TestName(const testing::TestParamInfo<std::string>& machine)
{
    std::string name;
    for (char c : machine.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Recorded, EmulatedMachine, testing::ValuesIn(Machines()), TestName);
