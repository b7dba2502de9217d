// The report reader on reports of every shape the program prints, and on
// texts that are not quite one.
#include <gtest/gtest.h>

#include <cstring>

#include "report_reader.h"

static const std::string hardware =
    "Hardware information: \n  OEM ID: 9\n  Number of processors: 4\n  Page size: 4096\n  Processor type: 8664\n";

TEST(ReportReader, ReadsEveryShape)
{
    struct Case {
        const char* name;
        std::string text;
        ReportEnd end;
        std::vector<std::string> lines;  // the processor lines, as printed again
        std::vector<uint32_t> mask;
    };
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
        Report report;
        std::string error;
        ASSERT_TRUE(ReadReport(c.text, report, error)) << c.name << ": " << error;
        EXPECT_EQ(report.end, c.end) << c.name;
        std::vector<std::string> lines;
        for (const ProcessorLine& p : report.lines) lines.push_back(ProcessorText(p));
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(MaskProcessors(report), c.mask) << c.name;
        EXPECT_EQ(report.texts.size(), report.ends.size()) << c.name;
    }
}

TEST(ReportReader, ReadsTheFieldsAndLineEnds)
{
    Report report;
    std::string error;
    ASSERT_TRUE(ReadReport(hardware + "  Active processor mask: 0xa\n  CPUID  a  ID= 0x1\nb  ID= 0x6fe\r\n", report,
                           error))
        << error;
    EXPECT_EQ(report.oemId, 9u);
    EXPECT_EQ(report.processors, 4u);
    EXPECT_EQ(report.pageSize, 4096u);
    EXPECT_EQ(report.processorType, 8664u);
    EXPECT_EQ(report.mask, 0xau);
    EXPECT_EQ(report.vendor, "a  ID= 0x1\nb");
    EXPECT_EQ(report.signature, 0x6feu);
    EXPECT_EQ(report.ends, (std::vector<LineEnd>{EndLf, EndLf, EndLf, EndLf, EndLf, EndLf, EndCrLf}));
    EXPECT_EQ(report.texts[2], "  Number of processors: 4");
}

TEST(ReportReader, RefusesWhatTheProgramDoesNotPrint)
{
    const std::string mask = "  Active processor mask: 0x3\n";
    const std::string intel = hardware + mask + "  CPUID  GenuineIntel  ID= 0x1\n";
    const std::string cpu0 = "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n";
    const std::string leaves0 = "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n";
    const std::string leaves0b = "  cpu 1, APIC-ID 2, Package-ID 0, Core-ID 1, SMT-ID 0\n";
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
        EXPECT_EQ(error.compare(0, std::strlen(c.error), c.error), 0) << c.name << ": " << error;
    }
}

TEST(ReportReader, PrintsAReportForANarrowerProgram)
{
    Report report;
    std::string error;
    std::string text = hardware + "  Active processor mask: 0x300000001\n  CPUID  GenuineIntel  ID= 0x1\n";
    for (unsigned cpu : {0u, 32u, 33u})
        text += "  cpu " + std::to_string(cpu) + ", Initial APIC-ID 0, Package-ID 0, Core-ID 0, no HTT/SMT \n";
    ASSERT_TRUE(ReadReport(text, report, error)) << error;
    EXPECT_EQ(ReportForWidth(report, 64), text);
    EXPECT_EQ(ReportForWidth(report, 32),
              hardware + "  Active processor mask: 0x1\n  CPUID  GenuineIntel  ID= 0x1\n"
                         "  cpu 0, Initial APIC-ID 0, Package-ID 0, Core-ID 0, no HTT/SMT \n");

    // The leaves run: its totals those of the processors it shows.
    text = hardware + "  Active processor mask: 0x300000003\n  CPUID  AuthenticAMD  ID= 0x1\n"
                      "  Hypervisor: \"KVMKVMKVM\"\n";
    const std::string low = "  cpu 0, APIC-ID 0, Package-ID 0, Core-ID 0, SMT-ID 0\n"
                            "  cpu 1, APIC-ID 1, Package-ID 0, Core-ID 0, SMT-ID 1\n";
    text += low + "  cpu 32, APIC-ID 64, Package-ID 1, Core-ID 0, SMT-ID 0\n"
                  "  cpu 33, APIC-ID 66, Package-ID 1, Core-ID 1, SMT-ID 0\n"
                  "  Totals: 2 packages, 3 cores, 4 logical processors, 1-2 threads per core\n";
    ASSERT_TRUE(ReadReport(text, report, error)) << error;
    EXPECT_EQ(ReportForWidth(report, 64), text);
    EXPECT_EQ(ReportForWidth(report, 32), hardware + "  Active processor mask: 0x3\n  CPUID  AuthenticAMD  ID= 0x1\n"
                                                     "  Hypervisor: \"KVMKVMKVM\"\n" +
                                              low + "  Totals: 1 package, 1 core, 2 logical processors, 2 threads per core\n");
}
