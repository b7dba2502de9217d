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
 *   cc -O2 -static -pthread -o floor bench/floor.c
 *   cc -O2 -static -pthread -DGUARDED -o floor-guarded bench/floor.c
 */
#define _GNU_SOURCE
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

static void cpuid(uint32_t leaf)
{
    __asm__ __volatile__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(leaf), "c"(0));
}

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

static void* Worker(void* unused)
{
    (void)unused;
    pthread_mutex_lock(&gateLock);
    while (!gateOpen) pthread_cond_wait(&gateOpened, &gateLock);
    pthread_mutex_unlock(&gateLock);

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
        printf("  cpu %d, Initial APIC-ID %u\n", cpu, apicId);
    }
    return 0;
}
