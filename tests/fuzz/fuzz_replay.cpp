// The fuzzer's harness: its input is a dump. A dump that the reader refuses
// ends there, with a message that names the input and a line. One that it
// accepts is replayed whole, driver, walk and worker threads, with standard
// output kept in memory, and the run is checked against what holds on any
// machine, whatever its register values, mask and processor count.
//
// A fault recorded on any processor but the one that runs the
// identification is dropped before the replay: the processors of a real
// machine are all of one kind, so only the identification can meet a
// processor without CPUID, and a worker's unguarded fault would merely end
// the harness as the replay tool ends.
//
// A processor that no thread can be pinned to, or whose worker the system
// moves to another processor, has a "not examined" line, never one read on
// another processor. The output is read back by the report reader of the
// checks.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "driver/driver.h"
#include "driver/options.h"
#include "driver/report.h"
#include "report_reader.h"
#include "sim/machine.h"
#include "topology/topology.h"

static int capturedOutput = -1;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Standard output becomes a file in memory, emptied before each run.
    capturedOutput = memfd_create("coremap-output", 0);
    if (capturedOutput < 0 || dup2(capturedOutput, 1) < 0) {
        std::perror("fuzz_replay: standard output to memory");
        std::abort();
    }
    return 0;
}

[[noreturn]] static void Fail(const char* what, const std::string& output)
{
    std::fprintf(stderr, "fuzz_replay: %s\n--- output ---\n%s\n--- end ---\n", what, output.c_str());
    std::abort();
}

// The processor that identifies the machine: the main thread runs on the
// lowest processor of the mask that a thread can run on.
static unsigned IdentifyingProcessor(const SimMachine& machine)
{
    const unsigned limit = unsigned(machine.activeMask.size() * 64);
    unsigned lowest = limit;
    for (unsigned i = 0; i < limit; ++i) {
        if (!SimInMask(machine, i)) continue;
        if (!SimProcessorAt(machine, i).unreachable) return i;
        if (lowest == limit) lowest = i;
    }
    return lowest == limit ? 0 : lowest;
}

static void CheckRun(const SimMachine& machine, int status, const std::string& output,
                     const std::vector<SimEvent>& events)
{
    if (status != 0) Fail("exit status not 0", output);
    Report report;
    std::string error;
    if (!ReadReport(output, report, error)) Fail(("not a report: " + error).c_str(), output);
    Problems problems;
    CheckLineEnds(report, EndLf, problems);
    CheckWalk(report, problems);
    if (!problems.empty()) Fail(problems[0].c_str(), output);

    // The mask: the first group's in the hardware lines, then a line for
    // each further group of 64 that holds a processor.
    std::vector<MaskBlock> blocks;
    for (unsigned g = 1; g < machine.activeMask.size(); ++g)
        if (machine.activeMask[g]) blocks.push_back(MaskBlock{g * 64, machine.activeMask[g]});
    if (report.oemId != machine.oemId || report.processors != machine.numberOfProcessors ||
        report.pageSize != machine.pageSize || report.processorType != machine.processorType ||
        report.mask != SimGroupMask(machine, 0) || report.blocks.size() != blocks.size() ||
        !std::equal(blocks.begin(), blocks.end(), report.blocks.begin(),
                    [](const MaskBlock& a, const MaskBlock& b) { return a.first == b.first && a.bits == b.bits; }))
        Fail("hardware lines", output);

    const SimProcessor& main = SimProcessorAt(machine, IdentifyingProcessor(machine));
    if (main.faults) {
        if (report.end != EndedNoCpuid) Fail("abort message", output);
        if (CountEvents(events, SimThreadStarted) || CountEvents(events, SimKeyRead)) Fail("ran on after the abort", output);
        return;
    }

    // The identification line: the vendor text up to its first NUL, and the
    // signature, whatever bytes the processor gives.
    const CpuidRegistersBlock vendorLeaf = SimAnswer(main, LeafVendor, 0);
    char vendor[13] = {};
    const uint32_t words[3] = {vendorLeaf.ebx, vendorLeaf.edx, vendorLeaf.ecx};
    for (int i = 0; i < 12; ++i) vendor[i] = char(uint8_t(words[i / 4] >> (8 * (i % 4))));
    if (report.end == EndedNoCpuid || report.vendor != vendor || report.signature != SimAnswer(main, LeafFeatures, 0).eax)
        Fail("identification line", output);

    const bool decomposed = std::memcmp(vendor, "GenuineIntel", 12) == 0 || std::memcmp(vendor, "AuthenticAMD", 12) == 0;
    if (!decomposed) {
        if (report.end != EndedAtIdentification) Fail("output after the identification of another vendor", output);
        if (CountEvents(events, SimThreadStarted) || CountEvents(events, SimKeyRead)) Fail("walk for another vendor", output);
        return;
    }

    // One line per processor of the mask, in ascending order (the walk
    // check above), each with its processor's initial APIC ID, or a wider
    // APIC ID that extends it; then the key wait, last.
    for (const ProcessorLine& line : report.lines) {
        const SimProcessor& processor = SimProcessorAt(machine, line.cpu);
        const char* notExamined = processor.unreachable                                  ? reasonUnpinned
                                  : processor.moves && processor.movedTo != line.cpu ? reasonMoved
                                                                                     : nullptr;
        const unsigned apicId = InitialApicIdOf(SimAnswer(processor, LeafFeatures, 0).ebx);
        const bool apicRight = line.apicId == apicId || (line.apicId > 0xFF && (line.apicId & 0xFF) == apicId);
        if (notExamined ? line.examined || line.reason != notExamined : !line.examined || !apicRight)
            Fail("processor line", output);
    }
    unsigned processors = 0;
    for (const uint64_t word : machine.activeMask) processors += unsigned(std::popcount(word));
    if (CountEvents(events, SimThreadStarted) != processors) Fail("one worker per set bit", output);
    if (CountEvents(events, SimKeyRead) != 1 || events.back().kind != SimKeyRead) Fail("key wait last", output);
}

// The leaves run of the same machine: a report that the reader takes
// whole (its totals those of its lines), one line per processor of the
// mask, status 0.
static void CheckLeavesRun(int status, const std::string& output)
{
    if (status != 0) Fail("leaves run: exit status not 0", output);
    Report report;
    std::string error;
    if (!ReadReport(output, report, error)) Fail(("leaves run: not a report: " + error).c_str(), output);
    Problems problems;
    CheckLineEnds(report, EndLf, problems);
    CheckWalk(report, problems);
    if (!problems.empty()) Fail(("leaves run: " + problems[0]).c_str(), output);
    if (report.end == EndedWithProcessors && !report.leaves) Fail("leaves run: not in the leaves' form", output);
}

// The JSON document of a run holds the facts of its text report: both read
// by the report reader, the note aside (the text run's is on standard
// error), and the legacy document's hypervisor, which its text has no line
// for, that of the leaves run's text.
static void CheckJsonRun(const char* method, int status, const std::string& document, const std::string& text,
                         const std::string& leavesText = "")
{
    const std::string what = std::string(method) + " --json: ";
    if (status != 0) Fail((what + "exit status not 0").c_str(), document);
    Report json, report;
    std::string error;
    if (!ReadJsonReport(document, json, error)) Fail((what + "not a document: " + error).c_str(), document);
    if (!ReadReport(text, report, error)) Fail((what + "its text is not a report: " + error).c_str(), text);
    json.note.clear();
    if (!leavesText.empty()) {
        Report leaves;
        if (!ReadReport(leavesText, leaves, error)) Fail((what + "the leaves text is not a report: " + error).c_str(), leavesText);
        report.hasHypervisor = leaves.hasHypervisor;
        report.hypervisor = leaves.hypervisor;
    }
    const std::vector<std::string> differences = ReportDifferences(report, json);
    if (!differences.empty()) Fail((what + "differs from the text in " + differences[0]).c_str(), document);
}

// Runs the program once on the loaded machine, its standard output caught.
static std::string CapturedRun(int& status)
{
    std::fflush(stdout);
    if (ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0) Fail("cannot empty the captured output", "");
    status = RunReport();
    std::fflush(stdout);
    const off_t length = lseek(1, 0, SEEK_CUR);
    std::string output(size_t(length > 0 ? length : 0), '\0');
    if (length > 0 && pread(capturedOutput, output.data(), output.size(), 0) != length) Fail("cannot read the output", "");
    return output;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SimMachine machine;
    std::string error;
    if (!ParseDump(std::string(reinterpret_cast<const char*>(data), size), "input", machine, error)) {
        if (error.compare(0, 6, "input:") != 0 || error.size() < 8 || error[6] < '1' || error[6] > '9')
            Fail("reader message without the input's name and line", error);
        return 0;
    }
    const unsigned identifying = IdentifyingProcessor(machine);
    for (unsigned i = 0; i < machine.processors.size(); ++i)
        if (i != identifying) machine.processors[i].faults = false;

    delete[] ProcessorTable;  // the previous run's, kept for the life of its process
    ProcessorTable = nullptr;
    LoadSimulatedMachine(machine);
    int status;
    const std::string output = CapturedRun(status);
    CheckRun(machine, status, output, SimEvents());
    delete[] ProcessorTable;
    ProcessorTable = nullptr;
    LoadSimulatedMachine(machine);
    options.form = FormJson;
    int legacyStatus;
    const std::string legacyDocument = CapturedRun(legacyStatus);
    options.form = FormText;

    delete[] ProcessorTable;
    ProcessorTable = nullptr;
    LoadSimulatedMachine(machine);
    options.leaves = true;
    const std::string leavesOutput = CapturedRun(status);
    CheckLeavesRun(status, leavesOutput);
    CheckJsonRun("legacy run", legacyStatus, legacyDocument, output, leavesOutput);
    delete[] ProcessorTable;
    ProcessorTable = nullptr;
    LoadSimulatedMachine(machine);
    options.form = FormJson;
    const std::string document = CapturedRun(status);
    options = Options{};
    CheckJsonRun("leaves run", status, document, leavesOutput);
    delete[] ProcessorTable;
    ProcessorTable = nullptr;

    // Free this run's table and threads now rather than at the next run, so
    // that every input leaves the heap as it found it.
    delete[] ProcessorTable;
    ProcessorTable = nullptr;
    static const SimMachine none{};
    LoadSimulatedMachine(none);
    return 0;
}
