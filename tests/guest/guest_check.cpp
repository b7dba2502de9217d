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

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

struct KernelProcessor {
    uint32_t cpu, apic, package, core;
};

// Processor numbers, as the kernel numbers them.
using Processors = std::set<uint32_t>;

struct KernelView {
    std::string qemu;
    uint32_t sockets = 0, cores = 0, threads = 0;
    std::string mode = "report";  // what the guest's init did before the report
    std::string online;           // the kernel's list, e.g. 0-5,8
    std::string possible;         // the same, of the processors the kernel allows
    std::string allowed;          // the kernel's mask, e.g. ff,ffffffff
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

static constexpr uint32_t maskBits = 64;  // the processors one mask line shows

// glibc's fixed affinity set holds this many processors; a kernel that
// allows more refuses it.
static constexpr uint32_t fixedSetBits = 1024;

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
        } else if (key == "mode") {
            words >> view.mode;
        } else if (key == "online") {
            words >> view.online;
        } else if (key == "possible") {
            words >> view.possible;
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

// The processors in a kernel list such as 0-5,8.
static Processors ListProcessors(const std::string& list)
{
    Processors cpus;
    std::istringstream ranges(list);
    for (std::string range; std::getline(ranges, range, ',');) {
        uint32_t first = 0, last = 0;
        const int read = std::sscanf(range.c_str(), "%u-%u", &first, &last);
        if (read < 1) continue;
        if (read == 1) last = first;
        for (uint32_t cpu = first; cpu <= last; cpu++) cpus.insert(cpu);
    }
    return cpus;
}

// The processors of a kernel mask such as 3,ffffffff,ffffffff.
static Processors MaskProcessors(const std::string& text)
{
    Processors cpus;
    uint32_t bit = 0;
    for (size_t i = text.size(); i-- > 0;) {
        if (text[i] == ',') continue;
        const unsigned long digit = std::stoul(std::string(1, text[i]), nullptr, 16);
        for (unsigned b = 0; b < 4; b++, bit++)
            if (digit >> b & 1) cpus.insert(bit);
    }
    return cpus;
}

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

// The mask lines: processors 0 to 63, then one line for each further block
// of 64 that holds one of the processors, "  Active processor mask 64-127:
// 0x3".
static std::vector<std::string> MaskLines(const Processors& cpus)
{
    std::vector<std::string> lines;
    uint32_t block = 0;
    uint64_t bits = 0;
    auto flush = [&] {
        if (block == 0)
            lines.push_back("  Active processor mask: " + Hex(bits));
        else if (bits != 0)
            lines.push_back("  Active processor mask " + std::to_string(block * maskBits) + "-" +
                            std::to_string(block * maskBits + maskBits - 1) + ": " + Hex(bits));
    };
    for (uint32_t cpu : cpus) {
        if (cpu / maskBits != block) {
            flush();
            block = cpu / maskBits;
            bits = 0;
        }
        bits |= uint64_t(1) << (cpu % maskBits);
    }
    flush();
    return lines;
}

static std::vector<std::string> OutputMaskLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (StartsWith(line, "  Active processor mask")) found.push_back(line);
    return found;
}

// The processors the kernel was to bring online: all of the topology, or in
// a hot-add guest the two it booted with and those from 64 up.
static Processors ExpectedOnline(const KernelView& kernel)
{
    Processors cpus;
    const uint32_t count = kernel.sockets * kernel.cores * kernel.threads;
    for (uint32_t cpu = 0; cpu < count; cpu++)
        if (kernel.mode != "hotadd" || cpu < 2 || cpu >= maskBits) cpus.insert(cpu);
    return cpus;
}

static std::string ListText(const Processors& cpus)
{
    std::string text;
    for (auto at = cpus.begin(); at != cpus.end();) {
        uint32_t first = *at, last = first;
        for (++at; at != cpus.end() && *at == last + 1; ++at) last = *at;
        if (!text.empty()) text += ",";
        text += std::to_string(first);
        if (last != first) text += "-" + std::to_string(last);
    }
    return text;
}

static void CheckApicIds(const std::vector<std::string>& out, const KernelView& kernel, Verdicts& v)
{
    v.apic = "ok";
    const std::vector<std::string> cpus = ProcessorLines(out);
    const size_t expected = kernel.processors.size();
    for (const KernelProcessor& p : kernel.processors) {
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

// The number of processors and the mask lines are the guest's, and the guest
// is what its mode makes it: the processors online that were to be, and in
// a guest of mode possible a kernel that refuses glibc's fixed set.
static void CheckHardware(const std::vector<std::string>& out, const KernelView& kernel, Verdicts& v)
{
    v.hardware = "ok";
    auto fail = [&](const std::string& problem) {
        v.problems.push_back(problem);
        v.hardware = "FAIL";
    };
    const Processors online = ListProcessors(kernel.online), allowed = MaskProcessors(kernel.allowed);
    Processors runnable;
    for (uint32_t cpu : online)
        if (allowed.count(cpu)) runnable.insert(cpu);
    const std::string processors = Field(out, "Number of processors");
    if (processors != std::to_string(online.size()))
        fail("Number of processors: " + processors + ", the guest has " + std::to_string(online.size()));
    const std::vector<std::string> want = MaskLines(runnable), got = OutputMaskLines(out);
    if (got != want) {
        fail("the mask lines are not the guest's processors " + ListText(runnable) + ":");
        for (size_t i = 0; i < want.size() || i < got.size(); i++) {
            const std::string a = i < want.size() ? want[i] : "(none)";
            const std::string b = i < got.size() ? got[i] : "(none)";
            if (a != b) {
                v.problems.push_back("    guest:   " + a);
                v.problems.push_back("    coremap: " + b);
                break;
            }
        }
    }
    const Processors expected = ExpectedOnline(kernel);
    if (online != expected)
        fail("the guest has processors " + kernel.online + " online, not " + ListText(expected));
    if (kernel.mode == "possible" && ListProcessors(kernel.possible).size() <= fixedSetBits)
        fail("the kernel allows " + kernel.possible + ", no more processors than a fixed set of " +
             std::to_string(fixedSetBits) + " holds");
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
    // Wine has one processor group: the mask of its 64 processors alone.
    if (OutputMaskLines(plain).size() != 1) fail("mask lines beyond the first one");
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
