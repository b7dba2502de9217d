// A CPUID fault that no guard catches (a worker's unguarded execution on a
// processor recorded as faulting) ends the replay with an error that names
// the processor, instead of a crash.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "sim/machine.h"

static const char* reportedDump;

static void OnUnguardedFault(int)
{
    char message[512];
    const int length = std::snprintf(message, sizeof message,
                                     "%s: CPUID faulted on processor %u outside a guarded region\n", reportedDump,
                                     SimCurrentProcessor());
    std::fflush(stdout);
    if (length > 0) (void)!write(2, message, size_t(length));
    _exit(3);
}

void ReportUnguardedFaults(const char* dumpPath)
{
    reportedDump = dumpPath;
    struct sigaction report = {};
    report.sa_handler = OnUnguardedFault;
    sigemptyset(&report.sa_mask);
    for (const int signalNumber : {SIGILL, SIGSEGV, SIGBUS, SIGFPE}) sigaction(signalNumber, &report, nullptr);
}
