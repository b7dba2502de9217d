// The Linux backend of the platform calls: system information from the
// kernel, worker threads on POSIX threads, and the console key read on the
// controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include "platform/platform.h"

// What the platform reports for the architecture this program is built for.
#if defined(__x86_64__)
constexpr DWORD oemIdOfBuild = 9;  // PROCESSOR_ARCHITECTURE_AMD64
constexpr DWORD processorTypeOfBuild = 8664;
#else
constexpr DWORD oemIdOfBuild = 0;  // PROCESSOR_ARCHITECTURE_INTEL
constexpr DWORD processorTypeOfBuild = 586;
#endif

// The processors this process may run on, as wide as a pointer: processor n
// is bit n, so pinning a worker to any set bit succeeds.
static DWORD_PTR ProcessAffinityMask()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    DWORD_PTR mask = 0;
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * CHAR_BIT; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) mask |= DWORD_PTR(1) << cpu;
    return mask;
}

extern "C" void WINAPI GetSystemInfo(SYSTEM_INFO* systemInfo)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    *systemInfo = SYSTEM_INFO{};
    systemInfo->dwOemId = oemIdOfBuild;
    systemInfo->dwPageSize = pageSize > 0 ? DWORD(pageSize) : 4096;
    systemInfo->lpMinimumApplicationAddress = reinterpret_cast<void*>(uintptr_t(systemInfo->dwPageSize));
    systemInfo->lpMaximumApplicationAddress = reinterpret_cast<void*>(~uintptr_t(0));
    systemInfo->dwActiveProcessorMask = ProcessAffinityMask();
    systemInfo->dwNumberOfProcessors = online > 0 ? DWORD(online) : 1;
    systemInfo->dwProcessorType = processorTypeOfBuild;
    systemInfo->dwAllocationGranularity = systemInfo->dwPageSize;
}

// ---------------------------------------------------------------------------
// Threads. A handle is a ThreadRecord. A thread started suspended waits in
// ThreadEntry, before its start routine runs, until ResumeThread releases it;
// its affinity can be set while it waits there. Records are never freed, as
// handles are never closed; they stay on a list so they remain reachable.

struct ThreadRecord {
    pthread_t thread;
    ThreadStartRoutine startAddress;
    void* argument;
    std::mutex lock;  // guards suspendCount
    std::condition_variable resumed;
    DWORD suspendCount;
    std::mutex joinLock;  // guards joined; never held while the thread needs lock
    bool joined;
    ThreadRecord* next;
};

static std::mutex threadListLock;
static ThreadRecord* threadList;
static unsigned lastThreadId;

// Where _endthreadex leaves a thread that _beginthreadex started: back in
// ThreadEntry, which returns the exit code. The frames in between are left
// behind without running destructors, as the thread end of the platform
// this layer stands in for does; pthread_exit would unwind them instead,
// which costs a search of the unwind tables on every thread end.
static thread_local sigjmp_buf* threadEnd;
static thread_local unsigned threadExitCode;

static void* ThreadEntry(void* handle)
{
    ThreadRecord* record = static_cast<ThreadRecord*>(handle);
    {
        std::unique_lock<std::mutex> hold(record->lock);
        record->resumed.wait(hold, [record] { return record->suspendCount == 0; });
    }
    sigjmp_buf end;
    if (sigsetjmp(end, 0) == 0) {
        threadEnd = &end;
        threadExitCode = record->startAddress(record->argument);
    }
    threadEnd = nullptr;
    return reinterpret_cast<void*>(uintptr_t(threadExitCode));
}

extern "C" uintptr_t _beginthreadex(void*, unsigned stackSize, ThreadStartRoutine startAddress, void* argument,
                                    unsigned initFlag, unsigned* threadId)
{
    ThreadRecord* record = new ThreadRecord;
    record->startAddress = startAddress;
    record->argument = argument;
    record->suspendCount = (initFlag & CREATE_SUSPENDED) ? 1 : 0;
    record->joined = false;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize != 0) {
        const size_t smallest = size_t(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attributes, stackSize < smallest ? smallest : stackSize);
    }
    const int failed = pthread_create(&record->thread, &attributes, ThreadEntry, record);
    pthread_attr_destroy(&attributes);
    if (failed) {
        delete record;
        return 0;
    }

    std::lock_guard<std::mutex> hold(threadListLock);
    record->next = threadList;
    threadList = record;
    if (threadId) *threadId = ++lastThreadId;
    return reinterpret_cast<uintptr_t>(record);
}

extern "C" void _endthreadex(unsigned exitCode)
{
    threadExitCode = exitCode;
    if (threadEnd) siglongjmp(*threadEnd, 1);
    pthread_exit(reinterpret_cast<void*>(uintptr_t(exitCode)));  // a thread started elsewhere
}

extern "C" DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE thread, DWORD_PTR affinityMask)
{
    if (!thread || !affinityMask) return 0;
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    cpu_set_t wanted, previous;
    CPU_ZERO(&wanted);
    CPU_ZERO(&previous);
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * CHAR_BIT; ++cpu)
        if (affinityMask & (DWORD_PTR(1) << cpu)) CPU_SET(cpu, &wanted);
    if (pthread_getaffinity_np(record->thread, sizeof previous, &previous) != 0) return 0;
    if (pthread_setaffinity_np(record->thread, sizeof wanted, &wanted) != 0) return 0;
    DWORD_PTR previousMask = 0;
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * CHAR_BIT; ++cpu)
        if (CPU_ISSET(cpu, &previous)) previousMask |= DWORD_PTR(1) << cpu;
    return previousMask ? previousMask : 1;
}

extern "C" DWORD WINAPI ResumeThread(HANDLE thread)
{
    if (!thread) return DWORD(-1);
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    std::lock_guard<std::mutex> hold(record->lock);
    const DWORD previous = record->suspendCount;
    if (previous > 0 && --record->suspendCount == 0) record->resumed.notify_one();
    return previous;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    if (!handle) return WAIT_FAILED;
    ThreadRecord* record = static_cast<ThreadRecord*>(handle);
    std::lock_guard<std::mutex> hold(record->joinLock);
    if (record->joined) return WAIT_OBJECT_0;
    if (milliseconds == INFINITE) {
        if (pthread_join(record->thread, nullptr) != 0) return WAIT_FAILED;
    } else {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += long(milliseconds % 1000) * 1000000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
        const int result = pthread_timedjoin_np(record->thread, nullptr, &deadline);
        if (result == ETIMEDOUT) return WAIT_TIMEOUT;
        if (result != 0) return WAIT_FAILED;
    }
    record->joined = true;
    return WAIT_OBJECT_0;
}

// ---------------------------------------------------------------------------
// The key read: one key press on the controlling terminal, whatever standard
// input is. The terminal is put in non-canonical mode without echo and
// without signal keys (so Ctrl-C is a key, as at a console), and restored
// exactly on every way out, a terminating signal during the wait included.

static int keyTerminal = -1;
static termios keyTerminalSettings;

static const int restoreSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP};
constexpr int restoreSignalCount = sizeof restoreSignals / sizeof restoreSignals[0];
static struct sigaction savedRestoreActions[restoreSignalCount];

static termios keyTerminalRaw;

// A signal that stops or ends the process during the wait: the terminal gets
// its settings back first, then the signal takes its own course. If the
// process lives on (continued after a stop, or the signal is ignored), the
// wait goes on as before.
static void RestoreTerminalAndResignal(int signalNumber)
{
    const int savedErrno = errno;
    tcsetattr(keyTerminal, TCSANOW, &keyTerminalSettings);
    struct sigaction ours = {};
    for (int i = 0; i < restoreSignalCount; ++i)
        if (restoreSignals[i] == signalNumber) sigaction(signalNumber, &savedRestoreActions[i], &ours);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(signalNumber);
    sigaction(signalNumber, &ours, nullptr);
    tcsetattr(keyTerminal, TCSANOW, &keyTerminalRaw);
    errno = savedErrno;
}

// Reads one byte if it arrives within waitMilliseconds; -1 otherwise.
static int ReadByteWithin(int fd, int waitMilliseconds)
{
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, waitMilliseconds) <= 0) return -1;
    unsigned char byte;
    return read(fd, &byte, 1) == 1 ? byte : -1;
}

// A terminal sends a special key as several bytes: ESC [ parameters final,
// ESC O final, or ESC and a character for Alt; a character beyond ASCII as
// UTF-8. Consumes the rest of the key that began with first, so that none of
// it is left for whatever reads the terminal next.
static void ConsumeRestOfKey(int fd, int first)
{
    constexpr int followMilliseconds = 50;  // the rest of a key arrives with it
    if (first == 0x1B) {
        const int second = ReadByteWithin(fd, followMilliseconds);
        if (second == '[') {
            for (int i = 0; i < 32; ++i) {
                const int next = ReadByteWithin(fd, followMilliseconds);
                if (next < 0 || (next >= 0x40 && next <= 0x7E)) break;
            }
        } else if (second == 'O') {
            ReadByteWithin(fd, followMilliseconds);
        }
    } else if (first >= 0xC0) {
        const int continuation = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : 1;
        for (int i = 0; i < continuation; ++i)
            if (ReadByteWithin(fd, followMilliseconds) < 0) break;
    }
}

extern "C" int _getch(void)
{
    // No controlling terminal (a daemon, setsid, CI): no key can come.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        close(fd);
        return -1;
    }
    keyTerminal = fd;
    keyTerminalSettings = settings;

    struct sigaction restore = {};
    restore.sa_handler = RestoreTerminalAndResignal;
    sigemptyset(&restore.sa_mask);
    for (int i = 0; i < restoreSignalCount; ++i) sigaction(restoreSignals[i], &restore, &savedRestoreActions[i]);

    termios raw = settings;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    keyTerminalRaw = raw;
    tcsetattr(fd, TCSANOW, &raw);

    int key = -1;
    for (;;) {
        unsigned char byte;
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1) {
            key = byte;
            ConsumeRestOfKey(fd, key);
            break;
        }
        if (got < 0 && errno == EINTR) continue;
        break;  // end of file or an error: no key will come
    }

    tcsetattr(fd, TCSANOW, &settings);
    for (int i = 0; i < restoreSignalCount; ++i) sigaction(restoreSignals[i], &savedRestoreActions[i], nullptr);
    close(fd);
    keyTerminal = -1;
    return key;
}
