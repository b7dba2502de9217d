/* The least a program can do and still do coremap's job: the affinity read
 * into a set as large as the kernel's possible processors, then for each
 * processor of it one thread, held back until it is pinned to that
 * processor, then released and awaited, executing on it the same CPUID
 * leaves, as often and on the same conditions, as coremap's worker does,
 * and one printf per processor. No report text beyond that line, nothing
 * else. Built statically, it is the reference that bench/run times coremap
 * against.
 *
 * Built with -DGUARDED, each execution that coremap fault-protects (leaf 0
 * of the identification, and every leaf 1 that reads the HTT flag) runs
 * inside the least such a guard needs on Linux: a handler for the four
 * fault signals installed once, before the first region, and a jump point
 * saved without the signal mask around each execution. That build shows
 * what the guards cost on their own.
 *
 * Built with -DLEAVES, it is the floor of coremap --leaves instead: the
 * worker executes the leaves that the leaves run reads there (leaves 0 and
 * 0x80000000; 0x1F, 0x80000026 or 0xB subleaf by subleaf to the first
 * invalid one, else the counts' leaves; the core type's), keeps the APIC ID
 * and the shifts, and after the walk one grouping pass (a sort) counts the
 * packages, cores and threads per core for one more printf.
 *
 * Built with -DCACHES (which implies -DLEAVES), it is the floor of
 * coremap --leaves --caches: the worker also executes every subleaf of the
 * cache leaf (leaf 4, or Fn8000_001D with TOPOEXT) up to the one of type 0
 * and keeps each cache's level, type, sharing bits and size; after the
 * walk one grouping pass (a sort of the caches by level, type, package and
 * APIC ID above the sharing bits) counts the instances, and the kernel's
 * node lists (/sys/devices/system/node: online, then each node's cpulist
 * and meminfo) are read, for one printf each.
 *
 * With -DSYSTEM_CACHES as well, it also reads what the system says of the
 * caches, as coremap does to compare them with CPUID's: for each processor
 * of the system each cache/indexN folder (a stat), then its level, type,
 * size, ways, line size and shared_cpu_list files.
 *
 *   cc -O2 -static -pthread -o floor bench/floor.c
 *   cc -O2 -static -pthread -DGUARDED -o floor-guarded bench/floor.c
 *   cc -O2 -static -pthread -DLEAVES -o floor-leaves bench/floor.c
 *   cc -O2 -static -pthread -DCACHES -o floor-caches bench/floor.c
 *   cc -O2 -static -pthread -DCACHES -DSYSTEM_CACHES -o floor-system-caches bench/floor.c
 */
#define _GNU_SOURCE
#ifdef CACHES
#define LEAVES
#endif
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static uint32_t eax, ebx, ecx, edx;

static void cpuidSub(uint32_t leaf, uint32_t subleaf)
{
    __asm__ __volatile__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(leaf), "c"(subleaf));
}

static void cpuid(uint32_t leaf) { cpuidSub(leaf, 0); }

#ifdef GUARDED
static const int faultSignals[4] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};
static __thread sigjmp_buf region;

static void OnFault(int signalNumber)
{
    (void)signalNumber;
    siglongjmp(region, 1);
}

static void InstallGuard(void)
{
    struct sigaction guard = {0};
    guard.sa_handler = OnFault;
    guard.sa_flags = SA_NODEFER;
    for (int i = 0; i < 4; ++i) sigaction(faultSignals[i], &guard, NULL);
}

/* Returns 0 when the execution faulted. */
static int GuardedCpuid(uint32_t leaf)
{
    volatile int completed = 0;
    if (sigsetjmp(region, 0) == 0) {
        cpuid(leaf);
        completed = 1;
    }
    return completed;
}
#else
static void InstallGuard(void) {}

static int GuardedCpuid(uint32_t leaf)
{
    cpuid(leaf);
    return 1;
}
#endif

static int isIntel;

/* One logical-count query: leaf 1 for the HTT flag, leaf 1 again when set. */
static void LogicalCount(void)
{
    if (!GuardedCpuid(1)) return;
    if (edx & 0x10000000u) cpuid(1);
}

/* One cores query of the vendor: Intel leaf 1, then 0 and 4 as they allow;
 * AMD 0x80000000, then 0x80000008 as it allows. */
static void CoresCount(void)
{
    if (isIntel) {
        if (!GuardedCpuid(1) || !(edx & 0x10000000u)) return;
        cpuid(0);
        if (eax < 4) return;
        cpuid(4);
    } else {
        cpuid(0x80000000u);
        if (eax < 0x80000008u) return;
        cpuid(0x80000008u);
    }
}

/* The gate a new thread waits at until it has been pinned. */
static pthread_mutex_t gateLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gateOpened = PTHREAD_COND_INITIALIZER;
static int gateOpen;

/* The whole APIC ID's leaves: 0x1F where the maximum basic leaf reaches it,
 * else 0xB, each taken where its subleaf 0 EBX[15:0] is nonzero; on AMD,
 * failing both, 0x8000001E where TOPOEXT (0x80000001 ECX bit 22) is set. */
static uint32_t WholeApicId(void)
{
    cpuid(0);
    const uint32_t maxBasic = eax;
    if (maxBasic >= 0x1F) {
        cpuid(0x1F);
        if (ebx & 0xFFFF) return edx;
    }
    if (maxBasic >= 0xB) {
        cpuid(0xB);
        if (ebx & 0xFFFF) return edx;
    }
    if (isIntel) return 0;
    cpuid(0x80000000u);
    if (eax < 0x8000001Eu) return 0;
    cpuid(0x80000001u);
    if (!(ecx & 0x00400000u)) return 0;
    cpuid(0x8000001Eu);
    return eax;
}

static unsigned apicId;

#ifdef LEAVES
#include <stdlib.h>

/* What the leaves worker keeps: the whole APIC ID, the SMT and the top
 * shift. */
static uint32_t leavesApic, smtShift, topShift;

static unsigned Order(uint32_t n)
{
    unsigned bits = 0;
    if (n < 2) return 0;
    for (n -= 1; n; n >>= 1) ++bits;
    return bits;
}

/* A topology leaf's levels; 0 where its subleaf 0 is invalid. */
static int Levels(uint32_t leaf)
{
    for (uint32_t sub = 0; sub < 32; ++sub) {
        cpuidSub(leaf, sub);
        if (!(ebx & 0xFFFF) || !(ecx & 0xFF00)) return sub > 0;
        if (sub == 0) leavesApic = edx;
        const uint32_t type = ecx >> 8 & 0xFF, shift = eax & 0x1F;
        if (type == 1) smtShift = shift ? shift : Order(ebx & 0xFFFF);
        if (shift > topShift) topShift = shift;
    }
    return 1;
}

static void SplitByLeaves(void)
{
    smtShift = topShift = 0;
    cpuid(0);
    const uint32_t maxBasic = eax;
    cpuid(0x80000000u);
    const uint32_t maxExtended = eax;
    if ((maxBasic >= 0x1F && Levels(0x1F)) || (maxExtended >= 0x80000026u && Levels(0x80000026u)) ||
        (maxBasic >= 0xB && Levels(0xB))) {
    } else if (isIntel) {
        cpuid(1);
        leavesApic = ebx >> 24;
        const unsigned logical = edx & 0x10000000u ? Order(ebx >> 16 & 0xFF) : 0;
        unsigned cores = 1;
        if (maxBasic >= 4) {
            cpuid(4);
            if (eax & 0x1F) cores = (eax >> 26) + 1;
        }
        smtShift = logical > Order(cores) ? logical - Order(cores) : 0;
        topShift = smtShift + Order(cores);
    } else {
        cpuid(1);
        leavesApic = ebx >> 24;
        const uint32_t signature = eax;
        if (maxExtended >= 0x80000008u) {
            cpuid(0x80000008u);
            topShift = ecx >> 12 & 0xF ? ecx >> 12 & 0xF : Order((ecx & 0xFF) + 1);
            if (maxExtended >= 0x8000001Eu) {
                cpuid(0x80000001u);
                if (ecx & 0x00400000u) {
                    cpuid(0x8000001Eu);
                    leavesApic = eax;
                    if ((signature >> 8 & 0xF) + (signature >> 20 & 0xFF) >= 0x17) smtShift = Order((ebx >> 8 & 0xFF) + 1);
                }
            }
        }
    }
    if (isIntel) {
        if (maxBasic >= 7) {
            cpuid(7);
            if (edx & 0x8000 && maxBasic >= 0x1A) cpuid(0x1A);
        }
    } else if (maxExtended >= 0x80000026u) {
        cpuid(0x80000026u);
    }
}

static uint64_t* coreKeys;
static uint32_t* packageKeys;
static unsigned seen;

#ifdef CACHES
/* One cache as the worker keeps it: the key that the grouping sorts by
 * (level, type, package, APIC ID above the sharing bits) and its size. */
struct Cache {
    uint64_t key, size;
};
static struct Cache* caches;
static unsigned cacheCount, workerCaches;
static struct Cache workerCache[16];

static void ReadCaches(void)
{
    workerCaches = 0;
    cpuid(0);
    const uint32_t maxBasic = eax;
    uint32_t leaf = 0;
    if (isIntel && maxBasic >= 4) leaf = 4;
    if (!isIntel) {
        cpuid(0x80000000u);
        if (eax >= 0x8000001Du) {
            cpuid(0x80000001u);
            if (ecx & 0x00400000u) leaf = 0x8000001Du;
        }
    }
    if (!leaf) return;
    for (uint32_t sub = 0; sub < 64 && workerCaches < 16; ++sub) {
        cpuidSub(leaf, sub);
        const uint32_t type = eax & 0x1F;
        if (type == 0) break;
        const unsigned bits = Order((eax >> 14 & 0xFFF) + 1);
        const uint64_t size = (uint64_t)((ebx >> 22) + 1) * ((ebx >> 12 & 0x3FF) + 1) * ((ebx & 0xFFF) + 1) * ((uint64_t)ecx + 1);
        const uint32_t package = topShift >= 32 ? 0 : leavesApic >> topShift;
        const uint32_t share = bits >= 32 ? 0 : leavesApic >> bits;
        workerCache[workerCaches].key = (uint64_t)(eax >> 5 & 7) << 60 | (uint64_t)type << 56 |
                                        (uint64_t)(package & 0xFFFFFF) << 32 | share;
        workerCache[workerCaches++].size = size;
    }
}

static int CompareCaches(const void* a, const void* b)
{
    const uint64_t x = ((const struct Cache*)a)->key, y = ((const struct Cache*)b)->key;
    return x < y ? -1 : x > y;
}

/* A sysfs file's first bytes, or 0 bytes where it cannot be read. */
static ssize_t ReadSmall(const char* path, char* text, size_t room)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t length = read(fd, text, room - 1);
    close(fd);
    text[length > 0 ? length : 0] = 0;
    return length;
}

#ifdef SYSTEM_CACHES
#include <sys/stat.h>

/* The system's caches of every processor it has (not only those allowed,
 * as the system's cache records go), file by file. */
static void ReadSystemCaches(int processors)
{
    static const char* const files[] = {"level", "type", "size", "ways_of_associativity", "coherency_line_size",
                                        "shared_cpu_list"};
    char path[128], text[256];
    unsigned instances = 0;
    for (int cpu = 0; cpu < processors; ++cpu) {
        for (int index = 0;; ++index) {
            struct stat status;
            snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/cache/index%d", cpu, index);
            if (stat(path, &status) != 0) break;
            for (unsigned f = 0; f < sizeof files / sizeof *files; ++f) {
                snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/cache/index%d/%s", cpu, index, files[f]);
                ReadSmall(path, text, sizeof text);
            }
            ++instances;
        }
    }
    printf("  system caches: %u\n", instances);
}
#endif

/* The kernel's node lists: the online nodes, then each one's cpulist and
 * meminfo, one printf each. */
static void ReadNodes(void)
{
    char online[256], path[96], text[4096];
    if (ReadSmall("/sys/devices/system/node/online", online, sizeof online) <= 0) return;
    int first = -1, number = -1;
    for (const char* c = online;; ++c) {
        if (*c >= '0' && *c <= '9') {
            number = (number < 0 ? 0 : number * 10) + (*c - '0');
            continue;
        }
        if (*c == '-') {
            first = number, number = -1;
            continue;
        }
        if (number >= 0) {
            for (int node = first >= 0 ? first : number; node <= number; ++node) {
                snprintf(path, sizeof path, "/sys/devices/system/node/node%d/cpulist", node);
                ReadSmall(path, text, sizeof text);
                snprintf(path, sizeof path, "/sys/devices/system/node/node%d/meminfo", node);
                char memory[4096];
                ReadSmall(path, memory, sizeof memory);
                char* total = strstr(memory, "MemTotal:");
                if (total && strchr(total, '\n')) *strchr(total, '\n') = 0;
                if (strchr(text, '\n')) *strchr(text, '\n') = 0;
                printf("  NUMA node %d: processors %s, %s\n", node, text, total ? total : "");
            }
        }
        first = number = -1;
        if (!*c) break;
    }
}
#endif

static int CompareKeys(const void* a, const void* b)
{
    const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    return x < y ? -1 : x > y;
}
#endif

static void* Worker(void* unused)
{
    (void)unused;
    pthread_mutex_lock(&gateLock);
    while (!gateOpen) pthread_cond_wait(&gateOpened, &gateLock);
    pthread_mutex_unlock(&gateLock);
#ifdef LEAVES
    SplitByLeaves();
    apicId = leavesApic;
#ifdef CACHES
    ReadCaches();
#endif
    return NULL;
#endif

    cpuid(1);
    apicId = ebx >> 24;
    const uint32_t whole = WholeApicId();
    if (whole > 0xFF && (whole & 0xFF) == apicId) apicId = whole;
    LogicalCount();
    CoresCount();
    CoresCount();
    LogicalCount();
    LogicalCount();
    return NULL;
}

/* The highest number of /sys/devices/system/cpu/possible ("0-1099") plus
 * one: a smaller set the kernel refuses. */
static int PossibleCount(void)
{
    char text[256];
    const int fd = open("/sys/devices/system/cpu/possible", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) return 0;
    text[length] = 0;
    int highest = 0, number = 0;
    for (const char* c = text; *c; ++c) {
        if (*c >= '0' && *c <= '9') {
            number = number * 10 + (*c - '0');
        } else {
            if (number > highest) highest = number;
            number = 0;
        }
    }
    return (number > highest ? number : highest) + 1;
}

int main(void)
{
    const int processors = PossibleCount();
    if (processors <= 0) return 1;
    const size_t bytes = CPU_ALLOC_SIZE(processors);
    cpu_set_t* allowed = CPU_ALLOC(processors);
    cpu_set_t* one = CPU_ALLOC(processors);
    if (!allowed || !one || sched_getaffinity(0, bytes, allowed) != 0) return 1;

    char vendor[13];
    InstallGuard();
    if (!GuardedCpuid(0)) return 0;
    memcpy(vendor + 0, &ebx, 4);
    memcpy(vendor + 4, &edx, 4);
    memcpy(vendor + 8, &ecx, 4);
    vendor[12] = 0;
    cpuid(1);
    isIntel = strcmp(vendor, "GenuineIntel") == 0;
    if (!isIntel && strcmp(vendor, "AuthenticAMD") != 0) return 0;
#ifdef LEAVES
    coreKeys = malloc(sizeof *coreKeys * (size_t)processors);
    packageKeys = malloc(sizeof *packageKeys * (size_t)processors);
    if (!coreKeys || !packageKeys) return 1;
#endif
#ifdef CACHES
    caches = malloc(sizeof *caches * 16 * (size_t)processors);
    if (!caches) return 1;
#endif

    for (int cpu = 0; cpu < processors; ++cpu) {
        if (!CPU_ISSET_S(cpu, bytes, allowed)) continue;
        gateOpen = 0;
        pthread_t thread;
        if (pthread_create(&thread, NULL, Worker, NULL) != 0) return 1;
        CPU_ZERO_S(bytes, one);
        CPU_SET_S(cpu, bytes, one);
        pthread_setaffinity_np(thread, bytes, one);
        pthread_mutex_lock(&gateLock);
        gateOpen = 1;
        pthread_cond_signal(&gateOpened);
        pthread_mutex_unlock(&gateLock);
        pthread_join(thread, NULL);
#ifdef LEAVES
        packageKeys[seen] = topShift >= 32 ? 0 : apicId >> topShift;
        coreKeys[seen] = (uint64_t)packageKeys[seen] << 32 | (smtShift >= 32 ? 0 : apicId >> smtShift);
        printf("  cpu %d, APIC-ID %u, Package-ID %u\n", cpu, apicId, packageKeys[seen]);
        ++seen;
#ifdef CACHES
        memcpy(caches + cacheCount, workerCache, sizeof *workerCache * workerCaches);
        cacheCount += workerCaches;
#endif
#else
        printf("  cpu %d, Initial APIC-ID %u\n", cpu, apicId);
#endif
    }
#ifdef LEAVES
    /* The one grouping pass: cores are runs of equal keys once sorted. */
    qsort(coreKeys, seen, sizeof *coreKeys, CompareKeys);
    unsigned cores = 0, packages = 0, most = 0, run = 0;
    for (unsigned i = 0; i < seen; ++i) {
        if (i == 0 || coreKeys[i] != coreKeys[i - 1]) {
            ++cores;
            run = 0;
            if (i == 0 || coreKeys[i] >> 32 != coreKeys[i - 1] >> 32) ++packages;
        }
        if (++run > most) most = run;
    }
    printf("  Totals: %u packages, %u cores, %u logical processors, %u threads per core\n", packages, cores, seen, most);
#endif
#ifdef CACHES
    /* The one grouping pass: instances are runs of equal keys once sorted. */
    qsort(caches, cacheCount, sizeof *caches, CompareCaches);
    for (unsigned i = 0; i < cacheCount; ++i)
        if (i == 0 || caches[i].key != caches[i - 1].key)
            printf("  L%u cache: %llu bytes\n", (unsigned)(caches[i].key >> 60), (unsigned long long)caches[i].size);
    ReadNodes();
#ifdef SYSTEM_CACHES
    ReadSystemCaches(processors);
#endif
#endif
    return 0;
}
