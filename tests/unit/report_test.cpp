// The whole run through the driver on simulated machines: the three ends,
// the walk over the active mask, and the order of thread events and lines.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "driver/options.h"
#include "driver/report.h"
#include "sim_support.h"
#include "topology/topology.h"

static const char hardware[] =
    "Hardware information: \n"
    "  OEM ID: 0\n"
    "  Number of processors: 2\n"
    "  Page size: 4096\n"
    "  Processor type: 586\n";

// A processor without HTT, so a package of its own: one core, no SMT, and
// its APIC ID equal to its index.
static std::string Processor(unsigned index, const char* vendor = "GenuineIntel")
{
    return "cpu " + std::to_string(index) + "\n" + VendorLeaf(vendor, 1) +
           Leaf(1, 0, 0x00000f29, uint32_t(index) << 24 | 0x00010800, 0, 0x078bfbff);
}

struct RunResult {
    std::string output;
    int status;
    std::vector<SimEvent> events;
    size_t tableSlots;  // records the processor table has room for
};

// How the simulated system differs from the recorded machine during a run.
struct RunConditions {
    std::vector<unsigned> failingStarts;
    bool processorNumberUnknown = false;
    // A worker pinned to moveFrom runs on moveTo after that many CPUID
    // executions (0: no move).
    unsigned moveFrom = 0, moveAfter = 0, moveTo = 0;
};

// The key wait's prompt on standard error, a line of its own.
static const std::string keyWaitPrompt = "Press any key to close (coremap --no-wait ends at once)\n";

static std::string lastErrors;  // standard error of the last RunOn, without the key wait's prompt

static RunResult RunOn(const std::string& machine, const RunConditions& conditions = {})
{
    LoadMachine(machine);
    SimFailThreadStarts(conditions.failingStarts);
    if (conditions.processorNumberUnknown) SimProcessorNumberUnknown();
    if (conditions.moveAfter > 0) SimMoveAfterCpuid(conditions.moveFrom, conditions.moveAfter, conditions.moveTo);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = RunReport();
    std::fflush(stdout);
    lastErrors = testing::internal::GetCapturedStderr();
    if (lastErrors.size() >= keyWaitPrompt.size() &&
        lastErrors.compare(lastErrors.size() - keyWaitPrompt.size(), keyWaitPrompt.size(), keyWaitPrompt) == 0)
        lastErrors.resize(lastErrors.size() - keyWaitPrompt.size());
    return RunResult{testing::internal::GetCapturedStdout(), status, SimEvents(),
                     ArrayBytesFrom(ProcessorTable) / sizeof(ProcessorRecord)};
}

// The bytes that text takes in standard output's file: the Windows runtime
// writes each line end as CR LF.
static size_t FileBytes(const std::string& text)
{
#if defined(_WIN32)
    return text.size() + size_t(std::count(text.begin(), text.end(), '\n'));
#else
    return text.size();
#endif
}

static std::string Line(unsigned cpu)
{
    const std::string n = std::to_string(cpu);
    return "  cpu " + n + ", Initial APIC-ID " + n + ", Package-ID " + n + ", Core-ID 0, no HTT/SMT \n";
}

TEST(Report, ThreeEnds)
{
    struct Case {
        const char* name;
        std::string machine;
        std::string expected;
        bool keyWait;
    };
    const Case cases[] = {
        {"CPUID faults", "system processors=2 mask=0x3\ncpu 0\nfault\n",
         std::string(hardware) + "  Active processor mask: 0x3\nNo CPUID, program aborted", false},
        {"another vendor", "system processors=2 mask=0x3\n" + Processor(0, "CentaurHauls") + Processor(1, "CentaurHauls"),
         std::string(hardware) + "  Active processor mask: 0x3\n  CPUID  CentaurHauls  ID= 0xf29\n", false},
        {"Intel, complete", "system processors=2\n" + Processor(0) + Processor(1),
         std::string(hardware) + "  Active processor mask: 0x3\n  CPUID  GenuineIntel  ID= 0xf29\n" + Line(0) + Line(1),
         true},
        {"AMD, complete", "system processors=2\n" + Processor(0, "AuthenticAMD") + Processor(1, "AuthenticAMD"),
         std::string(hardware) + "  Active processor mask: 0x3\n  CPUID  AuthenticAMD  ID= 0xf29\n" + Line(0) + Line(1),
         true},
    };
    for (const Case& c : cases) {
        const RunResult run = RunOn(c.machine);
        EXPECT_EQ(run.output, c.expected) << c.name;
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(CountEvents(run.events, SimKeyRead), c.keyWait ? 1u : 0u) << c.name;
        if (c.keyWait) {
            ASSERT_GE(run.events.size(), 2u) << c.name;
            EXPECT_EQ(run.events.back().kind, SimKeyRead) << "the key wait comes last: " << c.name;
            // Standard output is closed before it, with the whole report out,
            // so that a pipe's reader ends while the program waits.
            const SimEvent& closed = run.events[run.events.size() - 2];
            EXPECT_EQ(closed.kind, SimOutputClosed) << c.name;
            EXPECT_EQ(closed.outputBytes, long(FileBytes(c.expected))) << c.name;
        }
        EXPECT_EQ(CountEvents(run.events, SimOutputClosed), c.keyWait ? 1u : 0u) << c.name;
        if (!c.keyWait) {
            EXPECT_EQ(CountEvents(run.events, SimThreadStarted), 0u) << c.name;
        }
    }
}

// The key wait keeps a console open for the person reading the report
// there: only where standard input and standard output are both the
// terminal, never for the JSON document nor with --no-wait. Without the
// wait the report is still whole, and standard output is left to the exit.
// The wait, and it alone, says on standard error, on a line of its own,
// which key ends it.
TEST(Report, KeyWaitOnlyOnTheTerminal)
{
    struct Case {
        const char* name;
        Options options;
        bool inputOnTerminal, outputOnTerminal;
        bool keyWait;
    };
    const Case cases[] = {
        {"both on the terminal", {FormText, false, false, false}, true, true, true},
        {"standard output a file or a pipe", {FormText, false, false, false}, true, false, false},
        {"standard input elsewhere (a pseudo-terminal's reader)", {FormText, false, false, false}, false, true, false},
        {"neither", {FormText, false, false, false}, false, false, false},
        {"--no-wait on the terminal", {FormText, true, false, false}, true, true, false},
        {"--json on the terminal", {FormJson, false, false, false}, true, true, false},
    };
    const std::string machine = "system processors=2\n" + Processor(0) + Processor(1);
    for (const Case& c : cases) {
        LoadMachine(machine);
        SimStandardStreamsOnTerminal(c.inputOnTerminal, c.outputOnTerminal);
        options = c.options;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = RunReport();
        std::fflush(stdout);
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::string output = testing::internal::GetCapturedStdout();
        options = Options{};
        const std::vector<SimEvent> events = SimEvents();
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_EQ(errors, c.keyWait ? keyWaitPrompt : "") << c.name;
        EXPECT_EQ(output.find("Press"), std::string::npos) << c.name << ": the prompt is not the report's";
        EXPECT_EQ(CountEvents(events, SimKeyRead), c.keyWait ? 1u : 0u) << c.name;
        EXPECT_EQ(CountEvents(events, SimOutputClosed), c.keyWait ? 1u : 0u) << c.name;
        EXPECT_EQ(CountEvents(events, SimThreadStarted), 2u) << c.name;
        EXPECT_NE(output.find(c.options.form == FormJson ? "\"cpu\":1," : "  cpu 1,"), std::string::npos) << c.name;
    }
}

// The vendor text in the JSON document keeps every byte: printable ASCII as
// it is (the quote and the backslash escaped as JSON escapes them), every
// other byte the character of its number, \u00XX; the text stops at a zero
// byte, as the identification line does.
TEST(Report, JsonVendorKeepsEveryByte)
{
    struct Case {
        const char* name;
        std::string vendor;    // 12 bytes
        const char* expected;  // the document's vendor, as written
    };
    const Case cases[] = {
        {"printable", "CentaurHauls", "\"vendor\":\"CentaurHauls\""},
        {"a control byte and a byte above 0x7F", std::string("Cent\x01urH\xFFuls"), "\"vendor\":\"Cent\\u0001urH\\u00ffuls\""},
        {"DEL and 0x80", std::string("Centa\x7FrH\x80uls"), "\"vendor\":\"Centa\\u007frH\\u0080uls\""},
        {"a quote and a backslash", "Cent\"urH\\uls", "\"vendor\":\"Cent\\\"urH\\\\uls\""},
        {"a zero byte ends it", std::string("Cent\0urHauls", 12), "\"vendor\":\"Cent\""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.vendor.size(), 12u) << c.name;
        LoadMachine("system processors=1\n" + Processor(0, c.vendor.c_str()));
        options.form = FormJson;
        testing::internal::CaptureStdout();
        const int status = RunReport();
        std::fflush(stdout);
        const std::string output = testing::internal::GetCapturedStdout();
        options = Options{};
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_NE(output.find(c.expected), std::string::npos) << c.name << ": " << output;
    }
}

TEST(Report, WalkOverTheActiveMask)
{
    const bool wide = sizeof(DWORD_PTR) == 8;
    const unsigned top = wide ? 63 : 31;
    struct Case {
        const char* name;
        std::string system;
        std::vector<unsigned> processors;  // sections in the dump
        std::vector<unsigned> lines;       // cpu numbers printed, in order
    };
    const Case cases[] = {
        {"mask 0: no worker, no line", "system processors=2 mask=0", {0, 1}, {}},
        {"one processor: mask 0x1", "system processors=1 mask=0x1", {0}, {0}},
        {"one bit above 0: taskset -c 3", "system processors=4 mask=0x8", {3}, {3}},
        {"more set bits than processors", "system processors=2 mask=0x7", {0, 1, 2}, {0, 1, 2}},
        {"mask 0x5", "system processors=3 mask=0x5", {0, 1, 2}, {0, 2}},
        {"mask 0xA: bit positions, not a count", "system processors=2 mask=0xa", {0, 1, 2, 3}, {1, 3}},
        {"gap above the processor count", "system processors=2 mask=0x20001", {0, 17}, {0, 17}},
        {"top bit set: the walk ends at the top position",
         wide ? "system processors=2 mask=0x8000000000000001" : "system processors=2 mask=0x80000001",
         {0, top}, {0, top}},
    };
    for (const Case& c : cases) {
        std::string machine = c.system + "\n";
        for (const unsigned p : c.processors) machine += Processor(p);
        const RunResult run = RunOn(machine);
        std::string expectedLines;
        for (const unsigned cpu : c.lines) expectedLines += Line(cpu);
        const size_t identification = run.output.find("  CPUID  GenuineIntel  ID= 0xf29\n");
        ASSERT_NE(identification, std::string::npos) << c.name;
        EXPECT_EQ(run.output.substr(identification + 33), expectedLines) << c.name;
        EXPECT_EQ(CountEvents(run.events, SimThreadStarted), c.lines.size()) << c.name;
        EXPECT_EQ(CountEvents(run.events, SimKeyRead), 1u) << c.name;
        // A slot for every position up to the highest set bit, whatever the
        // processor count says.
        if (!c.lines.empty()) {
            EXPECT_GE(run.tableSlots, c.lines.back() + 1u) << c.name;
        }
    }
}

// A processor line of Processor(cpu): its APIC ID keeps the low 8 bits.
static std::string LineOf(unsigned cpu)
{
    const std::string n = std::to_string(cpu), apic = std::to_string(cpu & 0xFF);
    return "  cpu " + n + ", Initial APIC-ID " + apic + ", Package-ID " + apic + ", Core-ID 0, no HTT/SMT \n";
}

// Processors past 63: each of them visited in ascending order, the groups
// the first mask line does not show on lines of their own, and a pin by
// group wherever the system has more than one.
TEST(Report, EveryProcessorOfEveryGroup)
{
    if (!groupsVisible) GTEST_SKIP() << "a 32-bit build sees one group, as WOW64 shows it";
    auto range = [](unsigned first, unsigned last) {
        std::vector<unsigned> processors;
        for (unsigned p = first; p <= last; ++p) processors.push_back(p);
        return processors;
    };
    auto join = [](std::vector<unsigned> a, const std::vector<unsigned>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::string fullGroups;  // 1100 processors: groups 1 to 16 full, 17 with 12
    for (unsigned g = 1; g <= 16; ++g)
        fullGroups += "  Active processor mask " + std::to_string(64 * g) + "-" + std::to_string(64 * g + 63) +
                      ": 0xffffffffffffffff\n";
    struct Case {
        const char* name;
        std::vector<unsigned> processors;
        std::string maskLines;
        std::vector<unsigned> unreachable;
    };
    const Case cases[] = {
        {"one group of 64: one pin call as ever", range(0, 63), "  Active processor mask: 0xffffffffffffffff\n", {}},
        {"66 processors", range(0, 65),
         "  Active processor mask: 0xffffffffffffffff\n  Active processor mask 64-127: 0x3\n", {}},
        {"0, 1, 64 and 65", {0, 1, 64, 65}, "  Active processor mask: 0x3\n  Active processor mask 64-127: 0x3\n", {}},
#if defined(_WIN32)
        {"processor 253 alone: its group is the current one", {253},
         "  Active processor mask: 0x2000000000000000\n", {}},
#else
        {"processor 253 alone: the first line is processors 0 to 63", {253},
         "  Active processor mask: 0x0\n  Active processor mask 192-255: 0x2000000000000000\n", {}},
#endif
        {"1100 processors", range(0, 1099),
         "  Active processor mask: 0xffffffffffffffff\n" + fullGroups + "  Active processor mask 1088-1151: 0xfff\n", {}},
        {"groups of 64, 16 and 64", join(join(range(0, 63), range(64, 79)), range(128, 191)),
         "  Active processor mask: 0xffffffffffffffff\n  Active processor mask 64-127: 0xffff\n"
         "  Active processor mask 128-191: 0xffffffffffffffff\n",
         {}},
        {"a pin in the second group refused", join(range(0, 63), range(64, 79)),
         "  Active processor mask: 0xffffffffffffffff\n  Active processor mask 64-127: 0xffff\n", {70}},
    };
    for (const Case& c : cases) {
        std::string machine = "system processors=" + std::to_string(c.processors.size()) + "\n";
        for (const unsigned p : c.processors) {
            machine += Processor(p);
            for (const unsigned u : c.unreachable)
                if (u == p) machine += "unreachable\n";
        }
        const RunResult run = RunOn(machine);
        EXPECT_EQ(run.status, 0) << c.name;
        const size_t masks = run.output.find("  Active processor mask: ");
        const size_t identification = run.output.find("  CPUID  GenuineIntel  ID= 0xf29\n");
        ASSERT_NE(masks, std::string::npos) << c.name;
        ASSERT_NE(identification, std::string::npos) << c.name;
        EXPECT_EQ(run.output.substr(masks, identification - masks), c.maskLines) << c.name;

        std::string expectedLines;
        for (const unsigned p : c.processors) {
            bool refused = false;
            for (const unsigned u : c.unreachable) refused |= u == p;
            expectedLines += refused ? "  cpu " + std::to_string(p) + ", not examined: the system did not let a thread run on it\n"
                                     : LineOf(p);
        }
        EXPECT_EQ(run.output.substr(identification + 33), expectedLines) << c.name;

        const bool severalGroups = c.processors.back() >= 64;
        const unsigned pins = unsigned(c.processors.size() - c.unreachable.size());
        EXPECT_EQ(CountEvents(run.events, SimThreadGroupPinned), severalGroups ? pins : 0u) << c.name;
        EXPECT_EQ(CountEvents(run.events, SimThreadPinned), severalGroups ? 0u : pins) << c.name;
        EXPECT_GE(run.tableSlots, c.processors.back() + 1u) << c.name;
    }
}

TEST(Report, OneWorkerAtATimeEachLineAfterItsWorker)
{
    const RunResult run = RunOn("system processors=4\n" + Processor(0) + Processor(1) + Processor(2) + Processor(3));
    ASSERT_EQ(run.status, 0);
    const size_t header = FileBytes(run.output.substr(0, run.output.find("ID= 0xf29\n") + 10));
    unsigned started = 0, ended = 0;
    bool pinned = false, resumed = false;
    for (const SimEvent& event : run.events) {
        if (event.kind == SimThreadStarted) {
            EXPECT_EQ(started, ended) << "a worker starts only after the previous one ended";
            ++started;
            pinned = resumed = false;
            // Every earlier worker's line is out before the next worker starts.
            ASSERT_GE(event.outputBytes, 0) << "the position in standard output is known";
            EXPECT_EQ(size_t(event.outputBytes), header + (started - 1) * FileBytes(Line(0)));
        }
        if (event.kind == SimThreadPinned) {
            EXPECT_FALSE(resumed) << "pinned before it is resumed";
            EXPECT_EQ(event.value, DWORD_PTR(1) << (started - 1));
            pinned = true;
        }
        if (event.kind == SimThreadResumed) resumed = true;
        if (event.kind == SimThreadRunning) {
            EXPECT_TRUE(pinned && resumed) << "no worker code before pin and resume";
        }
        if (event.kind == SimCpuidExecuted && event.thread != 0) {
            EXPECT_EQ(event.processor, started - 1);
        }
        if (event.kind == SimThreadEnded) {
            EXPECT_EQ(event.value, 0u) << "exit code";
            ++ended;
        }
        if (event.kind == SimWaitEnded) {
            ASSERT_GE(event.outputBytes, 0) << "the position in standard output is known";
            EXPECT_EQ(size_t(event.outputBytes), header + (started - 1) * FileBytes(Line(0))) << "line after the wait";
        }
    }
    EXPECT_EQ(started, 4u);
    EXPECT_EQ(ended, 4u);
}

TEST(Report, ThreadThatCannotStartIsSaidSoAndTheWalkGoesOn)
{
    const RunResult run = RunOn("system processors=3\n" + Processor(0) + Processor(1) + Processor(2), {{1}});
    const size_t header = run.output.find("ID= 0xf29\n") + 10;
    EXPECT_EQ(run.output.substr(header),
              Line(0) + "  cpu 1, not examined: no worker thread could be started\n" + Line(2));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(CountEvents(run.events, SimThreadStartFailed), 1u);
    EXPECT_EQ(CountEvents(run.events, SimKeyRead), 1u);
}

TEST(Report, AWorkerNotOnItsProcessorEndsAndItsProcessorIsNotExamined)
{
    // Processor 1 refuses the pin; processor 2's worker is moved to
    // processor 0 after its pin. Both workers still run, end and are
    // awaited before the next one starts, and neither prints what it read.
    const RunResult run = RunOn("system processors=4\n" + Processor(0) + Processor(1) + "unreachable\n" +
                                Processor(2) + "moved-to 0\n" + Processor(3));
    const size_t header = run.output.find("ID= 0xf29\n") + 10;
    EXPECT_EQ(run.output.substr(header), Line(0) + "  cpu 1, not examined: the system did not let a thread run on it\n" +
                                             "  cpu 2, not examined: its worker thread ran on another processor\n" +
                                             Line(3));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(CountEvents(run.events, SimThreadStarted), 4u);
    EXPECT_EQ(CountEvents(run.events, SimThreadPinned), 3u) << "the refused pin pins nothing";
    EXPECT_EQ(CountEvents(run.events, SimThreadResumed), 4u);
    EXPECT_EQ(CountEvents(run.events, SimThreadEnded), 4u);
    EXPECT_EQ(CountEvents(run.events, SimWaitEnded), 4u);
    unsigned running = 0;
    for (const SimEvent& event : run.events) {
        if (event.kind == SimThreadRunning) ++running;
        if (event.kind == SimThreadEnded) --running;
        EXPECT_LE(running, 1u) << "one worker at a time";
        if (event.kind == SimCpuidExecuted && event.thread == 3) ADD_FAILURE() << "the moved worker read CPUID";
    }
}

// A processor with HTT, two logical processors in one core, and every leaf
// the workers read, so that a worker makes all of its CPUID executions.
static std::string FullProcessor(unsigned index, const char* vendor)
{
    return "cpu " + std::to_string(index) + "\n" + VendorLeaf(vendor, 4) +
           Leaf(1, 0, 0x00000f29, uint32_t(index) << 24 | 0x00020800, 0, HttFlag | 0x078bfbff) +
           Leaf(4, 0, 0x121, 0x01c0003f, 0x3f, 0) + Leaf(0x80000000, 0, 0x80000008, 0, 0, 0) +
           Leaf(0x80000008, 0, 0x3030, 0, 0, 0);
}

static unsigned CpuidOnThread(const std::vector<SimEvent>& events, unsigned thread)
{
    unsigned count = 0;
    for (const SimEvent& event : events) count += event.kind == SimCpuidExecuted && event.thread == thread;
    return count;
}

TEST(Report, AWorkerMovedAfterAnyOfItsReadsIsNotExamined)
{
    // Processor 1 goes offline after its worker's first, second, ... last
    // CPUID execution: the rest of its reads answer from processor 0, where
    // the system moved it. The line of processor 1 says so; the others are
    // whole.
    for (const char* vendor : {"GenuineIntel", "AuthenticAMD"}) {
        const std::string machine =
            "system processors=3\n" + FullProcessor(0, vendor) + FullProcessor(1, vendor) + FullProcessor(2, vendor);
        const RunResult clean = RunOn(machine);
        const size_t header = clean.output.find("ID= 0xf29\n") + 10;
        const std::string lines = clean.output.substr(header);
        const size_t line1 = lines.find("  cpu 1,"), line2 = lines.find("  cpu 2,");
        ASSERT_NE(line2, std::string::npos) << vendor;
        const std::string expected = lines.substr(0, line1) +
                                     "  cpu 1, not examined: its worker thread ran on another processor\n" +
                                     lines.substr(line2);
        const unsigned executions = CpuidOnThread(clean.events, 2);  // the second worker's
        ASSERT_GE(executions, 10u) << vendor;
        for (unsigned after = 1; after <= executions; ++after) {
            RunConditions moved;
            moved.moveFrom = 1, moved.moveAfter = after, moved.moveTo = 0;
            const RunResult run = RunOn(machine, moved);
            EXPECT_EQ(run.output.substr(header), expected) << vendor << ", moved after execution " << after;
            EXPECT_EQ(run.status, 0);
        }
    }
}

TEST(Report, WhereTheSystemCannotTellTheProcessorEveryLineIsWhole)
{
    // GetCurrentProcessorNumber answers that it does not know: nothing
    // shows that a worker ran elsewhere, so every processor has its line.
    for (const char* vendor : {"GenuineIntel", "AuthenticAMD"}) {
        const std::string machine = "system processors=4\n" + FullProcessor(0, vendor) + FullProcessor(1, vendor) +
                                    FullProcessor(2, vendor) + FullProcessor(3, vendor);
        const RunResult known = RunOn(machine);
        ASSERT_EQ(known.output.find("not examined"), std::string::npos) << vendor;
        RunConditions unknown;
        unknown.processorNumberUnknown = true;
        const RunResult run = RunOn(machine, unknown);
        EXPECT_EQ(run.output, known.output) << vendor;
        EXPECT_EQ(run.status, 0) << vendor;
        EXPECT_EQ(CountEvents(run.events, SimKeyRead), 1u) << vendor;
    }
}

// Where the processor's own topology leaves group the processors seen
// otherwise than the report's IDs do, or report a core type, one line on
// standard error says so, standing alone, with the leaves' count, and names
// the option that shows them; standard output is the report as ever.
TEST(Report, ANoteWhereTheLeavesSplitOtherwise)
{
    // n processors, APIC IDs apicStep apart, each answering leaf 0 with
    // maxLeaf, leaf 1 with the logical count and HTT, leaf 4 with cores,
    // leaf 7 with edx7, leaf 0xB with an SMT level of 2 and a core level
    // of shift 4 where topologyLeaf, leaf 0x1A with a core core's type, and
    // leaves 0x80000000 and 0x80000008 with maxExtended and ecx8.
    struct Machine {
        const char* vendor;
        unsigned n = 2, apicStep = 1;
        uint32_t maxLeaf = 1, logical = 2, cores = 1, edx7 = 0;
        bool topologyLeaf = false;
        uint32_t maxExtended = 0x80000008, ecx8 = 0;
    };
    auto text = [](const Machine& m) {
        std::string t = "system processors=" + std::to_string(m.n) + "\n";
        for (unsigned index = 0; index < m.n; ++index) {
            const uint32_t apic = index * m.apicStep;
            t += "cpu " + std::to_string(index) + "\n" + VendorLeaf(m.vendor, m.maxLeaf) +
                 Leaf(1, 0, 0x000906a3, apic << 24 | m.logical << 16 | 0x0800, 0, HttFlag | 0x078bfbff) +
                 Leaf(4, 0, (m.cores - 1) << 26 | 0x121, 0x01c0003f, 0x3f, 0) + Leaf(7, 0, 0, 0, 0, m.edx7) +
                 Leaf(0x1a, 0, 0x40000000, 0, 0, 0) + Leaf(0x80000000, 0, m.maxExtended, 0, 0, 0) +
                 Leaf(0x80000008, 0, 0x3030, 0, m.ecx8, 0);
            if (m.topologyLeaf)
                t += Leaf(0xb, 0, 1, 2, 0x100, apic) + Leaf(0xb, 1, 4, 16, 0x201, apic) + Leaf(0xb, 2, 0, 0, 2, apic);
        }
        return t;
    };
    struct Case {
        const char* name;
        Machine machine;
        const char* says;  // null: no note
        bool nothingExamined = false;
    };
    const Case cases[] = {
        {"AMD, 4 cores by leaf 0x80000008, 2 by the method", {"AuthenticAMD", 4, 1, 1, 4, 1, 0, false, 0x80000008, 0x2003},
         "this processor has 4 cores of 1 thread per package, where the Core-ID and SMT-ID of this report follow "
         "the legacy method and make 2 cores of 2 threads"},
        {"the same, no processor examined", {"AuthenticAMD", 4, 1, 1, 4, 1, 0, false, 0x80000008, 0x2003}, nullptr,
         true},
        {"AMD dual-core K8", {"AuthenticAMD", 2, 1, 1, 2, 1, 0, false, 0x80000018, 0x01}, nullptr},
        {"AMD without leaf 0x80000008", {"AuthenticAMD", 2, 1, 1, 1, 1, 0, false, 0x80000007, 0x0e}, nullptr},
        {"Intel hybrid: leaf 0x1A's core type", {"GenuineIntel", 2, 1, 0x1a, 2, 1, 0x8000}, "cores of more than one type"},
        {"Intel hybrid flag, highest basic leaf exactly 7: no leaf 0x1A", {"GenuineIntel", 2, 1, 7, 2, 1, 0x8000},
         nullptr},
        {"Intel, not hybrid", {"GenuineIntel", 2, 1, 0x1a, 2, 1, 0}, nullptr},
        {"Intel, highest basic leaf exactly 7: 10 logical, 4 cores", {"GenuineIntel", 4, 1, 7, 10, 4},
         "this processor has 1 core of 4 threads per package, where the Core-ID and SMT-ID of this report follow "
         "the legacy method and make 2 cores of 2 threads"},
        {"Intel, hyper-threading off: even APIC IDs alone", {"GenuineIntel", 4, 2, 0xb, 16, 8, 0, true}, nullptr},
        {"Intel: the AMD count is AMD's", {"GenuineIntel", 2, 1, 0x1a, 2, 2, 0, false, 0x80000008, 0x0e}, nullptr},
        {"Hygon: split by the leaves alone", {"HygonGenuine"}, "does not split the processors of \"HygonGenuine\""},
        {"Zhaoxin: split by the leaves alone", {"  Shanghai  "}, "does not split the processors of \"  Shanghai  \""},
        {"another vendor: split by neither", {"VIA VIA VIA "}, nullptr},
    };
#if defined(_WIN32)
    const std::string where = "README.txt";
#else
    const std::string where = "LIMITS in coremap(1)";
#endif
    for (const Case& c : cases) {
        RunConditions conditions;
        if (c.nothingExamined) conditions.failingStarts = {1, 2, 3, 4};
        const RunResult run = RunOn(text(c.machine), conditions);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.output.find("note"), std::string::npos) << c.name << ": the report is standard output's alone";
        if (!c.says) {
            EXPECT_EQ(lastErrors, "") << c.name;
            continue;
        }
        EXPECT_EQ(lastErrors.rfind("coremap: note: ", 0), 0u) << c.name << ": " << lastErrors;
        EXPECT_EQ(std::count(lastErrors.begin(), lastErrors.end(), '\n'), 1) << c.name << ": one line";
        EXPECT_EQ(lastErrors.back(), '\n') << c.name;
        EXPECT_NE(lastErrors.find(c.says), std::string::npos) << c.name << ": " << lastErrors;
        EXPECT_NE(lastErrors.find("coremap --leaves"), std::string::npos) << c.name << ": " << lastErrors;
        EXPECT_NE(lastErrors.find(where), std::string::npos) << c.name << ": " << lastErrors;
        EXPECT_EQ(lastErrors.find("above"), std::string::npos) << c.name << ": stands alone";
    }
}

// The leaves run: the same walk, the leaves' lines, the totals of the
// processors examined, the hypervisor where leaf 1 names one, and the
// vendors it splits.
TEST(Report, TheLeavesRun)
{
    // Processors at APIC IDs apicStep apart under leaf 0xB's SMT level of 2
    // and core shift 4; with a hypervisor's signature where given.
    auto machine = [](const char* vendor, unsigned n, unsigned apicStep, const char* signature = nullptr) {
        std::string t = "system processors=" + std::to_string(n) + "\n";
        for (unsigned index = 0; index < n; ++index) {
            const uint32_t apic = index * apicStep;
            t += "cpu " + std::to_string(index) + "\n" + VendorLeaf(vendor, 0xb) +
                 Leaf(1, 0, 0x000306f2, apic << 24 | 0x00100800, signature ? HypervisorFlag : 0, HttFlag | 0x078bfbff) +
                 Leaf(0xb, 0, 1, 2, 0x100, apic) + Leaf(0xb, 1, 4, 16, 0x201, apic);
            if (signature) {
                uint32_t words[3] = {};
                std::memcpy(words, signature, 12);
                t += Leaf(0x40000000, 0, 0x40000001, words[0], words[1], words[2]);
            }
        }
        return t;
    };
    struct Case {
        const char* name;
        std::string machine;
        std::vector<unsigned> failingStarts;
        const char* after;  // everything after the identification line; null: nothing, no key wait
    };
    const Case cases[] = {
        {"hyper-threading off: leaf 0xB's 2 threads, 1 seen", machine("GenuineIntel", 2, 2), {},
         "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
         "  cpu 1, APIC-ID 2, Package-ID 0, Core-ID 1, SMT-ID 0\n"
         "  Totals: 1 package, 2 cores, 2 logical processors, 1 thread per core\n"},
        {"hyper-threading on", machine("GenuineIntel", 2, 1), {},
         "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
         "  cpu 1, APIC-ID 1, Package-ID 0, Core-ID 0, SMT-ID 1\n"
         "  Totals: 1 package, 1 core, 2 logical processors, 2 threads per core\n"},
        {"two packages", machine("AuthenticAMD", 2, 16), {},
         "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
         "  cpu 1, APIC-ID 16, Package-ID 1, Core-ID 0, SMT-ID 0\n"
         "  Totals: 2 packages, 2 cores, 2 logical processors, 1 thread per core\n"},
        {"a hypervisor", machine("HygonGenuine", 1, 1, "KVMKVMKVM\0\0\0"), {},
         "  Hypervisor: \"KVMKVMKVM\"\n"
         "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
         "  Totals: 1 package, 1 core, 1 logical processor, 1 thread per core\n"},
        {"a hypervisor's signature of any bytes", machine("CentaurHauls", 1, 1, "a\"b\\\x01\x7f\0c\0\0\0\0"), {},
         "  Hypervisor: \"a\\\"b\\\\\\x01\\x7f\\x00c\"\n"
         "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
         "  Totals: 1 package, 1 core, 1 logical processor, 1 thread per core\n"},
        {"nothing examined", machine("GenuineIntel", 1, 1), {0},
         "  cpu 0, not examined: no worker thread could be started\n  Totals: no processor examined\n"},
        {"another vendor", machine("VIA VIA VIA ", 2, 1), {}, nullptr},
    };
    options.leaves = true;
    for (const Case& c : cases) {
        RunConditions conditions;
        conditions.failingStarts = c.failingStarts;
        const RunResult run = RunOn(c.machine, conditions);
        const size_t identified = run.output.find("ID= 0x306f2\n") + 12;
        EXPECT_EQ(run.output.substr(identified), c.after ? c.after : "") << c.name;
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(CountEvents(run.events, SimKeyRead), c.after ? 1u : 0u) << c.name;
        EXPECT_EQ(lastErrors, "") << c.name << ": no note in the leaves run";
    }

    // A worker moved after any of its reads: its processor is not examined
    // and not counted.
    const std::string three = machine("GenuineIntel", 3, 1);
    const RunResult clean = RunOn(three);
    const unsigned executions = CpuidOnThread(clean.events, 2);
    ASSERT_GE(executions, 5u);
    for (unsigned after = 1; after <= executions; ++after) {
        RunConditions moved;
        moved.moveFrom = 1, moved.moveAfter = after, moved.moveTo = 0;
        const RunResult run = RunOn(three, moved);
        EXPECT_NE(run.output.find("  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
                                  "  cpu 1, not examined: its worker thread ran on another processor\n"
                                  "  cpu 2, APIC-ID 2, Package-ID 0, Core-ID 1, SMT-ID 0\n"
                                  "  Totals: 1 package, 2 cores, 2 logical processors, 1 thread per core\n"),
                  std::string::npos)
            << "moved after execution " << after << ":\n"
            << run.output;
    }
    options.leaves = false;
}
