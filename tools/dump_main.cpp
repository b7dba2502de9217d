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
#include "platform/relationship_records.h"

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

// The operating system's NUMA nodes and caches as 'node' and 'oscache'
// statements; nothing of what the system does not give. Their processors are
// those of mask, the recorded ones: a processor outside it is no part of the
// recording, and a cache left with none is not written.
static std::string NodeAndCacheStatements(const std::vector<uint64_t>& mask)
{
    // The processors of words within mask, in the kernel's list notation;
    // empty where none is.
    auto listOf = [&mask](const std::vector<uint64_t>& words) {
        std::string list;
        const uint32_t limit = ProcessorNumberOf(uint32_t(words.size()), 0);
        for (uint32_t first = 0; first < limit; ++first) {
            auto in = [&](uint32_t n) {
                const uint32_t g = GroupOfProcessor(n);
                return g < words.size() && g < mask.size() && (words[g] & mask[g]) >> BitOfProcessor(n) & 1;
            };
            if (!in(first)) continue;
            uint32_t last = first;
            while (last + 1 < limit && in(last + 1)) ++last;
            char range[24];
            std::snprintf(range, sizeof range, last > first ? "%s%u-%u" : "%s%u", list.empty() ? "" : ",", first, last);
            list += range;
            first = last;
        }
        return list;
    };
    std::string text;
    RelationshipRecords nodes;
    if (QueryRelationshipRecords(RelationNumaNode, nodes)) {
        for (const NodeRecord& node : nodes.nodes) {
            const std::string list = listOf(node.processors);
            text += "node " + std::to_string(node.node) + " cpus " + (list.empty() ? "none" : list);
            ULONGLONG memory;
            if (GetNumaAvailableMemoryNodeEx(USHORT(node.node), &memory)) text += " memory " + std::to_string(memory);
            DWORD count = 0;
            NumaNodeDistances(USHORT(node.node), nullptr, &count);
            std::vector<DWORD> distances(count);
            if (count > 0 && NumaNodeDistances(USHORT(node.node), distances.data(), &count)) {
                text += " distances ";
                for (DWORD d = 0; d < count; ++d) {
                    if (d > 0) text += ',';
                    text += std::to_string(distances[d]);
                }
            }
            text += "\n";
        }
    }
    static const char* const typeNames[] = {"unified", "instruction", "data", "trace"};
    RelationshipRecords caches;
    std::vector<std::string> written;  // each instance's level, type and processors
    if (QueryRelationshipRecords(RelationCache, caches)) {
        for (const CacheRecord& cache : caches.caches) {
            const std::string list = listOf(cache.processors);
            if (list.empty() || unsigned(cache.type) > unsigned(CacheTrace) || cache.level == 0) continue;
            char line[160];
            std::snprintf(line, sizeof line, "oscache L%u %s size %u ways %u line %u cpus ", unsigned(cache.level),
                          typeNames[cache.type], unsigned(cache.size), unsigned(cache.ways), unsigned(cache.line));
            // A system that gives an instance twice: recorded once.
            const std::string instance = std::to_string(cache.level) + typeNames[cache.type] + list;
            bool again = false;
            for (const std::string& other : written) again = again || other == instance;
            if (again) continue;
            written.push_back(instance);
            text += line + list + "\n";
        }
    }
    if (const char* problem = NodesAndCachesProblem())
        std::fprintf(stderr, "coremap-dump: the system's nodes or caches are not recorded: %s\n", problem);
    return text;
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
    dump += NodeAndCacheStatements(mask);
    dump += "end\n";  // the recording is whole

    return WriteOut(dump, "dump");
}
