/*
 * Compares a program's recorded report with other evidence of the same machine: the kernel's own
 * view, lists of true processors and caches, and the reports of further runs. CheckMachine loads a
 * machine's files and hands their texts to CheckMachineTexts, which parses the kernel view and the
 * main report first, because the later checks lean on both. It then runs the checks in groups
 * through Verdict, which turns growth of the shared Problems list into "ok" or "FAIL". Truth lists
 * have a path of their own, from ReadTruth and ReadCacheTruth to CheckGrouping and
 * CheckCacheTruth. Processor lists are kept ascending throughout, because they are compared whole,
 * intersected and searched by bisection.
 */
#include "checks.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

static std::string Cpu(uint32_t cpu) { return "cpu " + std::to_string(cpu); }

// A processor line in quotes, to name it in a problem.
static std::string Quoted(const ProcessorLine& p)
{
    std::string text = "'";
    text += ProcessorText(p);
    return text + "'";
}

// Expands a list such as 0-2,8 into 0, 1, 2, 8. A reversed range or an empty list is refused, and
// after a failure cpus may hold the ranges read so far, so a caller must not use it then. A
// processor named twice stays in the result twice.
bool ReadCpuList(const std::string& list, std::vector<uint32_t>& cpus)
{
    cpus.clear();
    std::istringstream ranges(list);
    for (std::string range; std::getline(ranges, range, ',');) {
        unsigned first = 0, last = 0;
        char end;
        // A lone number reads one item and becomes a range of itself, so 4 is 4-4. The search for
        // a dash tells it from an unfinished "3-", which also reads one item. The final %c takes a
        // character after a full range: "0-3x" reads three items and is refused.
        const int read = std::sscanf(range.c_str(), "%u-%u%c", &first, &last, &end);
        if (read == 1 && range.find('-') == std::string::npos) last = first;
        else if (read != 2) return false;
        if (last < first) return false;
        for (uint32_t cpu = first; cpu <= last; cpu++) cpus.push_back(cpu);
    }
    // The ranges may come in any order, but Both and the binary searches need ascending input, and
    // lists are compared with == elsewhere.
    std::sort(cpus.begin(), cpus.end());
    return !cpus.empty();
}

// The processors of a kernel mask such as ff,ffffffff: groups of 32 bits,
// the highest first.
static bool ReadKernelMask(const std::string& text, std::vector<uint32_t>& cpus)
{
    cpus.clear();
    std::vector<std::string> groups;
    std::istringstream in(text);
    for (std::string group; std::getline(in, group, ',');) groups.push_back(group);
    // The text has its highest group first, so the groups are taken from the back and i counts
    // upwards from the lowest 32 processors. For ff,ffffffff the first pass gives 0 to 31 and the
    // second, with i = 1, gives 32 to 39. The result is therefore ascending without a sort.
    for (size_t i = 0; i < groups.size(); i++) {
        const std::string& group = groups[groups.size() - 1 - i];
        // These tests come before stoul, which throws on text without digits. Eight hexadecimal
        // digits are also the most that fit the 32 bits of a group.
        if (group.empty() || group.size() > 8 || group.find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
        const uint32_t bits = uint32_t(std::stoul(group, nullptr, 16));
        for (uint32_t bit = 0; bit < 32; bit++)
            if (bits >> bit & 1) cpus.push_back(uint32_t(i * 32 + bit));
    }
    // A mask of zero is valid and gives an empty list; a text without any group is the failure
    // here.
    return !groups.empty();
}

// Fills view from lines that each start with a key word, and returns an empty string, or the first
// problem with the line that caused it. Lines may come in any order, since what must be present is
// tested after the loop. Processor, cache and node lines accumulate, while a repeated line of
// another key replaces the earlier value. After an error the view is only partly filled.
std::string ReadKernelView(const std::string& text, KernelView& view)
{
    view = KernelView{};
    std::istringstream lines(text);
    bool online = false, allowed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string key, value;
        words >> key;
        if (key == "qemu") {
            // The value is the rest of the line, spaces included, so it is read with getline and
            // not with >>, which would stop at the first space.
            std::getline(words >> std::ws, view.qemu);
        } else if (key == "topology") {
            // SxCxT, or SxDxCxT for sockets of several dies.
            words >> value;
            uint32_t n[4];
            char end;
            // 2x4x2 reads three numbers and is given one die; 2x2x4x2 reads four and has two dies
            // in each socket. A fifth item is a character after the fourth number and is refused.
            // Zero counts are refused too, because later checks divide by products of these
            // numbers.
            const int read = std::sscanf(value.c_str(), "%ux%ux%ux%u%c", &n[0], &n[1], &n[2], &n[3], &end);
            if (read == 3) view.sockets = n[0], view.dies = 1, view.cores = n[1], view.threads = n[2];
            else if (read == 4) view.sockets = n[0], view.dies = n[1], view.cores = n[2], view.threads = n[3];
            if ((read != 3 && read != 4) || !view.sockets || !view.dies || !view.cores || !view.threads)
                return "bad topology: " + line;
        } else if (key == "online") {
            if (!(words >> value) || !ReadCpuList(value, view.online)) return "bad online list: " + line;
            online = true;
        } else if (key == "numa") {
            if (!(words >> view.numa) || view.numa == 0) return "bad numa line: " + line;
        } else if (key == "mode") {
            if (!(words >> view.mode)) return "bad mode: " + line;
        } else if (key == "possible") {
            if (!(words >> value) || !ReadCpuList(value, view.possible)) return "bad possible list: " + line;
        } else if (key == "allowed") {
            if (!(words >> value) || !ReadKernelMask(value, view.allowed)) return "bad allowed mask: " + line;
            allowed = true;
        } else if (key == "processor") {
            KernelProcessor p{};
            std::string apic, package, core, coreCpus, list;
            // Labels and values are read in pairs into separate strings, and the labels are
            // compared afterwards. A line with its fields in another order fails, either on a
            // label or on a number that does not parse.
            if (!(words >> p.cpu >> apic >> p.apic >> package >> p.package >> core >> p.core) || apic != "apicid" ||
                package != "package" || core != "core")
                return "bad processor line: " + line;
            // The processors of its core, where the view has them.
            if (words >> coreCpus && (coreCpus != "core_cpus" || !(words >> list) || !ReadCpuList(list, p.coreCpus)))
                return "bad processor line: " + line;
            view.processors.push_back(p);
        } else if (key == "cache") {
            // cache CPU index M level L type T size S ways W line N sets N shared LIST
            KernelCache cache{};
            std::string labels[7], values[6], shared;
            if (!(words >> cache.cpu >> labels[0] >> cache.index) || labels[0] != "index")
                return "bad cache line: " + line;
            static const char* const names[] = {"level", "type", "size", "ways", "line", "sets", "shared"};
            // The loop starts again at labels[0], which held "index" and has been tested by now.
            // Six values stay text because each may be "?" in place of a number; the seventh, the
            // processor list, goes to shared.
            for (size_t i = 0; i < 7; i++)
                if (!(words >> labels[i] >> (i < 6 ? values[i] : shared)) || labels[i] != names[i])
                    return "bad cache line: " + line;
            // A "?" succeeds and leaves n as it was, which is 0 for the fields of a fresh cache.
            // Nine digits are the limit because 999999999 still fits 32 bits, whereas ten digits
            // might not.
            auto number = [](const std::string& digits, uint32_t& n) {
                if (digits == "?") return true;
                if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
                    return false;
                n = uint32_t(std::stoul(digits));
                return true;
            };
            uint32_t kib = 0;
            // The size needs a digit part and a final K: "32K" passes "32" to number and becomes
            // 32 * 1024 = 32768 bytes. A "?" leaves kib at 0 and so the size at 0. This must run
            // before cache.size is set from kib.
            const bool sized = values[2] == "?" || (values[2].size() > 1 && values[2].back() == 'K' &&
                                                    number(values[2].substr(0, values[2].size() - 1), kib));
            cache.size = uint64_t(kib) * 1024;
            cache.type = values[1];
            if (!number(values[0], cache.level) || !sized || !number(values[3], cache.ways) ||
                !number(values[4], cache.line) || !number(values[5], cache.sets) ||
                (shared != "?" && !ReadCpuList(shared, cache.shared)))
                return "bad cache line: " + line;
            view.caches.push_back(cache);
        } else if (key == "nodes") {
            // The node list is parsed only to refuse a malformed line and is then dropped; the
            // nodes themselves come from the node lines. What stays is that caches and nodes were
            // recorded at all, and whether the kernel had no nodes, two things CheckCaches must
            // tell apart.
            std::vector<uint32_t> nodes;
            if (!(words >> value) || (value != "none" && !ReadCpuList(value, nodes))) return "bad nodes line: " + line;
            view.cachesRecorded = true;
            view.nodesNone = value == "none";
        } else if (key == "node") {
            // node N cpus LIST|none memory KB|?
            KernelNode node{};
            std::string cpus, list, memory, kb;
            if (!(words >> node.node >> cpus >> list >> memory >> kb) || cpus != "cpus" || memory != "memory" ||
                (list != "none" && !ReadCpuList(list, node.cpus)) ||
                (kb != "?" && kb.find_first_not_of("0123456789") != std::string::npos))
                return "bad node line: " + line;
            // An unknown size is kept as a flag and not as 0, so that CheckCaches can leave the
            // memory out of its comparison.
            node.memoryKnown = kb != "?";
            if (node.memoryKnown) node.memoryKb = std::stoull(kb);
            view.nodes.push_back(node);
        } else {
            return "unknown line: " + line;
        }
    }
    // Tested after the loop, so the nodes line may stand before or after the lines that depend on
    // it. Without this rule recorded caches could be present while cachesRecorded says there are
    // none.
    if (!view.cachesRecorded && (!view.caches.empty() || !view.nodes.empty()))
        return "cache or node lines without the nodes line";
    if (!online || !allowed) return "no online or allowed line";
    if (view.processors.empty()) return "no processor lines";
    return "";
}

// Expects the same line end on every line, except that a report which ended for want of CPUID has
// nothing after its last line. One wrong line usually means many, so the check stops at the first.
// It relies on texts and ends having one entry for each line.
void CheckLineEnds(const Report& report, LineEnd wanted, Problems& problems)
{
    for (size_t i = 0; i < report.ends.size(); i++) {
        const bool last = i + 1 == report.ends.size();
        const LineEnd expected = last && report.end == EndedNoCpuid ? EndNone : wanted;
        if (report.ends[i] != expected) {
            problems.push_back("line " + std::to_string(i + 1) + " ends in " +
                               (report.ends[i] == EndCrLf ? "CR LF" : report.ends[i] == EndLf ? "LF" : "nothing") +
                               ": '" + report.texts[i] + "'");
            return;
        }
    }
}

// Requires one processor line for each processor of the mask, in the mask's order, so a line that
// is missing, repeated or out of place is found. A report that ended before its processor lines
// passes, since it has nothing to compare.
void CheckWalk(const Report& report, Problems& problems)
{
    if (report.end != EndedWithProcessors) return;
    const std::vector<uint32_t> cpus = MaskProcessors(report);
    std::vector<uint32_t> lines;
    for (const ProcessorLine& p : report.lines) lines.push_back(p.cpu);
    if (lines == cpus) return;
    for (size_t i = 0; i < cpus.size() || i < lines.size(); i++) {
        if (i < cpus.size() && i < lines.size() && cpus[i] == lines[i]) continue;
        problems.push_back(std::to_string(lines.size()) + " processor lines for the " + std::to_string(cpus.size()) +
                           " processors of the mask: line " + std::to_string(i + 1) + " is " +
                           (i < lines.size() ? "of " + Cpu(lines[i]) : "missing") + ", the mask's " +
                           (i < cpus.size() ? Cpu(cpus[i]) : "none"));
        return;
    }
}

static const KernelProcessor* Find(const KernelView& kernel, uint32_t cpu)
{
    for (const KernelProcessor& p : kernel.processors)
        if (p.cpu == cpu) return &p;
    return nullptr;
}

// Compares the APIC ID of each examined line with the kernel's, and judges unexamined lines by
// notExamined. NoneNotExamined makes each of them a problem, AnyNotExamined accepts them, and
// EveryNotExamined accepts them only with the given reason. The walk is checked first, so the loop
// need not look for missing lines.
void CheckApicIds(const Report& report, const KernelView& kernel, NotExamined notExamined, const std::string& reason,
                  Problems& problems)
{
    if (report.end != EndedWithProcessors) {
        problems.push_back("no processor lines: the report ends before the walk");
        return;
    }
    CheckWalk(report, problems);
    for (const ProcessorLine& p : report.lines) {
        if (!p.examined) {
            if (notExamined == AnyNotExamined || (notExamined == EveryNotExamined && p.reason == reason)) continue;
            problems.push_back(Quoted(p) + ", " +
                               (notExamined == NoneNotExamined ? "every processor to be examined"
                                                               : "every processor not examined: " + reason));
            continue;
        }
        const KernelProcessor* k = Find(kernel, p.cpu);
        // The line was examined here, which already contradicts EveryNotExamined, so that case
        // comes before the kernel's entry is used. Under the other two settings the kernel must
        // know the processor, and k is tested for null before its ID is read.
        if (notExamined == EveryNotExamined)
            problems.push_back(Quoted(p) + ", every processor not examined: " + reason);
        else if (!k)
            problems.push_back(Quoted(p) + ", the kernel has no " + Cpu(p.cpu));
        else if (k->apic != p.apicId)
            problems.push_back(Quoted(p) + ", the kernel's initial apicid is " + std::to_string(k->apic));
    }
}

static std::vector<uint32_t> Both(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    std::vector<uint32_t> both;
    // Both inputs must be ascending, as set_intersection requires; the result is ascending too, so
    // it can be compared with == or intersected again.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both;
}

static std::string List(const std::vector<uint32_t>& cpus)
{
    const std::string text = CpuRanges(cpus);
    return text.empty() ? "none" : text;
}

// Holds the system's lines of the report to the kernel: the processor count against those online,
// and the mask against those both allowed and online. The intersection is needed because the
// kernel's allowed mask may name processors that are not online.
void CheckHardware(const Report& report, const KernelView& kernel, Problems& problems)
{
    if (report.processors != kernel.online.size())
        problems.push_back("Number of processors: " + std::to_string(report.processors) + ", the kernel has " +
                           std::to_string(kernel.online.size()) + " online");
    const std::vector<uint32_t> allowed = Both(kernel.allowed, kernel.online), mask = MaskProcessors(report);
    if (mask != allowed)
        problems.push_back("the mask holds processors " + List(mask) + ", the kernel allows " + List(allowed));
    // An emulated machine is what its mode makes it: every processor of its
    // topology online, or in a hot-add guest the two it booted with and
    // those from 64 up; in a guest of mode possible a kernel that allows more
    // processors than glibc's fixed affinity set holds (1024).
    const uint32_t count = kernel.sockets * kernel.dies * kernel.cores * kernel.threads;
    // Builds the online list that the topology implies. With a count of 66 it is 0 to 65, but in
    // mode hotadd it is 0, 1, 64, 65.
    std::vector<uint32_t> expected;
    for (uint32_t cpu = 0; cpu < count; cpu++)
        if (kernel.mode != "hotadd" || cpu < 2 || cpu >= 64) expected.push_back(cpu);
    // A count of 0 means that the view gives no topology to hold the online list to, so the
    // comparison is skipped.
    if (count && kernel.online != expected)
        problems.push_back("the kernel has processors " + List(kernel.online) + " online, not " + List(expected));
    if (kernel.mode == "possible" && kernel.possible.size() <= 1024)
        problems.push_back("the kernel allows processors " + List(kernel.possible) +
                           ", no more than a fixed affinity set of 1024 holds");
}

// The two expected constants depend on the width of the program and not on the machine: 64 bits
// selects 9 and 8664, and another width 0 and 586. Both are tested even when the first is wrong.
void CheckWidthConstants(const Report& report, uint32_t bits, Problems& problems)
{
    const uint32_t oem = bits == 64 ? 9 : 0, type = bits == 64 ? 8664 : 586;
    if (report.oemId != oem)
        problems.push_back("OEM ID " + std::to_string(report.oemId) + ", a " + std::to_string(bits) +
                           "-bit program's is " + std::to_string(oem));
    if (report.processorType != type)
        problems.push_back("processor type " + std::to_string(report.processorType) + ", a " + std::to_string(bits) +
                           "-bit program's is " + std::to_string(type));
}

// MaskWidth of the topology rule: the bits that number n items.
static uint32_t Width(uint32_t n)
{
    // Finds the smallest w for which 2 to the power w is at least n: 1 gives 0, 2 gives 1 and 6
    // gives 3. The shift is done in 64 bits, so that for n above 2^31 w can reach 32 without
    // shifting a 32-bit value by its whole width.
    uint32_t w = 0;
    while ((uint64_t(1) << w) < n) w++;
    return w;
}

// Compares package, core and SMT numbers with those that the topology gives each processor.
// Differences are a problem where the method should be exact, and otherwise go into note. The
// result is true only in that second case, so false means either no difference or a problem
// already added.
bool CheckTopology(const Report& report, const KernelView& kernel, Problems& problems, std::string& note)
{
    // The exactness rule below in numbers: 6 cores of 2 threads have widths 3 and 1, and Width(12)
    // is 4, so an Intel machine of one die must read exactly. With 5 cores of 3 threads the widths
    // 3 and 2 add up to 5, but Width(15) is 4, and differences only make a note.
    const uint32_t d = kernel.dies, t = kernel.threads, c = d * kernel.cores;  // c: the cores of a socket
    // Exact for Intel when the widths of the cores and of the threads add up
    // to the width of the logical processors per package (QEMU's APIC ID
    // layout), and a socket is one die: QEMU 7.2 gives leaf 1's count and
    // leaf 4's cores per die, so the method reads each die as a package;
    // and for AMD without SMT and with at most two cores.
    const bool exact = (report.vendor == "GenuineIntel" && Width(c) + Width(t) == Width(c * t) && d == 1) ||
                       (report.vendor == "AuthenticAMD" && t == 1 && c <= 2);
    unsigned differences = 0;
    std::string first;
    for (const KernelProcessor& k : kernel.processors) {
        if (!MaskHas(report, k.cpu)) continue;  // the hardware check's
        const auto line = std::find_if(report.lines.begin(), report.lines.end(),
                                       [&](const ProcessorLine& l) { return l.cpu == k.cpu; });
        if (line == report.lines.end()) continue;  // the walk check's
        const ProcessorLine& p = *line;
        // Processors are numbered thread first, then core, then package. With c = 4 and t = 2, cpu
        // 13 is in package 13 / 8 = 1, core 13 / 2 % 4 = 2, thread 13 % 2 = 1.
        const uint32_t want[3] = {p.cpu / (c * t), p.cpu / t % c, p.cpu % t};
        // A line in the no-HTT form counts as SMT number 0, whatever its smtId field holds.
        const uint32_t got[3] = {p.packageId, p.coreId, p.noHtt ? 0 : p.smtId};
        // An unexamined line counts as a difference even if its fields happen to match, since
        // nothing was read for it.
        if (p.examined && std::equal(want, want + 3, got)) continue;
        differences++;
        if (first.empty())
            first = Cpu(p.cpu) + " reads package/core/SMT " +
                    (p.examined ? std::to_string(got[0]) + "/" + std::to_string(got[1]) + "/" + std::to_string(got[2])
                                : "none") +
                    ", the topology gives " + std::to_string(want[0]) + "/" + std::to_string(want[1]) + "/" +
                    std::to_string(want[2]);
    }
    if (differences == 0) return false;
    const std::string what = std::to_string(differences) + " processors differ from the topology: " + first;
    if (exact) problems.push_back(what);
    else note = "the method's reading, " + what;
    return !exact;
}

// Applies where a package holds a single logical processor, and returns at once for other
// topologies. The first line in another form is enough for a problem.
void CheckNoHtt(const Report& report, const KernelView& kernel, Problems& problems)
{
    if (kernel.dies * kernel.cores * kernel.threads != 1) return;
    for (const ProcessorLine& p : report.lines)
        if (!p.noHtt) {
            problems.push_back("HTT clear, but not every line is in the no-HTT form: " + Quoted(p));
            return;
        }
}

// Holds a Windows program's report to the Linux program's from the same machine. bits is the width
// of the Windows program and limits the processors it can see in its mask. allowed must be
// ascending, and when empty it permits every processor. The lines are matched by processor number
// and not by position, because the two programs may cover different processors.
void CheckWindows(const Report& windows, const Report& linux, uint32_t bits, const std::vector<uint32_t>& allowed,
                  Problems& problems)
{
    CheckWidthConstants(windows, bits, problems);
    if (windows.pageSize != linux.pageSize)
        problems.push_back("page size " + std::to_string(windows.pageSize) + ", the Linux program's " +
                           std::to_string(linux.pageSize));
    if (windows.processors != linux.processors)
        problems.push_back(std::to_string(windows.processors) + " processors, the Linux program's " +
                           std::to_string(linux.processors));
    // Every processor from 0, as many as the program's mask holds.
    const uint32_t visible = std::min(windows.processors, bits);
    // With 6 processors the mask is 2^6 - 1 = 63. A 32-bit program on 40 processors sees 32 of
    // them and expects 2^32 - 1. The full mask is written out for 64, because shifting a 64-bit
    // value by 64 is undefined.
    const uint64_t mask = visible >= 64 ? UINT64_MAX : (uint64_t(1) << visible) - 1;
    if (windows.mask != mask || !windows.blocks.empty())
        problems.push_back(MaskText(windows.mask) + (windows.blocks.empty() ? "" : " and further blocks") +
                           ", expected " + MaskText(mask));
    // When the end, vendor or signature differs, the comparisons below would repeat that one
    // difference line after line, so the check ends here.
    if (windows.end != linux.end || windows.vendor != linux.vendor || windows.signature != linux.signature) {
        problems.push_back("the identification differs from the Linux program's");
        return;
    }
    // The leaves run's own lines: the same hypervisor; the totals, which the
    // reader holds to the lines, follow from the lines compared below.
    if (windows.leaves != linux.leaves) problems.push_back("not the Linux program's run (leaves or default)");
    if (windows.hasHypervisor != linux.hasHypervisor || windows.hypervisor != linux.hypervisor)
        problems.push_back("the hypervisor line differs from the Linux program's");
    CheckWalk(windows, problems);
    unsigned compared = 0;
    for (const ProcessorLine& p : windows.lines) {
        const bool permitted = allowed.empty() || std::binary_search(allowed.begin(), allowed.end(), p.cpu);
        // Outside the given affinity a processor must not have been examined, and its line is then
        // not compared with the Linux program's.
        if (!permitted) {
            if (p.examined) problems.push_back(Quoted(p) + ", outside the affinity it may run on");
            continue;
        }
        const auto same = std::find_if(linux.lines.begin(), linux.lines.end(),
                                       [&](const ProcessorLine& l) { return l.cpu == p.cpu; });
        if (same == linux.lines.end()) continue;  // outside the Linux program's affinity
        // Counts the pairs really compared. Without it two reports with no processor in common
        // would pass, as no pair would differ.
        compared++;
        if (ProcessorText(*same) != ProcessorText(p))
            problems.push_back(Quoted(p) + ", the Linux program's " + Quoted(*same));
    }
    // Looks the other way, from the Linux mask to the Windows one. Processors from bits upwards
    // are left out, because the mask of a program of that width has no place for them.
    for (uint32_t cpu : MaskProcessors(linux))
        if (cpu < bits && !MaskHas(windows, cpu))
            problems.push_back(Cpu(cpu) + " is the Linux program's, but not in the Windows program's mask");
    if (windows.end == EndedWithProcessors && compared == 0)
        problems.push_back("no processor line of both programs to compare");
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    // Binary mode keeps CR LF as it was recorded; in text mode on Windows it would become LF and
    // CheckLineEnds could not tell the two. If the file cannot be opened, text is left untouched.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    text.clear();
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error, so ferror decides between them.
    // It has to be asked before fclose, after which the stream may no longer be used.
    const bool read = !std::ferror(file);
    std::fclose(file);
    return read;
}

// Runs one check into the verdict named: "ok", or "FAIL" when it found a
// problem.
template <typename Check>
static void Verdict(std::string& verdict, Problems& problems, Check check)
{
    const size_t before = problems.size();
    check();
    // A FAIL stays, since several checks may share one verdict: when win32 fails and win64 passes,
    // the windows verdict must not return to "ok". Only problems added during this call count
    // against it.
    if (verdict != "FAIL") verdict = problems.size() == before ? "ok" : "FAIL";
}

// Runs the checks for one machine on texts already loaded. A kernel view or main report that does
// not parse ends the work with FAIL in apic, because the other checks need both. Empty win32,
// win64 or leaves texts skip their checks and leave those verdicts as Verdicts starts them, and
// the caches are judged only when caches.ran is set.
Verdicts CheckMachineTexts(const std::string& name, const std::string& outText, const std::string& kernelText,
                           const std::string& leavesText, const std::string& win32, const std::string& win64,
                           const CachesRuns& caches)
{
    Verdicts v;
    KernelView kernel;
    Report out;
    std::string error = ReadKernelView(kernelText, kernel);
    if (!error.empty()) {
        v.problems.push_back(name + ".kernel: " + error);
        v.apic = "FAIL";
        return v;
    }
    if (!ReadReport(outText, out, error)) {
        v.problems.push_back(name + ".out: " + error);
        v.apic = "FAIL";
        return v;
    }
    v.lines = out.lines.size();
    if (out.end == EndedWithProcessors) {
        Verdict(v.apic, v.problems, [&] {
            CheckLineEnds(out, EndLf, v.problems);
            CheckApicIds(out, kernel, NoneNotExamined, "", v.problems);
        });
        std::string note;
        Verdict(v.topology, v.problems, [&] {
            if (CheckTopology(out, kernel, v.problems, note)) v.notes.push_back(name + ": " + note);
        });
        // CheckTopology either adds a problem or fills note, never both, so "reads" replaces an
        // "ok" here and cannot hide a FAIL.
        if (!note.empty()) v.topology = "reads";
    }
    Verdict(v.hardware, v.problems, [&] { CheckHardware(out, kernel, v.problems); });
    if (out.end == EndedAtIdentification) {
        // Another vendor: the reader has seen that nothing follows.
        v.vendor = "ok";
    } else if (kernel.dies * kernel.cores * kernel.threads == 1) {
        Verdict(v.vendor, v.problems, [&] { CheckNoHtt(out, kernel, v.problems); });
    }
    const struct {
        const char* name;
        const std::string& text;
        uint32_t bits;
    } programs[] = {{"win32", win32, 32}, {"win64", win64, 64}};
    for (const auto& program : programs) {
        if (program.text.empty()) continue;
        Verdict(v.windows, v.problems, [&] {
            // Problems are gathered apart so that each can be given the program's name. They must
            // reach v.problems before the lambda returns, because Verdict measures the length of
            // that list directly afterwards.
            Problems found;
            Report windows;
            if (!ReadReport(program.text, windows, error)) {
                found.push_back(error);
            } else {
                CheckLineEnds(windows, EndCrLf, found);
                CheckWindows(windows, out, program.bits, {}, found);
            }
            for (const std::string& problem : found) v.problems.push_back(std::string(program.name) + ": " + problem);
        });
    }
    if (!leavesText.empty()) {
        Verdict(v.leaves, v.problems, [&] {
            Problems found;
            Report leaves;
            if (!ReadReport(leavesText, leaves, error)) {
                found.push_back(error);
            } else {
                CheckLineEnds(leaves, EndLf, found);
                CheckLeaves(leaves, kernel, found);
                // The same run but for the split: what the system and the
                // identification say are the legacy method's.
                if (leaves.oemId != out.oemId || leaves.processors != out.processors ||
                    leaves.pageSize != out.pageSize || leaves.processorType != out.processorType ||
                    leaves.mask != out.mask ||
                    !std::equal(leaves.blocks.begin(), leaves.blocks.end(), out.blocks.begin(), out.blocks.end(),
                                [](const MaskBlock& a, const MaskBlock& b) {
                                    return a.first == b.first && a.bits == b.bits;
                                }) ||
                    leaves.vendor != out.vendor || leaves.signature != out.signature)
                    found.push_back("the hardware or identification lines are not the legacy method's");
            }
            for (const std::string& problem : found) v.problems.push_back("leaves: " + problem);
        });
    }
    if (caches.ran) {
        Verdict(v.caches, v.problems, [&] {
            Problems found;
            // The three documents are read in turn. If either text fails to parse, nothing is
            // compared, as the checks below need both. A JSON document that fails to parse adds
            // its own problem after the texts have been compared.
            Report text, leaves, json;
            if (!ReadReport(caches.text, text, error)) {
                found.push_back("the --caches run: " + error);
            } else if (!ReadReport(caches.leaves, leaves, error)) {
                found.push_back("the --caches --leaves run: " + error);
            } else {
                CheckLineEnds(text, EndLf, found);
                CheckLineEnds(leaves, EndLf, found);
                // A vendor that the legacy run does not split has its caches
                // in the leaves run alone.
                CheckCaches(text.end == EndedAtIdentification ? leaves : text, kernel, found);
                CheckSameCaches(text, leaves, found);
                if (!leaves.leaves) found.push_back("the --caches --leaves run is not a leaves run");
                // The document holds the text's facts; the note, on
                // standard error, is not recorded beside the text.
                if (!ReadJsonReport(caches.json, json, error)) {
                    found.push_back("the JSON document is not that of a run: " + error);
                } else {
                    json.note.clear();
                    // The legacy text has no hypervisor line: the leaves
                    // run's stands for it.
                    Report shown = text;
                    if (!text.leaves) {
                        shown.hasHypervisor = leaves.hasHypervisor;
                        shown.hypervisor = leaves.hypervisor;
                    }
                    for (const std::string& difference : ReportDifferences(shown, json))
                        found.push_back("the JSON document differs: " + difference);
                }
            }
            for (const std::string& problem : found) v.problems.push_back("caches: " + problem);
        });
    }
    return v;
}

// Loads the files named after the machine. The main report, the kernel view and the leaves run are
// required, and each missing one is named before the function returns with FAIL.
Verdicts CheckMachine(const std::string& folder, const std::string& name)
{
    const std::string base = folder + "/" + name;
    std::string out, kernel, leaves, win32, win64;
    Verdicts v;
    if (!ReadWholeFile(base + ".out", out)) v.problems.push_back("no " + name + ".out");
    if (!ReadWholeFile(base + ".kernel", kernel)) v.problems.push_back("no " + name + ".kernel");
    if (!ReadWholeFile(base + ".leaves.out", leaves)) v.problems.push_back("no " + name + ".leaves.out");
    if (!v.problems.empty()) {
        v.apic = "FAIL";
        return v;
    }
    // The results are ignored because the Windows runs are optional: a file that is not there
    // leaves its text empty, and CheckMachineTexts skips it.
    ReadWholeFile(base + ".win32.out", win32);
    ReadWholeFile(base + ".win64.out", win64);
    CachesRuns caches;
    caches.ran = ReadWholeFile(base + ".caches.out", caches.text);
    // The file is read before caches.ran is asked. With the operands the other way round, || would
    // skip the read once an earlier file had been found. One of the three files is enough to set
    // ran, so a partly recorded set is checked and not passed over.
    caches.ran = ReadWholeFile(base + ".caches.leaves.out", caches.leaves) || caches.ran;
    caches.ran = ReadWholeFile(base + ".caches.json", caches.json) || caches.ran;
    return CheckMachineTexts(name, out, kernel, leaves, win32, win64, caches);
}

// Reads lines of the form "cpu N package P core C" and refuses further words after them. truth is
// added to and not cleared, so a processor that was already in it counts as repeated. A text
// without processor lines gives no error.
std::string ReadTruth(const std::string& text, std::vector<TrueProcessor>& truth)
{
    std::istringstream lines(text);
    unsigned number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank and comment lines are skipped, so that the number in a message is
        // the line's place in the text.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string cpu, package, core, rest;
        TrueProcessor p{};
        if (!(words >> cpu >> p.cpu >> package >> p.package >> core >> p.core) || cpu != "cpu" ||
            package != "package" || core != "core" || (words >> rest))
            return "line " + std::to_string(number) + ": not 'cpu N package P core C': " + line;
        for (const TrueProcessor& seen : truth)
            if (seen.cpu == p.cpu) return "line " + std::to_string(number) + ": cpu " + std::to_string(p.cpu) + " again";
        truth.push_back(p);
    }
    return "";
}

// Whether two keyings of the same processors group them alike: each group
// of one is a group of the other. Names the first two processors that one
// puts together and the other apart.
template <typename A, typename B>
static void SameGroups(const std::vector<uint32_t>& cpus, const std::vector<A>& a, const std::vector<B>& b,
                       const char* unit, Problems& problems)
{
    // Compares pairs for equality and not the keys themselves, since the two sides may number the
    // same groups differently. Keys 0, 0, 2 and 5, 5, 7 agree. Keys 0, 0, 2 and 5, 5, 5 part at
    // the first and third processors, which do not share in the report but do in truth. Both key
    // lists must run parallel to cpus.
    for (size_t i = 0; i < cpus.size(); ++i)
        for (size_t j = i + 1; j < cpus.size(); ++j)
            if ((a[i] == a[j]) != (b[i] == b[j])) {
                problems.push_back(Cpu(cpus[i]) + " and " + Cpu(cpus[j]) + (a[i] == a[j] ? " share" : " do not share") +
                                   " a " + unit + " in the report, but" + (b[i] == b[j] ? " do" : " not") +
                                   " in truth");
                return;
            }
}

// Checks that the report puts processors together in packages and cores as truth does. True
// processors outside the report's mask are skipped, but one in the mask needs an examined line,
// and each line needs a processor in truth. Truth's core numbers are compared without their
// package, so they must be distinct across the whole machine.
void CheckGrouping(const Report& report, const std::vector<TrueProcessor>& truth, Problems& problems)
{
    std::vector<uint32_t> cpus;
    std::vector<uint32_t> packages, truePackages, trueCores;
    std::vector<LinePlace> cores;
    for (const TrueProcessor& t : truth) {
        if (!MaskHas(report, t.cpu)) continue;
        const ProcessorLine* line = nullptr;
        for (const ProcessorLine& p : report.lines)
            if (p.cpu == t.cpu) line = &p;
        if (!line || !line->examined) {
            problems.push_back(Cpu(t.cpu) + ": no examined line");
            continue;
        }
        // The five lists grow together, and only after the tests above, so that one index means
        // the same processor in each of them when SameGroups compares them.
        cpus.push_back(t.cpu);
        packages.push_back(line->packageId);
        cores.push_back(PlaceOf(*line));
        truePackages.push_back(t.package);
        trueCores.push_back(t.core);
    }
    for (const ProcessorLine& p : report.lines) {
        bool known = false;
        for (const TrueProcessor& t : truth) known = known || t.cpu == p.cpu;
        if (!known) problems.push_back(Cpu(p.cpu) + ": not in truth");
    }
    SameGroups(cpus, packages, truePackages, "package", problems);
    SameGroups(cpus, cores, trueCores, "core", problems);
}

// Derives the true grouping from the kernel view, by arithmetic where a topology is given and
// otherwise from what the kernel recorded. An error is returned if a processor has no core_cpus in
// the second case, and truth is then incomplete.
std::string TruthOfKernel(const KernelView& kernel, std::vector<TrueProcessor>& truth)
{
    truth.clear();
    const uint32_t threads = kernel.threads, perPackage = kernel.dies * kernel.cores * kernel.threads;
    for (const KernelProcessor& k : kernel.processors) {
        if (perPackage) {
            // With 2 dies of 4 cores of 2 threads a package has 16 processors, so cpu 21 is in
            // package 1 and core 10. The core number runs on across packages, as CheckGrouping
            // needs.
            truth.push_back({k.cpu, k.cpu / perPackage, k.cpu / threads});
            continue;
        }
        if (k.coreCpus.empty()) return "no core_cpus of " + Cpu(k.cpu);
        // The list is ascending, so its front is the lowest processor of the core, the same for
        // each of its siblings and for no other core. The kernel's own core numbers would not do,
        // as Linux may repeat them from package to package.
        truth.push_back({k.cpu, k.package, k.coreCpus.front()});
    }
    return "";
}

// Unlike the legacy method's reading, which CheckTopology may let differ with a note, the leaves
// run has to match the kernel's grouping on every topology. Dies are compared only where the
// topology has several, and the hypervisor only where the view has QEMU arguments.
void CheckLeaves(const Report& leaves, const KernelView& kernel, Problems& problems)
{
    if (!leaves.leaves || leaves.end != EndedWithProcessors) {
        problems.push_back("no processor lines of the leaves run");
        return;
    }
    CheckApicIds(leaves, kernel, NoneNotExamined, "", problems);
    std::vector<TrueProcessor> truth;
    const std::string error = TruthOfKernel(kernel, truth);
    if (!error.empty()) {
        problems.push_back("the kernel view gives no grouping: " + error);
        return;
    }
    CheckGrouping(leaves, truth, problems);
    if (kernel.dies > 1) {
        // A die: the place of a core without the core.
        std::vector<uint32_t> cpus, trueDies;
        std::vector<LinePlace> dies;
        for (const ProcessorLine& p : leaves.lines) {
            if (!p.examined) continue;
            LinePlace die = PlaceOf(p);
            die.coreId = 0;
            cpus.push_back(p.cpu);
            dies.push_back(die);
            // Dies are numbered across the whole machine: with 4 cores of 2 threads in a die, cpu
            // 21 is in die 21 / 8 = 2.
            trueDies.push_back(p.cpu / (kernel.cores * kernel.threads));
        }
        SameGroups(cpus, dies, trueDies, "die", problems);
    }
    // QEMU's emulation names itself; a machine of no QEMU arguments is real.
    if (!kernel.qemu.empty() && (!leaves.hasHypervisor || leaves.hypervisor != "TCGTCGTCGTCG"))
        problems.push_back(leaves.hasHypervisor ? "the hypervisor \"" + leaves.hypervisor + "\", not TCG's"
                                                : "no hypervisor line under QEMU");
}

// The examined processors of a report, ascending.
static std::vector<uint32_t> Examined(const Report& report)
{
    std::vector<uint32_t> cpus;
    for (const ProcessorLine& p : report.lines)
        if (p.examined) cpus.push_back(p.cpu);
    std::sort(cpus.begin(), cpus.end());
    return cpus;
}

// Leaves out the first two characters of CacheText, so that text must have at least two, or substr
// throws.
static std::string Quoted(const ReportedCache& cache) { return "'" + CacheText(cache).substr(2) + "'"; }

// The report's cache of a name and processors, or null.
static const ReportedCache* CacheOf(const Report& report, const std::string& name, const std::vector<uint32_t>& cpus)
{
    // The processors must match exactly, not just overlap. The pointer leads into
    // report.cacheLines, and callers later compare it by address, so the report must not be copied
    // or changed in between.
    for (const ReportedCache& cache : report.cacheLines)
        if (CacheName(cache.level, cache.type) == name && cache.processors == cpus) return &cache;
    return nullptr;
}

// What the report has instead, to name it: its cache of that name that
// holds the first of cpus.
static std::string InsteadOf(const Report& report, const std::string& name, const std::vector<uint32_t>& cpus)
{
    for (const ReportedCache& cache : report.cacheLines)
        if (CacheName(cache.level, cache.type) == name && !cpus.empty() &&
            std::binary_search(cache.processors.begin(), cache.processors.end(), cpus.front()))
            return "the report has " + Quoted(cache);
    return "the report has no " + name + (cpus.empty() ? "" : " of " + Cpu(cpus.front()));
}

static void CheckReportHasCaches(const Report& report, Problems& problems)
{
    if (!report.caches) problems.push_back("no --caches lines");
}

// The ways Linux gives a cache of 0x80000006's ways code, as its table has
// them; 0 for a code it has none for.
static uint32_t LinuxAmdWaysOfCode(uint32_t code)
{
    static const uint32_t ways[16] = {0, 1, 2, 0, 4, 0, 8, 0, 16, 0, 32, 48, 64, 96, 128, 0};
    return code < 16 ? ways[code] : 0;
}

// Matches caches in both directions, by name and processors: each kernel instance must have a
// reported cache with the same figures, and each reported cache must have been matched. The NUMA
// nodes are then compared in the same two ways. It needs the kernel view to have recorded caches,
// and stops early if it did not.
void CheckCaches(const Report& report, const KernelView& kernel, Problems& problems)
{
    CheckReportHasCaches(report, problems);
    if (!report.caches) return;
    if (!kernel.cachesRecorded) {
        problems.push_back("the kernel view recorded no caches and nodes");
        return;
    }
    const std::vector<uint32_t> examined = Examined(report);
    // The kernel's instances: one for each cache and set of processors
    // sharing it, those examined in the report.
    std::vector<const ReportedCache*> matched;
    std::vector<std::pair<std::string, std::vector<uint32_t>>> seen;
    for (const KernelCache& k : kernel.caches) {
        if (!std::binary_search(examined.begin(), examined.end(), k.cpu)) continue;
        const char type = k.type == "Data" ? 'd' : k.type == "Instruction" ? 'i' : k.type == "Unified" ? 'u' : '?';
        const std::string name = CacheName(k.level, type);
        // The report can know only the processors it examined, so the kernel's list is cut down to
        // those before the match. If the kernel shares a cache among 0-3 and 2 was not examined,
        // the report must have it for 0, 1 and 3.
        const std::vector<uint32_t> cpus = Both(k.shared, examined);
        const std::string what = Cpu(k.cpu) + "'s index" + std::to_string(k.index) + " (" + name + " " +
                                 SizeAsReported(k.size) + ", processors " + List(k.shared) + ")";
        if (type == '?' || k.level == 0 || cpus.empty()) {
            problems.push_back("the kernel's " + what + " is of no level, type or processors it names");
            continue;
        }
        // Each processor of an instance has its copy: the first missed names it.
        const bool again = std::find(seen.begin(), seen.end(), std::make_pair(name, cpus)) != seen.end();
        if (!again) seen.emplace_back(name, cpus);
        const ReportedCache* cache = CacheOf(report, name, cpus);
        // A missing instance is reported once, but one that is found has its figures compared for
        // every processor's copy, as the kernel's copies could disagree.
        if (!cache && again) continue;
        if (!cache) {
            problems.push_back("the kernel's " + what + ": " + InsteadOf(report, name, cpus));
            continue;
        }
        matched.push_back(cache);
        // Fully associative: the kernel's ways 0, or one set of all ways.
        const bool full = k.ways == 0 || (k.sets == 1 && k.line && k.size == uint64_t(k.ways) * k.line);
        // Linux reads the ways of AMD's L1 (CPUID 0x80000005, a count) through
        // the code table of its L2 and L3 (0x80000006): 8 ways read as 16.
        const bool amd = report.vendor == "AuthenticAMD" || report.vendor == "HygonGenuine";
        // The reported count is used as if it were a code. For a 32K L1 of 8 ways and 64-byte
        // lines the table turns 8 into 16, and the kernel then shows 16 ways and 32768 / (16 * 64)
        // = 32 sets in place of 64. Only that exact pair is accepted, and k.line is tested before
        // it divides.
        const uint32_t misread = k.level == 1 && amd ? LinuxAmdWaysOfCode(cache->ways) : 0;
        const bool misreadWays = misread != 0 && misread == k.ways && k.line &&
                                 k.sets == k.size / (uint64_t(misread) * k.line);
        // The misreading excuses ways and sets alone; size and line length must still agree. Sizes
        // are compared in the report's own wording. Reported ways of 0 mean fully associative,
        // which the kernel may express in either of the two forms above.
        if (SizeAsReported(k.size) != cache->size ||
            (!misreadWays && ((cache->ways == 0 ? !full : cache->ways != k.ways) || cache->sets != k.sets)) ||
            cache->line != k.line)
            problems.push_back(Quoted(*cache) + ", the kernel's " + what + " is " + SizeAsReported(k.size) + ", " +
                               std::to_string(k.ways) + "-way, " + std::to_string(k.line) + "-byte lines, " +
                               std::to_string(k.sets) + " sets");
    }
    if (kernel.caches.empty()) problems.push_back("the kernel lists no caches");
    // The loop variable has to be a reference: matched holds addresses of the elements of
    // cacheLines, and a copy would have another address and never be found.
    for (const ReportedCache& cache : report.cacheLines)
        if (std::find(matched.begin(), matched.end(), &cache) == matched.end())
            problems.push_back(Quoted(cache) + " is none of the kernel's caches");

    // The nodes: an emulated machine's those it was given.
    const uint32_t count = kernel.sockets * kernel.dies * kernel.cores * kernel.threads;
    if (kernel.numa && count) {
        std::string given, got;
        // Splits the processors as evenly as whole numbers allow. With 6 processors and 4 nodes
        // the ranges are 0-0, 1-2, 3-3 and 4-5; each ends one before the next begins, so none is
        // left out or given twice.
        for (uint32_t n = 0; n < kernel.numa; n++)
            given += " " + std::to_string(n) + ":" + std::to_string(n * count / kernel.numa) + "-" +
                     std::to_string((n + 1) * count / kernel.numa - 1);
        for (const KernelNode& k : kernel.nodes) {
            // A node of one processor is listed as "3", while the expected text always has the
            // form first-last. It is written as "3-3" here so that the two texts can be compared.
            const std::string cpus = List(k.cpus);
            got += " " + std::to_string(k.node) + ":" + (cpus.find_first_of(",-") == std::string::npos ? cpus + "-" + cpus : cpus);
        }
        if (given != got) problems.push_back("the kernel's NUMA nodes" + got + ", not those the machine was given:" + given);
    }
    // A node's processors are the system's, whatever the affinity of the
    // run; a kernel without nodes is one node of every online processor.
    std::vector<KernelNode> nodes = kernel.nodes;
    if (kernel.nodesNone) nodes = {KernelNode{0, kernel.online, false, 0}};
    if (report.numa != NumaListed) {
        problems.push_back(std::string("the report lists no NUMA nodes (") +
                           (report.numa == NumaNotRecorded ? "not recorded" : "none reported") + "), the kernel " +
                           std::to_string(nodes.size()));
        return;
    }
    for (const KernelNode& k : nodes) {
        const std::vector<uint32_t>& cpus = k.cpus;
        if (cpus.empty()) continue;  // a node of memory alone
        const auto node = std::find_if(report.nodes.begin(), report.nodes.end(),
                                       [&](const NumaNode& n) { return n.node == k.node; });
        const std::string kernelText = "the kernel's node " + std::to_string(k.node) + " has processors " +
                                       List(cpus) + (k.memoryKnown ? ", " + MemoryAsReported(k.memoryKb * 1024) : "");
        if (node == report.nodes.end()) {
            problems.push_back("no NUMA node " + std::to_string(k.node) + ": " + kernelText);
            continue;
        }
        // Where the kernel's memory is not known, the report's own text is taken as the expected
        // one, so that the comparison below turns on the processors alone.
        const std::string memory = k.memoryKnown && !kernel.nodesNone ? MemoryAsReported(k.memoryKb * 1024) : node->memory;
        if (node->processors != cpus || node->memory != memory)
            problems.push_back("NUMA node " + std::to_string(k.node) + " has processors " + List(node->processors) +
                               ", " + (node->memory.empty() ? "memory not known" : node->memory) + "; " + kernelText);
    }
    for (const NumaNode& node : report.nodes)
        if (std::none_of(nodes.begin(), nodes.end(), [&](const KernelNode& k) { return k.node == node.node; }))
            problems.push_back("NUMA node " + std::to_string(node.node) + " is none of the kernel's");
}

// Reads truth in one of two forms: cache instances with their processors, or figures for each
// cache name, possibly split by core type. The form is chosen line by line, but a text that mixes
// them is refused at the end, because CheckCacheTruth judges the report's extra caches differently
// for each.
std::string ReadCacheTruth(const std::string& text, CacheTruth& truth)
{
    truth = CacheTruth{};
    std::istringstream lines(text);
    unsigned number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() >= 9 && w[1] == "size_kib") {
            // NAME size_kib S ways W line L instances N, each S or P=S,E=S,...
            if (w.size() != 9 || w[3] != "ways" || w[5] != "line" || w[7] != "instances")
                return where + "not 'NAME size_kib S ways W line L instances N': " + line;
            TrueFigures f;
            f.name = w[0];
            // The four figures stand at words 2, 4, 6 and 8, and this array lets one loop fill
            // them in that order.
            std::vector<std::string>* fields[] = {&f.size, &f.ways, &f.line, &f.instances};
            for (size_t i = 0; i < 4; i++) {
                std::vector<std::string> types;
                // "P=48,E=32" gives the types P and E with the values 48 and 32; a plain "32"
                // gives one value of the empty type. Each figure must list the same types in the
                // same order, so that one index selects matching values from all four lists.
                std::istringstream parts(w[2 + 2 * i]);
                for (std::string part; std::getline(parts, part, ',');) {
                    const size_t equals = part.find('=');
                    types.push_back(equals == std::string::npos ? "" : part.substr(0, equals));
                    fields[i]->push_back(equals == std::string::npos ? part : part.substr(equals + 1));
                }
                if (i == 0) f.types = types;
                else if (types != f.types) return where + "not the same core types in each figure: " + line;
            }
            truth.figures.push_back(f);
            continue;
        }
        // NAME SIZEK WAYS-way LINE-byte cpus LIST [inclusive]
        TrueCache c{};
        c.name = w.empty() ? "" : w[0];
        unsigned kib = 0, lineSize = 0;
        int ways = 0;
        char end;
        // The number of words is tested first, which makes the indexing after it valid even for a
        // line of blanks. A character after a suffix, as in 32Kx, makes sscanf return 2 and
        // refuses the line. Ways are read as a signed number because a negative one stands for
        // fully associative.
        if (w.size() < 6 || w.size() > 7 || std::sscanf(w[1].c_str(), "%uK%c", &kib, &end) != 1 ||
            std::sscanf(w[2].c_str(), "%d-way%c", &ways, &end) != 1 ||
            std::sscanf(w[3].c_str(), "%u-byte%c", &lineSize, &end) != 1 || w[4] != "cpus" ||
            !ReadCpuList(w[5], c.cpus) || (w.size() == 7 && w[6] != "inclusive"))
            return where + "not 'NAME SIZEK WAYS-way LINE-byte cpus LIST [inclusive]': " + line;
        c.size = uint64_t(kib) * 1024, c.ways = ways, c.line = lineSize, c.inclusive = w.size() == 7;
        truth.instances.push_back(c);
    }
    if (!truth.instances.empty() && !truth.figures.empty()) return "both forms in one file";
    if (truth.instances.empty() && truth.figures.empty()) return "no caches";
    return "";
}

// The recordings whose truth counts, as a cache, what the report rightly
// leaves out, with why: the report has no such cache and names it in its
// note.
struct CacheException {
    const char *machine, *name, *note, *why;
};
static const CacheException cacheExceptions[] = {
    {"intel-pentium-4-cpu-2.80ghz", "L1i", "trace cache",
     "its L1i in truth is the trace cache (12K micro-ops, not bytes), which the report leaves out and names in a note"},
};

// Each cache's figures over the report's instances of that name that hold
// processors of each core type.
static void CheckFigures(const Report& report, const TrueFigures& f, Problems& problems)
{
    // Ties the short keys of the truth text to the core type names that the report's lines carry.
    static const struct {
        const char *key, *coreType;
    } types[] = {{"P", "P-core"}, {"E", "E-core"}, {"LP", "LP-core"}};
    auto typeOf = [&](uint32_t cpu) {
        for (const ProcessorLine& p : report.lines)
            if (p.cpu == cpu) return p.coreType;
        return std::string();
    };
    // The types that truth gives come first, so an index below f.types.size() selects figures too.
    // If truth names P alone and the report has an E-core line, E is added behind them, and the
    // report must then have no such cache on its E-cores.
    std::vector<std::string> keys = f.types;
    // A core type of the report that truth gives no such cache: none.
    for (const auto& t : types)
        if (f.types.front() != "" && std::find(keys.begin(), keys.end(), t.key) == keys.end())
            for (const ProcessorLine& p : report.lines)
                if (p.coreType == t.coreType && std::find(keys.begin(), keys.end(), t.key) == keys.end())
                    keys.push_back(t.key);
    for (size_t i = 0; i < keys.size(); i++) {
        const bool given = i < f.types.size();
        std::string coreType;
        for (const auto& t : types)
            if (keys[i] == t.key) coreType = t.coreType;
        const std::string what = f.name + (keys[i].empty() ? "" : " of the " + coreType + "s");
        std::vector<const ReportedCache*> caches;
        for (const ReportedCache& cache : report.cacheLines) {
            if (CacheName(cache.level, cache.type) != f.name) continue;
            // One processor of the type is enough, so a cache shared by P-cores and E-cores is
            // counted and compared under both.
            const bool typed = keys[i].empty() || std::any_of(cache.processors.begin(), cache.processors.end(),
                                                              [&](uint32_t cpu) { return typeOf(cpu) == coreType; });
            if (typed) caches.push_back(&cache);
        }
        const bool none = !given || f.size[i] == "0";
        if (none) {
            if (!caches.empty()) problems.push_back(what + ": the report has " + Quoted(*caches.front()) + ", truth none");
            continue;
        }
        if (caches.empty()) {
            problems.push_back(what + ": none in the report, truth " + f.size[i] + "K");
            continue;
        }
        // A "?" in truth stands for an unknown figure and is not compared; ways and line length
        // have further such marks below.
        if (f.instances[i] != "?" && std::to_string(caches.size()) != f.instances[i])
            problems.push_back(what + ": " + std::to_string(caches.size()) + " instances, truth " + f.instances[i]);
        for (const ReportedCache* cache : caches) {
            const std::string size = SizeAsReported(std::stoull(f.size[i]) * 1024);
            const bool waysKnown = f.ways[i] != "?" && f.ways[i] != "-";
            const bool lineKnown = f.line[i] != "?" && f.line[i] != "-" && f.line[i] != "-1";
            if (cache->size != size || (waysKnown && std::to_string(cache->ways) != f.ways[i]) ||
                (lineKnown && std::to_string(cache->line) != f.line[i])) {
                problems.push_back(what + ": " + Quoted(*cache) + ", truth " + size + ", " + f.ways[i] + "-way, " +
                                   f.line[i] + "-byte lines");
                // One wrong instance speaks for the rest of this name and core type, which would
                // mostly repeat it.
                break;
            }
        }
    }
}

// Returns the reason if the machine has an exception, and null otherwise. Null does not mean that
// the caches agree, as it also comes back when the report lists none; what went wrong is in
// problems.
const char* CheckCacheTruth(const Report& report, const CacheTruth& truth, const std::string& machine,
                            Problems& problems)
{
    CheckReportHasCaches(report, problems);
    if (!report.caches) return nullptr;
    if (report.cachesState != CachesListed) {
        problems.push_back("no caches listed: " + report.texts.back());
        return nullptr;
    }
    const CacheException* exception = nullptr;
    for (const CacheException& e : cacheExceptions)
        if (machine == e.machine) exception = &e;
    std::vector<std::string> names;
    for (const TrueCache& t : truth.instances) names.push_back(t.name);
    for (const TrueFigures& f : truth.figures) names.push_back(f.name);
    // For the excepted cache the test is turned round: the report must not list it, and its note
    // must name what was left out.
    for (const std::string& name : names)
        if (exception && name == exception->name) {
            for (const ReportedCache& cache : report.cacheLines)
                if (CacheName(cache.level, cache.type) == name) {
                    problems.push_back(Quoted(cache) + ": " + exception->why);
                    break;
                }
            if (report.note.find(exception->note) == std::string::npos)
                problems.push_back("no note names the " + std::string(exception->note) + ": " + exception->why);
        }
    std::vector<const ReportedCache*> matched;
    for (const TrueCache& t : truth.instances) {
        const ReportedCache* cache = CacheOf(report, t.name, t.cpus);
        const std::string what = "truth's " + t.name + " of processors " + List(t.cpus);
        if (!cache) {
            problems.push_back(what + ": " + InsteadOf(report, t.name, t.cpus));
            continue;
        }
        matched.push_back(cache);
        // Truth's negative ways become 0, the value the report uses for a fully associative cache.
        const uint32_t ways = t.ways < 0 ? 0 : uint32_t(t.ways);
        if (cache->size != SizeAsReported(t.size) || cache->ways != ways || cache->line != t.line ||
            cache->inclusive != t.inclusive)
            problems.push_back(Quoted(*cache) + ", " + what + " is " + SizeAsReported(t.size) + ", " +
                               (ways ? std::to_string(ways) + "-way" : "fully associative") + ", " +
                               std::to_string(t.line) + "-byte lines" + (t.inclusive ? ", inclusive" : ""));
    }
    // The excepted cache is passed over, since the loop above has already required its absence and
    // CheckFigures would call that a problem.
    for (const TrueFigures& f : truth.figures)
        if (!exception || f.name != exception->name) CheckFigures(report, f, problems);
    // The report's other caches: none that truth does not list.
    for (const ReportedCache& cache : report.cacheLines) {
        const std::string name = CacheName(cache.level, cache.type);
        // With instances an extra cache is one that no instance matched. Figures name no
        // processors, so there the cache's name alone decides.
        const bool listed = truth.instances.empty()
                                ? std::find(names.begin(), names.end(), name) != names.end()
                                : std::find(matched.begin(), matched.end(), &cache) != matched.end();
        if (!listed) problems.push_back(Quoted(cache) + " is none of truth's caches");
    }
    return exception ? exception->why : nullptr;
}

void CheckSameCaches(const Report& a, const Report& b, Problems& problems)
{
    // A vendor that the legacy run does not split ends it after the
    // identification line, --caches or not: nothing there to compare.
    if (a.end == EndedAtIdentification && b.leaves) {
        if (!a.cacheLines.empty() || a.caches) problems.push_back("a run that ends at the identification lists caches");
        return;
    }
    // Caches and nodes are turned into text and compared as whole lists, so the two runs must give
    // them in the same order as well as with the same figures.
    std::vector<std::string> x, y;
    for (const ReportedCache& cache : a.cacheLines) x.push_back(CacheText(cache));
    for (const ReportedCache& cache : b.cacheLines) y.push_back(CacheText(cache));
    for (const NumaNode& node : a.nodes) x.push_back(std::to_string(node.node) + ":" + List(node.processors) + ":" + node.memory);
    for (const NumaNode& node : b.nodes) y.push_back(std::to_string(node.node) + ":" + List(node.processors) + ":" + node.memory);
    if (x != y || a.numa != b.numa || a.cachesState != b.cachesState)
        problems.push_back("the two runs list other caches or nodes");
}

// Gives the reason why a machine's true grouping cannot be read from CPUID, or null if the machine
// is not in the table. Names must match in full. The string returned is a literal, so it stays
// valid and is not to be freed.
const char* GroupingBeyondCpuid(const std::string& machine)
{
    struct Exception {
        const char* machine;
        const char* why;
    };
    static const Exception exceptions[] = {
        {"intel-pentium-iii-katmai-dual", "its processors report no APIC ID in CPUID (both read 0)"},
    };
    for (const Exception& e : exceptions)
        if (machine == e.machine) return e.why;
    return nullptr;
}
