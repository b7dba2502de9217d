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
// another processor.
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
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

// Reads a decimal of 32 bits at text[at], moving at past it.
static bool ReadByteValue(const std::string& text, size_t& at, unsigned& value)
{
    const size_t start = at;
    uint64_t number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 11)
        number = number * 10 + unsigned(text[at++] - '0');
    value = unsigned(number);
    return at > start && number <= 0xFFFFFFFFu;
}

// Expects the literal word at text[at], moving at past it.
static bool ReadLiteral(const std::string& text, size_t& at, const char* word)
{
    const size_t length = std::strlen(word);
    if (text.compare(at, length, word) != 0) return false;
    at += length;
    return true;
}

// One processor line of either form for the processor at position, whose
// initial APIC ID is apicId, or a wider APIC ID that extends it; at moves
// past it.
static bool ReadProcessorLine(const std::string& text, size_t& at, unsigned position, unsigned apicId)
{
    unsigned cpu, apic, package, core, smt;
    if (!ReadLiteral(text, at, "  cpu ") || !ReadByteValue(text, at, cpu) || cpu != position) return false;
    if (!ReadLiteral(text, at, ", Initial APIC-ID ") || !ReadByteValue(text, at, apic)) return false;
    if (apic != apicId && !(apic > 0xFF && (apic & 0xFF) == apicId)) return false;
    if (!ReadLiteral(text, at, ", Package-ID ") || !ReadByteValue(text, at, package)) return false;
    if (!ReadLiteral(text, at, ", Core-ID ") || !ReadByteValue(text, at, core)) return false;
    if (ReadLiteral(text, at, ", no HTT/SMT \n")) return true;
    return ReadLiteral(text, at, ", SMT-ID ") && ReadByteValue(text, at, smt) && ReadLiteral(text, at, "\n");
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
    const DWORD_PTR mask = DWORD_PTR(SimGroupMask(machine, 0));
    const unsigned identifying = IdentifyingProcessor(machine);

    char hardware[256];
    std::snprintf(hardware, sizeof hardware,
                  "Hardware information: \n  OEM ID: %u\n  Number of processors: %u\n  Page size: %u\n"
                  "  Processor type: %u\n  Active processor mask: 0x%" PRIxPTR "\n",
                  machine.oemId, machine.numberOfProcessors, machine.pageSize, machine.processorType, mask);
    if (output.compare(0, std::strlen(hardware), hardware) != 0) Fail("hardware lines", output);
    size_t at = std::strlen(hardware);
    // With processors past 63, a line for each further group of 64 that holds one.
    if (machine.activeMask.size() > 1)
        for (unsigned g = 1; g < machine.activeMask.size(); ++g) {
            if (!machine.activeMask[g]) continue;
            char further[96];
            std::snprintf(further, sizeof further, "  Active processor mask %u-%u: 0x%" PRIx64 "\n", g * 64, g * 64 + 63,
                          machine.activeMask[g]);
            if (!ReadLiteral(output, at, further)) Fail("further mask line", output);
        }

    const SimProcessor& main = SimProcessorAt(machine, identifying);
    if (main.faults) {
        if (output.substr(at) != "No CPUID, program aborted") Fail("abort message", output);
        if (CountEvents(events, SimThreadStarted) || CountEvents(events, SimKeyRead)) Fail("ran on after the abort", output);
        return;
    }

    // The identification line: the vendor text up to its first NUL, and the
    // signature, whatever bytes the processor gives.
    const CpuidRegistersBlock vendorLeaf = SimAnswer(main, LeafVendor, 0);
    char vendor[13] = {};
    const uint32_t words[3] = {vendorLeaf.ebx, vendorLeaf.edx, vendorLeaf.ecx};
    for (int i = 0; i < 12; ++i) vendor[i] = char(uint8_t(words[i / 4] >> (8 * (i % 4))));
    char identification[64];
    std::snprintf(identification, sizeof identification, "  CPUID  %s  ID= 0x%x\n", vendor,
                  SimAnswer(main, LeafFeatures, 0).eax);
    if (!ReadLiteral(output, at, identification)) Fail("identification line", output);

    const bool decomposed = std::memcmp(vendor, "GenuineIntel", 12) == 0 || std::memcmp(vendor, "AuthenticAMD", 12) == 0;
    if (!decomposed) {
        if (at != output.size()) Fail("output after the identification of another vendor", output);
        if (CountEvents(events, SimThreadStarted) || CountEvents(events, SimKeyRead)) Fail("walk for another vendor", output);
        return;
    }

    // One line per set bit, in ascending order, each with its processor's
    // initial APIC ID; then the key wait, last.
    for (unsigned position = 0; position < machine.activeMask.size() * 64; ++position) {
        if (!SimInMask(machine, position)) continue;
        const SimProcessor& processor = SimProcessorAt(machine, position);
        char notExamined[96] = "";
        if (processor.unreachable)
            std::snprintf(notExamined, sizeof notExamined,
                          "  cpu %u, not examined: the system did not let a thread run on it\n", position);
        else if (processor.moves && processor.movedTo != position)
            std::snprintf(notExamined, sizeof notExamined,
                          "  cpu %u, not examined: its worker thread ran on another processor\n", position);
        if (*notExamined) {
            if (!ReadLiteral(output, at, notExamined)) Fail("not-examined line", output);
            continue;
        }
        const unsigned apicId = InitialApicIdOf(SimAnswer(processor, LeafFeatures, 0).ebx);
        if (!ReadProcessorLine(output, at, position, apicId)) Fail("processor line", output);
    }
    if (at != output.size()) Fail("output after the processor lines", output);
    unsigned processors = 0;
    for (const uint64_t word : machine.activeMask) processors += unsigned(std::popcount(word));
    if (CountEvents(events, SimThreadStarted) != processors) Fail("one worker per set bit", output);
    if (CountEvents(events, SimKeyRead) != 1 || events.back().kind != SimKeyRead) Fail("key wait last", output);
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

    std::fflush(stdout);
    if (ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0) Fail("cannot empty the captured output", "");
    delete[] ProcessorTable;  // the previous run's, kept for the life of its process
    ProcessorTable = nullptr;
    LoadSimulatedMachine(machine);
    const int status = RunReport();
    std::fflush(stdout);
    const off_t length = lseek(1, 0, SEEK_CUR);
    std::string output(size_t(length > 0 ? length : 0), '\0');
    if (length > 0 && pread(capturedOutput, output.data(), output.size(), 0) != length) Fail("cannot read the output", "");
    CheckRun(machine, status, output, SimEvents());

    // Free this run's table and threads now rather than at the next run, so
    // that every input leaves the heap as it found it.
    delete[] ProcessorTable;
    ProcessorTable = nullptr;
    static const SimMachine none{};
    LoadSimulatedMachine(none);
    return 0;
}
