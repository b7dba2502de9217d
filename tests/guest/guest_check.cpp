// The emulated machines of tests/machines/emulated, checked against what
// their guests' kernels said: for each recording NAME, coremap's live output
// in the guest (NAME.out), the kernel's view of its processors and the QEMU
// arguments it booted with (NAME.kernel), and the Windows programs' outputs
// in that guest where they ran (NAME.win32.out, NAME.win64.out).
//
//   coremap-guest-tests                       one test of each check per machine
//                                             of tests/machines/emulated
//   coremap-guest-tests FOLDER NAME...        the same of machines elsewhere
//   coremap-guest-tests --verdicts FOLDER NAME
//                                             the verdicts of one machine, as the
//                                             machines stage prints them
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

struct KernelProcessor {
    uint32_t cpu, apic, package, core;
};

struct KernelView {
    std::string qemu;
    uint32_t sockets = 0, cores = 0, threads = 0;
    std::string online;   // the kernel's list, e.g. 0-5,8
    std::string allowed;  // the kernel's mask, e.g. ff,ffffffff
    std::vector<KernelProcessor> processors;
};

// "ok", "FAIL", "-" (does not apply) or, for the topology, "reads" (the
// method's reading differs from the topology, as it should).
struct Verdicts {
    std::string apic = "-", hardware = "-", topology = "-", vendor = "-", windows = "-";
    std::vector<std::string> problems, notes;
};

// A Windows program in the guest: what the platform reports to a program
// of its width.
struct WindowsProgram {
    const char* name;
    const char* oem;
    const char* type;
    unsigned bits;
};
static const WindowsProgram windowsPrograms[] = {{"win32", "0", "586", 32}, {"win64", "9", "8664", 64}};

static constexpr uint32_t maskBits = 64;  // the processors of one mask line

static bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

static std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

static bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

static bool EndsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads NAME.kernel; an empty string when it is well formed, else what is wrong.
static std::string ParseKernelView(const std::string& text, KernelView& view)
{
    for (const std::string& line : Lines(text)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "qemu") {
            std::getline(words >> std::ws, view.qemu);
        } else if (key == "topology") {
            std::string topology;
            words >> topology;
            if (std::sscanf(topology.c_str(), "%ux%ux%u", &view.sockets, &view.cores, &view.threads) != 3)
                return "bad topology: " + line;
        } else if (key == "online") {
            words >> view.online;
        } else if (key == "allowed") {
            words >> view.allowed;
        } else if (key == "processor") {
            KernelProcessor p{};
            std::string apic, package, core;
            if (!(words >> p.cpu >> apic >> p.apic >> package >> p.package >> core >> p.core) || apic != "apicid" ||
                package != "package" || core != "core")
                return "bad processor line: " + line;
            view.processors.push_back(p);
        } else {
            return "unknown line: " + line;
        }
    }
    if (view.sockets == 0 || view.cores == 0 || view.threads == 0) return "no topology line";
    if (view.online.empty() || view.allowed.empty()) return "no online or allowed line";
    if (view.processors.empty()) return "no processor lines";
    return "";
}

// The processors in a kernel list such as 0-5,8, as masks of 64 processors
// each (word w for processors 64 w to 64 w + 63), and their number.
static std::vector<uint64_t> ListMasks(const std::string& list, uint32_t& count)
{
    std::vector<uint64_t> masks;
    count = 0;
    std::istringstream ranges(list);
    for (std::string range; std::getline(ranges, range, ',');) {
        uint32_t first = 0, last = 0;
        const int read = std::sscanf(range.c_str(), "%u-%u", &first, &last);
        if (read < 1) continue;
        if (read == 1) last = first;
        for (uint32_t cpu = first; cpu <= last; cpu++) {
            count++;
            if (masks.size() <= cpu / maskBits) masks.resize(cpu / maskBits + 1);
            masks[cpu / maskBits] |= uint64_t(1) << (cpu % maskBits);
        }
    }
    return masks;
}

// A kernel mask such as ff,ffffffff,ffffffff as masks of 64 processors each.
static std::vector<uint64_t> KernelMasks(const std::string& text)
{
    std::string digits;
    for (char c : text)
        if (c != ',') digits += c;
    std::vector<uint64_t> masks;
    for (size_t end = digits.size(); end > 0; end = end > 16 ? end - 16 : 0) {
        const size_t start = end > 16 ? end - 16 : 0;
        masks.push_back(std::stoull(digits.substr(start, end - start), nullptr, 16));
    }
    return masks;
}

static uint64_t MaskWord(const std::vector<uint64_t>& masks, size_t w) { return w < masks.size() ? masks[w] : 0; }

static std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The value of a hardware line "  KEY: VALUE".
static std::string Field(const std::vector<std::string>& lines, const std::string& key)
{
    for (const std::string& line : lines)
        if (StartsWith(line, "  " + key + ": ")) return line.substr(key.size() + 4);
    return "";
}

static std::vector<std::string> ProcessorLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (StartsWith(line, "  cpu ")) found.push_back(line);
    return found;
}

static std::string IdentificationLine(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        if (StartsWith(line, "  CPUID  ")) return line;
    return "";
}

// The vendor of the identification line "  CPUID  VENDOR  ID= ...".
static std::string Vendor(const std::vector<std::string>& lines)
{
    std::istringstream words(IdentificationLine(lines));
    std::string cpuid, vendor;
    words >> cpuid >> vendor;
    return vendor;
}

// MaskWidth of the topology rule: the bits that number n items.
static uint32_t Width(uint32_t n)
{
    uint32_t w = 0;
    while ((uint32_t(1) << w) < n) w++;
    return w;
}

// Package, core and SMT ID of a processor line, as "P/C/S"; a line in the
// no-HTT form has SMT ID 0.
static std::string Split(const std::string& line)
{
    unsigned package = 0, core = 0, smt = 0;
    const size_t at = line.find("Package-ID ");
    if (at == std::string::npos) return "?";
    const int read = std::sscanf(line.c_str() + at, "Package-ID %u, Core-ID %u, SMT-ID %u", &package, &core, &smt);
    if (read < 2) return "?";
    return std::to_string(package) + "/" + std::to_string(core) + "/" + std::to_string(read == 3 ? smt : 0);
}

static bool KnownVendor(const std::string& vendor)
{
    return vendor == "GenuineIntel" || vendor == "AuthenticAMD";
}

static void CheckApicIds(const std::vector<std::string>& out, const KernelView& kernel, Verdicts& v)
{
    v.apic = "ok";
    const std::vector<std::string> cpus = ProcessorLines(out);
    size_t expected = 0;
    for (const KernelProcessor& p : kernel.processors) {
        expected++;
        const std::string prefix = "  cpu " + std::to_string(p.cpu) + ", ";
        std::vector<std::string> lines;
        for (const std::string& line : cpus)
            if (StartsWith(line, prefix)) lines.push_back(line);
        if (lines.size() != 1) {
            v.problems.push_back("cpu " + std::to_string(p.cpu) + ": " + std::to_string(lines.size()) + " lines");
            v.apic = "FAIL";
        } else if (!StartsWith(lines[0], prefix + "Initial APIC-ID " + std::to_string(p.apic) + ",")) {
            v.problems.push_back("cpu " + std::to_string(p.cpu) + ": '" + lines[0] + "', the kernel's initial apicid is " +
                                 std::to_string(p.apic));
            v.apic = "FAIL";
        }
    }
    if (cpus.size() != expected) {
        v.problems.push_back(std::to_string(cpus.size()) + " processor lines for " + std::to_string(expected) +
                             " processors");
        v.apic = "FAIL";
    }
}

static void CheckHardware(const std::vector<std::string>& out, const KernelView& kernel, Verdicts& v)
{
    v.hardware = "ok";
    uint32_t online = 0;
    const std::vector<uint64_t> onlineMasks = ListMasks(kernel.online, online), allowedMasks = KernelMasks(kernel.allowed);
    const std::string allowed = Hex(MaskWord(allowedMasks, 0) & MaskWord(onlineMasks, 0));
    const std::string processors = Field(out, "Number of processors");
    const std::string mask = Field(out, "Active processor mask");
    // Past processor 63, a line for each further block of 64 that holds a
    // processor the guest may run on, in ascending order.
    std::vector<std::string> further, expectedFurther;
    for (const std::string& line : out)
        if (StartsWith(line, "  Active processor mask ") && !StartsWith(line, "  Active processor mask:"))
            further.push_back(line);
    for (size_t w = 1; w < std::max(onlineMasks.size(), allowedMasks.size()); ++w) {
        const uint64_t word = MaskWord(allowedMasks, w) & MaskWord(onlineMasks, w);
        if (word == 0) continue;
        expectedFurther.push_back("  Active processor mask " + std::to_string(w * maskBits) + "-" +
                                  std::to_string(w * maskBits + maskBits - 1) + ": " + Hex(word));
    }
    if (further != expectedFurther) {
        v.problems.push_back(std::to_string(further.size()) + " further mask lines, not the guest's " +
                             std::to_string(expectedFurther.size()) +
                             (expectedFurther.empty() ? std::string() : ": " + expectedFurther[0]));
        v.hardware = "FAIL";
    }
    if (processors != std::to_string(online)) {
        v.problems.push_back("Number of processors: " + processors + ", the guest has " + std::to_string(online));
        v.hardware = "FAIL";
    }
    if (mask != allowed) {
        v.problems.push_back("Active processor mask: " + mask + ", the guest's is " + allowed);
        v.hardware = "FAIL";
    }
    const uint32_t count = kernel.sockets * kernel.cores * kernel.threads;
    if (online != count) {
        v.problems.push_back("the guest has " + std::to_string(online) + " processors, not " + std::to_string(count));
        v.hardware = "FAIL";
    }
}

// Package, core and SMT IDs against the topology. Exact for Intel when the
// widths of the cores and of the threads add up to the width of the logical
// processors per package (QEMU's APIC ID layout), and for AMD without SMT
// and with at most two cores; otherwise the method's reading.
static void CheckTopology(const std::vector<std::string>& out, const KernelView& kernel, const std::string& vendor,
                          const std::string& name, Verdicts& v)
{
    const uint32_t c = kernel.cores, t = kernel.threads;
    const bool exact = (vendor == "GenuineIntel" && Width(c) + Width(t) == Width(c * t)) ||
                       (vendor == "AuthenticAMD" && t == 1 && c <= 2);
    const std::vector<std::string> cpus = ProcessorLines(out);
    unsigned differences = 0;
    std::string first;
    for (const KernelProcessor& p : kernel.processors) {
        const std::string want = std::to_string(p.cpu / (c * t)) + "/" + std::to_string(p.cpu / t % c) + "/" +
                                 std::to_string(p.cpu % t);
        std::string got = "none";
        const std::string prefix = "  cpu " + std::to_string(p.cpu) + ", ";
        for (const std::string& line : cpus)
            if (StartsWith(line, prefix)) got = Split(line);
        if (got != want) {
            differences++;
            if (first.empty())
                first = "cpu " + std::to_string(p.cpu) + " reads package/core/SMT " + got + ", the topology gives " + want;
        }
    }
    if (differences == 0) {
        v.topology = "ok";
    } else if (exact) {
        v.topology = "FAIL";
        v.problems.push_back(std::to_string(differences) + " processors differ from the topology: " + first);
    } else {
        v.topology = "reads";
        v.notes.push_back(name + ": the method's reading, " + std::to_string(differences) +
                          " processors differ: " + first);
    }
}

// Other vendors end after the identification line; machines without HTT
// (one logical processor per package) print the no-HTT form.
static void CheckVendor(const std::vector<std::string>& out, const KernelView& kernel, const std::string& vendor,
                        Verdicts& v)
{
    if (!KnownVendor(vendor)) {
        v.vendor = "ok";
        if (out.size() != 7 || vendor.empty() || !StartsWith(out.back(), "  CPUID  ")) {
            v.problems.push_back("vendor '" + vendor + "': the output does not end after the identification line");
            v.vendor = "FAIL";
        }
    } else if (kernel.cores * kernel.threads == 1) {
        v.vendor = "ok";
        for (const std::string& line : ProcessorLines(out))
            if (!EndsWith(line, ", no HTT/SMT ")) {
                v.problems.push_back("HTT clear, but not every line is in the no-HTT form: '" + line + "'");
                v.vendor = "FAIL";
                break;
            }
    }
}

// A Windows program's output: CR LF line ends, the processor lines of the
// Linux program for every processor of the program's mask, and the hardware
// lines as the platform reports them to a program of its width.
static void CheckWindows(const std::vector<std::string>& out, const std::string& text, const WindowsProgram& program,
                         Verdicts& v)
{
    const std::string name = program.name;
    auto fail = [&](const std::string& problem) {
        v.problems.push_back(name + ": " + problem);
        v.windows = "FAIL";
    };
    bool crlf = !text.empty() && EndsWith(text, "\r\n");
    for (size_t i = 0; i < text.size(); i++)
        if ((text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ||
            (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            crlf = false;
    if (!crlf) fail("line ends other than CR LF");
    std::vector<std::string> plain = Lines(text);
    for (std::string& line : plain)
        if (!line.empty() && line.back() == '\r') line.pop_back();

    const std::string processors = Field(out, "Number of processors");
    const unsigned count = processors.empty() ? 0 : unsigned(std::stoul(processors));
    const unsigned visible = count < program.bits ? count : program.bits;
    const std::string mask = Hex(visible >= 64 ? ~uint64_t(0) : (uint64_t(1) << visible) - 1);
    if (Field(plain, "OEM ID") != program.oem) fail("OEM ID " + Field(plain, "OEM ID"));
    if (Field(plain, "Processor type") != program.type) fail("processor type " + Field(plain, "Processor type"));
    if (Field(plain, "Page size") != Field(out, "Page size")) fail("page size " + Field(plain, "Page size"));
    if (Field(plain, "Number of processors") != processors)
        fail(Field(plain, "Number of processors") + " processors, the guest has " + processors);
    if (Field(plain, "Active processor mask") != mask)
        fail("mask " + Field(plain, "Active processor mask") + ", expected " + mask);
    if (IdentificationLine(plain) != IdentificationLine(out)) fail("identification line differs");
    std::vector<std::string> expected = ProcessorLines(out);
    if (expected.size() > visible) expected.resize(visible);
    const std::vector<std::string> windows = ProcessorLines(plain);
    if (windows != expected) {
        fail("processor lines differ from the Linux program's");
        for (size_t i = 0; i < expected.size() || i < windows.size(); i++) {
            const std::string a = i < expected.size() ? expected[i] : "(none)";
            const std::string b = i < windows.size() ? windows[i] : "(none)";
            if (a != b) {
                v.problems.push_back("    linux:   " + a);
                v.problems.push_back("    windows: " + b);
                break;
            }
        }
    }
}

// Every check of machine NAME in FOLDER.
static Verdicts CheckMachine(const std::string& folder, const std::string& name)
{
    Verdicts v;
    const std::string base = folder + "/" + name;
    std::string outText, kernelText;
    KernelView kernel;
    if (!ReadFile(base + ".out", outText)) v.problems.push_back("no " + name + ".out");
    if (!ReadFile(base + ".kernel", kernelText)) v.problems.push_back("no " + name + ".kernel");
    if (!v.problems.empty()) {
        v.apic = "FAIL";
        return v;
    }
    const std::string wrong = ParseKernelView(kernelText, kernel);
    if (!wrong.empty()) {
        v.problems.push_back(name + ".kernel: " + wrong);
        v.apic = "FAIL";
        return v;
    }
    const std::vector<std::string> out = Lines(outText);
    const std::string vendor = Vendor(out);
    if (KnownVendor(vendor)) {
        CheckApicIds(out, kernel, v);
        CheckTopology(out, kernel, vendor, name, v);
    }
    CheckHardware(out, kernel, v);
    CheckVendor(out, kernel, vendor, v);
    for (const WindowsProgram& program : windowsPrograms) {
        std::string text;
        if (!ReadFile(base + "." + program.name + ".out", text)) continue;
        if (v.windows == "-") v.windows = "ok";
        CheckWindows(out, text, program, v);
    }
    return v;
}

// ---------------------------------------------------------------------------
// The tests: every check of every machine named on the command line.

static std::string folder;
static std::vector<std::string> machines;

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
    Verdicts v = CheckMachine(folder, GetParam());
};

TEST_P(EmulatedMachine, ApicIdsAreTheKernels) { Expect(v.apic, v); }
TEST_P(EmulatedMachine, HardwareLinesAreTheGuests) { Expect(v.hardware, v); }
TEST_P(EmulatedMachine, SplitIsTheTopologyWhereExact) { Expect(v.topology, v); }
TEST_P(EmulatedMachine, OtherVendorsEndAfterIdentification) { Expect(v.vendor, v); }
TEST_P(EmulatedMachine, WindowsProgramsMatchTheLinuxOne) { Expect(v.windows, v); }

// A test name of a machine's: its letters and digits, the rest as '_'.
static std::string TestName(const testing::TestParamInfo<std::string>& machine)
{
    std::string name;
    for (char c : machine.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Recorded, EmulatedMachine, testing::ValuesIn(machines), TestName);

int main(int argc, char** argv)
{
    // The machines are known before the tests are made from them.
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++)
        if (!StartsWith(argv[i], "--gtest_")) words.push_back(argv[i]);
    if (words.size() == 3 && words[0] == "--verdicts") {
        const Verdicts v = CheckMachine(words[1], words[2]);
        std::printf("verdicts %s %s %s %s %s\n", v.apic.c_str(), v.hardware.c_str(), v.topology.c_str(),
                    v.vendor.c_str(), v.windows.c_str());
        for (const std::string& problem : v.problems) std::printf("problem %s\n", problem.c_str());
        for (const std::string& note : v.notes) std::printf("note %s\n", note.c_str());
        return 0;
    }
    if (words.empty()) {
        // The recordings this build was configured with, as a list of names
        // separated by blanks.
        folder = COREMAP_EMULATED_DIR;
        std::istringstream names(COREMAP_EMULATED_MACHINES);
        for (std::string name; names >> name;) machines.push_back(name);
    } else if (words.size() >= 2 && words[0] != "--verdicts") {
        folder = words[0];
        machines.assign(words.begin() + 1, words.end());
    } else {
        std::fprintf(stderr, "usage: %s [FOLDER NAME... | --verdicts FOLDER NAME]\n", argv[0]);
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
