// The kernel's description of the caches, from
// /sys/devices/system/cpu/cpuN/cache/indexM.
#pragma once

#include <string>
#include <vector>

#include "platform/relationship_records.h"

enum CachesReading {
    CachesRead,
    CachesAbsent,      // no processor has a cache folder
    CachesUnreadable,  // a file the caches need could not be read or parsed
};

// The cache instances under root (the kernel's /sys/devices/system/cpu):
// for each processor of its online list, each indexM of cpuN/cache, an
// instance being a level, a type and the processors of shared_cpu_list,
// listed once, in the order first met. size, ways_of_associativity and
// coherency_line_size that do not exist leave 0 (not known); any other
// failure, or a file that does not read as the kernel writes it, is
// CachesUnreadable with problem naming the file.
CachesReading ReadCachesFrom(const std::string& root, std::vector<CacheRecord>& caches, std::string& problem);

// The cache records of this machine, read once; none where the kernel has
// no cache folders or they cannot be read.
void AppendKernelCacheRecords(RecordsBuffer& out);
