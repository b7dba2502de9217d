// The checks of an emulated machine on doctored copies of recorded ones:
// each change that a faulty program, guest or collection could make fails
// the check it belongs to, and only the recordings as they are pass.
#include <gtest/gtest.h>

#include <tuple>

#include "checks.h"

struct Machine {
    std::string out, kernel, leaves, win32, win64;
};

static Machine Recorded(const std::string& name)
{
    const std::string base = std::string(COREMAP_EMULATED_DIR) + "/" + name;
    Machine m;
    EXPECT_TRUE(ReadWholeFile(base + ".out", m.out)) << base;
    EXPECT_TRUE(ReadWholeFile(base + ".kernel", m.kernel)) << base;
    EXPECT_TRUE(ReadWholeFile(base + ".leaves.out", m.leaves)) << base;
    ReadWholeFile(base + ".win32.out", m.win32);
    ReadWholeFile(base + ".win64.out", m.win64);
    return m;
}

// text with its first from replaced by to; from must be there.
static std::string Replaced(const std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "'" << from << "' not in the recording";
    if (at == std::string::npos) return text;
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// The verdicts that say FAIL, as letters: a(pic), h(ardware), t(opology),
// v(endor), w(indows), l(eaves).
static std::string Failed(const Verdicts& v)
{
    std::string failed;
    const std::pair<char, const std::string*> verdicts[] = {
        {'a', &v.apic}, {'h', &v.hardware}, {'t', &v.topology}, {'v', &v.vendor}, {'w', &v.windows}, {'l', &v.leaves}};
    for (const auto& [letter, verdict] : verdicts)
        if (*verdict == "FAIL") failed += letter;
    return failed;
}

TEST(MachineChecks, DoctoredRecordingsFail)
{
    const Machine intel = Recorded("SandyBridge-2x2x2"), amd = Recorded("EPYC-Rome-1x2x2"),
                  other = Recorded("Haswell-CentaurHauls-1x2x2"), single = Recorded("core2duo-1x1x1"),
                  hotadd = Recorded("Cascadelake-Server-2x33x1-hotadd"), possible = Recorded("EPYC-Milan-1x2x1-possible"),
                  large = Recorded("Skylake-Server-2x33x1"), dies = Recorded("Cascadelake-Server-2x2x3x1"),
                  diesSmt = Recorded("Cascadelake-Server-1x2x2x2");
    const std::string cpu2 = "  cpu 2, Initial APIC-ID 2, Package-ID 0, Core-ID 1, SMT-ID 0\n";
    const std::string cpu3 = "  cpu 3, Initial APIC-ID 3, Package-ID 0, Core-ID 1, SMT-ID 1\n";
    const std::string cpu7 = "  cpu 7, Initial APIC-ID 7, Package-ID 1, Core-ID 1, SMT-ID 1\n";
    struct Case {
        const char* name;
        Machine machine;
        const char* failed;
    };
    // A copy of machine m with its file (out, kernel, win32, win64) doctored.
    auto doctored = [](std::string Machine::*file) {
        return [file](Machine m, const std::string& from, const std::string& to) {
            m.*file = Replaced(m.*file, from, to);
            return m;
        };
    };
    const auto out = doctored(&Machine::out), kernel = doctored(&Machine::kernel), win32 = doctored(&Machine::win32),
               win64 = doctored(&Machine::win64), leaves = doctored(&Machine::leaves);
    // The leaves run's machine with the core of cpu 1 and that of cpu 3 swapped, which
    // keeps its totals.
    const Machine coresSwapped = leaves(leaves(intel, "cpu 1, APIC-ID 1, Package-ID 0, Core-ID 0,",
                                               "cpu 1, APIC-ID 1, Package-ID 0, Core-ID 1,"),
                                        "cpu 3, APIC-ID 3, Package-ID 0, Core-ID 1,",
                                        "cpu 3, APIC-ID 3, Package-ID 0, Core-ID 0,");
    // The one with cpu 2 and cpu 5, the third cores of two dies, swapped.
    const Machine diesSwapped = leaves(leaves(dies, "cpu 2, APIC-ID 2, Package-ID 0, Die-ID 0,",
                                              "cpu 2, APIC-ID 2, Package-ID 0, Die-ID 1,"),
                                       "cpu 5, APIC-ID 6, Package-ID 0, Die-ID 1,",
                                       "cpu 5, APIC-ID 6, Package-ID 0, Die-ID 0,");
    // Dies and SMT: the second cores of the two dies (cpu 2 and 3, cpu 6 and
    // 7) swapped between the dies, which keeps every core and the totals.
    Machine diesSmtSwapped = diesSmt;
    for (const auto& [cpu, from, to] : {std::tuple{"cpu 2, APIC-ID 2", "0", "1"}, {"cpu 3, APIC-ID 3", "0", "1"},
                                        {"cpu 6, APIC-ID 6", "1", "0"}, {"cpu 7, APIC-ID 7", "1", "0"}})
        diesSmtSwapped = leaves(diesSmtSwapped, std::string(cpu) + ", Package-ID 0, Die-ID " + from + ",",
                                std::string(cpu) + ", Package-ID 0, Die-ID " + to + ",");
    Machine legacyAsLeaves = intel;
    legacyAsLeaves.leaves = intel.out;
    const Case cases[] = {
        {"Intel as recorded", intel, ""},
        {"sockets of two dies as recorded", dies, ""},
        {"a socket of two dies with SMT as recorded", diesSmt, ""},
        {"AMD with the Windows programs as recorded", amd, ""},
        {"another vendor as recorded", other, ""},
        {"no HTT as recorded", single, ""},
        {"processors past 63 as recorded", large, ""},
        {"a hot-add guest as recorded", hotadd, ""},
        {"a kernel of many possible processors as recorded", possible, ""},
        {"a further mask block missing", out(hotadd, "  Active processor mask 64-127: 0x3\n", ""), "ahl"},
        {"a further mask block not the kernel's",
         out(hotadd, "mask 64-127: 0x3", "mask 64-127: 0x1"), "ahl"},
        {"a hot-add guest whose processors past 63 stayed offline", kernel(hotadd, "online 0-1,64-65", "online 0-1"),
         "h"},
        {"a guest of mode possible on a kernel of few", kernel(possible, "possible 0-1099", "possible 0-1"), "h"},
        {"a Windows mask line of a further block",
         win64(large, "mask: 0xffffffffffffffff\r\n", "mask: 0xffffffffffffffff\r\n  Active processor mask 64-127: 0x3\r\n"),
         "w"},
        {"an extra processor line of a processor of the mask", out(intel, cpu3, cpu3 + cpu3), "a"},
        {"an extra processor line after the last", out(intel, cpu7, cpu7 + Replaced(cpu7, "cpu 7", "cpu 8")), "a"},
        {"a processor line missing", out(intel, cpu3, ""), "a"},
        {"processor lines out of order", out(intel, cpu2 + cpu3, cpu3 + cpu2), "a"},
        {"an APIC ID not the kernel's", out(intel, "APIC-ID 3,", "APIC-ID 9,"), "a"},
        {"a processor not examined", out(intel, cpu3, "  cpu 3, not examined: no worker thread could be started\n"),
         "at"},
        {"a lone CR", out(intel, "SMT-ID 1\n  cpu 2", "SMT-ID 1\r  cpu 2"), "a"},
        {"a CR LF line end", out(intel, "SMT-ID 1\n  cpu 2", "SMT-ID 1\r\n  cpu 2"), "a"},
        {"a line after the report", out(intel, cpu7, cpu7 + "press a key\n"), "a"},
        {"an extra line after another vendor's identification",
         out(other, "ID= 0x306c4\n", "ID= 0x306c4\n  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"),
         "a"},
        {"a blank line after another vendor's identification", out(other, "ID= 0x306c4\n", "ID= 0x306c4\n\n"), "a"},
        {"the mask not the kernel's", out(intel, "mask: 0xff", "mask: 0x7f"), "ahl"},
        {"a processor count not the kernel's", out(intel, "processors: 8", "processors: 7"), "hl"},
        {"a guest of fewer processors than its topology", kernel(intel, "online 0-7", "online 0-6"), "h"},
        {"a split not the topology's where the method is exact", out(intel, "Core-ID 1, SMT-ID 1\n  cpu 4", "Core-ID 0, SMT-ID 1\n  cpu 4"),
         "t"},
        {"an SMT ID where HTT is clear",
         out(single, "Core-ID 0, no HTT/SMT \n", "Core-ID 0, SMT-ID 0\n"), "v"},
        {"a leaves run's APIC ID not the kernel's", leaves(intel, "APIC-ID 3,", "APIC-ID 9,"), "l"},
        {"two leaves lines' cores swapped", coresSwapped, "l"},
        {"two cores swapped between dies", diesSwapped, "l"},
        {"no hypervisor line under QEMU", leaves(intel, "  Hypervisor: \"TCGTCGTCGTCG\"\n", ""), "l"},
        {"a hypervisor line not TCG's under QEMU", leaves(intel, "\"TCGTCGTCGTCG\"", "\"TCGTCGTCGTCH\""), "l"},
        {"a hypervisor line of no name under QEMU", leaves(intel, "\"TCGTCGTCGTCG\"", "\"\""), "l"},
        {"dies swapped on a socket of two dies with SMT", diesSmtSwapped, "l"},
        {"a leaves line missing",
         leaves(intel, "  cpu 7, APIC-ID 7, Package-ID 1, Core-ID 1, SMT-ID 1\n", ""), "l"},
        {"the legacy run where the leaves run belongs", legacyAsLeaves, "l"},
        {"a leaves run of another identification", leaves(intel, "ID= 0x206a1", "ID= 0x206a2"), "l"},
        {"a Windows line end of LF alone", win32(amd, "SMT-ID 1\r\n", "SMT-ID 1\n"), "w"},
        {"a Windows lone CR", win32(amd, "SMT-ID 1\r\n", "SMT-ID 1\r"), "w"},
        {"a Windows processor line not the Linux one's", win32(amd, "APIC-ID 1,", "APIC-ID 2,"), "w"},
        {"a Windows processor line missing",
         win32(amd, "  cpu 1, Initial APIC-ID 1, Package-ID 0, Core-ID 0, SMT-ID 1\r\n", ""), "w"},
        {"a Windows OEM ID of another width", win32(amd, "OEM ID: 0", "OEM ID: 9"), "w"},
        {"a Windows mask of fewer processors", win32(amd, "mask: 0xf", "mask: 0x7"), "w"},
        {"a Windows identification not the Linux one's", win32(amd, "ID= 0x830f10", "ID= 0x830f11"), "w"},
        {"a Windows run with no processor line of the Linux program's to compare",
         out(amd, "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
                  "  cpu 1, Initial APIC-ID 1, Package-ID 0, Core-ID 0, SMT-ID 1\n"
                  "  cpu 2, Initial APIC-ID 2, Package-ID 0, Core-ID 1, SMT-ID 0\n"
                  "  cpu 3, Initial APIC-ID 3, Package-ID 0, Core-ID 1, SMT-ID 1\n",
             ""),
         "aw"},
        {"an AMD split not the topology's where a package has exactly two cores",
         out(possible, "Core-ID 1, no HTT/SMT", "Core-ID 0, no HTT/SMT"), "t"},
        {"a guest of mode possible on a kernel of exactly 1024", kernel(possible, "possible 0-1099", "possible 0-1023"),
         "h"},
        {"a further mask block repeated",
         out(hotadd, "  Active processor mask 64-127: 0x3\n",
             "  Active processor mask 64-127: 0x3\n  Active processor mask 64-127: 0x3\n"),
         "a"},
        {"a reversed range in the kernel's online list", kernel(hotadd, "online 0-1,64-65", "online 0-1,65-64"), "a"},
    };
    for (const Case& c : cases) {
        const Machine& m = c.machine;
        const Verdicts v = CheckMachineTexts(c.name, m.out, m.kernel, m.leaves, m.win32, m.win64);
        std::string problems;
        for (const std::string& problem : v.problems) problems += "\n  " + problem;
        EXPECT_EQ(Failed(v), c.failed) << c.name << problems;
        EXPECT_EQ(v.problems.empty(), std::string(c.failed).empty()) << c.name << problems;
    }
}

// A leaves run's grouping against a .truth: only the groups count, not the
// numbers, and every processor must be in both.
TEST(GroupingChecks, AgainstTruth)
{
    const std::string report =
        "Hardware information: \n  OEM ID: 9\n  Number of processors: 4\n  Page size: 4096\n  Processor type: 8664\n"
        "  Active processor mask: 0xf\n  CPUID  AuthenticAMD  ID= 0x1\n"
        "  cpu 0, APIC-ID 0, Package-ID 0, CCD-ID 0, CCX-ID 0, Core-ID 0, SMT-ID 0\n"
        "  cpu 1, APIC-ID 1, Package-ID 0, CCD-ID 0, CCX-ID 0, Core-ID 0, SMT-ID 1\n"
        "  cpu 2, APIC-ID 16, Package-ID 0, CCD-ID 1, CCX-ID 0, Core-ID 0, SMT-ID 0\n"
        "  cpu 3, APIC-ID 32, Package-ID 1, CCD-ID 0, CCX-ID 0, Core-ID 0, SMT-ID 0\n"
        "  Totals: 2 packages, 3 cores, 4 logical processors, 1-2 threads per core\n";
    struct Case {
        const char* name;
        const char* truth;
        const char* problem;  // how the first begins; null: none
    };
    const Case cases[] = {
        {"the same groups, other numbers", "# comment\ncpu 0 package 5 core 9\ncpu 1 package 5 core 9\n"
                                           "cpu 2 package 5 core 1\ncpu 3 package 0 core 2\n", nullptr},
        {"a core that truth splits", "cpu 0 package 0 core 0\ncpu 1 package 0 core 1\ncpu 2 package 0 core 2\n"
                                     "cpu 3 package 1 core 3\n", "cpu 0 and cpu 1 share a core in the report, but not"},
        {"cores apart only by a level", "cpu 0 package 0 core 0\ncpu 1 package 0 core 0\ncpu 2 package 0 core 0\n"
                                        "cpu 3 package 1 core 3\n", "cpu 0 and cpu 2 do not share a core"},
        {"packages that truth joins", "cpu 0 package 0 core 0\ncpu 1 package 0 core 0\ncpu 2 package 0 core 2\n"
                                      "cpu 3 package 0 core 3\n", "cpu 0 and cpu 3 do not share a package"},
        {"a processor truth lacks", "cpu 0 package 0 core 0\ncpu 1 package 0 core 0\ncpu 2 package 0 core 2\n",
         "cpu 3: not in truth"},
        {"a processor twice in truth", "cpu 0 package 0 core 0\ncpu 1 package 0 core 0\n"
                                                     "cpu 2 package 0 core 2\ncpu 3 package 1 core 3\n"
                                                     "cpu 2 package 0 core 2\n", "line 5: cpu 2 again"},
    };
    Report parsed;
    std::string error;
    ASSERT_TRUE(ReadReport(report, parsed, error)) << error;
    for (const Case& c : cases) {
        std::vector<TrueProcessor> truth;
        const std::string read = ReadTruth(c.truth, truth);
        Problems problems;
        if (read.empty()) CheckGrouping(parsed, truth, problems);
        else problems.push_back(read);
        if (!c.problem) {
            EXPECT_TRUE(problems.empty()) << c.name << ": " << problems[0];
            continue;
        }
        ASSERT_FALSE(problems.empty()) << c.name;
        EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << c.name << ": " << problems[0];
    }

    // A line not examined is no grouping at all.
    const std::string unexamined =
        report.substr(0, report.find("  cpu 1")) + "  cpu 1, not examined: no worker thread could be started\n" +
        report.substr(report.find("  cpu 2"));
    const std::string fixed = unexamined.substr(0, unexamined.find("  Totals")) +
                              "  Totals: 2 packages, 3 cores, 3 logical processors, 1 thread per core\n";
    ASSERT_TRUE(ReadReport(fixed, parsed, error)) << error;
    std::vector<TrueProcessor> truth;
    ReadTruth(cases[0].truth, truth);
    Problems problems;
    CheckGrouping(parsed, truth, problems);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0], "cpu 1: no examined line");
}
