// The checks of an emulated machine on doctored copies of recorded ones:
// each change that a faulty program, guest or collection could make fails
// the check it belongs to, and only the recordings as they are pass.
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "checks.h"

// These tests hold the report checks to known answers by feeding them texts whose right verdict is
// settled beforehand. The machine and caches tests load recorded texts, alter a copy in memory,
// pass it to CheckMachineTexts and compare the failing verdicts or the first problem with the
// expected one. The grouping and truth tests parse a report written in the test with ReadReport
// and set it against small truth texts. A truth that cannot be read counts as a problem there too.
// Each test builds its own data, so their order does not matter.
struct Machine {
    std::string out, kernel, leaves, win32, win64;
};

// Loads the texts of one machine into memory, so that the tests can alter them without touching
// the recordings. A missing required file is reported with EXPECT, which lets the function still
// return a Machine, and the cases built on it then fail as well.
static Machine Recorded(const std::string& name)
{
    // COREMAP_EMULATED_DIR has to be defined when this file is compiled. Wrapping it in
    // std::string makes the + operators join strings rather than act on char pointers.
    const std::string base = std::string(COREMAP_EMULATED_DIR) + "/" + name;
    Machine m;
    EXPECT_TRUE(ReadWholeFile(base + ".out", m.out)) << base;
    EXPECT_TRUE(ReadWholeFile(base + ".kernel", m.kernel)) << base;
    EXPECT_TRUE(ReadWholeFile(base + ".leaves.out", m.leaves)) << base;
    // The results of these two reads are ignored on purpose: a machine may have no Windows runs,
    // and CheckMachineTexts takes an empty Windows text to mean that none ran.
    ReadWholeFile(base + ".win32.out", m.win32);
    ReadWholeFile(base + ".win64.out", m.win64);
    return m;
}

// text with its first from replaced by to; from must be there.
static std::string Replaced(const std::string& text, const std::string& from, const std::string& to)
{
    // One occurrence is replaced, the first, so from has to carry enough context to select the
    // intended line. "SMT-ID 1\n  cpu 2", for example, reaches the end of cpu 1's line, where
    // "SMT-ID 1\n" would do so just by being first.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "'" << from << "' not in the recording";
    // EXPECT_NE does not leave the function, so this return is needed. With at equal to npos, at +
    // from.size() would wrap round to from.size() - 1, and the result would be the whole text,
    // then to, then a tail of the text again.
    if (at == std::string::npos) return text;
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// The verdicts that say FAIL, as letters: a(pic), h(ardware), t(opology),
// v(endor), w(indows), l(eaves).
static std::string Failed(const Verdicts& v)
{
    // The letters follow the order of the table below, so an expected string has to be written in
    // that order: "ahl", not "hal". The verdicts "ok", "-" and "reads" add no letter.
    std::string failed;
    // The caches verdict has no letter here. A test that cares for it has to look at v.caches
    // itself, as DoctoredRunsFail does.
    const std::pair<char, const std::string*> verdicts[] = {
        {'a', &v.apic}, {'h', &v.hardware}, {'t', &v.topology}, {'v', &v.vendor}, {'w', &v.windows}, {'l', &v.leaves}};
    for (const auto& [letter, verdict] : verdicts)
        if (*verdict == "FAIL") failed += letter;
    return failed;
}

// Each case names the exact set of verdicts that must fail, so a check that misses a change and a
// check that trips over a change belonging to another one are both caught.
TEST(MachineChecks, DoctoredRecordingsFail)
{
    // The numbers in a name are sockets, dies where there are four numbers, cores and threads.
    // 2x2x2 thus has processors 0-7 and the mask 0xff, and 2x33x1 has 66, which need a second mask
    // block. In the 2x2x3x1 machine cpu 5 is the third core of the second die; its APIC ID is 6
    // rather than 5 because a die of three cores takes up four IDs.
    const Machine intel = Recorded("SandyBridge-2x2x2"), amd = Recorded("EPYC-Rome-1x2x2"),
                  other = Recorded("Haswell-CentaurHauls-1x2x2"), single = Recorded("core2duo-1x1x1"),
                  hotadd = Recorded("Cascadelake-Server-2x33x1-hotadd"), possible = Recorded("EPYC-Milan-1x2x1-possible"),
                  large = Recorded("Skylake-Server-2x33x1"), dies = Recorded("Cascadelake-Server-2x2x3x1"),
                  diesSmt = Recorded("Cascadelake-Server-1x2x2x2");
    // These lines have to match the recording byte for byte, since Replaced searches for them. On
    // this machine the package is cpu / 4, the core cpu / 2 % 2 and the SMT ID cpu % 2, so cpu 7
    // gives 1, 1 and 1.
    const std::string cpu2 = "  cpu 2, Initial APIC-ID 2, Package-ID 0, Core-ID 1, SMT-ID 0\n";
    const std::string cpu3 = "  cpu 3, Initial APIC-ID 3, Package-ID 0, Core-ID 1, SMT-ID 1\n";
    const std::string cpu7 = "  cpu 7, Initial APIC-ID 7, Package-ID 1, Core-ID 1, SMT-ID 1\n";
    struct Case {
        // Also passed to CheckMachineTexts as the machine's name. The topology the checks use
        // comes from the kernel view, so a plain description does here.
        const char* name;
        Machine machine;
        // The letters that Failed must return, in its order; an empty string means that the
        // machine must pass with no problem at all.
        const char* failed;
    };
    // A copy of machine m with its file (out, kernel, win32, win64) doctored.
    auto doctored = [](std::string Machine::*file) {
        // The machine is taken by value, so the recording stays as it was and a result can be
        // passed in again for a second change. The member pointer is captured by value because the
        // returned lambda outlives the call that made it.
        return [file](Machine m, const std::string& from, const std::string& to) {
            m.*file = Replaced(m.*file, from, to);
            return m;
        };
    };
    // Nested calls apply one change after the other, the inner one first. In coresSwapped below,
    // cpu 1 goes to core 1 and cpu 3 to core 0, so the cores hold cpus 0 and 3, and 1 and 2, still
    // two each.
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
    // The first element spells out std::tuple so that the type of the list can be deduced; the
    // braced ones after it follow. Each pass works on the result of the one before. At the end die
    // 0 holds cpus 0, 1, 6 and 7 and die 1 holds 2 to 5, and since both threads of a core move
    // together, no core is split.
    for (const auto& [cpu, from, to] : {std::tuple{"cpu 2, APIC-ID 2", "0", "1"}, {"cpu 3, APIC-ID 3", "0", "1"},
                                        {"cpu 6, APIC-ID 6", "1", "0"}, {"cpu 7, APIC-ID 7", "1", "0"}})
        diesSmtSwapped = leaves(diesSmtSwapped, std::string(cpu) + ", Package-ID 0, Die-ID " + from + ",",
                                std::string(cpu) + ", Package-ID 0, Die-ID " + to + ",");
    // The two methods write their lines differently: the legacy run says "Initial APIC-ID" where
    // the leaves run says "APIC-ID". A legacy report of the very same machine must therefore not
    // pass as a leaves run.
    Machine legacyAsLeaves = intel;
    legacyAsLeaves.leaves = intel.out;
    // A change may belong to several checks. With the mask 0x7f, bit 7 is gone while cpu 7 still
    // has a line (a), the kernel has 0-7 online (h), and the leaves run no longer agrees with this
    // one (l). A processor count of 7 leaves the walk alone, as that goes by the mask, hence "hl".
    // Removing all of the AMD machine's lines must fail w too: with nothing left to compare, the
    // Windows check may not pass. The list 0-1023 is exactly 1024 processors, which is still too
    // few for mode possible.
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
    // The assertions in this loop are EXPECTs, so one failing case does not hide the results of
    // those after it.
    for (const Case& c : cases) {
        const Machine& m = c.machine;
        // The caches argument is left at its default, whose ran is false, as these cases have no
        // --caches outputs.
        const Verdicts v = CheckMachineTexts(c.name, m.out, m.kernel, m.leaves, m.win32, m.win64);
        // Collected for the failure messages, so that a wrong letter is shown together with the
        // reasons the checks gave.
        std::string problems;
        for (const std::string& problem : v.problems) problems += "\n  " + problem;
        EXPECT_EQ(Failed(v), c.failed) << c.name << problems;
        // A failing verdict must come with a problem that explains it, and a passing machine must
        // have none. This also catches a problem reported under the caches verdict, which Failed
        // would not show.
        EXPECT_EQ(v.problems.empty(), std::string(c.failed).empty()) << c.name << problems;
    }
}

// No problem where none is expected (null), else a first that begins as
// expected.
static void ExpectFirstProblem(const char* name, const Problems& problems, const char* expected)
{
    // Reading problems[0] in the message is valid although the list should be empty: the message
    // is evaluated when the assertion fails, and then there is a first element.
    if (!expected) {
        EXPECT_TRUE(problems.empty()) << name << ": " << problems[0];
        return;
    }
    // ASSERT leaves this helper before problems[0] is read from an empty list. It returns from the
    // helper alone, so the caller goes on with its next case.
    ASSERT_FALSE(problems.empty()) << name;
    // rfind with position 0 can match at the very start or not at all, which makes it a test for a
    // prefix. The expected texts can thus stop before details that do not matter to the case.
    EXPECT_EQ(problems[0].rfind(expected, 0), 0u) << name << ": " << problems[0];
}

// A leaves run's grouping against a .truth: only the groups count, not the
// numbers, and every processor must be in both.
TEST(GroupingChecks, AgainstTruth)
{
    // Cpu 0 and cpu 2 have the same package, CCX and core IDs and differ in the CCD ID alone, so
    // they are two cores. A comparison by Core-ID would put all four processors in one core. The
    // right grouping is the cores {0,1}, {2} and {3}, with cpu 3 in a package of its own.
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
    // The first truth uses package 5 and cores 9, 1 and 2, none of which matches the report's
    // numbering, and must still pass because the groups are the same. The processor given twice is
    // refused while the truth is being read, so its message has a line number and does not come
    // from CheckGrouping.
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
    // The cases below share this one parsed report, so the test stops here if it cannot be read.
    ASSERT_TRUE(ReadReport(report, parsed, error)) << error;
    for (const Case& c : cases) {
        std::vector<TrueProcessor> truth;
        // A reading error goes into the same list as the grouping problems, so one expected prefix
        // serves both. CheckGrouping is not run on a truth that failed to read.
        const std::string read = ReadTruth(c.truth, truth);
        Problems problems;
        if (read.empty()) CheckGrouping(parsed, truth, problems);
        else problems.push_back(read);
        ExpectFirstProblem(c.name, problems, c.problem);
    }

    // A line not examined is no grouping at all.
    const std::string unexamined =
        report.substr(0, report.find("  cpu 1")) + "  cpu 1, not examined: no worker thread could be started\n" +
        report.substr(report.find("  cpu 2"));
    // The totals are rewritten to suit the lines that remain. Cpu 1 was the second thread of cpu
    // 0's core, so the 3 cores stay, the logical processors drop from 4 to 3, and "1-2 threads"
    // becomes "1 thread".
    const std::string fixed = unexamined.substr(0, unexamined.find("  Totals")) +
                              "  Totals: 2 packages, 3 cores, 3 logical processors, 1 thread per core\n";
    ASSERT_TRUE(ReadReport(fixed, parsed, error)) << error;
    std::vector<TrueProcessor> truth;
    // The result is not looked at, because the loop above has already read this same truth and
    // expected no error.
    ReadTruth(cases[0].truth, truth);
    Problems problems;
    CheckGrouping(parsed, truth, problems);
    ASSERT_FALSE(problems.empty());
    // The whole message is compared here, not just its start. The mask is still 0xf and truth
    // knows cpu 1, so its missing IDs must be reported rather than passed over.
    EXPECT_EQ(problems[0], "cpu 1: no examined line");
}

// The --caches runs of a recorded machine as its guest would print them:
// SandyBridge-2x2x2 with caches per core (L1d, L1i, L2) and per socket
// (L3), a NUMA node per socket, and its kernel's cacheinfo and nodes to
// match; the JSON document of the default run written from the same facts.
struct CachesMachine {
    // The recording the runs are built on. WithCaches replaces the caches and nodes in its kernel
    // view, so that view and runs tell of the same machine.
    Machine m;
    CachesRuns runs;
};

// A kernel view as made before the caches and nodes were recorded.
static std::string WithoutCaches(const std::string& view)
{
    // A line is dropped by how it begins. "node" has no space after it, so it covers both the
    // "nodes" line and the lines of the single nodes.
    std::istringstream lines(view);
    std::string kept;
    // Each kept line is written back with an LF, even a last one that had none, so WithCaches can
    // append its own lines directly to the result.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("cache ", 0) != 0 && line.rfind("node", 0) != 0 && line.rfind("numa ", 0) != 0) kept += line + "\n";
    return kept;
}

static CachesMachine WithCaches()
{
    CachesMachine c{Recorded("SandyBridge-2x2x2"), {}};
    // An empty output with ran set means a program that failed, while ran left false means that
    // there were no such runs. The case with the cleared JSON depends on this difference.
    c.runs.ran = true;
    // One row per cache feeds the kernel view, the report lines, the JSON and the summary, so the
    // four agree until a test alters one of them. The rows stand in the order of the kernel's
    // index numbers, 0 to 3.
    struct Cache {
        const char *name, *type, *json, *size;
        // perInstance is how many processors in a row share one instance: 2 for the threads of a
        // core, 4 for a socket.
        uint32_t level, ways, sets, perInstance;
        // Has to equal ways x 64 x sets and the size text of the row: 20 x 64 x 16384 is 20971520,
        // which is 20M.
        uint64_t bytes;
    } caches[] = {{"L1d", "Data", "data", "32K", 1, 8, 64, 2, 32768},
                  {"L1i", "Instruction", "instruction", "32K", 1, 8, 64, 2, 32768},
                  {"L2", "Unified", "unified", "256K", 2, 8, 512, 2, 262144},
                  {"L3", "Unified", "unified", "20M", 3, 20, 16384, 4, 20971520}};
    std::ostringstream lines, kernel, json, summary;
    // The kernel describes a cache once for each processor that uses it, so an L3 appears four
    // times here, while the report further down lists it once with its processors.
    for (uint32_t cpu = 0; cpu < 8; cpu++)
        for (uint32_t index = 0; index < 4; index++) {
            const Cache& k = caches[index];
            // The integer division rounds down to the first processor of the instance. Cpu 5 with
            // four to an instance gives 5 / 4 * 4 = 4, so "shared 4-7"; with two it also gives 4,
            // so "shared 4-5".
            const uint32_t first = cpu / k.perInstance * k.perInstance;
            kernel << "cache " << cpu << " index " << index << " level " << k.level << " type " << k.type << " size "
                   << k.bytes / 1024 << "K ways " << k.ways << " line 64 sets " << k.sets << " shared " << first << "-"
                   << first + k.perInstance - 1 << "\n";
        }
    // This is a fragment without an opening brace; it is placed inside the document that is put
    // together at the end.
    json << "\"caches\":[";
    summary << "  Caches: ";
    // Declared outside both loops because the instances of all four caches form one JSON array.
    // Starting it afresh for each cache would leave out the comma between two caches.
    const char* comma = "";
    for (const Cache& k : caches) {
        // n numbers the instances of each cache from 0, so L2 has caches 0 to 3 and L3 has 0 and
        // 1.
        for (uint32_t first = 0, n = 0; first < 8; first += k.perInstance, n++) {
            lines << "  " << k.name << " cache " << n << ": " << k.size << ", " << k.ways << "-way, 64-byte lines, "
                  << k.sets << " sets, processors " << first << "-" << first + k.perInstance - 1 << "\n";
            json << comma << "{\"level\":" << k.level << ",\"type\":\"" << k.json << "\",\"size\":" << k.bytes
                 << ",\"ways\":" << k.ways << ",\"line\":64,\"sets\":" << k.sets
                 << ",\"inclusive\":null,\"processors\":[";
            for (uint32_t cpu = first; cpu < first + k.perInstance; cpu++) json << (cpu == first ? "" : ",") << cpu;
            json << "]}";
            comma = ",";
        }
        // The first entry, L1d, gets no separator; it is told from L1i by the first letter of its
        // JSON type. The count is 8 / perInstance, which gives "L3 20M x 2".
        summary << (k.level == 1 && k.json[0] == 'd' ? "" : ", ") << k.name << " " << k.size << " x "
                << 8 / k.perInstance;
    }
    // The MiB figures follow from the kernel's kB in the next statement: 249000 / 1024 is 243.2
    // and 250000 / 1024 is 244.1, written as 243 and 244.
    const std::string nodes = "  NUMA node 0: processors 0-3, 243 MiB\n  NUMA node 1: processors 4-7, 244 MiB\n";
    kernel << "numa 2\nnodes 0-1\nnode 0 cpus 0-3 memory 249000\nnode 1 cpus 4-7 memory 250000\n";
    // The JSON gives memory in bytes, not MiB, so nothing is rounded: 249000 x 1024 = 254976000
    // and 250000 x 1024 = 256000000.
    json << "],\"numa_nodes\":[{\"node\":0,\"processors\":[0,1,2,3],\"memory\":254976000,\"distances\":[10,20]},"
            "{\"node\":1,\"processors\":[4,5,6,7],\"memory\":256000000,\"distances\":[20,10]}]";
    // The recorded view's own caches and nodes give way to these.
    c.m.kernel = WithoutCaches(c.m.kernel) + kernel.str();
    // The cache lines, nodes and summary follow the unaltered report of each method, in the same
    // order for both, so the two runs differ in nothing but their processor lines.
    c.runs.text = c.m.out + lines.str() + nodes + summary.str() + "\n";
    c.runs.leaves = c.m.leaves + lines.str() + nodes + summary.str() + "\n";
    std::ostringstream document;
    // The document repeats what the text of the legacy run says, since the two are compared. A
    // change to the recording's mask, signature or page size has to be made here as well.
    document << "{\"format\":1,\"method\":\"legacy\",\"system\":{\"oem_id\":9,\"processors\":8,\"page_size\":4096,"
                "\"processor_type\":8664,\"active_mask\":[{\"first\":0,\"last\":63,\"mask\":\"0xff\"}]},"
                "\"cpuid\":{\"vendor\":\"GenuineIntel\",\"signature\":\"0x206a1\",\"hypervisor\":\"TCGTCGTCGTCG\"},\"processors\":[";
    // The IDs are computed from the processor number as the recording has them: cpu 6 gives
    // package 6 / 4 = 1, core 6 / 2 % 2 = 1 and SMT ID 0.
    for (uint32_t cpu = 0; cpu < 8; cpu++)
        document << (cpu ? "," : "") << "{\"cpu\":" << cpu << ",\"examined\":true,\"apic_id\":" << cpu
                 << ",\"package_id\":" << cpu / 4 << ",\"core_id\":" << cpu / 2 % 2 << ",\"smt_id\":" << cpu % 2 << "}";
    document << "]," << json.str() << "}\n";
    c.runs.json = document.str();
    return c;
}

// Each change that a program that reads the caches wrong, a guest, or a
// collection could make fails the caches check, and only that.
TEST(CachesChecks, DoctoredRunsFail)
{
    // Built once and captured by reference in the lambdas below; each of them alters a copy, so
    // the cases cannot affect one another.
    const CachesMachine good = WithCaches();
    // Altering the text alone also makes it differ from the leaves run and the JSON. The cases
    // expect the disagreement with the kernel as the first problem, so they depend on that
    // comparison being reported ahead of those between the runs.
    auto text = [&](const std::string& from, const std::string& to) {
        CachesMachine c = good;
        c.runs.text = Replaced(c.runs.text, from, to);
        return c;
    };
    auto kernel = [&](const std::string& from, const std::string& to) {
        CachesMachine c = good;
        c.m.kernel = Replaced(c.m.kernel, from, to);
        return c;
    };
    auto json = [&](const std::string& from, const std::string& to) {
        CachesMachine c = good;
        c.runs.json = Replaced(c.runs.json, from, to);
        return c;
    };
    // The L3 of the first socket split in two, its summary to match.
    const std::string l3 = "  L3 cache 0: 20M, 20-way, 64-byte lines, 16384 sets, processors 0-3\n"
                           "  L3 cache 1: 20M, 20-way, 64-byte lines, 16384 sets, processors 4-7\n";
    // The second socket's L3 is renumbered from cache 1 to cache 2, which keeps the numbers in
    // sequence. The report stays well formed, and what is wrong is its disagreement with the
    // kernel.
    CachesMachine split = text(l3, "  L3 cache 0: 20M, 20-way, 64-byte lines, 16384 sets, processors 0-1\n"
                                   "  L3 cache 1: 20M, 20-way, 64-byte lines, 16384 sets, processors 2-3\n"
                                   "  L3 cache 2: 20M, 20-way, 64-byte lines, 16384 sets, processors 4-7\n");
    split.runs.text = Replaced(split.runs.text, "L3 20M x 2", "L3 20M x 3");
    // Cpu 3 and cpu 4 change places, which takes an edit to both node lines. With one edit alone a
    // processor would be in two nodes and another in none, a different mistake from the one meant.
    CachesMachine swapped = text("processors 0-3, 243 MiB", "processors 0-2,4, 243 MiB");
    swapped.runs.text = Replaced(swapped.runs.text, "processors 4-7, 244 MiB", "processors 3,5-7, 244 MiB");
    CachesMachine noNode = text("  NUMA node 1: processors 4-7, 244 MiB\n", "");
    CachesMachine wrongSize = text("  L2 cache 0: 256K,", "  L2 cache 0: 512K,");
    // The summary has to follow the changed instance: one L2 of 512K and three of 256K still make
    // four.
    wrongSize.runs.text = Replaced(wrongSize.runs.text, "L2 256K x 4", "L2 512K x 1, 256K x 3");
    struct Case {
        const char* name;
        CachesMachine machine;
        const char* problem;  // how the first begins; null: none
    };
    // The kernel edits touch the first match, which is cpu 0's line, so a disagreement about one
    // processor must be enough. With "numa 4" the 8 processors split into runs of two, 0-1 up to
    // 6-7, while the kernel still shows two nodes. The JSON edit hits the first instance of the
    // array, the L1d of cpus 0 and 1, which the message counts as cache 1.
    const Case cases[] = {
        {"as recorded", good, nullptr},
        {"a cache instance split", split, "caches: the kernel's cpu 0's index3 (L3 20M, processors 0-3): the report has"},
        {"a wrong size", wrongSize, "caches: 'L2 cache 0: 512K, 8-way, 64-byte lines, 512 sets, processors 0-1', the kernel's"},
        {"other sets", text("8-way, 64-byte lines, 512 sets, processors 2-3", "8-way, 64-byte lines, 256 sets, processors 2-3"),
         "caches: 'L2 cache 1: 256K, 8-way, 64-byte lines, 256 sets"},
        {"other ways", kernel("size 20480K ways 20", "size 20480K ways 16"), "caches: 'L3 cache 0: 20M, 20-way"},
        {"a missing node", noNode, "caches: no NUMA node 1: the kernel's node 1 has processors 4-7, 244 MiB"},
        {"a node's processors swapped", swapped, "caches: NUMA node 0 has processors 0-2,4, 243 MiB; the kernel's"},
        {"memory rounded up", text("243 MiB", "244 MiB"), "caches: NUMA node 0 has processors 0-3, 244 MiB"},
        {"memory not known", text("243 MiB", "memory not known"), "caches: NUMA node 0 has processors 0-3, memory not known"},
        {"a cache the kernel lacks", kernel("cache 0 index 3 level 3", "cache 0 index 3 level 4"),
         "caches: the kernel's cpu 0's index3 (L4 20M, processors 0-3): the report has no L4"},
        {"the guest's nodes not those it was given", kernel("numa 2", "numa 4"),
         "caches: the kernel's NUMA nodes 0:0-3 1:4-7, not those the machine was given: 0:0-1 1:2-3 2:4-5 3:6-7"},
        {"nodes not recorded", text("  NUMA node 0: processors 0-3, 243 MiB\n  NUMA node 1: processors 4-7, 244 MiB\n",
                                    "  NUMA nodes: not recorded\n"),
         "caches: the report lists no NUMA nodes (not recorded)"},
        {"the JSON's caches otherwise", json("\"processors\":[0,1]}", "\"processors\":[0]}"),
         "caches: the JSON document differs: cache 1"},
        {"the JSON's memory otherwise", json("254976000", "253976000"), "caches: the JSON document differs: NUMA node 0"},
        {"the leaves run's caches otherwise", [&] {
             CachesMachine c = good;
             // The text and the JSON still agree with the kernel here, so nothing but the
             // comparison of the two runs can find this.
             c.runs.leaves = Replaced(c.runs.leaves, "244 MiB", "243 MiB");
             return c;
         }(),
         "caches: the two runs list other caches or nodes"},
        {"a run that printed nothing", [&] {
             CachesMachine c = good;
             c.runs.json.clear();
             return c;
         }(),
         "caches: the JSON document is not that of a run"},
        {"no --caches lines", [&] {
             CachesMachine c = good;
             // Puts the plain recorded output, which has no cache or node lines, where the
             // --caches output belongs.
             c.runs.text = c.m.out;
             return c;
         }(),
         "caches: no --caches lines"},
    };
    for (const Case& c : cases) {
        // The two empty strings are the Windows outputs, as none belong to this machine's cases.
        const Verdicts v = CheckMachineTexts("SandyBridge-2x2x2", c.machine.m.out, c.machine.m.kernel,
                                             c.machine.m.leaves, "", "", c.machine.runs);
        std::string problems;
        for (const std::string& problem : v.problems) problems += "\n  " + problem;
        if (!c.problem) {
            // Asking for "ok" rather than for the absence of "FAIL" makes sure that the check was
            // run: a "-" would mean it did not apply.
            EXPECT_EQ(v.caches, "ok") << c.name << problems;
            EXPECT_TRUE(v.problems.empty()) << c.name << problems;
            continue;
        }
        EXPECT_EQ(v.caches, "FAIL") << c.name;
        // The other six verdicts must hold even where the kernel view was altered, so a change to
        // its caches or nodes may not disturb the checks of processors and hardware.
        EXPECT_EQ(Failed(v), "") << c.name << problems;
        // Unlike in ExpectFirstProblem, ASSERT here ends the whole test, so the cases after a
        // missing problem are not run.
        ASSERT_FALSE(v.problems.empty()) << c.name;
        EXPECT_EQ(v.problems[0].rfind(c.problem, 0), 0u) << c.name << problems;
    }
    // A view of before the caches were recorded reads as before, and says so.
    KernelView view;
    // An old view must be read without error, and cachesRecorded is what tells it from a view of a
    // machine that has no caches to list.
    ASSERT_EQ(ReadKernelView(WithoutCaches(Recorded("SandyBridge-2x2x2").kernel), view), "");
    EXPECT_FALSE(view.cachesRecorded);
    // The appended line gives its size as 32, without the K that the lines of WithCaches have. One
    // such line must make the whole view be refused, even after good ones.
    EXPECT_EQ(ReadKernelView(good.m.kernel + "cache 0 index 9 level 1 type Data size 32 ways 8 line 64 sets 64 shared 0\n", view)
                  .rfind("bad cache line", 0),
              0u);
}

// A --caches --leaves run of a hybrid part against truth in both forms:
// every instance with its processors, and the figures per core type.
TEST(CachesChecks, AgainstTruth)
{
    // The parts worth watching are the L2 of 4M shared by the two E-cores, cpus 1 and 2, and the
    // L3, which cpu 3, the LP-core, does not have. The sizes are ways x line x sets: 12 x 64 x 64
    // is 48K, and 12 x 64 x 32768 is 24M.
    const std::string report =
        "Hardware information: \n  OEM ID: 9\n  Number of processors: 4\n  Page size: 4096\n  Processor type: 8664\n"
        "  Active processor mask: 0xf\n  CPUID  GenuineIntel  ID= 0xb06a2\n"
        "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0, P-core\n"
        "  cpu 1, APIC-ID 8, Package-ID 0, Core-ID 4, SMT-ID 0, E-core\n"
        "  cpu 2, APIC-ID 10, Package-ID 0, Core-ID 5, SMT-ID 0, E-core\n"
        "  cpu 3, APIC-ID 12, Package-ID 0, Core-ID 6, SMT-ID 0, LP-core\n"
        "  Totals: 1 package, 4 cores (1 P-core of 1 thread, 2 E-cores of 1 thread, 1 LP-core of 1 thread), "
        "4 logical processors, 1 thread per core\n"
        "  L1d cache 0: 48K, 12-way, 64-byte lines, 64 sets, processors 0\n"
        "  L1d cache 1: 32K, 8-way, 64-byte lines, 64 sets, processors 1\n"
        "  L1d cache 2: 32K, 8-way, 64-byte lines, 64 sets, processors 2\n"
        "  L1d cache 3: 32K, 8-way, 64-byte lines, 64 sets, processors 3\n"
        "  L2 cache 0: 2M, 16-way, 64-byte lines, 2048 sets, processors 0\n"
        "  L2 cache 1: 4M, 16-way, 64-byte lines, 4096 sets, processors 1-2\n"
        "  L2 cache 2: 2M, 16-way, 64-byte lines, 2048 sets, processors 3\n"
        "  L3 cache 0: 24M, 12-way, 64-byte lines, 32768 sets, inclusive, processors 0-2\n"
        "  NUMA nodes: not recorded\n"
        "  Caches: L1d 48K x 1 (P-core), 32K x 2 (E-core), 32K x 1 (LP-core), "
        "L2 2M x 1 (P-core), 4M x 1 (E-core), 2M x 1 (LP-core), L3 24M x 1\n";
    // Truth gives sizes in K where the report may use M, so 24576K has to be taken as equal to
    // 24M.
    const std::string instances = "# hwloc's form\nL1d 48K 12-way 64-byte cpus 0\nL1d 32K 8-way 64-byte cpus 1\n"
                                  "L1d 32K 8-way 64-byte cpus 2\nL1d 32K 8-way 64-byte cpus 3\n"
                                  "L2 2048K 16-way 64-byte cpus 0\nL2 4096K 16-way 64-byte cpus 1-2\n"
                                  "L2 2048K 16-way 64-byte cpus 3\nL3 24576K 12-way 64-byte cpus 0-2 inclusive\n";
    // The single L3 counts as one instance for P and one for E, since it holds processors of both;
    // the LP type is left out because cpu 3 is outside it. The "?" for the E-cores' ways and the
    // -1 for the LP-cores' L2 line are values not given, and must not be reported as differences.
    const std::string figures = "# libcpuid's form\n"
                                "L1d size_kib P=48,E=32,LP=32 ways P=12,E=8,LP=8 line P=64,E=64,LP=64 instances P=1,E=2,LP=1\n"
                                "L2 size_kib P=2048,E=4096,LP=2048 ways P=16,E=16,LP=16 line P=64,E=64,LP=-1 instances P=1,E=1,LP=1\n"
                                "L3 size_kib P=24576,E=24576 ways P=12,E=? line P=64,E=64 instances P=1,E=1\n";
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return Replaced(text, from, to);
    };
    struct Case {
        const char* name;
        // Held as std::string because most of the texts are put together on the spot; a const
        // char* into such a temporary would dangle by the time the loop reads it.
        std::string truth;
        const char* problem;  // how the first begins; null: none
    };
    // Mistakes in either direction are covered: an instance that truth has and the report lacks,
    // and one that the report has and truth lacks. The L4 of size 0 with 0 instances is truth
    // saying that there is none, so its absence from the report is right.
    const Case cases[] = {
        {"every instance", instances, nullptr},
        {"the figures per core type", figures, nullptr},
        {"an instance split", replaced(instances, "L2 4096K 16-way 64-byte cpus 1-2\n",
                                       "L2 4096K 16-way 64-byte cpus 1\nL2 4096K 16-way 64-byte cpus 2\n"),
         "truth's L2 of processors 1: the report has 'L2 cache 1: 4M"},
        {"another size", replaced(instances, "L1d 48K", "L1d 64K"), "'L1d cache 0: 48K, 12-way, 64-byte lines, 64 sets, "
                                                                   "processors 0', truth's L1d of processors 0 is 64K"},
        {"not inclusive in truth", replaced(instances, " inclusive", ""), "'L3 cache 0: 24M"},
        {"fully associative in truth", replaced(instances, "L1d 48K 12-way", "L1d 48K -1-way"), "'L1d cache 0: 48K"},
        {"an instance truth lacks", replaced(instances, "L1d 32K 8-way 64-byte cpus 3\n", ""),
         "'L1d cache 3: 32K, 8-way, 64-byte lines, 64 sets, processors 3' is none of truth's caches"},
        {"other instances of a type", replaced(figures, "instances P=1,E=2,LP=1", "instances P=1,E=1,LP=1"),
         "L1d of the E-cores: 2 instances, truth 1"},
        {"another size of a type", replaced(figures, "P=2048,E=4096", "P=2048,E=2048"),
         "L2 of the E-cores: 'L2 cache 1: 4M"},
        {"other ways of a type", replaced(figures, "ways P=12,E=8,LP=8", "ways P=12,E=8,LP=4"),
         "L1d of the LP-cores: 'L1d cache 3"},
        {"an L3 truth gives the LP-cores", replaced(figures, "P=24576,E=24576 ways P=12,E=? line P=64,E=64 instances P=1,E=1",
                                                    "P=24576,E=24576,LP=24576 ways P=12,E=?,LP=12 line P=64,E=64,LP=64 "
                                                    "instances P=1,E=1,LP=1"),
         "L3 of the LP-cores: none in the report"},
        {"an L3 truth does not give the E-cores", replaced(figures, "P=24576,E=24576 ways P=12,E=? line P=64,E=64 instances P=1,E=1",
                                                           "P=24576 ways P=12 line P=64 instances P=1"),
         "L3 of the E-cores: the report has 'L3 cache 0"},
        {"a cache truth says none of", figures + "L4 size_kib 0 ways - line - instances 0\n", nullptr},
        {"a cache truth does not list", replaced(figures, "L3 size_kib P=24576,E=24576 ways P=12,E=? line P=64,E=64 instances P=1,E=1\n", ""),
         "'L3 cache 0: 24M, 12-way, 64-byte lines, 32768 sets, inclusive, processors 0-2' is none of truth's caches"},
        {"both forms in one file", instances + figures, "both forms in one file"},
        {"a line of neither form", "L1d 48K 12-way 64-byte cores 0\n", "line 1: not 'NAME SIZEK"},
        {"figures of other core types", "L1d size_kib P=48,E=32 ways P=12 line P=64,E=64 instances P=1,E=2\n",
         "line 1: not the same core types"},
    };
    Report parsed;
    std::string error;
    ASSERT_TRUE(ReadReport(report, parsed, error)) << error;
    for (const Case& c : cases) {
        // A fresh truth for each case keeps the instances of one form from mixing with the figures
        // of another, which is itself an error that a case tests.
        CacheTruth truth;
        const std::string read = ReadCacheTruth(c.truth, truth);
        Problems problems;
        // No exception belongs to this machine name, so the returned reason is not looked at.
        if (read.empty()) CheckCacheTruth(parsed, truth, "a-hybrid-part", problems);
        else problems.push_back(read);
        ExpectFirstProblem(c.name, problems, c.problem);
    }

    // The named exception: truth's trace cache, left out and named in the note.
    const std::string p4 = "L1d size_kib 8 ways 4 line 64 instances ?\nL1i size_kib 12 ways 8 line -1 instances ?\n";
    CacheTruth truth;
    // The L1i of this truth is what the cases below turn on. Its "?" instances and its line of -1
    // are not known, which leaves the size and the ways to compare.
    ASSERT_EQ(ReadCacheTruth(p4, truth), "");
    const std::string l1i = "  L1i cache 0: 12K, 8-way, 64-byte lines, 24 sets, processors 0\n";
    // The text stops before the NUMA and summary lines, so that each case can add an L1i or not
    // and then end with a summary that suits it.
    const std::string single =
        "Hardware information: \n  OEM ID: 9\n  Number of processors: 1\n  Page size: 4096\n  Processor type: 8664\n"
        "  Active processor mask: 0x1\n  CPUID  GenuineIntel  ID= 0xf29\n"
        "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
        "  Totals: 1 package, 1 core, 1 logical processor, 1 thread per core\n"
        "  L1d cache 0: 8K, 4-way, 64-byte lines, 32 sets, processors 0\n";
    const struct {
        const char* name;
        std::string text, note;
        // Whether the check must find no problem on the machine that has the exception.
        bool holds;
    } p4cases[] = {
        {"left out and named", single + "  NUMA nodes: not recorded\n  Caches: L1d 8K x 1\n",
         "the processor also has a 12K-micro-op trace cache, which is not an L1i cache", true},
        {"left out, no note", single + "  NUMA nodes: not recorded\n  Caches: L1d 8K x 1\n", "", false},
        {"listed as an L1i", single + l1i + "  NUMA nodes: not recorded\n  Caches: L1d 8K x 1, L1i 12K x 1\n",
         "the processor also has a 12K-micro-op trace cache, which is not an L1i cache", false},
    };
    for (const auto& c : p4cases) {
        ASSERT_TRUE(ReadReport(c.text, parsed, error)) << c.name << ": " << error;
        // The note is not part of these texts, so it is set by hand, after ReadReport has filled
        // in the rest.
        parsed.note = c.note;
        Problems problems;
        // The reason comes back in all three cases, because the exception applies by machine and
        // truth. Whether the report lives up to it is told by the problems alone.
        EXPECT_NE(CheckCacheTruth(parsed, truth, "intel-pentium-4-cpu-2.80ghz", problems), nullptr) << c.name;
        EXPECT_EQ(problems.empty(), c.holds) << c.name << ": " << (problems.empty() ? "" : problems[0]);
        // The checks append to the list, so the problems of the first call have to go before the
        // second is judged.
        problems.clear();
        // Elsewhere an L1i of truth is one to list.
        CheckCacheTruth(parsed, truth, "another-machine", problems);
        // Under another name the same truth is taken at its word, and the one text that lists the
        // L1i passes. The search is for "L1i cache", which an instance line contains and the
        // summary's "L1i 12K" does not.
        EXPECT_EQ(problems.empty(), c.text.find("L1i cache") != std::string::npos) << c.name;
    }
}
