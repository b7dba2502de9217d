// Which processors share each cache: every processor's caches read on a
// thread pinned to it on a simulated machine, grouped into instances, and
// compared with the independent truth of the recorded machines (NAME.caches)
// and with rule rows on small machines written by hand.
#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cpuid/caches.h"
#include "driver/driver.h"
#include "driver/options.h"
#include "driver/report.h"
#include "platform/processor_groups.h"
#include "platform/processor_walk.h"
#include "sim_support.h"
#include "topology/caches.h"

// What the walk read: the processors of the mask, ascending, each with its
// record in ProcessorTable; and the leaf 2 executions of each.
struct MachineRead {
    std::vector<uint32_t> processors;
    std::vector<unsigned> leaf2Executions;  // by processor
};

// Every processor of the loaded machine read by the program's own walk and
// leaves worker, its caches too, after the identification on the main
// thread.
static MachineRead ReadLoadedMachine()
{
    MachineRead read;
    QueryVendor();
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const ProcessorGroups groups = ReadProcessorGroups(info.dwActiveProcessorMask);
    const uint32_t limit = ProcessorNumberLimit(groups);
    ProcessorTable = new ProcessorRecord[limit]();
    read.leaf2Executions.assign(limit, 0);
    workersReadCaches = true;
    read.processors = WalkProcessors(groups, LeavesTopologyWorker, [](uint32_t processor, const char* notExamined) {
        EXPECT_EQ(notExamined, nullptr) << "processor " << processor;
        return true;
    });
    workersReadCaches = false;
    for (const SimEvent& event : SimEvents())
        if (event.kind == SimCpuidExecuted && event.value >> 32 == LeafCacheDescriptors && event.thread != 0)
            read.leaf2Executions[event.processor]++;
    return read;
}

// The instances of a machine read, after the low-power cores are marked.
static std::vector<CacheInstance> Group(MachineRead& read)
{
    MarkLowPowerCores(read.processors);
    return GroupCaches(read.processors);
}

// L1d, L1i, L2 (unified), L2d; L1t for a trace cache.
static std::string CacheName(uint8_t level, uint8_t kind)
{
    const char* suffix = kind == CacheKindData ? "d" : kind == CacheKindInstruction ? "i" : kind == CacheKindTrace ? "t" : "";
    return "L" + std::to_string(level) + suffix;
}
static std::string CacheName(const LeafCache& cache) { return CacheName(cache.level, cache.kind); }

static std::string CoreTypeName(uint8_t type)
{
    return type == CoreTypePerformance ? "P"
           : type == CoreTypeEfficient ? "E"
           : type == CoreTypeLowPower  ? "LP"
           : type == coreTypeMixed     ? "mixed"
                                       : "";
}

// One instance: NAME SIZE WAYS LINE SETS PARTITIONS INCLUSION cpus LIST [wide].
static std::string Describe(const CacheInstance& instance)
{
    const LeafCache& c = instance.cache;
    std::ostringstream text;
    text << CacheName(c) << " " << c.size / 1024 << "K ";
    if (c.ways == waysFullyAssociative)
        text << "full";
    else if (c.ways == waysUnknown)
        text << "?";
    else
        text << c.ways;
    text << "-way " << c.line << "-byte " << c.sets << "-sets " << c.partitions << "-part "
         << (c.inclusive == InclusionYes  ? "incl"
             : c.inclusive == InclusionNo ? "excl"
                                          : "?")
         << " cpus " << RangesText(instance.processors);
    if (instance.wideSharing) text << " wide";
    return text.str();
}

static std::string Summary(const std::vector<CacheInstance>& instances)
{
    std::string text;
    for (const CacheSummaryLine& line : SummarizeCaches(instances)) {
        text += (text.empty() ? "" : ", ") + CacheName(line.level, line.kind);
        for (size_t i = 0; i < line.parts.size(); ++i) {
            text += (i ? ", " : " ") + std::to_string(line.parts[i].size / 1024) + "K x " +
                    std::to_string(line.parts[i].instances);
            if (!CoreTypeName(line.parts[i].coreType).empty())
                text += " (" + CoreTypeName(line.parts[i].coreType) + ")";
        }
    }
    return text;
}

// ---------------------------------------------------------------------
// The recorded machines against their truth.

static std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

static std::vector<uint32_t> ParseRanges(const std::string& text)
{
    std::vector<uint32_t> processors;
    std::istringstream in(text);
    for (std::string range; std::getline(in, range, ',');) {
        const size_t dash = range.find('-');
        const uint32_t from = uint32_t(std::stoul(range.substr(0, dash)));
        const uint32_t to = dash == std::string::npos ? from : uint32_t(std::stoul(range.substr(dash + 1)));
        for (uint32_t p = from; p <= to; ++p) processors.push_back(p);
    }
    std::sort(processors.begin(), processors.end());
    return processors;
}

// An instance in the terms of the instance lists: NAME SIZE WAYS LINE cpus LIST [inclusive].
static std::string InstanceLine(const CacheInstance& instance)
{
    const LeafCache& c = instance.cache;
    const std::string ways = c.ways == waysFullyAssociative ? "-1"
                             : c.ways == waysUnknown        ? "?"
                                                            : std::to_string(c.ways);
    return CacheName(c) + " " + std::to_string(c.size / 1024) + "K " + ways + "-way " + std::to_string(c.line) +
           "-byte cpus " + RangesText(instance.processors) + (c.inclusive == InclusionYes ? " inclusive" : "");
}

// The truth's value for a core type: "48" alone, or "P=48,E=32" by type
// ("" for a type it does not name).
static std::string ValueFor(const std::string& field, const std::string& type)
{
    if (field.find('=') == std::string::npos) return field;
    std::istringstream in(field);
    for (std::string item; std::getline(in, item, ',');)
        if (item.substr(0, item.find('=')) == type) return item.substr(item.find('=') + 1);
    return "";
}

// Compares a cache-count truth line (NAME size_kib S ways W line L
// instances C) with the instances of that name; on a hybrid part, for each
// core type it names, with the instances that hold a processor of it.
static void CompareCountLine(const std::string& machine, const std::vector<std::string>& w,
                             const std::vector<CacheInstance>& instances, const std::string& compareAs)
{
    std::vector<std::string> types{""};
    if (w[2].find('=') != std::string::npos) {
        types.clear();
        std::istringstream in(w[2]);
        for (std::string item; std::getline(in, item, ',');) types.push_back(item.substr(0, item.find('=')));
    }
    for (const std::string& type : types) {
        const std::string where = machine + " " + w[0] + (type.empty() ? "" : " (" + type + ")");
        std::vector<const CacheInstance*> mine;
        for (const CacheInstance& instance : instances) {
            if (CacheName(instance.cache) != compareAs) continue;
            bool ofType = type.empty();
            for (uint32_t p : instance.processors) ofType = ofType || CoreTypeName(ProcessorTable[p].leaves.coreType) == type;
            if (ofType) mine.push_back(&instance);
        }
        const std::string size = ValueFor(w[2], type), ways = ValueFor(w[4], type), line = ValueFor(w[6], type),
                          count = ValueFor(w[8], type);
        if (size == "0") {
            EXPECT_TRUE(mine.empty()) << where << ": no such cache";
            continue;
        }
        ASSERT_FALSE(mine.empty()) << where << ": missing";
        for (const CacheInstance* instance : mine) {
            EXPECT_EQ(std::to_string(instance->cache.size / 1024), size) << where << " size";
            EXPECT_EQ(std::to_string(instance->cache.ways), ways) << where << " ways";
            if (line != "-1") {
                EXPECT_EQ(std::to_string(instance->cache.line), line) << where << " line";
            }
        }
        if (count != "?") {
            EXPECT_EQ(std::to_string(mine.size()), count) << where << " instances";
        }
    }
}

// Where a truth names its cache otherwise: the Pentium 4's file counts its
// trace cache as an L1i (and gives no line); it is compared with the trace
// cache read, which is no L1i.
struct TruthException {
    const char* machine;
    const char* truthName;
    const char* compareAs;
};
static const TruthException truthExceptions[] = {{"intel-pentium-4-cpu-2.80ghz", "L1i", "L1t"}};

TEST(CachesTruth, EveryRecordingGroupsItsCachesAsItsTruth)
{
    const std::filesystem::path folder = COREMAP_MACHINES_DIR;
    std::vector<std::filesystem::path> truths;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".caches") truths.push_back(entry.path());
    std::sort(truths.begin(), truths.end());
    ASSERT_FALSE(truths.empty()) << folder;
    for (const std::filesystem::path& truth : truths) {
        const std::string machine = truth.stem().string();
        SimMachine sim;
        std::string error;
        std::filesystem::path dump = truth;
        dump.replace_extension(".dump");
        ASSERT_TRUE(LoadDumpFile(dump.string(), sim, error)) << error;
        LoadSimulatedMachine(sim);
        MachineRead read = ReadLoadedMachine();
        // A 32-bit build sees 32 processors of a wider machine: its truth
        // is that of the whole machine, compared where the build sees it all.
        size_t inMask = 0;
        for (uint64_t word : sim.activeMask) inMask += size_t(std::popcount(word));
        if (read.processors.size() < inMask && !groupsVisible) continue;
        ASSERT_EQ(read.processors.size(), inMask) << machine;
        for (uint32_t p : read.processors) EXPECT_EQ(ProcessorTable[p].caches.error, CacheErrorNone) << machine << " cpu " << p;
        const std::vector<CacheInstance> instances = Group(read);

        std::ifstream in(truth);
        std::vector<std::string> expectedInstances, actualInstances;
        bool instanceList = false;
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> w = Words(line);
            if (w.empty() || w[0][0] == '#') continue;
            if (w.size() >= 6 && w[4] == "cpus") {
                instanceList = true;
                std::string normal = w[0] + " " + w[1] + " " + w[2] + " " + w[3] + " cpus " + RangesText(ParseRanges(w[5]));
                if (w.size() > 6) normal += " " + w[6];
                expectedInstances.push_back(normal);
                continue;
            }
            ASSERT_EQ(w.size(), 9u) << machine << ": " << line;
            std::string compareAs = w[0];
            for (const TruthException& e : truthExceptions)
                if (machine == e.machine && w[0] == e.truthName) compareAs = e.compareAs;
            CompareCountLine(machine, w, instances, compareAs);
        }
        if (!instanceList) continue;
        for (const CacheInstance& instance : instances) actualInstances.push_back(InstanceLine(instance));
        std::sort(expectedInstances.begin(), expectedInstances.end());
        std::sort(actualInstances.begin(), actualInstances.end());
        EXPECT_EQ(actualInstances, expectedInstances) << machine;
    }
}

// ---------------------------------------------------------------------
// The rules, on small machines written by hand.

// A processor: vendor, maximum basic leaf, signature, initial APIC ID and
// logical count in leaf 1 (HTT set), then the leaves given.
static std::string Cpu(unsigned index, const char* vendor, uint32_t maxBasic, uint32_t signature, uint32_t apicId,
                       uint32_t logical, const std::string& more)
{
    return "cpu " + std::to_string(index) + "\n" + VendorLeaf(vendor, maxBasic) +
           Leaf(1, 0, signature, apicId << 24 | logical << 16 | 0x0800, 0, HttFlag | 0x078bfbff) + more;
}

// Leaf 0xB of a package of 1 << packageShift IDs, smtShift of them per core.
static std::string TopologyLeaf(uint32_t apicId, uint32_t smtShift, uint32_t packageShift)
{
    return Leaf(0xb, 0, smtShift, 1u << smtShift, 0x100, apicId) +
           Leaf(0xb, 1, packageShift, 1u << packageShift, 0x201, apicId) + Leaf(0xb, 2, 0, 0, 2, apicId);
}

// One subleaf of leaf 4 or Fn8000_001D.
static std::string CacheLeaf(uint32_t leaf, uint32_t subleaf, uint32_t type, uint32_t level, uint32_t field,
                             uint32_t ways, uint32_t partitions, uint32_t line, uint32_t sets, uint32_t edx = 0,
                             uint32_t flags = 0)
{
    return Leaf(leaf, subleaf, field << 14 | flags | level << 5 | type,
                (ways - 1) << 22 | (partitions - 1) << 12 | (line - 1), sets - 1, edx);
}

// A machine of count processors, section(index) each.
template <typename Section>
static std::string Machine(unsigned count, Section section)
{
    std::string text;
    for (unsigned i = 0; i < count; ++i) text += section(i);
    return text;
}

// Two Intel-like cores of two threads: L1d and L2 of a core, L3 of the package.
static std::string TwoCoresLeaf4(const char* vendor)
{
    return Machine(4, [vendor](unsigned i) {
        return Cpu(i, vendor, 0xb, 0x000306a9, i, 4,
                   TopologyLeaf(i, 1, 2) + CacheLeaf(4, 0, 1, 1, 1, 8, 1, 64, 64) +
                       CacheLeaf(4, 1, 3, 2, 1, 4, 1, 64, 1024) +
                       CacheLeaf(4, 2, 3, 3, 3, 16, 1, 64, 4096, CacheInclusiveFlag));
    });
}
static const char twoCoresExpected[] =
    "L1d 32K 8-way 64-byte 64-sets 1-part excl cpus 0-1\n"
    "L1d 32K 8-way 64-byte 64-sets 1-part excl cpus 2-3\n"
    "L2 256K 4-way 64-byte 1024-sets 1-part excl cpus 0-1\n"
    "L2 256K 4-way 64-byte 1024-sets 1-part excl cpus 2-3\n"
    "L3 4096K 16-way 64-byte 4096-sets 1-part incl cpus 0-3\n";

// The same caches in Fn8000_001D (or, with properties false, none there),
// with TOPOEXT or without; Fn8000_0005/6 answer other caches.
static std::string TwoCoresAmd(bool topoext, bool properties = true)
{
    return Machine(4, [topoext, properties](unsigned i) {
        std::string leaves = TopologyLeaf(i, 1, 2) + Leaf(0x80000000, 0, 0x8000001e, 0, 0, 0) +
                             Leaf(0x80000001, 0, 0, 0, topoext ? TopologyExtensionsFlag : 0, 0) +
                             Leaf(0x80000005, 0, 0, 0, 0x40020140, 0x40020140) +
                             Leaf(0x80000006, 0, 0, 0, 0x02008140, 0x0010a040);
        if (properties)
            leaves += CacheLeaf(0x8000001d, 0, 1, 1, 1, 8, 1, 64, 64) +
                      CacheLeaf(0x8000001d, 1, 3, 2, 1, 4, 1, 64, 1024) + CacheLeaf(0x8000001d, 2, 3, 3, 3, 16, 1, 64, 4096, CacheInclusiveFlag);
        return Cpu(i, "AuthenticAMD", 0xb, 0x00800f12, i, 4, leaves);
    });
}
static const char amdLegacyExpected[] = "L1d 64K 2-way 64-byte 512-sets 1-part ? cpus 0-1\n"
                                        "L1d 64K 2-way 64-byte 512-sets 1-part ? cpus 2-3\n"
                                        "L1i 64K 2-way 64-byte 512-sets 1-part ? cpus 0-1\n"
                                        "L1i 64K 2-way 64-byte 512-sets 1-part ? cpus 2-3\n"
                                        "L2 512K 16-way 64-byte 512-sets 1-part ? cpus 0-1\n"
                                        "L2 512K 16-way 64-byte 512-sets 1-part ? cpus 2-3\n"
                                        "L3 2048K 32-way 64-byte 1024-sets 1-part ? cpus 0-3\n";

// 15 processors, APIC IDs 0 to 14 in a package of 4 ID bits, one L3 with
// the sharing field given.
static std::string FifteenSharing(uint32_t field)
{
    return Machine(15, [field](unsigned i) {
        return Cpu(i, "GenuineIntel", 0xb, 0x000a0f11, i, 15,
                   TopologyLeaf(i, 0, 4) + CacheLeaf(4, 0, 3, 3, field, 16, 1, 64, 1024));
    });
}
static std::string L3Of15(const char* cpus, bool wide = false)
{
    std::string text;
    std::istringstream in(cpus);
    for (std::string list; in >> list;)
        text += "L3 1024K 16-way 64-byte 1024-sets 1-part excl cpus " + list + (wide ? " wide" : "") + "\n";
    return text;
}

// One Intel processor with leaf 2's registers (and leaf 4's subleaf 0 as given).
static std::string Descriptors(uint32_t signature, uint32_t maxBasic, CpuidRegistersBlock leaf2,
                               const std::string& more = "")
{
    return Cpu(0, "GenuineIntel", maxBasic, signature, 0, 1,
               Leaf(2, 0, leaf2.eax, leaf2.ebx, leaf2.ecx, leaf2.edx) + more);
}

// A hybrid part: one P-core of two threads (cpus 0-1), four E-cores that
// share an L2 (cpus 2-5) and two low-power E-cores with an L2 of their own
// and no L3 (cpus 6-7); and, with noL3, none has an L3.
static std::string Hybrid(bool noL3)
{
    const uint32_t apic[8] = {0, 1, 8, 10, 12, 14, 16, 18};
    return Machine(8, [&apic, noL3](unsigned i) {
        const bool p = i < 2, lp = i >= 6;
        std::string leaves = TopologyLeaf(apic[i], 1, 5) + Leaf(7, 0, 0, 0, 0, HybridFlag) +
                             Leaf(0x1a, 0, p ? 0x40000000u : 0x20000000u, 0, 0, 0);
        if (p)
            leaves += CacheLeaf(4, 0, 1, 1, 1, 12, 1, 64, 64) + CacheLeaf(4, 1, 3, 2, 1, 16, 1, 64, 2048);
        else
            leaves +=
                CacheLeaf(4, 0, 1, 1, 0, 8, 1, 64, 64) + CacheLeaf(4, 1, 3, 2, lp ? 3 : 7, 16, 1, 64, lp ? 2048 : 4096);
        if (!lp && !noL3) leaves += CacheLeaf(4, 2, 3, 3, 0x1f, 16, 1, 64, 8192);
        return Cpu(i, "GenuineIntel", 0x1a, 0x000b06a2, apic[i], 32, leaves);
    });
}

// Every subleaf of a cache leaf answering a cache: no end within the limit.
static std::string Endless(uint32_t leaf)
{
    std::string leaves;
    for (uint32_t s = 0; s < 70; ++s) leaves += CacheLeaf(leaf, s, 1, 1, 0, 8, 1, 64, 64);
    if (leaf == LeafCacheParameters) return Cpu(0, "GenuineIntel", 4, 0x000306a9, 0, 1, leaves);
    return Cpu(
        0, "AuthenticAMD", 1, 0x00800f12, 0, 1,
        Leaf(0x80000000, 0, 0x8000001d, 0, 0, 0) + Leaf(0x80000001, 0, 0, 0, TopologyExtensionsFlag, 0) + leaves);
}

static std::string Nine()
{
    std::string leaves;
    for (uint32_t s = 0; s < maxProcessorCaches + 1; ++s) leaves += CacheLeaf(4, s, 1, 1, 0, 8, 1, 64, 64);
    return Cpu(0, "GenuineIntel", 4, 0x000306a9, 0, 1, leaves);
}

// The L1 and L2 instances of Hybrid(), with or without L3.
static const std::string hybridL1L2 =
    "L1d 48K 12-way 64-byte 64-sets 1-part excl cpus 0-1\n"
    "L1d 32K 8-way 64-byte 64-sets 1-part excl cpus 2\n"
    "L1d 32K 8-way 64-byte 64-sets 1-part excl cpus 3\n"
    "L1d 32K 8-way 64-byte 64-sets 1-part excl cpus 4\n"
    "L1d 32K 8-way 64-byte 64-sets 1-part excl cpus 5\n"
    "L1d 32K 8-way 64-byte 64-sets 1-part excl cpus 6\n"
    "L1d 32K 8-way 64-byte 64-sets 1-part excl cpus 7\n"
    "L2 2048K 16-way 64-byte 2048-sets 1-part excl cpus 0-1\n"
    "L2 4096K 16-way 64-byte 4096-sets 1-part excl cpus 2-5\n"
    "L2 2048K 16-way 64-byte 2048-sets 1-part excl cpus 6-7\n";

static std::string Described(const MachineRead& read, const std::vector<CacheInstance>& instances)
{
    std::string text;
    for (const CacheInstance& instance : instances) text += Describe(instance) + "\n";
    const char* errors[] = {"", "endless", "too many", "no leaf 4"};
    for (uint32_t p : read.processors)
        if (ProcessorTable[p].caches.error != CacheErrorNone)
            text += "cpu " + std::to_string(p) + " unknown: " + errors[ProcessorTable[p].caches.error] + "\n";
    return text;
}

TEST(CachesRules, EachSourceAndRuleOnSmallMachines)
{
    struct Case {
        std::string name, machine, instances, summary;
        unsigned leaf2Runs;  // leaf 2 executions on processor 0, 0: not checked
    };
    const std::string fullyAssociative = Cpu(0, "GenuineIntel", 4, 0x000306a9, 0, 1,
                                             CacheLeaf(4, 0, 3, 2, 0, 16, 1, 64, 1, 0, CacheFullyAssociativeFlag));
    const Case cases[] = {
        {"leaf 4 on Intel", TwoCoresLeaf4("GenuineIntel"), twoCoresExpected, "L1d 32K x 2, L2 256K x 2, L3 4096K x 1",
         0},
        {"leaf 4 on Zhaoxin (Shanghai)", TwoCoresLeaf4("  Shanghai  "), twoCoresExpected,
         "L1d 32K x 2, L2 256K x 2, L3 4096K x 1", 0},
        {"leaf 4 on Zhaoxin (Centaur)", TwoCoresLeaf4("CentaurHauls"), twoCoresExpected,
         "L1d 32K x 2, L2 256K x 2, L3 4096K x 1", 0},
        {"Fn8000_001D with TOPOEXT", TwoCoresAmd(true), twoCoresExpected, "L1d 32K x 2, L2 256K x 2, L3 4096K x 1", 0},
        {"Fn8000_0005/6 without TOPOEXT: a core's L1 and L2, the package's L3", TwoCoresAmd(false), amdLegacyExpected,
         "L1d 64K x 2, L1i 64K x 2, L2 512K x 2, L3 2048K x 1", 0},
        {"Fn8000_0005/6 where Fn8000_001D lists no cache", TwoCoresAmd(true, false), amdLegacyExpected,
         "L1d 64K x 2, L1i 64K x 2, L2 512K x 2, L3 2048K x 1", 0},
        {"Fn8000_0006 on family 0x10 model 9: an L3 per node of half the size and ways",
         Machine(4,
                 [](unsigned i) {
                     return Cpu(i, "AuthenticAMD", 1, 0x00100f91, i, 4,
                                Leaf(0x80000000, 0, 0x80000008, 0, 0, 0) + Leaf(0x80000008, 0, 0x3030, 0, 0x2003, 0) +
                                    Leaf(0x80000006, 0, 0, 0, 0, 0x0020a040));
                 }),
         "L3 2048K 16-way 64-byte 2048-sets 1-part ? cpus 0-1\nL3 2048K 16-way 64-byte 2048-sets 1-part ? cpus 2-3\n",
         "L3 2048K x 2", 0},
        {"sharing field 1: 1 bit", FifteenSharing(1), L3Of15("0-1 2-3 4-5 6-7 8-9 10-11 12-13 14"), "L3 1024K x 8", 0},
        {"sharing field 6: 3 bits", FifteenSharing(6), L3Of15("0-7 8-14"), "L3 1024K x 2", 0},
        {"sharing field 7: 3 bits", FifteenSharing(7), L3Of15("0-7 8-14"), "L3 1024K x 2", 0},
        {"sharing field 12: 4 bits", FifteenSharing(12), L3Of15("0-14"), "L3 1024K x 1", 0},
        {"sharing field 15: 4 bits, not 4 + 4 + 4 + 3", FifteenSharing(15), L3Of15("0-14"), "L3 1024K x 1", 0},
        {"sharing field wider than the package's APIC IDs: the package", FifteenSharing(0x3f), L3Of15("0-14", true),
         "L3 1024K x 1", 0},
        {"partitions multiply the size",
         Cpu(0, "GenuineIntel", 4, 0x000306a9, 0, 1, CacheLeaf(4, 0, 3, 3, 0, 16, 2, 64, 1024)),
         "L3 2048K 16-way 64-byte 1024-sets 2-part excl cpus 0\n", "L3 2048K x 1", 0},
        {"fully associative", fullyAssociative, "L2 1K full-way 64-byte 1-sets 1-part excl cpus 0\n", "L2 1K x 1", 0},
        {"leaf 2: two threads of a core share L1 and L2; the trace cache is no L1i",
         Machine(2,
                 [](unsigned i) {
                     return Cpu(i, "GenuineIntel", 2, 0x00000f29, i, 2, Leaf(2, 0, 0x665b5001, 0, 0, 0x007b7040));
                 }),
         "L1d 8K 4-way 64-byte 32-sets 1-part ? cpus 0-1\n"
         "L1t 12K 8-way 0-byte 0-sets 1-part ? cpus 0-1\n"
         "L2 512K 8-way 64-byte 1024-sets 1-part ? cpus 0-1\n",
         "L1d 8K x 1, L2 512K x 1", 1},
        {"leaf 2: 0x49 is an L3 on family 0xF model 6", Descriptors(0x00000f65, 2, {0x00004901, 0, 0, 0}),
         "L3 4096K 16-way 64-byte 4096-sets 1-part ? cpus 0\n", "L3 4096K x 1", 1},
        {"leaf 2: 0x49 is an L2 elsewhere", Descriptors(0x000006fb, 2, {0x00004901, 0, 0, 0}),
         "L2 4096K 16-way 64-byte 4096-sets 1-part ? cpus 0\n", "L2 4096K x 1", 1},
        {"leaf 2: 0x40 and TLB bytes add nothing; bit 31 voids a register",
         Descriptors(0x00000673, 2, {0x00b04001, 0x00000030, 0, 0x8000002c}),
         "L1i 32K 8-way 64-byte 64-sets 1-part ? cpus 0\n", "L1i 32K x 1", 1},
        {"leaf 2: AL executions, a repeated descriptor one cache", Descriptors(0x00000673, 2, {0x00006602, 0, 0, 0}),
         "L1d 8K 4-way 64-byte 32-sets 1-part ? cpus 0\n", "L1d 8K x 1", 2},
        {"leaf 2: 0xFF with no cache in leaf 4: unknown", Descriptors(0x000306a9, 4, {0x00ff2c01, 0, 0, 0}),
         "cpu 0 unknown: no leaf 4\n", "", 1},
        {"hybrid: the core types' own caches, the low-power E-cores without L3", Hybrid(false),
         hybridL1L2 + "L3 8192K 16-way 64-byte 8192-sets 1-part excl cpus 0-5\n",
         "L1d 48K x 1 (P), 32K x 4 (E), 32K x 2 (LP), L2 2048K x 1 (P), 4096K x 1 (E), 2048K x 1 (LP), L3 8192K x 1 "
         "(mixed)",
         0},
        {"no L3: no low-power cores either", Hybrid(true),
         hybridL1L2,
         "L1d 48K x 1 (P), 32K x 6 (E), L2 2048K x 1 (P), 4096K x 1 (E), 2048K x 1 (E)", 0},
        {"instances of one cache in two sizes (X3D): a part per size",
         Machine(4,
                 [](unsigned i) {
                     return Cpu(i, "AuthenticAMD", 0xb, 0x00a60f12, i, 4,
                                TopologyLeaf(i, 0, 2) + Leaf(0x80000000, 0, 0x8000001e, 0, 0, 0) +
                                    Leaf(0x80000001, 0, 0, 0, TopologyExtensionsFlag, 0) +
                                    CacheLeaf(0x8000001d, 0, 3, 3, 1, 16, 1, 64, i < 2 ? 98304 : 32768));
                 }),
         "L3 98304K 16-way 64-byte 98304-sets 1-part excl cpus 0-1\n"
         "L3 32768K 16-way 64-byte 32768-sets 1-part excl cpus 2-3\n",
         "L3 98304K x 1, 32768K x 1", 0},
        {"Intel without the cache leaves", Cpu(0, "GenuineIntel", 1, 0x00000633, 0, 1, ""), "", "", 0},
        {"AMD without the cache leaves",
         Cpu(0, "AuthenticAMD", 1, 0x00000f48, 0, 1, Leaf(0x80000000, 0, 0x80000004, 0, 0, 0)), "", "", 0},
        {"leaf 4 that never ends: unknown", Endless(LeafCacheParameters), "cpu 0 unknown: endless\n", "", 0},
        {"Fn8000_001D that never ends: unknown", Endless(LeafAmdCacheProperties), "cpu 0 unknown: endless\n", "", 0},
        {"more caches than a list holds: unknown", Nine(), "cpu 0 unknown: too many\n", "", 0},
    };
    for (const Case& c : cases) {
        LoadMachine(c.machine);
        MachineRead read = ReadLoadedMachine();
        const std::vector<CacheInstance> instances = Group(read);
        EXPECT_EQ(Described(read, instances), c.instances) << c.name;
        EXPECT_EQ(Summary(instances), c.summary) << c.name;
        if (c.leaf2Runs != 0) {
            EXPECT_EQ(read.leaf2Executions[0], c.leaf2Runs) << c.name;
        }
    }
}

TEST(CachesRules, Fn80000006WaysCodes)
{
    // Code: ways (0 fully associative, waysUnknown reserved or elsewhere).
    const uint32_t expected[16] = {waysUnknown, 1,           2,  3,  4,  6,  8,   waysUnknown,
                                   16,          waysUnknown, 32, 48, 64, 96, 128, waysFullyAssociative};
    for (uint32_t code = 0; code < 16; ++code) {
        EXPECT_EQ(AmdWaysOfCode(code), expected[code]) << "code " << code;
        // Through the decoder: an L2 of 1024 KB with this code, and an L3.
        ProcessorCaches caches{};
        DecodeAmdL2L3Caches({0, 0, 0x04000040u | code << 12, 0x00400040u | code << 12}, 0x00100f22, 4, caches);
        if (code == 0) {
            EXPECT_EQ(caches.count, 0) << "code 0: disabled, no cache";
            continue;
        }
        ASSERT_EQ(caches.count, 2) << "code " << code;
        EXPECT_EQ(caches.cache[0].ways, expected[code]) << "L2, code " << code;
        EXPECT_EQ(caches.cache[1].ways, expected[code]) << "L3, code " << code;
        EXPECT_EQ(caches.cache[1].size, 8u << 20) << "L3 of 16 units of 512 KB";
    }
}

TEST(CachesRules, SharingBitsAreTheBitsThatNumberTheFieldPlusOne)
{
    const uint32_t fields[] = {0, 1, 2, 3, 5, 6, 7, 8, 11, 12, 15, 16, 31, 63, 0xFFF};
    const uint8_t bits[] = {0, 1, 2, 2, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 12};
    for (size_t i = 0; i < std::size(fields); ++i) EXPECT_EQ(SharingBitsOf(fields[i]), bits[i]) << fields[i];
}

// The cache list (leaf 4 past its subleaf 0, which the cores' counts read
// too) is read by the workers only where the run asks for the caches, or
// by the leaves run on a hybrid part; the default run and the leaves run of
// another part read nothing new.
TEST(CachesReading, OnlyWhereTheRunNeedsThem)
{
    struct Case {
        const char* recording;  // of tests/machines, or ../fixtures/
        bool leaves, caches;
        bool cacheList;  // the workers execute leaf 4 past subleaf 0
    };
    const Case cases[] = {
        {"../fixtures/caches-two-nodes", false, false, false},
        {"../fixtures/caches-two-nodes", false, true, true},
        {"../fixtures/caches-two-nodes", true, false, false},
        {"../fixtures/caches-two-nodes", true, true, true},
        {"intel-core-ultra-9-285h", false, false, false},
        {"intel-core-ultra-9-285h", true, false, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.recording) + (c.leaves ? " --leaves" : "") + (c.caches ? " --caches" : "");
        std::ifstream in(std::filesystem::path(COREMAP_MACHINES_DIR) / (std::string(c.recording) + ".dump"));
        std::stringstream text;
        text << in.rdbuf();
        LoadMachine(text.str());
        options = Options{};
        options.leaves = c.leaves;
        options.caches = c.caches;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunReport(), 0) << name;
        const std::string output = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        options = Options{};
        unsigned listed = 0;
        for (const SimEvent& event : SimEvents())
            listed += event.kind == SimCpuidExecuted && event.thread != 0 && event.value >> 32 == LeafCacheParameters &&
                      (event.value & 0xFFFFFFFF) != 0;
        EXPECT_EQ(listed != 0, c.cacheList) << name << ": " << listed << " executions";
        EXPECT_EQ(output.find("  Caches: ") != std::string::npos, c.caches) << name;
    }
}
