// The report reader on reports of every shape the program prints, and on
// texts that are not quite one.
#include <gtest/gtest.h>

#include <cstring>

#include "report_reader.h"

static const std::string hardware =
    "Hardware information: \n  OEM ID: 9\n  Number of processors: 4\n  Page size: 4096\n  Processor type: 8664\n";

// Feeds whole reports to ReadReport, each of which must be accepted, then prints the parsed
// processor lines again and compares them as text. A field that was misread, or a form printed
// differently from how it was read, therefore shows up even though the fields are not checked one
// by one here.
TEST(ReportReader, ReadsEveryShape)
{
    struct Case {
        const char* name;
        std::string text;
        // Which way the report stopped: after processor lines or totals, after the identification
        // of a vendor with no processor lines, or at the abort for want of CPUID. A leaves run
        // ends with processors even when its mask is empty and just the totals follow.
        ReportEnd end;
        // Held without their line ends, so the CR LF case expects the same form as the LF ones.
        // The blank that closes "no HTT/SMT " belongs to the line and has to survive.
        std::vector<std::string> lines;  // the processor lines, as printed again
        // Processor numbers in ascending order, taken from the set bits of all mask blocks. With
        // 0x5 in the first block they are 0 and 2; in the block 256-319 the top bit is number 63,
        // so it gives 256 + 63 = 319.
        std::vector<uint32_t> mask;
    };
    // Some accepted shapes look wrong at first. The first mask may be 0x0, though a further block
    // may not. The abort line needs no line end. A vendor text may be empty, or may itself hold a
    // line feed and "  ID= 0x1", in which case the signature is what follows the last label. In a
    // leaves run the Die and Module levels are optional, the hypervisor text may carry the escapes
    // \x00, \" and \\, and an unexamined processor is left out of the totals: four lines with one
    // not examined give 3 logical processors.
    const Case cases[] = {
        {"the walk", hardware + "  Active processor mask: 0x5\n  CPUID  GenuineIntel  ID= 0x206a7\n"
                     "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
                     "  cpu 2, Initial APIC-ID 4294967295, Package-ID 7, Core-ID 1, SMT-ID 1\n",
         EndedWithProcessors,
         {"  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0",
          "  cpu 2, Initial APIC-ID 4294967295, Package-ID 7, Core-ID 1, SMT-ID 1"},
         {0, 2}},
        {"no HTT and not examined, CR LF",
         "Hardware information: \r\n  OEM ID: 0\r\n  Number of processors: 2\r\n  Page size: 4096\r\n"
         "  Processor type: 586\r\n  Active processor mask: 0x3\r\n  CPUID  AuthenticAMD  ID= 0xf29\r\n"
         "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, no HTT/SMT \r\n"
         "  cpu 1, not examined: its worker thread ran on another processor\r\n",
         EndedWithProcessors,
         {"  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, no HTT/SMT ",
          "  cpu 1, not examined: its worker thread ran on another processor"},
         {0, 1}},
        {"further blocks of the mask",
         hardware + "  Active processor mask: 0x1\n  Active processor mask 64-127: 0x3\n"
                    "  Active processor mask 256-319: 0x8000000000000000\n  CPUID  GenuineIntel  ID= 0x1\n"
                    "  cpu 0, not examined: no worker thread could be started\n"
                    "  cpu 64, not examined: no worker thread could be started\n"
                    "  cpu 65, Initial APIC-ID 300, Package-ID 1, Core-ID 0, SMT-ID 1\n"
                    "  cpu 319, not examined: no worker thread could be started\n",
         EndedWithProcessors,
         {"  cpu 0, not examined: no worker thread could be started",
          "  cpu 64, not examined: no worker thread could be started",
          "  cpu 65, Initial APIC-ID 300, Package-ID 1, Core-ID 0, SMT-ID 1",
          "  cpu 319, not examined: no worker thread could be started"},
         {0, 64, 65, 319}},
        {"no CPUID", hardware + "  Active processor mask: 0x0\nNo CPUID, program aborted", EndedNoCpuid, {}, {}},
        {"another vendor", hardware + "  Active processor mask: 0xf\n  CPUID  CentaurHauls  ID= 0x6fe\n",
         EndedAtIdentification, {}, {0, 1, 2, 3}},
        {"a vendor text that holds the signature's label",
         hardware + "  Active processor mask: 0xf\n  CPUID  a  ID= 0x1\nb  ID= 0x6fe\n", EndedAtIdentification, {},
         {0, 1, 2, 3}},
        {"an empty vendor text", hardware + "  Active processor mask: 0xf\n  CPUID    ID= 0x0\n",
         EndedAtIdentification, {}, {0, 1, 2, 3}},
        {"the leaves run: hypervisor, levels, core types, totals",
         hardware + "  Active processor mask: 0xf\n  CPUID  GenuineIntel  ID= 0xb06a2\n"
                    "  Hypervisor: \"KVM\\x00\\\"\\\\\"\n"
                    "  cpu 0, APIC-ID 0, Package-ID 0, Die-ID 1, Module-ID 0, Core-ID 0, SMT-ID 0, P-core\n"
                    "  cpu 1, APIC-ID 1, Package-ID 0, Die-ID 1, Module-ID 0, Core-ID 0, SMT-ID 1, P-core\n"
                    "  cpu 2, APIC-ID 8, Package-ID 0, Die-ID 1, Module-ID 1, Core-ID 0, SMT-ID 0, E-core\n"
                    "  cpu 3, not examined: no worker thread could be started\n"
                    "  Totals: 1 package, 2 cores (1 P-core of 2 threads, 1 E-core of 1 thread), 3 logical processors, "
                    "1-2 threads per core\n",
         EndedWithProcessors,
         {"  cpu 0, APIC-ID 0, Package-ID 0, Die-ID 1, Module-ID 0, Core-ID 0, SMT-ID 0, P-core",
          "  cpu 1, APIC-ID 1, Package-ID 0, Die-ID 1, Module-ID 0, Core-ID 0, SMT-ID 1, P-core",
          "  cpu 2, APIC-ID 8, Package-ID 0, Die-ID 1, Module-ID 1, Core-ID 0, SMT-ID 0, E-core",
          "  cpu 3, not examined: no worker thread could be started"},
         {0, 1, 2, 3}},
        {"the leaves run of a vendor the legacy walk leaves out, nothing examined",
         hardware + "  Active processor mask: 0x1\n  CPUID  HygonGenuine  ID= 0x900f00\n"
                    "  cpu 0, not examined: no worker thread could be started\n  Totals: no processor examined\n",
         EndedWithProcessors, {"  cpu 0, not examined: no worker thread could be started"}, {0}},
        {"the leaves run of an empty mask", hardware + "  Active processor mask: 0x0\n  CPUID  CentaurHauls  ID= 0x6fe\n"
                                                       "  Totals: no processor examined\n",
         EndedWithProcessors, {}, {}},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that nothing read for one case can satisfy the checks of the
        // next.
        Report report;
        std::string error;
        // An assertion and not an expectation: after a refusal the report's contents mean nothing,
        // so the test stops here instead of adding misleading mismatches. The remaining cases are
        // then not run.
        ASSERT_TRUE(ReadReport(c.text, report, error)) << c.name << ": " << error;
        EXPECT_EQ(report.end, c.end) << c.name;
        std::vector<std::string> lines;
        // ProcessorText turns the parsed line back into its printed form; an unexamined processor
        // comes back with its reason, an examined one with its IDs.
        for (const ProcessorLine& p : report.lines) lines.push_back(ProcessorText(p));
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(MaskProcessors(report), c.mask) << c.name;
        // Each line has one text and one line end. This has to hold for the abort case too, whose
        // last line has no line end but still needs an entry, or the two lists could not be walked
        // together.
        EXPECT_EQ(report.texts.size(), report.ends.size()) << c.name;
    }
}

// Checks the single fields that the table above leaves out, on a report chosen for its awkward
// vendor text and for mixed line ends.
TEST(ReportReader, ReadsTheFieldsAndLineEnds)
{
    Report report;
    std::string error;
    // The vendor text spans a line feed, so the identification "line" is two lines to a plain
    // splitter. The last line also ends in CR LF while those before it end in LF, which makes the
    // reader record line ends one by one and not once for the whole report.
    ASSERT_TRUE(ReadReport(hardware + "  Active processor mask: 0xa\n  CPUID  a  ID= 0x1\nb  ID= 0x6fe\r\n", report,
                           error))
        << error;
    EXPECT_EQ(report.oemId, 9u);
    EXPECT_EQ(report.processors, 4u);
    EXPECT_EQ(report.pageSize, 4096u);
    EXPECT_EQ(report.processorType, 8664u);
    EXPECT_EQ(report.mask, 0xau);
    // Everything up to the last label is vendor text, the inner line feed and the first "ID="
    // included. Stopping at the first label would give "a" and the signature 1.
    EXPECT_EQ(report.vendor, "a  ID= 0x1\nb");
    EXPECT_EQ(report.signature, 0x6feu);
    // Seven ends: the heading, four fields and the mask with LF, then the identification with CR
    // LF. The line feed inside the vendor text is not counted, or there would be eight.
    EXPECT_EQ(report.ends, (std::vector<LineEnd>{EndLf, EndLf, EndLf, EndLf, EndLf, EndLf, EndCrLf}));
    // The index counts from 0 with the heading as text 0, so 2 is the third line. The two leading
    // blanks are kept and the line end is not.
    EXPECT_EQ(report.texts[2], "  Number of processors: 4");
}

// Each text departs from a printed report in one detail, and the reader must refuse it with a
// message naming the line and the rule. The message is checked as well as the refusal, since a
// text refused for some other reason would prove nothing about the rule in question.
TEST(ReportReader, RefusesWhatTheProgramDoesNotPrint)
{
    const std::string mask = "  Active processor mask: 0x3\n";
    const std::string intel = hardware + mask + "  CPUID  GenuineIntel  ID= 0x1\n";
    // The legacy form, told from the leaves form below by "Initial APIC-ID". The first processor
    // line settles which run the report is of, and a later line of the other form is refused.
    const std::string cpu0 = "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n";
    const std::string leaves0 = "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n";
    // A second core in the same package. Together with the line above it the true totals are 1
    // package, 2 cores and 1 thread per core, which the case with false totals contradicts.
    const std::string leaves0b = "  cpu 1, APIC-ID 2, Package-ID 0, Core-ID 1, SMT-ID 0\n";
    // The right totals for leaves0 alone. Counts of one take the singular, and the reader holds to
    // that: "1 logical processors" is refused as not being a line of the report at all.
    const std::string totals1 = "  Totals: 1 package, 1 core, 1 logical processor, 1 thread per core\n";
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // how the message begins
    };
    const Case cases[] = {
        {"empty", "", "line 1: not the heading"},
        {"heading without its blank", "Hardware information:\n", "line 1: not the heading"},
        {"fields out of order",
         "Hardware information: \n  OEM ID: 9\n  Page size: 4096\n  Number of processors: 4\n",
         "line 3: not the line '  Number of processors: N'"},
        {"a leading zero", "Hardware information: \n  OEM ID: 09\n", "line 2: not the line '  OEM ID: N'"},
        {"a count beyond 32 bits",
         "Hardware information: \n  OEM ID: 9\n  Number of processors: 4294967296\n", "line 3:"},
        {"upper-case hexadecimal", hardware + "  Active processor mask: 0xF\n", "line 6: not the mask line"},
        {"a mask beyond 64 bits", hardware + "  Active processor mask: 0x10000000000000000\n", "line 6:"},
        {"a block out of order",
         hardware + mask + "  Active processor mask 128-191: 0x1\n  Active processor mask 64-127: 0x1\n",
         "line 8: a mask block out of order"},
        {"a block of other bounds", hardware + mask + "  Active processor mask 64-128: 0x1\n",
         "line 7: a mask block out of order"},
        {"a block of no processor", hardware + mask + "  Active processor mask 64-127: 0x0\n",
         "line 7: a mask block out of order"},
        {"a line after the abort", hardware + mask + "No CPUID, program aborted\n  cpu 0\n", "line 8: lines after"},
        {"a line after another vendor", hardware + mask + "  CPUID  CentaurHauls  ID= 0x6fe\n" + cpu0,
         "line 8: a line after another vendor's identification"},
        {"a lone CR", intel + "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\r  cpu 1\n",
         "line 8: not a processor line"},
        {"a CR before the line end of a processor", intel + "  cpu 0, not examined: gone\r\r\n",
         "line 8: not a processor line"},
        {"a processor line without its end", intel + cpu0.substr(0, cpu0.size() - 1),
         "line 8: a processor line without its line end"},
        {"more after the SMT ID", intel + "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0 \n",
         "line 8: not a processor line"},
        {"no reason", intel + "  cpu 0, not examined: \n", "line 8: not a processor line"},
        {"a blank line", intel + cpu0 + "\n", "line 9: not a processor line"},
        {"another line", intel + cpu0 + "Press a key\n", "line 9: not a processor line"},
        {"no identification", hardware + mask + cpu0, "line 7: not the identification line"},
        {"a leaves line in the legacy run", intel + cpu0 + leaves0, "line 9: a processor line of the other run's form"},
        {"a legacy line in the leaves run", intel + leaves0 + cpu0 + totals1, "line 9: a processor line of the other"},
        {"the leaves run without its totals", intel + leaves0, "line 9: a leaves run without its totals"},
        {"a line after the totals", intel + leaves0 + totals1 + leaves0, "line 10: a line after the totals"},
        {"totals that are not the lines'", intel + leaves0 + leaves0b +
             "  Totals: 1 package, 1 core, 2 logical processors, 2 threads per core\n",
         "line 11: totals that are not those of the processor lines (  Totals: 1 package, 2 cores,"},
        {"a singular where the count is not one",
         intel + leaves0 + "  Totals: 1 package, 1 core, 1 logical processors, 1 thread per core\n",
         "line 9: not a processor line"},
        {"a core type's threads swapped with another's",
         intel + "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0, P-core\n"
                 "  cpu 1, APIC-ID 1, Package-ID 0, Core-ID 0, SMT-ID 1, P-core\n"
                 "  cpu 2, APIC-ID 2, Package-ID 0, Core-ID 1, SMT-ID 0, E-core\n"
                 "  Totals: 1 package, 2 cores (1 P-core of 1 thread, 1 E-core of 2 threads), 3 logical processors, "
                 "1-2 threads per core\n",
         "line 12: totals that are not those of the processor lines (  Totals: 1 package, 2 cores (1 P-core of 2"},
        {"a core type without its threads",
         intel + "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0, P-core\n"
                 "  Totals: 1 package, 1 core (1 P-core), 1 logical processor, 1 thread per core\n",
         "line 9: not a processor line"},
        {"a core type of no name", intel + "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0, X-core\n",
         "line 8: not a processor line"},
        {"a level named as the core", intel + "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, Core-ID 0, SMT-ID 0\n",
         "line 8: not a processor line"},
        {"a hypervisor's bad escape", intel + "  Hypervisor: \"KVM\\q\"\n" + leaves0 + totals1,
         "line 8: not a processor line"},
        {"the leaves run of another vendor", hardware + mask + "  CPUID  VIA VIA VIA   ID= 0x6fe\n" + leaves0 + totals1,
         "line 8: a leaves run for a vendor it does not split"},
    };
    for (const Case& c : cases) {
        Report report;
        std::string error;
        EXPECT_FALSE(ReadReport(c.text, report, error)) << c.name;
        // Compares as many characters of the message as the expected prefix has. A message shorter
        // than the prefix, an empty one included, counts as different, so a refusal without a
        // message fails as well.
        EXPECT_EQ(error.compare(0, std::strlen(c.error), c.error), 0) << c.name << ": " << error;
    }
}

// ReportForWidth prints a parsed report as a program with a narrower mask would have printed it.
// At 64 bits it must give back the text exactly; at 32 bits, processors 32 and up disappear from
// the mask, the processor lines and the totals.
TEST(ReportReader, PrintsAReportForANarrowerProgram)
{
    Report report;
    std::string error;
    // 0x300000001 has bits 0, 32 and 33 set: one processor below the 32-bit limit and two just
    // above it, so a limit that is off by one would keep processor 32.
    std::string text = hardware + "  Active processor mask: 0x300000001\n  CPUID  GenuineIntel  ID= 0x1\n";
    // The same processors as the mask names, each with its line.
    for (unsigned cpu : {0u, 32u, 33u})
        text += "  cpu " + std::to_string(cpu) + ", Initial APIC-ID 0, Package-ID 0, Core-ID 0, no HTT/SMT \n";
    ASSERT_TRUE(ReadReport(text, report, error)) << error;
    EXPECT_EQ(ReportForWidth(report, 64), text);
    // The mask shrinks to its low 32 bits, 0x1. The field "Number of processors: 4" stays as it
    // was read; it is not worked out again from what is left.
    EXPECT_EQ(ReportForWidth(report, 32),
              hardware + "  Active processor mask: 0x1\n  CPUID  GenuineIntel  ID= 0x1\n"
                         "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, no HTT/SMT \n");

    // The leaves run: its totals those of the processors it shows.
    text = hardware + "  Active processor mask: 0x300000003\n  CPUID  AuthenticAMD  ID= 0x1\n"
                      "  Hypervisor: \"KVMKVMKVM\"\n";
    // The two processors that remain at 32 bits, both threads of one core. The string is kept
    // apart because it stands unchanged in the input and in the narrowed output.
    const std::string low = "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
                            "  cpu 1, APIC-ID 1, Package-ID 0, Core-ID 0, SMT-ID 1\n";
    // Two more single-threaded cores in a second package. Over all four processors the cores have
    // 2, 1 and 1 threads, hence "1-2 threads per core".
    text += low + "  cpu 32, APIC-ID 64, Package-ID 1, Core-ID 0, SMT-ID 0\n"
                  "  cpu 33, APIC-ID 66, Package-ID 1, Core-ID 1, SMT-ID 0\n"
                  "  Totals: 2 packages, 3 cores, 4 logical processors, 1-2 threads per core\n";
    // The report still holds the first text at this point, so reading into it again also requires
    // ReadReport to replace the old contents; a leftover line would break the comparison that
    // follows.
    ASSERT_TRUE(ReadReport(text, report, error)) << error;
    EXPECT_EQ(ReportForWidth(report, 64), text);
    // With package 1 gone the totals cannot be copied: 2 packages become 1, 3 cores become 1, 4
    // logical processors become 2, and the range 1-2 closes to "2 threads per core". The
    // hypervisor line does not depend on the width and stays.
    EXPECT_EQ(ReportForWidth(report, 32), hardware + "  Active processor mask: 0x3\n  CPUID  AuthenticAMD  ID= 0x1\n"
                                                     "  Hypervisor: \"KVMKVMKVM\"\n" +
                                              low + "  Totals: 1 package, 1 core, 2 logical processors, 2 threads per core\n");
}

// The --caches lines after the processor lines (and the totals): caches,
// NUMA nodes and the summary, read into their parts.
TEST(ReportReader, ReadsTheCaches)
{
    // Four processors, 0 to 3, to be shared out among the caches and nodes below.
    const std::string intel = hardware + "  Active processor mask: 0xf\n  CPUID  GenuineIntel  ID= 0xb06a2\n";
    // Two cores of two threads each. These lines carry no core type, so the reader has nothing to
    // check a type in the caches' summary against.
    const std::string legacy = intel + "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
                                       "  cpu 1, Initial APIC-ID 1, Package-ID 0, Core-ID 0, SMT-ID 1\n"
                                       "  cpu 2, Initial APIC-ID 2, Package-ID 0, Core-ID 1, SMT-ID 0\n"
                                       "  cpu 3, Initial APIC-ID 3, Package-ID 0, Core-ID 1, SMT-ID 1\n";
    // One P-core, two E-cores and one LP-core. Here the lines do tell the types, so a summary
    // split by core type can be compared with them.
    const std::string hybrid = intel + "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0, P-core\n"
                                       "  cpu 1, APIC-ID 8, Package-ID 0, Core-ID 4, SMT-ID 0, E-core\n"
                                       "  cpu 2, APIC-ID 10, Package-ID 0, Core-ID 5, SMT-ID 0, E-core\n"
                                       "  cpu 3, APIC-ID 12, Package-ID 0, Core-ID 6, SMT-ID 0, LP-core\n"
                                       "  Totals: 1 package, 4 cores (1 P-core of 1 thread, 2 E-cores of 1 thread, "
                                       "1 LP-core of 1 thread), 4 logical processors, 1 thread per core\n";
    struct Case {
        const char* name;
        std::string text;
        // Compared through CacheText, so the processor lists must also come back in ranges, such
        // as "0,2-3" for 0, 2 and 3.
        std::vector<std::string> caches;  // printed again
        NumaState numa;
        std::vector<std::string> nodes;  // "N: LIST, MEMORY"
        // Tells listed caches from the two reasons for having none: they could not be found out,
        // or no processor was examined.
        CachesState state;
        // The number of parts in the summary, one for each group of like caches and not one for
        // each cache. L1d "48K x 2" is a single part. In the hybrid case the L2 gives three,
        // because the P-core and LP-core caches stay apart though both are 2M, and the L3 gives
        // one, which makes 4.
        size_t parts;
    };
    // Node numbers may have gaps (0, then 2), while caches are numbered from 0 without gaps within
    // each level and type. A node whose memory is not known is read as an empty text, which is why
    // its expected entry ends after the comma. The last two cases have no cache lines but still
    // need their NUMA lines and a summary that gives the reason.
    const Case cases[] = {
        {"every form of a cache line, two nodes",
         legacy + "  L1d cache 0: 48K, 12-way, 64-byte lines, 64 sets, processors 0-1\n"
                  "  L1d cache 1: 48K, 12-way, 64-byte lines, 64 sets, processors 2-3\n"
                  "  L1i cache 0: 32K, 8-way, 64-byte lines, 64 sets, processors 0-1\n"
                  "  L1i cache 1: 32K, 8-way, 64-byte lines, 64 sets, processors 2-3\n"
                  "  L2 cache 0: 1.3M, 10-way, 64-byte lines, 2048 sets, inclusive, processors 0-3\n"
                  "  L3 cache 0: 32M, fully associative, 64-byte lines, 1 set, processors 0,2-3\n"
                  "  NUMA node 0: processors 0-1, 23 GiB\n  NUMA node 2: processors 2-3, memory not known\n"
                  "  Caches: L1d 48K x 2, L1i 32K x 2, L2 1.3M x 1, L3 32M x 1\n",
         {"  L1d cache 0: 48K, 12-way, 64-byte lines, 64 sets, processors 0-1",
          "  L1d cache 1: 48K, 12-way, 64-byte lines, 64 sets, processors 2-3",
          "  L1i cache 0: 32K, 8-way, 64-byte lines, 64 sets, processors 0-1",
          "  L1i cache 1: 32K, 8-way, 64-byte lines, 64 sets, processors 2-3",
          "  L2 cache 0: 1.3M, 10-way, 64-byte lines, 2048 sets, inclusive, processors 0-3",
          "  L3 cache 0: 32M, fully associative, 64-byte lines, 1 set, processors 0,2-3"},
         NumaListed, {"0: 0-1, 23 GiB", "2: 2-3, "}, CachesListed, 4},
        {"hybrid: a part per core type, LP-cores without the L3",
         hybrid + "  L2 cache 0: 2M, 16-way, 64-byte lines, 2048 sets, processors 0\n"
                  "  L2 cache 1: 4M, 16-way, 64-byte lines, 4096 sets, processors 1-2\n"
                  "  L2 cache 2: 2M, 16-way, 64-byte lines, 2048 sets, processors 3\n"
                  "  L3 cache 0: 24M, 12-way, 64-byte lines, 32768 sets, processors 0-2\n"
                  "  NUMA node 0: processors 0-3, 1 TiB\n"
                  "  Caches: L2 2M x 1 (P-core), 4M x 1 (E-core), 2M x 1 (LP-core), L3 24M x 1\n",
         {"  L2 cache 0: 2M, 16-way, 64-byte lines, 2048 sets, processors 0",
          "  L2 cache 1: 4M, 16-way, 64-byte lines, 4096 sets, processors 1-2",
          "  L2 cache 2: 2M, 16-way, 64-byte lines, 2048 sets, processors 3",
          "  L3 cache 0: 24M, 12-way, 64-byte lines, 32768 sets, processors 0-2"},
         NumaListed, {"0: 0-3, 1 TiB"}, CachesListed, 4},
        {"the default run of a hybrid part: the types not told by its lines",
         legacy + "  L2 cache 0: 2M, 16-way, 64-byte lines, 2048 sets, processors 0-1\n"
                  "  L2 cache 1: 2M, 16-way, 64-byte lines, 2048 sets, processors 2-3\n"
                  "  NUMA nodes: none reported by the system\n  Caches: L2 2M x 1 (P-core), 2M x 1 (E-core)\n",
         {"  L2 cache 0: 2M, 16-way, 64-byte lines, 2048 sets, processors 0-1",
          "  L2 cache 1: 2M, 16-way, 64-byte lines, 2048 sets, processors 2-3"},
         NumaNoneReported, {}, CachesListed, 2},
        {"no caches known, not recorded",
         legacy + "  NUMA nodes: not recorded\n  Caches: not known: cpu 3's cache leaf lists no end within 64 subleaves\n",
         {}, NumaNotRecorded, {}, CachesNotKnown, 0},
        {"no processor examined", hardware + "  Active processor mask: 0x1\n  CPUID  GenuineIntel  ID= 0x1\n"
                                             "  cpu 0, not examined: no worker thread could be started\n"
                                             "  NUMA node 0: processors 0, 512 MiB\n  Caches: no processor examined\n",
         {}, NumaListed, {"0: 0, 512 MiB"}, CachesNoneExamined, 0},
    };
    for (const Case& c : cases) {
        Report report;
        std::string error;
        ASSERT_TRUE(ReadReport(c.text, report, error)) << c.name << ": " << error;
        // Says that the report has the caches' section, not that caches were found: it must be
        // true for the cases with an empty cache list too.
        EXPECT_TRUE(report.caches) << c.name;
        std::vector<std::string> caches, nodes;
        for (const ReportedCache& cache : report.cacheLines) caches.push_back(CacheText(cache));
        // Puts a node back together from its parts. CpuRanges turns the separate processor numbers
        // into the printed ranges, so the expectation can be read against the input.
        for (const NumaNode& node : report.nodes)
            nodes.push_back(std::to_string(node.node) + ": " + CpuRanges(node.processors) + ", " + node.memory);
        EXPECT_EQ(caches, c.caches) << c.name;
        EXPECT_EQ(report.numa, c.numa) << c.name;
        EXPECT_EQ(nodes, c.nodes) << c.name;
        EXPECT_EQ(report.cachesState, c.state) << c.name;
        EXPECT_EQ(report.summary.size(), c.parts) << c.name;
    }
    // The first case is read once more for values that the printed form does not reveal.
    Report report;
    std::string error;
    ASSERT_TRUE(ReadReport(cases[0].text, report, error));
    // A size printed without a decimal is taken as exact: 48K is 49152 bytes.
    EXPECT_EQ(report.cacheLines[0].bytes, 48u * 1024);
    // The geometry, 10 ways of 64 bytes in 2048 sets, gives 1310720 bytes, or 1.25M, which prints
    // as 1.3M. The exact count cannot be won back from that text, and 0 marks it as unknown.
    EXPECT_EQ(report.cacheLines[4].bytes, 0u);  // rounded
    // Stands for "fully associative", which gives no number of ways. The value cannot be mistaken
    // for a printed one, since a line that says "0-way" is refused.
    EXPECT_EQ(report.cacheLines[5].ways, 0u);
    EXPECT_TRUE(report.cacheLines[4].inclusive);
}

// The two formats treat the same number differently. A cache size is rounded to one decimal, which
// is dropped when it is zero; memory is cut down to whole units. So 1280 * 1024 bytes, 1.25 units,
// are "1.3M" as a size and "1 MiB" as memory.
TEST(ReportReader, FormatsSizesAndMemory)
{
    // The ends of both scales are here too. Memory has no unit below the KiB, so 512 bytes give "0
    // KiB". At 1536 * 2^30 bytes the size stays in G, while memory moves on to the TiB and loses
    // the half. The conversion to uint64_t comes before the shift because the product does not fit
    // a 32-bit int.
    const struct {
        uint64_t bytes;
        const char* size;
        const char* memory;
    } cases[] = {
        {512, "512B", "0 KiB"},
        {48 * 1024, "48K", "48 KiB"},
        {1280 * 1024, "1.3M", "1 MiB"},
        {1024 * 1024, "1M", "1 MiB"},
        {uint64_t(23.4 * 1024 * 1024 * 1024), "23.4G", "23 GiB"},
        {uint64_t(1536) << 30, "1536G", "1 TiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SizeAsReported(c.bytes), c.size) << c.bytes;
        EXPECT_EQ(MemoryAsReported(c.bytes), c.memory) << c.bytes;
    }
}

// Covers the section behind the processor lines, whose order is fixed: caches, NUMA lines, then
// one summary that ends the report. Each text breaks one rule of form, numbering, order or
// agreement between the parts.
TEST(ReportReader, RefusesCacheLinesTheProgramDoesNotPrint)
{
    const std::string intel = hardware + "  Active processor mask: 0x3\n  CPUID  GenuineIntel  ID= 0x1\n"
                                         "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
                                         "  cpu 1, Initial APIC-ID 1, Package-ID 0, Core-ID 0, SMT-ID 1\n";
    const std::string l1 = "  L1d cache 0: 32K, 8-way, 64-byte lines, 64 sets, processors 0\n";
    // Like the cache before it in level, type and size, so the two form one part of the summary
    // with the count 2.
    const std::string l1b = "  L1d cache 1: 32K, 8-way, 64-byte lines, 64 sets, processors 1\n";
    const std::string node = "  NUMA node 0: processors 0-1, 3 GiB\n";
    // The true summary of the two caches above. On its own, without their lines, it is refused.
    const std::string summary = "  Caches: L1d 32K x 2\n";
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"a size of two decimals", intel + "  L1d cache 0: 1.25M, 8-way, 64-byte lines, 64 sets, processors 0\n",
         "line 10: not a cache line"},
        {"a size in a smaller unit than it fills", intel + "  L1d cache 0: 2048K, 8-way, 64-byte lines, 64 sets, processors 0\n",
         "line 10: not a cache line"},
        {"one set in the plural", intel + "  L1d cache 0: 32K, 8-way, 64-byte lines, 1 sets, processors 0\n",
         "line 10: not a cache line"},
        {"0-way", intel + "  L1d cache 0: 32K, 0-way, 64-byte lines, 64 sets, processors 0\n", "line 10: not a cache line"},
        {"processors not in ranges", intel + "  L1d cache 0: 32K, 8-way, 64-byte lines, 64 sets, processors 0,1\n",
         "line 10: not a cache line"},
        {"processors descending", intel + "  L1d cache 0: 32K, 8-way, 64-byte lines, 64 sets, processors 1,0\n",
         "line 10: not a cache line"},
        {"no processors", intel + "  L1d cache 0: 32K, 8-way, 64-byte lines, 64 sets, processors \n",
         "line 10: not a cache line"},
        {"numbered twice", intel + l1 + "  L1d cache 0: 32K, 8-way, 64-byte lines, 64 sets, processors 1\n",
         "line 11: a cache numbered otherwise than 1"},
        {"numbered from 1", intel + "  L1d cache 1: 32K, 8-way, 64-byte lines, 64 sets, processors 0\n" + node + summary,
         "line 10: a cache numbered otherwise than 0"},
        {"out of order", intel + "  L1d cache 0: 32K, 8-way, 64-byte lines, 64 sets, processors 1\n" +
             "  L1d cache 1: 32K, 8-way, 64-byte lines, 64 sets, processors 0\n",
         "line 11: a cache line out of order"},
        {"instruction before data", intel + "  L1i cache 0: 32K, 8-way, 64-byte lines, 64 sets, processors 0\n" + l1,
         "line 11: a cache line out of order"},
        {"no NUMA lines", intel + l1 + l1b + summary, "line 12: no NUMA lines"},
        {"a node out of order", intel + l1 + l1b + node + node + summary, "line 13: a NUMA node out of order"},
        {"memory in a smaller unit than it fills", intel + l1 + l1b + "  NUMA node 0: processors 0-1, 3072 MiB\n",
         "line 12: not a NUMA node line"},
        {"another no-nodes line", intel + l1 + l1b + "  NUMA nodes: none\n" + summary, "line 12: not the line of no NUMA"},
        {"no summary", intel + l1 + l1b + node, "line 13: not the caches' summary line"},
        {"a summary of other counts", intel + l1 + l1b + node + "  Caches: L1d 32K x 1\n",
         "line 13: a summary that is not that of the cache lines (L1d 32K x 2)"},
        {"a summary of another size", intel + l1 + l1b + node + "  Caches: L1d 48K x 2\n",
         "line 13: a summary that is not that of the cache lines"},
        {"a summary of caches that are not listed", intel + node + summary, "line 11: a summary that is not that of"},
        {"cache lines and caches not known", intel + l1 + l1b + node + "  Caches: not known: no leaf\n",
         "line 13: cache lines, but a summary of none"},
        {"a summary without its reason", intel + node + "  Caches: not known: \n", "line 11: not the caches' summary"},
        {"a line after the summary", intel + l1 + l1b + node + summary + l1, "line 14: a line after the caches' summary"},
        {"a processor line after the caches", intel + l1 + l1b + node + summary +
             "  cpu 2, Initial APIC-ID 2, Package-ID 0, Core-ID 1, SMT-ID 0\n",
         "line 14: a line after the caches' summary"},
        {"a summary without its line end", intel + l1 + l1b + node + "  Caches: L1d 32K x 2",
         "line 13: the caches' summary without its line end"},
        {"caches before the totals", hardware + "  Active processor mask: 0x1\n  CPUID  GenuineIntel  ID= 0x1\n"
                                                "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n" + l1 + node +
             "  Caches: L1d 32K x 1\n",
         "line 9: not a processor line"},
    };
    for (const Case& c : cases) {
        Report report;
        std::string error;
        EXPECT_FALSE(ReadReport(c.text, report, error)) << c.name;
        // The message must name the expected line as well as the fault, so a text refused too
        // early or too late fails here.
        EXPECT_EQ(error.compare(0, std::strlen(c.error), c.error), 0) << c.name << ": " << error;
    }
}

// The JSON document's caches and nodes read into the same parts as the
// text's, so that the two compare; a document that differs, or that is
// not the program's, found.
TEST(JsonReader, CachesAndNodesCompareWithTheText)
{
    // The text side of every comparison below. It holds less than the JSON does: the L2 size is
    // rounded and the memory is cut down to whole GiB.
    const std::string text = hardware + "  Active processor mask: 0x3\n  CPUID  GenuineIntel  ID= 0x1\n"
                                        "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
                                        "  cpu 1, Initial APIC-ID 1, Package-ID 0, Core-ID 0, SMT-ID 1\n"
                                        "  L2 cache 0: 1.3M, 10-way, 64-byte lines, 2048 sets, inclusive, processors 0-1\n"
                                        "  NUMA node 0: processors 0-1, 23 GiB\n  Caches: L2 1.3M x 1\n";
    // States the same system and processors as the text, so that differences can come from the
    // caches and nodes alone. It stops after the comma that precedes "caches", and is not valid
    // JSON until the rest is added.
    const std::string head =
        R"({"format":1,"method":"legacy","system":{"oem_id":9,"processors":4,"page_size":4096,"processor_type":8664,)"
        R"("active_mask":[{"first":0,"last":63,"mask":"0x3"}]},"cpuid":{"vendor":"GenuineIntel","signature":"0x1",)"
        R"("hypervisor":null},"processors":[{"cpu":0,"examined":true,"apic_id":0,"package_id":0,"core_id":0,"smt_id":0},)"
        R"({"cpu":1,"examined":true,"apic_id":1,"package_id":0,"core_id":0,"smt_id":1}],)";
    // The exact size, 10 * 64 * 2048 = 1310720 bytes. The text says 1.3M, and the two must count
    // as equal.
    const std::string cache = R"({"level":2,"type":"unified","size":1310720,"ways":10,"line":64,"sets":2048,)"
                              R"("inclusive":true,"processors":[0,1]})";
    // 25125558681 bytes are about 23.4 GiB, which the text gives as 23 GiB. The list of distances
    // has one entry because there is one node.
    const std::string node = R"({"node":0,"processors":[0,1],"memory":25125558681,"distances":[10]})";
    // Closes the document after the two values. Either may be "null" in place of a list, which the
    // reader accepts as caches or nodes that are not given.
    auto document = [&](const std::string& caches, const std::string& nodes) {
        return head + "\"caches\":" + caches + ",\"numa_nodes\":" + nodes + "}\n";
    };
    Report textReport;
    std::string error;
    ASSERT_TRUE(ReadReport(text, textReport, error)) << error;
    struct Case {
        const char* name;
        std::string json;
        // For the documents that must be refused, the same field holds the beginning of the error
        // message instead.
        const char* difference;  // the first, or null for none
    };
    // Changes the first occurrence in a copy, so the shared strings stay intact. The searched text
    // must be there: otherwise find returns npos and replace throws std::out_of_range.
    auto replaced = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    // Each document but the first changes one fact by enough to be seen after rounding: 1048576
    // bytes print as 1M and not 1.3M, and 24000000000 bytes are 22 whole GiB and not 23. The
    // messages count caches from 1, so the sole cache is "cache 1:", but name a node by its own
    // number, here 0.
    const Case cases[] = {
        {"the same facts", document("[" + cache + "]", "[" + node + "]"), nullptr},
        {"a cache split", document("[" + replaced(cache, "[0,1]", "[0]") + "," + replaced(cache, "[0,1]", "[1]") + "]",
                                   "[" + node + "]"),
         "the number of caches"},
        {"another size", document("[" + replaced(cache, "1310720", "1048576") + "]", "[" + node + "]"), "cache 1:"},
        {"not inclusive", document("[" + replaced(cache, "true", "null") + "]", "[" + node + "]"), "cache 1:"},
        {"no caches", document("null", "[" + node + "]"), "whether the caches are known"},
        {"another node's processors", document("[" + cache + "]", "[" + replaced(node, "[0,1]", "[1]") + "]"),
         "NUMA node 0"},
        {"less memory", document("[" + cache + "]", "[" + replaced(node, "25125558681", "24000000000") + "]"),
         "NUMA node 0"},
        {"no nodes", document("[" + cache + "]", "null"), "whether NUMA nodes are listed"},
    };
    for (const Case& c : cases) {
        Report json;
        // All of these documents are well formed and must be read; what is wrong with them shows
        // up in the comparison.
        ASSERT_TRUE(ReadJsonReport(c.json, json, error)) << c.name << ": " << error;
        const std::vector<std::string> differences = ReportDifferences(textReport, json);
        // A null expectation means that the two reports agree. The message may call front(),
        // because it is evaluated when the check fails, and the list then has an entry.
        if (!c.difference) {
            EXPECT_TRUE(differences.empty()) << c.name << ": " << differences.front();
            continue;
        }
        // Has to end the test on failure, since front() on an empty vector below would be
        // undefined behaviour.
        ASSERT_FALSE(differences.empty()) << c.name;
        EXPECT_EQ(differences.front().compare(0, std::strlen(c.difference), c.difference), 0)
            << c.name << ": " << differences.front();
    }
    // Documents that break the form itself, so they fail in the reader before any comparison.
    // Entries are counted from 0 here, unlike in the differences. In the last case both nodes
    // carry the number 0 and two distances each: with one distance each, the check of the
    // distances would refuse the document first and the order would go untested.
    const Case refused[] = {
        {"caches without numa_nodes", head + "\"caches\":[" + cache + "]}\n", "caches and numa_nodes"},
        {"a type of no name", document("[" + replaced(cache, "unified", "both") + "]", "null"), "caches 0: a type"},
        {"an unknown key", document("[" + replaced(cache, "\"sets\"", "\"partitions\":1,\"sets\"") + "]", "null"),
         "caches 0: an unknown key"},
        {"processors descending", document("[" + replaced(cache, "[0,1]", "[1,0]") + "]", "null"), "caches 0: not its"},
        {"a size of no bytes", document("[" + replaced(cache, "1310720", "null") + "]", "null"), "caches 0: not its"},
        {"a node without distances", document("null", "[" + replaced(node, ",\"distances\":[10]", "") + "]"),
         "numa_nodes 0: not its"},
        {"distances not one to each node", document("null", "[" + replaced(node, "[10]", "[10,20]") + "]"),
         "numa_nodes 0: distances"},
        {"nodes out of order", document("null", "[" + replaced(node, "[10]", "[10,20]") + "," + replaced(node, "[10]", "[20,10]") + "]"),
         "numa_nodes 1: a node out of order"},
    };
    for (const Case& c : refused) {
        Report json;
        EXPECT_FALSE(ReadJsonReport(c.json, json, error)) << c.name;
        // The error string is shared by all the cases, so each refusal has to write its own
        // message over the one before.
        EXPECT_EQ(error.compare(0, std::strlen(c.difference), c.difference), 0) << c.name << ": " << error;
    }
}
