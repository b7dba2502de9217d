// coremap-check: the checks on reports for the test scripts, which only
// run the programs, wait and time out. Each mode prints one line for each
// problem it finds and ends with status 1 when it found one, 2 when its
// arguments or files are wrong.
//
//   coremap-check kernel [--any-examined | --none-examined REASON] VIEW REPORT...
//       each report's processor lines against the kernel view VIEW (the
//       .kernel format): one line per processor of its mask, each with
//       the kernel's initial APIC ID; lines not examined only with
//       --any-examined (processors going offline during the runs), or every
//       one for REASON (unstarted, unpinned or moved); ends with a line of
//       counts
//   coremap-check hardware [--bits N] [--page-size N] VIEW REPORT
//       the hardware lines against the kernel view: the processor count,
//       the mask; the OEM ID and processor type of an N-bit Linux program;
//       the page size
//   coremap-check windows [--crlf] [--allowed LIST] BITS WINDOWS-REPORT LINUX-REPORT
//       a Windows program of BITS bits against the Linux program on the same
//       machine; its line ends CR LF with --crlf (else LF, as wine_run.sh
//       passes them on); only the processors of LIST (e.g. 0-3,6) examined
//   coremap-check identification VENDOR SIGNATURE REPORT
//       the identification line names the vendor and the signature (0x...)
//   coremap-check machine FOLDER NAME
//       the verdicts on an emulated machine's files, as the machines stage
//       prints them: "verdicts ...", "lines N" (coremap's processor lines),
//       "problem ...", "note ..."
//   coremap-check width BITS REPORT
//       prints the report as a program of BITS bits prints it on that machine
//   coremap-check json REPORT ERRORS DOCUMENT [LEAVES]
//       the JSON document of a run (coremap --json) holds exactly the facts
//       of the text report REPORT of the same run, and the note of its
//       standard error ERRORS where that has one; a legacy document's
//       hypervisor is the one of the leaves report LEAVES of the machine
//       (none without it)
//   coremap-check leaves VIEW REPORT
//       a --leaves run against the kernel view VIEW: the hardware lines, one
//       line per processor of the mask with the kernel's APIC ID, grouped
//       into packages (and dies) and cores as an emulated machine's topology
//       or else as the kernel's own packages and cores (core_cpus), and an
//       emulated machine's hypervisor line
//   coremap-check caches VIEW REPORT...
//       each report of a --caches run against the kernel view VIEW: every
//       cache instance of the kernel's cacheinfo with its processors,
//       size, ways, line and sets, no other, and the kernel's NUMA nodes
//       with their processors and memory
//   coremap-check caches --truth TRUTH REPORT LEAVES-REPORT ERRORS [...]
//       each recording's --caches run (REPORT) and --caches --leaves run
//       (LEAVES-REPORT, its standard error ERRORS) against its NAME.caches:
//       the same caches in both runs, and the leaves run's those of truth;
//       "ok NAME", "exception NAME: why" where the recording's named
//       exception holds
//   coremap-check truth TRUTH REPORT [TRUTH REPORT]...
//       each report (a --leaves run) groups its processors into the packages
//       and cores of its NAME.truth; a machine whose grouping no CPUID method
//       finds must fail, and is named with why: "ok NAME", "beyond NAME: why"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "checks.h"
#include "report_reader.h"

static int Usage()
{
    std::fprintf(stderr,
                 "usage: coremap-check kernel [--any-examined | --none-examined REASON] VIEW REPORT...\n"
                 "       coremap-check hardware [--bits N] [--page-size N] VIEW REPORT\n"
                 "       coremap-check windows [--crlf] [--allowed LIST] BITS WINDOWS-REPORT LINUX-REPORT\n"
                 "       coremap-check identification VENDOR SIGNATURE REPORT\n"
                 "       coremap-check machine FOLDER NAME\n"
                 "       coremap-check width BITS REPORT\n"
                 "       coremap-check json REPORT ERRORS DOCUMENT [LEAVES]\n"
                 "       coremap-check leaves VIEW REPORT\n"
                 "       coremap-check caches VIEW REPORT...\n"
                 "       coremap-check caches --truth TRUTH REPORT LEAVES-REPORT ERRORS [...]\n"
                 "       coremap-check truth TRUTH REPORT [TRUTH REPORT]...\n");
    return 2;
}

[[noreturn]] static void Refuse(const std::string& what)
{
    std::fprintf(stderr, "coremap-check: %s\n", what.c_str());
    std::exit(2);
}

static Report ReadReportFile(const std::string& path)
{
    std::string text, error;
    Report report;
    if (!ReadWholeFile(path, text)) Refuse("cannot read " + path);
    if (!ReadReport(text, report, error)) {
        std::printf("%s: not a report: %s\n", path.c_str(), error.c_str());
        std::exit(1);
    }
    return report;
}

static KernelView ReadViewFile(const std::string& path)
{
    std::string text;
    KernelView view;
    if (!ReadWholeFile(path, text)) Refuse("cannot read " + path);
    const std::string error = ReadKernelView(text, view);
    if (!error.empty()) Refuse(path + ": " + error);
    return view;
}

static uint32_t Bits(const std::string& text)
{
    if (text != "32" && text != "64") Refuse("a width of 32 or 64 bits, not '" + text + "'");
    return uint32_t(std::stoul(text));
}

static int Print(const std::string& subject, const Problems& problems)
{
    for (const std::string& problem : problems) std::printf("%s: %s\n", subject.c_str(), problem.c_str());
    return problems.empty() ? 0 : 1;
}

// The note of a run's standard error, without its label.
static std::string NoteOf(const std::string& errors)
{
    constexpr char noteLabel[] = "coremap: note: ";
    const size_t note = errors.find(noteLabel);
    if (note == std::string::npos) return "";
    const size_t from = note + sizeof noteLabel - 1;
    return errors.substr(from, errors.find_first_of("\r\n", from) - from);
}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string mode = args[0];
    args.erase(args.begin());
    // The options of the mode, before its other arguments.
    auto option = [&](const char* name, bool takesValue, std::string& value) {
        if (args.empty() || args[0] != name) return false;
        if (takesValue && args.size() < 2) Refuse(std::string(name) + " needs a value");
        value = takesValue ? args[1] : "yes";
        args.erase(args.begin(), args.begin() + (takesValue ? 2 : 1));
        return true;
    };

    if (mode == "kernel") {
        NotExamined notExamined = NoneNotExamined;
        std::string reason, any;
        if (option("--any-examined", false, any)) notExamined = AnyNotExamined;
        else if (option("--none-examined", true, reason)) notExamined = EveryNotExamined;
        if (notExamined == EveryNotExamined) {
            if (!ReasonNamed(reason)) Refuse("no reason named '" + reason + "': unstarted, unpinned or moved");
            reason = ReasonNamed(reason);
        }
        if (args.size() < 2) return Usage();
        const KernelView view = ReadViewFile(args[0]);
        unsigned lines = 0, skipped = 0, wrong = 0;
        for (size_t i = 1; i < args.size(); i++) {
            std::string text, error;
            Report report;
            Problems problems;
            if (!ReadWholeFile(args[i], text)) Refuse("cannot read " + args[i]);
            if (!ReadReport(text, report, error)) {
                problems.push_back("not a report: " + error);
            } else {
                CheckApicIds(report, view, notExamined, reason, problems);
                CheckLineEnds(report, EndLf, problems);
            }
            lines += unsigned(report.lines.size());
            for (const ProcessorLine& p : report.lines) skipped += !p.examined;
            wrong += unsigned(problems.size());
            Print(args[i], problems);
        }
        std::printf("counts %zu reports, %u lines, %u not examined, %u wrong\n", args.size() - 1, lines, skipped,
                    wrong);
        return wrong ? 1 : 0;
    }
    if (mode == "hardware") {
        std::string bits, pageSize;
        while (option("--bits", true, bits) || option("--page-size", true, pageSize)) {
        }
        if (args.size() != 2) return Usage();
        const KernelView view = ReadViewFile(args[0]);
        const Report report = ReadReportFile(args[1]);
        Problems problems;
        CheckHardware(report, view, problems);
        if (!bits.empty()) CheckWidthConstants(report, Bits(bits), problems);
        if (!pageSize.empty() && std::to_string(report.pageSize) != pageSize)
            problems.push_back("page size " + std::to_string(report.pageSize) + ", the system's " + pageSize);
        return Print(args[1], problems);
    }
    if (mode == "windows") {
        std::string crlf, list;
        std::vector<uint32_t> allowed;
        while (option("--crlf", false, crlf) || option("--allowed", true, list)) {
        }
        if (!list.empty() && !ReadCpuList(list, allowed)) Refuse("not a list of processors: " + list);
        if (args.size() != 3) return Usage();
        const Report windows = ReadReportFile(args[1]), linux = ReadReportFile(args[2]);
        Problems problems;
        CheckLineEnds(windows, crlf.empty() ? EndLf : EndCrLf, problems);
        CheckLineEnds(linux, EndLf, problems);
        CheckWindows(windows, linux, Bits(args[0]), allowed, problems);
        return Print(args[1], problems);
    }
    if (mode == "identification" && args.size() == 3) {
        const Report report = ReadReportFile(args[2]);
        char signature[16];
        std::snprintf(signature, sizeof signature, "0x%x", report.signature);
        Problems problems;
        if (report.end == EndedNoCpuid) problems.push_back("no identification line: the report ends before it");
        else if (report.vendor != args[0] || signature != args[1])
            problems.push_back("identification " + report.vendor + " " + signature + ", expected " + args[0] + " " +
                               args[1]);
        return Print(args[2], problems);
    }
    if (mode == "machine" && args.size() == 2) {
        const Verdicts v = CheckMachine(args[0], args[1]);
        std::printf("verdicts %s %s %s %s %s %s %s\n", v.apic.c_str(), v.hardware.c_str(), v.topology.c_str(),
                    v.vendor.c_str(), v.windows.c_str(), v.leaves.c_str(), v.caches.c_str());
        std::printf("lines %zu\n", v.lines);
        for (const std::string& problem : v.problems) std::printf("problem %s\n", problem.c_str());
        for (const std::string& note : v.notes) std::printf("note %s\n", note.c_str());
        return 0;
    }
    if (mode == "json" && (args.size() == 3 || args.size() == 4)) {
        Report text = ReadReportFile(args[0]);
        std::string errors, document, error;
        if (!ReadWholeFile(args[1], errors) || !ReadWholeFile(args[2], document)) Refuse("cannot read the files");
        text.note = NoteOf(errors);
        // The legacy text has no hypervisor line: the leaves text's stands.
        if (args.size() == 4 && !text.leaves) {
            const Report leaves = ReadReportFile(args[3]);
            text.hasHypervisor = leaves.hasHypervisor;
            text.hypervisor = leaves.hypervisor;
        }
        Report json;
        Problems problems;
        if (!ReadJsonReport(document, json, error))
            problems.push_back("not the document of a run: " + error);
        else
            for (const std::string& difference : ReportDifferences(text, json)) problems.push_back("differs: " + difference);
        Print(args[2], problems);
        return problems.empty() ? 0 : 1;
    }
    if (mode == "width" && args.size() == 2) {
        const Report report = ReadReportFile(args[1]);
        const std::string text = ReportForWidth(report, Bits(args[0]));
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (mode == "leaves" && args.size() == 2) {
        const KernelView view = ReadViewFile(args[0]);
        const Report report = ReadReportFile(args[1]);
        Problems problems;
        CheckLineEnds(report, EndLf, problems);
        CheckHardware(report, view, problems);
        CheckLeaves(report, view, problems);
        return Print(args[1], problems);
    }
    if (mode == "caches") {
        std::string truthMode;
        if (option("--truth", false, truthMode)) {
            if (args.empty() || args.size() % 4 != 0) return Usage();
            int status = 0;
            for (size_t i = 0; i < args.size(); i += 4) {
                std::string text, errors;
                CacheTruth truth;
                if (!ReadWholeFile(args[i], text) || !ReadWholeFile(args[i + 3], errors))
                    Refuse("cannot read " + args[i] + " or " + args[i + 3]);
                const std::string error = ReadCacheTruth(text, truth);
                if (!error.empty()) Refuse(args[i] + ": " + error);
                std::string name = args[i].substr(args[i].find_last_of("/\\") + 1);
                name = name.substr(0, name.rfind(".caches"));
                const Report report = ReadReportFile(args[i + 1]);
                Report leaves = ReadReportFile(args[i + 2]);
                leaves.note = NoteOf(errors);
                Problems problems;
                CheckSameCaches(report, leaves, problems);
                if (!leaves.leaves) problems.push_back(args[i + 2] + " is not a leaves run");
                const char* exception = CheckCacheTruth(leaves, truth, name, problems);
                if (problems.empty()) std::printf(exception ? "exception %s: %s\n" : "ok %s\n", name.c_str(), exception);
                if (Print(name, problems) != 0) status = 1;
            }
            return status;
        }
        if (args.size() < 2) return Usage();
        const KernelView view = ReadViewFile(args[0]);
        int status = 0;
        for (size_t i = 1; i < args.size(); i++) {
            const Report report = ReadReportFile(args[i]);
            Problems problems;
            CheckLineEnds(report, EndLf, problems);
            CheckCaches(report, view, problems);
            if (Print(args[i], problems) != 0) status = 1;
        }
        return status;
    }
    if (mode == "truth" && !args.empty() && args.size() % 2 == 0) {
        int status = 0;
        for (size_t i = 0; i < args.size(); i += 2) {
            std::string text;
            std::vector<TrueProcessor> truth;
            if (!ReadWholeFile(args[i], text)) Refuse("cannot read " + args[i]);
            const std::string error = ReadTruth(text, truth);
            if (!error.empty()) Refuse(args[i] + ": " + error);
            std::string name = args[i].substr(args[i].find_last_of("/\\") + 1);
            name = name.substr(0, name.rfind(".truth"));
            Problems problems;
            CheckGrouping(ReadReportFile(args[i + 1]), truth, problems);
            // A machine beyond CPUID must not group as its truth: a method
            // that seems to tell its packages apart reads something else.
            if (const char* beyond = GroupingBeyondCpuid(name)) {
                if (problems.empty()) {
                    std::printf("%s: groups as its truth, which CPUID alone cannot tell\n", name.c_str());
                    status = 1;
                } else {
                    std::printf("beyond %s: %s\n", name.c_str(), beyond);
                }
                continue;
            }
            if (problems.empty()) std::printf("ok %s\n", name.c_str());
            if (Print(name, problems) != 0) status = 1;
        }
        return status;
    }
    return Usage();
}
