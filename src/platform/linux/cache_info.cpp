// The caches on Linux, from the kernel's cacheinfo in sysfs, answered as the
// cache records.
#include "platform/linux/cache_info.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/linux/processor_sets.h"
#include "platform/linux/sysfs_files.h"

// The kernel's size, "32K": decimal, with K, M or G after it.
static bool ParseCacheSize(const std::string& text, uint32_t& bytes)
{
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
    // Without a suffix the number is taken as bytes.
    uint64_t scale = 1;
    if (end > 0 && (text[end - 1] == 'K' || text[end - 1] == 'M' || text[end - 1] == 'G')) {
        scale = text[end - 1] == 'K' ? 1024 : text[end - 1] == 'M' ? 1024 * 1024 : 1024 * 1024 * 1024;
        --end;
    }
    uint64_t number;
    // The number is below 2^32 and the scale at most 2^30, so the 64-bit product cannot wrap
    // before it is compared. "32K" gives 32768, while "4G" is 2^32 and is refused.
    if (!ParseSysfsNumber(text.substr(0, end), 0xFFFFFFFFu, number) || number * scale > 0xFFFFFFFFu) return false;
    bytes = uint32_t(number * scale);
    return true;
}

static bool ParseCacheType(const std::string& text, PROCESSOR_CACHE_TYPE& type)
{
    // The comma operator stores the type and then yields true. The match is exact apart from one
    // optional line end; for other text type stays as it was.
    if (text == "Data\n" || text == "Data") return type = CacheData, true;
    if (text == "Instruction\n" || text == "Instruction") return type = CacheInstruction, true;
    if (text == "Unified\n" || text == "Unified") return type = CacheUnified, true;
    return false;
}

// One of an index's files, read into text; ENOENT left to the caller where
// optional, every other failure a problem.
static bool ReadIndexFile(const std::string& path, bool optional, std::string& text, bool& missing,
                          std::string& problem)
{
    missing = false;
    const int reason = ReadSysfsFile(path, text);
    if (reason == 0) return true;
    // A missing optional file counts as success, so callers must look at missing before they use
    // text.
    if (optional && reason == ENOENT) {
        missing = true;
        return true;
    }
    problem = UnreadableFile(path, reason);
    return false;
}

// The cache of one index folder; false with problem set where it cannot be
// read.
static bool ReadIndex(const std::string& folder, CacheRecord& cache, std::string& problem)
{
    // The zeros stand for "not known". The size relies on this reset, as nothing sets it later
    // when its file is missing.
    cache = CacheRecord{0, 0, 0, 0, CacheUnified, {}};
    std::string text;
    bool missing;
    uint64_t number;
    if (!ReadIndexFile(folder + "/level", false, text, missing, problem)) return false;
    // The limit of 255 makes the cast to uint8_t below exact. As in the checks that follow, the
    // comma operator sets problem and then returns false.
    if (!ParseSysfsNumber(text, 255, number)) return problem = folder + "/level: not a cache level", false;
    cache.level = uint8_t(number);
    if (!ReadIndexFile(folder + "/type", false, text, missing, problem)) return false;
    if (!ParseCacheType(text, cache.type)) return problem = folder + "/type: not Data, Instruction or Unified", false;
    if (!ReadIndexFile(folder + "/size", true, text, missing, problem)) return false;
    if (!missing && !ParseCacheSize(text, cache.size)) return problem = folder + "/size: not a size that fits 32 bits", false;
    // Ways up to 254: 255 is the record's mark of a fully associative cache.
    if (!ReadIndexFile(folder + "/ways_of_associativity", true, text, missing, problem)) return false;
    if (!missing && !ParseSysfsNumber(text, 254, number))
        return problem = folder + "/ways_of_associativity: not a number of ways up to 254", false;
    // Where the file is missing, number still holds the level read earlier, so the 0 has to be
    // chosen explicitly.
    cache.ways = missing ? 0 : uint8_t(number);
    if (!ReadIndexFile(folder + "/coherency_line_size", true, text, missing, problem)) return false;
    if (!missing && !ParseSysfsNumber(text, 0xFFFF, number))
        return problem = folder + "/coherency_line_size: not a line size that fits 16 bits", false;
    // Here too number would be left over from an earlier file if this one is missing.
    cache.line = missing ? 0 : uint16_t(number);
    if (!ReadIndexFile(folder + "/shared_cpu_list", false, text, missing, problem)) return false;
    std::string listProblem;
    // The parser's message names no file, so it goes into a string of its own and gets the path in
    // front.
    if (!ParseCpuList(text.data(), text.size(), cache.processors, listProblem))
        return problem = folder + "/shared_cpu_list: " + listProblem, false;
    return true;
}

static bool SameInstance(const CacheRecord& a, const CacheRecord& b)
{
    // A cache shared by processors 0 and 1 turns up in both their folders with the same list, and
    // this match makes them one. The type keeps data and instruction caches of one level apart.
    // Comparing the vectors works because ParseCpuList adds no words past the highest set bit.
    return a.level == b.level && a.type == b.type && a.processors == b.processors;
}

CachesReading ReadCachesFrom(const std::string& root, std::vector<CacheRecord>& caches, std::string& problem)
{
    caches.clear();
    std::string text, listProblem;
    std::vector<uint64_t> online;
    const std::string onlinePath = root + "/online";
    if (const int reason = ReadSysfsFile(onlinePath, text)) {
        problem = UnreadableFile(onlinePath, reason);
        return CachesUnreadable;
    }
    if (!ParseCpuList(text.data(), text.size(), online, listProblem)) {
        problem = onlinePath + ": " + listProblem;
        return CachesUnreadable;
    }
    for (size_t g = 0; g < online.size(); ++g) {
        for (unsigned bit = 0; bit < processorsPerGroup; ++bit) {
            // Only processors in the online list are visited; a clear bit is a number that is not
            // online.
            if (!(online[g] >> bit & 1)) continue;
            const std::string cacheFolder = root + "/cpu" + std::to_string(ProcessorNumberOf(uint32_t(g), bit)) + "/cache";
            // Indexes are tried upward from 0 until a folder does not exist. A processor without a
            // cache folder stops at index 0 and adds nothing, which is not an error.
            for (unsigned index = 0;; ++index) {
                const std::string folder = cacheFolder + "/index" + std::to_string(index);
                struct stat status;
                if (stat(folder.c_str(), &status) != 0) {
                    if (errno == ENOENT) break;  // the processor's last cache
                    problem = UnreadableFile(folder, errno);
                    // Caches already collected are dropped, so a failure never hands back a
                    // partial list.
                    caches.clear();
                    return CachesUnreadable;
                }
                CacheRecord cache;
                if (!ReadIndex(folder, cache, problem)) {
                    caches.clear();
                    return CachesUnreadable;
                }
                bool known = false;
                for (const CacheRecord& other : caches) known = known || SameInstance(other, cache);
                if (!known) caches.push_back(cache);
            }
        }
    }
    // Reaching this point with no cache means every folder looked for was absent, not that a read
    // failed.
    return caches.empty() ? CachesAbsent : CachesRead;
}

// Holds the outcome of the one read, including the problem text that lastSysfsProblem later points
// into.
struct KernelCacheReading {
    bool read;
    std::vector<CacheRecord> caches;
    std::string problem;
};

static KernelCacheReading ReadKernelCaches()
{
    KernelCacheReading reading{false, {}, {}};
    // CachesAbsent counts as read, with an empty list; only CachesUnreadable leaves read false.
    reading.read = ReadCachesFrom("/sys/devices/system/cpu", reading.caches, reading.problem) != CachesUnreadable;
    return reading;
}

void AppendKernelCacheRecords(RecordsBuffer& out)
{
    // The static is initialized on the first call only, so a failure is kept as well and is not
    // tried again.
    static const KernelCacheReading reading = ReadKernelCaches();
    if (!reading.read) {
        // The pointer stays valid after the return because reading is static; a local string would
        // leave it dangling.
        lastSysfsProblem = reading.problem.c_str();
        return;
    }
    for (const CacheRecord& cache : reading.caches) AppendCacheRecord(out, cache);
}
