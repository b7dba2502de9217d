// coremap-dump: records the machine it runs on as a dump, the format the
// replay tool reads: what the system reports, and the CPUID leaves of the
// program's table of leaves (cpuid/leaf_table.h) on every processor the
// process may run on, each read by a thread pinned to that processor. A
// processor that no thread could be pinned to, or whose thread ran on
// another processor, is recorded as unreachable, as the replay then shows
// it.
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpuid/cpuid.h"
#include "cpuid/leaf_table.h"
#include "driver/options.h"
#include "platform/fault_guard.h"
#include "platform/platform.h"
#include "platform/processor_groups.h"
#include "platform/processor_walk.h"

// The version of the dump format the recordings are written in, named in
// their second comment line; a change that an older replay cannot read
// takes the next.
constexpr unsigned dumpFormatVersion = 3;

static std::vector<std::string> sections;  // by processor number

// Executes one leaf and subleaf of the table and appends its line to the
// section that context points to.
static CpuidRegistersBlock Append(uint32_t leaf, uint32_t subleaf, void* context)
{
    ExecuteCpuid(leaf, subleaf);
    const CpuidRegistersBlock answer = CpuidRegisters;
    char line[96];
    std::snprintf(line, sizeof line, "%x %x => %08x %08x %08x %08x\n", leaf, subleaf, answer.eax, answer.ebx,
                  answer.ecx, answer.edx);
    *static_cast<std::string*>(context) += line;
    return answer;
}

static void ExecuteVendorLeaf() { ExecuteCpuid(LeafVendor); }

// The walk's worker: the processor's section, on that processor.
static void RecordProcessor(uint32_t index)
{
    std::string& section = sections[index];
    section = "cpu " + std::to_string(index) + "\n";
    if (!RunFaultProtected(ExecuteVendorLeaf)) {
        section += "fault\n";
        return;
    }
    WalkLeafTable(Append, &section);
}

// A processor that no thread could be pinned to, or whose thread ran on
// another processor, is recorded as unreachable, its section dropped; one
// whose thread could not start ends the recording, named.
static bool threadFailed;
static bool Recorded(uint32_t index, const char* notExamined)
{
    if (notExamined == notExaminedNoThread) {
        std::fprintf(stderr, "coremap-dump: cannot run a thread on processor %u\n", index);
        threadFailed = true;
        return false;
    }
    if (notExamined) {
        sections[index] = "cpu " + std::to_string(index) + "\nunreachable\n";
        std::fprintf(stderr, "coremap-dump: processor %u recorded as unreachable: %s\n", index, notExamined);
    }
    return true;
}

constexpr char usage[] = "usage: coremap-dump > FILE.dump\n";

// Writes text to standard output in one piece and checks it at once, so
// that a failed write's reason is the one reported: a dump cut short is no
// record, nor is a help text lost. Returns the exit status, 0 or 1.
static int WriteOut(const std::string& text, const char* what)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "coremap-dump: cannot write the %s: %s\n", what,
                     std::strerror(errno != 0 ? WriteErrorNumber(errno) : EIO));
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a reader that has gone fails the write, named below
#endif
    switch (ReadAnswers(argc, argv, "coremap-dump", usage)) {
    case RequestRefused: return 2;
    case RequestHelp:
        return WriteOut(std::string(usage) +
                            "Records this machine for coremap-replay: what the system reports, and the\n"
                            "CPUID answers of every processor of the affinity mask.\n"
                            "  --help     this text\n"
                            "  --version  the recorder's version\n",
                        "help text");
    case RequestVersion: return WriteOut("coremap-dump " COREMAP_VERSION "\n", "version");
    case RequestRun: break;
    }
    SYSTEM_INFO systemInfo;
    GetSystemInfo(&systemInfo);
    const ProcessorGroups groups = ReadProcessorGroups(systemInfo.dwActiveProcessorMask);
    sections.assign(ProcessorNumberLimit(groups), std::string());

    threadFailed = false;
    WalkProcessors(groups, RecordProcessor, Recorded);
    if (threadFailed) return 1;

    // The mask of every group, as one number: bit n for processor n.
    std::vector<uint64_t> mask(groups.masks.begin(), groups.masks.end());
    while (!mask.empty() && mask.back() == 0) mask.pop_back();
    std::string maskText = "0";
    if (!mask.empty()) {
        char word[24];
        std::snprintf(word, sizeof word, "%" PRIx64, mask.back());
        maskText = word;
        for (size_t w = mask.size() - 1; w-- > 0;) {
            std::snprintf(word, sizeof word, "%016" PRIx64, mask[w]);
            maskText += word;
        }
    }
    char systemLine[160];
    std::snprintf(systemLine, sizeof systemLine, "system oemid=%u processors=%u pagesize=%u type=%u mask=0x",
                  systemInfo.dwOemId, systemInfo.dwNumberOfProcessors, systemInfo.dwPageSize,
                  systemInfo.dwProcessorType);
    char header[96];
    std::snprintf(header, sizeof header, "# recorded by coremap-dump " COREMAP_VERSION "\n# dump format version %u\n",
                  dumpFormatVersion);
    std::string dump = std::string(header) + systemLine + maskText + "\n";
    for (const std::string& section : sections) dump += section;
    dump += "end\n";  // the recording is whole

    return WriteOut(dump, "dump");
}
