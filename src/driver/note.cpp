// The default run's note on standard error: where this processor's own
// topology leaves group the processors seen otherwise than the report's
// legacy IDs do, or report core types that the report cannot show, one line
// says so and names the option that shows them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "topology/topology.h"

// How a split groups the processors seen: the fewest and most cores of a
// package and threads of a core.
struct Grouping {
    uint32_t fewestCores = UINT32_MAX, mostCores = 0, fewestThreads = UINT32_MAX, mostThreads = 0;
};

// The grouping of processors given as (package, core) keys, sorted.
template <typename Package, typename Core>
static Grouping GroupingOf(std::vector<std::pair<Package, Core>> keys)
{
    std::sort(keys.begin(), keys.end());
    Grouping g;
    uint32_t cores = 0, threads = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const bool newPackage = i == 0 || keys[i].first != keys[i - 1].first;
        const bool newCore = newPackage || keys[i].second != keys[i - 1].second;
        if (newCore && i > 0) {
            g.fewestThreads = std::min(g.fewestThreads, threads);
            g.mostThreads = std::max(g.mostThreads, threads);
            threads = 0;
        }
        if (newPackage && i > 0) {
            g.fewestCores = std::min(g.fewestCores, cores);
            g.mostCores = std::max(g.mostCores, cores);
            cores = 0;
        }
        cores += newCore;
        threads++;
    }
    g.fewestThreads = std::min(g.fewestThreads, threads);
    g.mostThreads = std::max(g.mostThreads, threads);
    g.fewestCores = std::min(g.fewestCores, cores);
    g.mostCores = std::max(g.mostCores, cores);
    return g;
}

// Whether two keyings of the same processors make the same groups: as many
// distinct pairs as distinct keys on either side.
template <typename A, typename B>
static bool SamePartition(std::vector<std::pair<A, B>> pairs)
{
    auto distinct = [](auto values) {
        std::sort(values.begin(), values.end());
        return size_t(std::unique(values.begin(), values.end()) - values.begin());
    };
    std::vector<A> left;
    std::vector<B> right;
    for (const auto& p : pairs) {
        left.push_back(p.first);
        right.push_back(p.second);
    }
    const size_t both = distinct(pairs);
    return both == distinct(left) && both == distinct(right);
}

// "15 cores of 1 thread", "14 cores of 1-2 threads".
static std::string Shape(const Grouping& g)
{
    char cores[32], threads[32], text[96];
    if (g.fewestCores == g.mostCores) std::snprintf(cores, sizeof cores, "%u", g.mostCores);
    else std::snprintf(cores, sizeof cores, "%u-%u", g.fewestCores, g.mostCores);
    if (g.fewestThreads == g.mostThreads) std::snprintf(threads, sizeof threads, "%u", g.mostThreads);
    else std::snprintf(threads, sizeof threads, "%u-%u", g.fewestThreads, g.mostThreads);
    std::snprintf(text, sizeof text, "%s %s of %s %s", cores, g.mostCores == 1 ? "core" : "cores", threads,
                  g.mostThreads == 1 ? "thread" : "threads");
    return text;
}

// Where the limits of the method are told to the user of this build.
#if defined(_WIN32)
static const char limitsToldIn[] = "the limits in README.txt";
#else
static const char limitsToldIn[] = "LIMITS in coremap(1)";
#endif

std::string LeavesNote(VendorKind vendor)
{
    if (!vendor.isIntel && !vendor.isAmd) {
        if (vendor.intelLike || vendor.amdLike)
            return std::string("this report does not split the processors of \"") + VendorString +
                   "\"; coremap --leaves splits them by their own topology leaves (see " + limitsToldIn + ")";
        return "";
    }
    if (examinedProcessors.empty()) return "";
    // Every processor of a machine has the same leaves: those of the one
    // this thread runs on split the APIC IDs that the walk read.
    LeavesRecord mine{};
    ReadTopologyLeaves(vendor, mine);
    std::vector<std::pair<uint32_t, uint32_t>> legacy, packages;
    std::vector<std::pair<uint32_t, CorePlace>> leaves;
    std::vector<std::pair<uint64_t, CorePlace>> cores;
    for (uint32_t processor : examinedProcessors) {
        const ProcessorRecord& record = ProcessorTable[processor];
        LeavesRecord split = mine;
        split.apicId = record.apicId;
        const CorePlace place = CorePlaceOf(split);
        legacy.emplace_back(record.packageId, record.coreId);
        leaves.emplace_back(place[0], place);
        packages.emplace_back(record.packageId, place[0]);
        cores.emplace_back(uint64_t(record.packageId) << 8 | record.coreId, place);
    }
    const bool agree = SamePartition(packages) && SamePartition(cores);
    const bool typed = mine.coreType != CoreTypeNone;
    if (agree && !typed) return "";
    std::string note;
    if (!agree)
        note = "by its own topology leaves this processor has " + Shape(GroupingOf(leaves)) +
               " per package, where the Core-ID and SMT-ID of this report follow the legacy method and make " +
               Shape(GroupingOf(legacy));
    if (typed) note += std::string(agree ? "this processor has" : ", and it has") + " cores of more than one type";
    return note + "; coremap --leaves shows the split by the leaves (see " + limitsToldIn + ")";
}
