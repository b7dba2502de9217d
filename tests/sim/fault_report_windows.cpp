// A CPUID fault that no guard catches (a worker's unguarded execution on a
// processor recorded as faulting) ends the replay with an error that names
// the processor, instead of a crash. The process's top-level filter is asked
// only about exceptions that no handler on the faulting thread took, so a
// fault inside a guarded region never reaches it.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "sim/machine.h"

static const char* reportedDump;

static LONG WINAPI OnUnguardedFault(EXCEPTION_POINTERS*)
{
    char message[512];
    const int length = std::snprintf(message, sizeof message,
                                     "%s: CPUID faulted on processor %u outside a guarded region\n", reportedDump,
                                     SimCurrentProcessor());
    std::fflush(stdout);
    if (length > 0) _write(2, message, unsigned(length));
    _exit(3);
}

void ReportUnguardedFaults(const char* dumpPath)
{
    reportedDump = dumpPath;
    SetUnhandledExceptionFilter(OnUnguardedFault);
}
