// The legacy method's note on standard error: where this processor's own
// topology leaves group the processors examined otherwise than the legacy
// IDs do, or report core types that the legacy lines cannot show, one line
// says so and names the option that shows them.
#include <cstdio>
#include <string>
#include <vector>

#include "cpuid/cpuid.h"
#include "driver/walk.h"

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

std::string LeavesNote(VendorKind vendor, const std::vector<uint32_t>& examined)
{
    if (!vendor.isIntel && !vendor.isAmd) {
        if (vendor.intelLike || vendor.amdLike)
            return std::string("this report does not split the processors of \"") + VendorString +
                   "\"; coremap --leaves splits them by their own topology leaves (see " + limitsToldIn + ")";
        return "";
    }
    if (examined.empty()) return "";
    // Every processor of a machine has the same leaves: those of the one
    // this thread runs on split the APIC IDs that the walk read.
    LeavesPart mine{};
    ReadTopologyLeaves(vendor, mine);
    const auto legacyOf = [](uint32_t processor) -> const LegacyPart& { return ProcessorTable[processor].legacy; };
    const auto legacyPackage = [&](uint32_t p) { return legacyOf(p).packageId; };
    const auto legacyCore = [&](uint32_t p) { return std::pair(legacyOf(p).packageId, legacyOf(p).coreId); };
    const auto leavesCore = [&](uint32_t p) {
        LeavesPart split = mine;
        split.apicId = legacyOf(p).apicId;
        return CorePlaceOf(split);
    };
    const auto leavesPackage = [&](uint32_t p) { return leavesCore(p)[0]; };
    const bool agree = SamePartition(examined, legacyPackage, leavesPackage) &&
                       SamePartition(examined, legacyCore, leavesCore);
    const bool typed = mine.coreType != CoreTypeNone;
    if (agree && !typed) return "";
    std::string note;
    if (!agree)
        note = "by its own topology leaves this processor has " +
               Shape(GroupingOf(examined, leavesPackage, leavesCore)) +
               " per package, where the Core-ID and SMT-ID of this report follow the legacy method and make " +
               Shape(GroupingOf(examined, legacyPackage, legacyCore));
    if (typed) note += std::string(agree ? "this processor has" : ", and it has") + " cores of more than one type";
    return note + "; coremap --leaves shows the split by the leaves (see " + limitsToldIn + ")";
}
